/*
 * Checks how the payments window's workspace moves between its pages and what happens to the
 * dialogs it embeds in them. Pages are reached through the navigation buttons or the show_
 * methods, and the tests compare the current page, the ticked buttons and the window's status text
 * afterwards. Embedded dialogs live by different rules: a report is rebuilt on each choice, the
 * cash window is kept, and a settings editor stays after a save but goes after a cancel. Deletion
 * is deferred by Qt, so tests flush those events before asking whether a dialog is gone. The last
 * tests cover event labels and state file paths.
 */
#include "gui/payments_window/accounting_workspace.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "gui/billing/invoicing_settings_dialog.h"
#include "gui/checkout/cash_drawer_window.h"
#include "gui/checkout/customer_display_settings_dialog.h"
#include "gui/look/screenshot.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/payments_window/payment_files.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;

// Owns the harness and one open window. The workspace belongs to the window, so tests hold it by
// reference only and must not use it once the window is reset.
class Workspace : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
    }
    void TearDown() override
    {
        // The order is fixed: the window was opened through the harness and goes first, then the
        // harness, which works in the temporary directory, and last the base class that looks
        // after that directory.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Opens the window on the harness's event and returns its workspace. The cached rows have to
    // be written before the window is opened, and with_rows = false leaves whatever cache a test
    // wrote itself.
    AccountingWorkspace& open(bool with_rows)
    {
        if (with_rows)
            harness->write_cache(vyx::test::two_riders());
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        window->show();
        PaymentsWindowHarness::settle(*window);
        return *window->accounting_workspace();
    }

    // Declared before the window so that the window would still be destroyed first if TearDown()
    // had not already reset both.
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(Workspace, TheNavigationListsThePagesWithEmailAsAPlainButton)
{
    AccountingWorkspace& workspace = open(false);
    const char* const texts[] = {"Fizetés", "Számlázás",    "Lekérdezések",
                                 "Pénztár", "Email küldés", "Beállítások"};
    // The sizes are compared with ASSERT because the loop below indexes page_entries() by the
    // length of texts.
    ASSERT_EQ(AccountingWorkspace::page_entries().size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(AccountingWorkspace::page_entries()[i].second, QString::fromUtf8(texts[i]));
    // The email entry starts an action and is no page, so it cannot be ticked and cannot take the
    // tick away from the page in view.
    EXPECT_FALSE(workspace.buttons[QStringLiteral("notifications")]->isCheckable());
    EXPECT_TRUE(workspace.buttons[QStringLiteral("payment")]->isChecked());
    EXPECT_EQ(workspace.stack->objectName(), QStringLiteral("AccountingPages"));

    // Moves off the payment page first. Starting from there, a click that wrongly led back to the
    // default page would look the same as one that changed nothing.
    workspace.show_cash();
    workspace.buttons[QStringLiteral("notifications")]->click();
    EXPECT_EQ(workspace.current, QStringLiteral("cash")) << "Email küldés leaves the page as it was";
    EXPECT_TRUE(workspace.buttons[QStringLiteral("cash")]->isChecked());
}

TEST_F(Workspace, BillingWithoutRowsAsksForDataAndKeepsThePage)
{
    AccountingWorkspace& workspace = open(false);
    // The button is checkable, so the click alone may tick it. When the workspace refuses the page
    // it also has to return the tick to the payment button.
    workspace.buttons[QStringLiteral("billing")]->click();
    const auto infos = harness->prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("Számlázás"));
    EXPECT_EQ(infos[0].text, QStringLiteral("Előbb tölts be fizetési adatokat."));
    EXPECT_EQ(workspace.current, QStringLiteral("payment"));
    EXPECT_TRUE(workspace.buttons[QStringLiteral("payment")]->isChecked());
    EXPECT_FALSE(workspace.buttons[QStringLiteral("billing")]->isChecked());
}

// The status label is shared by all pages, so each page's text replaces the last. The payment
// page's own text has to be kept while others are shown and put back on return.
TEST_F(Workspace, ThePaymentPageGetsItsStatusBackAndBillingTakesTheDisplay)
{
    AccountingWorkspace& workspace = open(true);
    // Set by hand in place of a real payment. The text must outlast two moves, to billing and then
    // to a report, before the payment page is opened again.
    window->status_label->setText(QStringLiteral("Fizetés rögzítve"));
    workspace.buttons[QStringLiteral("billing")]->click();
    EXPECT_EQ(workspace.current, QStringLiteral("billing"));
    EXPECT_TRUE(window->_settlement_customer_display_active);
    workspace.show_report(QStringLiteral("companies"));
    // Billing holds the customer display only while it is the page in view; moving on to a report
    // gives it up.
    EXPECT_FALSE(window->_settlement_customer_display_active);
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral("Lekérdezés az aktuálisan betöltött adatokból. Újra kiválasztva frissül."));
    workspace.buttons[QStringLiteral("payment")]->click();
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Fizetés rögzítve"));
}

// A report shows the rows as loaded when it was chosen, so choosing it again is the way to refresh
// it and must replace the old dialog.
TEST_F(Workspace, ChoosingAReportAgainBuildsItAnew)
{
    AccountingWorkspace& workspace = open(true);
    workspace.report_buttons[QStringLiteral("companies")]->click();
    // A QPointer turns null when its object is deleted, which lets the test ask about the old
    // report without touching freed memory.
    QPointer<QDialog> first = workspace.report_dialog;
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(workspace.current, QStringLiteral("reports"));
    EXPECT_TRUE(first->isVisible());
    workspace.report_buttons[QStringLiteral("companies")]->click();
    // deleteLater() only posts an event. Delivering the deferred deletions here makes them happen
    // now, without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the report shown before is gone";
    ASSERT_NE(workspace.report_dialog, nullptr);
    // The second click falls on a button that is already ticked, and it must not end up unticked
    // while its report is on show.
    EXPECT_TRUE(workspace.report_buttons[QStringLiteral("companies")]->isChecked());
    EXPECT_EQ(workspace.report_key, QStringLiteral("companies"));
}

// A dialog made to stand alone must lose what makes no sense inside a page: its own window, its
// modality, its closing button and its default button.
TEST_F(Workspace, AnEmbeddedDialogBecomesAPlainWidgetWithoutItsCloseButton)
{
    AccountingWorkspace& workspace = open(false);
    // Given a parent at once, so the window deletes it if an assertion ends the test early. The
    // same holds for the page below.
    auto* dialog = new QDialog(window.get());
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* close = new QPushButton(QStringLiteral("Bezárás"), dialog);
    auto* save = new QPushButton(QStringLiteral("Mentés"), dialog);
    // In a dialog the default button answers the Enter key. Once embedded, Enter in a field could
    // trigger a save, so the flag has to be cleared.
    save->setDefault(true);
    layout->addWidget(close);
    layout->addWidget(save);
    auto* page = new QWidget(window.get());
    auto* page_layout = new QVBoxLayout(page);
    workspace.embed(dialog, page_layout);
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(close->isHidden());
    EXPECT_FALSE(save->isDefault());
    // Checked as well because Qt turns autoDefault on for push buttons inside a QDialog, and such
    // a button can become the default again when focused.
    EXPECT_FALSE(save->autoDefault());
    // The scroll area around the dialog can be reached through a dynamic property on the dialog,
    // stored as a QObject pointer and therefore cast back here.
    auto* host = qobject_cast<QScrollArea*>(dialog->property("workspace_host").value<QObject*>());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->widget(), dialog);
}

// Accepting and rejecting normally both hide a dialog. Here a save leaves the editor open on its
// page, while a cancel deletes it and returns to the payment page.
TEST_F(Workspace, ACancelledEditorIsDiscardedAndASavedOneStays)
{
    AccountingWorkspace& workspace = open(false);
    workspace.settings_buttons[QStringLiteral("terminal")]->click();
    EXPECT_EQ(workspace.current, QStringLiteral("settings"));
    QPointer<QDialog> editor = workspace.settings_editors[QStringLiteral("terminal")];
    ASSERT_FALSE(editor.isNull());
    EXPECT_TRUE(editor->isVisible());

    // Ends the dialog as accepted without pressing its save button, so only the workspace's
    // reaction is tested.
    editor->done(QDialog::Accepted);
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Beállítások mentve."));
    EXPECT_EQ(workspace.settings_editors[QStringLiteral("terminal")], editor.data());
    EXPECT_TRUE(editor->isVisible()) << "a saved editor stays on its page";

    // Works on the same editor that was saved just before: an earlier save does not protect it
    // from being discarded by a later cancel.
    editor->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(window->status_label->text(), QStringLiteral("A beállítások szerkesztése megszakítva."));
    EXPECT_EQ(workspace.current, QStringLiteral("payment"));
    workspace.show_settings(QStringLiteral("terminal"));
    EXPECT_NE(workspace.settings_editors[QStringLiteral("terminal")], nullptr)
        << "the next visit builds a new one";
}

// Cancelling must not cut off a running job. The editor is hidden at once but stays alive until
// the job's answer has been shown, and only then is it deleted.
TEST_F(Workspace, ANavTestRunningWhenTheInvoicingEditorIsCancelledStillShowsItsAnswer)
{
    AccountingWorkspace& workspace = open(false);
    workspace.show_settings(QStringLiteral("invoicing"));
    auto* shown = dynamic_cast<billing::InvoicingSettingsDialog*>(
        workspace.settings_editors[QStringLiteral("invoicing")]);
    ASSERT_NE(shown, nullptr);
    // Watches the editor from outside, since the test needs to see both that it is still alive
    // after the cancel and that it is gone after the answer.
    QPointer<billing::InvoicingSettingsDialog> editor(shown);
    editor->nav_login()->setText(QStringLiteral("tech-user"));
    editor->nav_password()->setText(QStringLiteral("jelszo"));
    editor->nav_signing_key()->setText(QStringLiteral("alairo-kulcs"));
    editor->nav_tax_number()->setText(QStringLiteral("12345678-1-12"));
    // The public web the test asks refuses at once; the operator cancels before the answer is there.
    editor->test_nav_connection();
    editor->reject();
    // Any deletion already posted would be carried out here, so the next checks prove that the
    // cancel did not schedule one while the job was running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->status_label->text(), QStringLiteral("A beállítások szerkesztése megszakítva."));
    ASSERT_TRUE(editor) << "the editor and its jobs stay while the test runs";
    EXPECT_FALSE(editor->isVisible());

    // Waits for the job itself; processEvents() afterwards lets its answer reach the GUI thread
    // and the prompter.
    ASSERT_TRUE(editor->dialog_jobs()->wait_for("nav-test", 30));
    QCoreApplication::processEvents();
    const auto told = harness->prompter.calls_of(look::PromptKind::Critical);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, QStringLiteral("NAV-kapcsolati hiba"));
    // Once the answer is shown the editor goes, and the next visit builds a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
    workspace.show_settings(QStringLiteral("invoicing"));
    EXPECT_NE(workspace.settings_editors[QStringLiteral("invoicing")], nullptr);
}

// Cancelling undoes only what was changed since the last save. Index 1 is saved, index 2 is then
// chosen and cancelled, and the stored theme must still be the one of index 1.
TEST_F(Workspace, CancellingTheDisplayEditorAfterASaveKeepsWhatWasSaved)
{
    AccountingWorkspace& workspace = open(false);
    workspace.show_settings(QStringLiteral("display"));
    auto* editor = qobject_cast<checkout::CustomerDisplaySettingsDialog*>(
        workspace.settings_editors[QStringLiteral("display")]);
    ASSERT_NE(editor, nullptr);
    // Indexes 1 and 2 are chosen below, so the list needs at least three themes.
    ASSERT_GE(editor->theme_box()->count(), 3);
    // Reads the settings store afresh at each call, so the comparison is made on what was stored
    // and not on what the editor shows.
    const auto stored_theme = [this] {
        return harness->settings.text(QStringLiteral("payment_customer_display/theme"));
    };

    editor->theme_box()->setCurrentIndex(1);
    editor->save();
    const QString saved = stored_theme();
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Beállítások mentve."));
    editor->theme_box()->setCurrentIndex(2);
    editor->reject();
    EXPECT_EQ(stored_theme(), saved) << "the cancel goes back to the save, not to the opening";
}

// Leaving the page and coming back must give the same window object, unlike a report, which is
// built anew each time.
TEST_F(Workspace, TheCashPageOpensTheLedgerOfTheEventOnce)
{
    AccountingWorkspace& workspace = open(false);
    workspace.buttons[QStringLiteral("cash")]->click();
    checkout::CashDrawerWindow* cash = workspace.cash_dialog;
    ASSERT_NE(cash, nullptr);
    EXPECT_TRUE(cash->isVisible());
    workspace.buttons[QStringLiteral("payment")]->click();
    workspace.buttons[QStringLiteral("cash")]->click();
    EXPECT_EQ(workspace.cash_dialog, cash);
}

// For a reviewer: the window before and after its rows arrive, and every page that has content yet.
TEST_F(Workspace, ScreenshotsOfTheWindowAndItsPages)
{
    // Without the variable the test is skipped, so an ordinary run writes no pictures.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    {
        // The inner block ends this window before the cache is written and the second window is
        // opened.
        auto empty = harness->open(std::nullopt);
        empty->show();
        PaymentsWindowHarness::settle(*empty);
        // Comes before resize(), as a maximised window has its size set by the screen. Both
        // windows are brought to 1480 × 860 so that their pictures can be compared.
        empty->showNormal();
        empty->resize(1480, 860);
        PaymentsWindowHarness::settle(*empty);
        EXPECT_TRUE(look::save_screenshot(*empty, QStringLiteral("payments-window-empty")));
    }
    harness->write_cache({{"101", "Kovács Anna", "H1", "Villám", 12000.0},
                          {"102", "Szabó Péter", "H2", "Szellő", 8000.0},
                          {"103", "Tóth Gergely", "H3", "Csillag", 15000.0},
                          {"104", "Nagy Eszter", "H4", "Bársony", 10000.0},
                          {"104", "Nagy Eszter", "H5", "Hajnal", 10000.0}});
    // Passes false because the cache was just written above; true would write the two-rider rows
    // over it. One of the riders there has two horses, hence the repeated number.
    AccountingWorkspace& workspace = open(false);
    window->showNormal();
    window->resize(1480, 860);
    window->set_refresh_info("2026-05-01 10:00:00", 1);
    window->checkout_tree->expandAll();
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-window-loaded")));

    workspace.show_report(QStringLiteral("companies"));
    // Each page is left to settle before its picture is taken, or the layout could still be
    // changing.
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-page-reports")));
    workspace.show_cash();
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-page-cash")));
    workspace.show_settings(QStringLiteral("display"));
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-page-settings")));
}

TEST(PaymentFiles, CashLabelsNameTheEventOnce)
{
    struct Case
    {
        const char* name;
        const char* id;
        const char* label;
    };
    // Both parts are trimmed first, so an id of one blank counts as none and adds no dash. A
    // missing name is replaced by a general one. "Kupa #555" already contains 555, so the id is
    // not added a second time.
    const Case cases[] = {
        {"Tavaszi Kupa", "555", "Tavaszi Kupa – 555"},
        {"  Tavaszi Kupa ", " ", "Tavaszi Kupa"},
        {"", "555", "Aktuális rendezvény – 555"},
        {"Kupa #555", "555", "Kupa #555"},
        {"", "", "Aktuális rendezvény"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cash_drawer_event_label(QString::fromUtf8(c.name), QString::fromUtf8(c.id)).toStdString(),
                  c.label);
    }
}

// An event's files go under events/555/payments. With no event the ledger falls back to a payments
// folder directly below the data directory.
TEST_F(Workspace, TheLedgerAndSettlementsLiveInTheEventsPaymentsFolder)
{
    EXPECT_EQ(cash_drawer_state_file(std::string("555")),
              data_dir() / "events/555/payments/cash_drawer.json");
    EXPECT_EQ(settlements_state_file(std::string("555")),
              data_dir() / "events/555/payments/settlements.json");
    EXPECT_EQ(cash_drawer_state_file(std::nullopt), data_dir() / "payments/cash_drawer.json");
}

} // namespace
} // namespace vyx::gui::payments_window
