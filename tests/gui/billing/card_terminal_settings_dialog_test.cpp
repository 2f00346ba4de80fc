/*
 * Drives the card terminal settings dialog through its widgets and compares the visible rows, the
 * prompts and the stored values. The mode choice decides which rows show and which fields must be
 * filled; save() and check_configuration() both report through the scripted prompter. Each test
 * has its own INI store in a temporary folder, and the dialogs opened in one test share it, so
 * values saved by one are seen by the next. No terminal is contacted in any mode.
 */
#include "gui/billing/card_terminal_settings_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::billing
{
namespace
{

using look::PromptKind;

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

class CardTerminalSettings : public testing::Test
{
protected:
    CardTerminalSettings() : store(dir.path() / "settings.ini") {}

    std::unique_ptr<CardTerminalSettingsDialog> open()
    {
        return std::make_unique<CardTerminalSettingsDialog>(store, prompter);
    }

    // The mode must be one of the combo box's data values. findData() gives -1 for an unknown one,
    // and setting that index clears the selection.
    void choose(CardTerminalSettingsDialog& dialog, const char* mode)
    {
        dialog.mode_choice()->setCurrentIndex(dialog.mode_choice()->findData(q(mode)));
    }

    QString stored(const char* key) { return store.text(QStringLiteral("card_terminal/") + q(key)); }

    vyx::test::TempDir dir;
    app::SettingsStore store;
    look::ScriptedPrompter prompter;
};

TEST_F(CardTerminalSettings, NothingStoredOpensTheManualMode)
{
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), q("Bankkártyaterminál beállításai"));
    EXPECT_EQ(dialog->mode(), "manual");
    EXPECT_EQ(dialog->provider()->currentText(), q("Nincs kiválasztva"));
    EXPECT_EQ(dialog->port()->value(), 9100);
    EXPECT_EQ(dialog->timeout()->value(), 60);
    EXPECT_EQ(dialog->height(), 430);
    // The list type is spelled out because the fields are pointers to different widget classes,
    // from which a bare list could not be deduced.
    for (QWidget* field :
         std::initializer_list<QWidget*>{dialog->provider(), dialog->model(), dialog->merchant_id(),
                                         dialog->terminal_id(), dialog->host(), dialog->serial_port(),
                                         dialog->api_url(), dialog->credential_name(), dialog->timeout()}) {
        EXPECT_FALSE(dialog->row_visible(field));
        EXPECT_FALSE(field->isEnabled());
    }
    EXPECT_TRUE(dialog->row_visible(dialog->mode_choice()));
    look::save_screenshot(*dialog, QStringLiteral("billing-card-terminal-manual"));

    // Manual mode counts as complete with every field empty, and the check still answers with a
    // message so that the operator sees a result.
    EXPECT_TRUE(dialog->check_configuration());
    const auto info = prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].title, q("Terminálbeállítás"));
    EXPECT_EQ(info[0].text,
              q("A kézi terminál mód használható. A program nem kezdeményez terhelést, csak a sikeres "
                "POS-tranzakciót rögzíti."));
    ASSERT_TRUE(dialog->save());
    store.sync();
    const QStringList keys = store.keys(QStringLiteral("card_terminal"));
    // Saving writes every field and not just those of the current mode: mode, provider, model,
    // merchant id, terminal id, host, port, serial port, API address, credential name and timeout
    // make 11.
    EXPECT_EQ(keys.size(), 11) << keys.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(stored("mode"), q("manual"));
    EXPECT_EQ(stored("provider"), q("Nincs kiválasztva"));
    EXPECT_EQ(store.integer(QStringLiteral("card_terminal/port")), 9100);
    EXPECT_EQ(store.integer(QStringLiteral("card_terminal/timeout_seconds")), 60);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(CardTerminalSettings, RowsFollowTheMode)
{
    struct Case
    {
        const char* mode;
        bool address;
        bool serial;
        bool api;
    };
    // One dialog goes through all the modes, so each step also shows that the rows of the mode
    // before it are hidden again.
    auto dialog = open();
    for (const auto& c : std::vector<Case>{
             {"network", true, false, false}, {"serial", false, true, false}, {"api", false, false, true}}) {
        SCOPED_TRACE(c.mode);
        choose(*dialog, c.mode);
        EXPECT_EQ(dialog->height(), 600);
        EXPECT_GE(dialog->width(), 720);
        // These five apply to every connected mode, whichever way the terminal is reached.
        for (QWidget* field :
             std::initializer_list<QWidget*>{dialog->provider(), dialog->model(), dialog->merchant_id(),
                                             dialog->terminal_id(), dialog->timeout()})
            EXPECT_TRUE(dialog->row_visible(field) && field->isEnabled());
        // The three flags are exclusive in the table, so "serial" for instance must show the
        // serial port and hide both the host and the API rows.
        EXPECT_EQ(dialog->row_visible(dialog->host()), c.address);
        EXPECT_EQ(dialog->host()->isEnabled(), c.address);
        EXPECT_EQ(dialog->port()->isEnabled(), c.address);
        EXPECT_EQ(dialog->row_visible(dialog->serial_port()), c.serial);
        EXPECT_EQ(dialog->row_visible(dialog->api_url()), c.api);
        EXPECT_EQ(dialog->row_visible(dialog->credential_name()), c.api);
        EXPECT_EQ(dialog->credential_name()->isEnabled(), c.api);
    }
    choose(*dialog, "network");
    look::save_screenshot(*dialog, QStringLiteral("billing-card-terminal-network"));
    // Going back has to shrink the window to its manual height, which opening a fresh dialog would
    // not prove.
    choose(*dialog, "manual");
    EXPECT_EQ(dialog->height(), 430);
}

// Each failing row lacks one thing and expects the message for it. Blanks count as empty, and so
// does the provider entry that means none is chosen. Some rows fill a field of another mode, such
// as a host in the serial row, to show that it does not make up for the missing one.
TEST_F(CardTerminalSettings, CompletenessPerMode)
{
    struct Case
    {
        const char* name;
        const char* mode;
        const char* provider;
        const char* terminal;
        const char* host;
        const char* serial;
        const char* api;
        const char* error; // empty: complete
    };
    const std::vector<Case> cases = {
        {"manual needs nothing", "manual", "", "", "", "", "", ""},
        {"no provider", "network", "Nincs kiválasztva", "T1", "10.0.0.5", "", "",
         "Válaszd ki a szerződött szolgáltatót."},
        {"blank provider", "api", "  ", "T1", "", "", "https://x", "Válaszd ki a szerződött szolgáltatót."},
        {"no terminal id", "serial", "Teya", " ", "", "COM3", "",
         "Add meg a szolgáltatótól kapott terminálazonosítót."},
        {"network without host", "network", "Teya", "T1", " ", "", "", "Add meg a terminál hálózati címét."},
        {"serial without port", "serial", "SumUp", "T1", "10.0.0.5", "", "",
         "Add meg az USB/soros port nevét."},
        {"api without address", "api", "Stripe", "T1", "", "COM3", "", "Add meg a szolgáltatói API-címet."},
        {"network complete", "network", "Teya", "T1", "10.0.0.5", "", "", ""},
        {"typed provider", "serial", "  Saját Bank  ", "T1", "", "COM3", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded calls, so that the count of one warning below holds for each row by
        // itself. The object is assigned in place and the next dialog is built over it.
        prompter = look::ScriptedPrompter();
        auto dialog = open();
        choose(*dialog, c.mode);
        // The "typed provider" row relies on the combo box being editable, as free text could not
        // be set on a fixed list.
        dialog->provider()->setCurrentText(q(c.provider));
        dialog->terminal_id()->setText(q(c.terminal));
        dialog->host()->setText(q(c.host));
        dialog->serial_port()->setText(q(c.serial));
        dialog->api_url()->setText(q(c.api));
        // The error is asked for before saving, and the warning further down must carry the same
        // text.
        EXPECT_EQ(dialog->configuration_error(), q(c.error));
        const bool saved = dialog->save();
        EXPECT_EQ(saved, std::string(c.error).empty());
        if (!saved) {
            const auto warnings = prompter.calls_of(PromptKind::Warning);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].title, q("Hiányos beállítás"));
            EXPECT_EQ(warnings[0].text, q(c.error));
            // A refused save must leave the store untouched, not half written, and the dialog must
            // not count as accepted.
            EXPECT_TRUE(store.keys(QStringLiteral("card_terminal")).isEmpty());
            EXPECT_NE(dialog->result(), QDialog::Accepted);
        } else if (std::string(c.mode) == "serial") {
            store.sync();
            // The one serial row that saves is the typed provider: "  Saját Bank  " goes in and
            // "Saját Bank" is stored.
            EXPECT_EQ(stored("provider"), q(c.provider).trimmed());
        }
        // A saved row would otherwise prefill the next dialog and break the check for an empty
        // store. The key list is fetched once, before the first removal.
        for (const auto& key : store.keys(QStringLiteral("card_terminal")))
            store.remove(QStringLiteral("card_terminal/") + key);
    }
}

// Covers two rules: a stored mode the dialog does not know opens as manual, and values typed under
// one mode survive a save made under another.
TEST_F(CardTerminalSettings, HiddenRowsKeepWhatWasTypedAndStrangeModesOpenManual)
{
    store.set_value(QStringLiteral("card_terminal/mode"), QStringLiteral("bluetooth"));
    auto dialog = open();
    EXPECT_EQ(dialog->mode(), "manual");
    choose(*dialog, "network");
    dialog->host()->setText(q(" 192.168.1.40 "));
    dialog->port()->setValue(8000);
    // The host and port rows are hidden again before saving, yet both values must reach the store,
    // the host without its surrounding blanks.
    choose(*dialog, "manual");
    ASSERT_TRUE(dialog->save());
    store.sync();
    EXPECT_EQ(stored("mode"), q("manual"));
    EXPECT_EQ(stored("host"), q("192.168.1.40"));
    EXPECT_EQ(store.integer(QStringLiteral("card_terminal/port")), 8000);

    // Built from the store while the first dialog is still open, so the values seen here come from
    // what was saved and not from the old widgets.
    auto reopened = open();
    EXPECT_EQ(reopened->host()->text(), q("192.168.1.40"));
    EXPECT_EQ(reopened->port()->value(), 8000);
}

TEST_F(CardTerminalSettings, CheckOfAConnectedModeContactsNothing)
{
    auto dialog = open();
    choose(*dialog, "network");
    // With no provider chosen yet the check fails and warns, just as a save would.
    EXPECT_FALSE(dialog->check_configuration());
    ASSERT_EQ(prompter.calls_of(PromptKind::Warning).size(), 1u);
    dialog->provider()->setCurrentText(q("Teya"));
    dialog->terminal_id()->setText(q("T1"));
    dialog->host()->setText(q("127.0.0.1"));
    // Passes once provider, terminal id and host are filled, though no terminal answers at that
    // host. The message says the details are complete and makes no claim of a working connection.
    EXPECT_TRUE(dialog->check_configuration());
    const auto info = prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].text,
              q("A szükséges kapcsolati adatok ki vannak töltve. A valódi kapcsolat teszteléséhez még "
                "a kiválasztott szolgáltató adaptere és teszt-hozzáférése szükséges."));
    // Checking is not saving: neither the failed nor the passed check may write a key.
    EXPECT_TRUE(store.keys(QStringLiteral("card_terminal")).isEmpty());
}

} // namespace
} // namespace vyx::gui::billing
