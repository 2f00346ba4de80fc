// The stand-alone desk's invoicing settings editor: a NAV test running when the editor closes still
// shows its answer.
#include <QEvent>
#include <QLineEdit>
#include <QPointer>

#include "document_desk.h"
#include "gui/billing/invoicing_settings_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using namespace vyx::gui::settlement::test;

class InvoicingEditor : public DocumentDesk
{
protected:
    void SetUp() override
    {
        DocumentDesk::SetUp();
        offers_invoicing_editor = true;
        // A public web that refuses at once: the test's answer is a quick failure.
        settings->set_value(QStringLiteral("network/public_web_url"), QStringLiteral("http://127.0.0.1:1"));
    }
};

TEST_F(InvoicingEditor, ANavTestRunningWhenTheEditorClosesStillShowsItsAnswer)
{
    open();
    desk->agent_endpoints().mnb_rates_url = "http://127.0.0.1:1/arfolyamok";
    on_dialog = [](QDialog& shown) {
        auto& editor = dynamic_cast<billing::InvoicingSettingsDialog&>(shown);
        editor.nav_login()->setText(QStringLiteral("tech-user"));
        editor.nav_password()->setText(QStringLiteral("jelszo"));
        editor.nav_signing_key()->setText(QStringLiteral("alairo-kulcs"));
        editor.nav_tax_number()->setText(QStringLiteral("12345678-1-12"));
        editor.test_nav_connection();
        // The operator closes the editor before the answer is there.
        editor.reject();
    };
    desk->configure_invoicing();
    ASSERT_EQ(dialogs, std::vector<QString>{QStringLiteral("Számlázási beállítások")});

    // The editor class has no meta object of its own: found among the desk's dialogs by its type.
    QPointer<billing::InvoicingSettingsDialog> editor;
    for (QDialog* child : desk->findChildren<QDialog*>())
        if (auto* found = dynamic_cast<billing::InvoicingSettingsDialog*>(child))
            editor = found;
    ASSERT_TRUE(editor) << "the editor went with its test";
    ASSERT_TRUE(editor->dialog_jobs()->wait_for("nav-test", 30));
    QCoreApplication::processEvents();
    const auto told = prompter.calls_of(PromptKind::Critical);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, QStringLiteral("NAV-kapcsolati hiba"));
    // Once the answer is shown the editor goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
}

} // namespace
} // namespace vyx::gui::settlement
