// The settlement desk as the billing page of a payments window over a fixture event, with the real
// venue server as this machine's server.
#include <future>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_items_table.h"
#include "payments_window_harness.h"

namespace vyx::gui::settlement
{
namespace
{

using payments_window::AccountingWorkspace;
using payments_window::PaymentsWindow;
using vyx::test::PaymentsWindowHarness;

// Each test gets its own temporary data directory, a harness over it and a shown payments window.
// The desk is reached only through billing(), so its pointer in the workspace may still be null
// when a test ends early.
class BillingPage : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // Asked from SetUp and not from a constructor, so a derived fixture's override already
        // takes effect here.
        if (with_venue_server())
            harness->start_venue_server();
        // The cache is written before the window opens, so that the window finds the two riders'
        // rows at its first load.
        harness->write_cache(vyx::test::two_riders());
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        window->resize(1500, 950);
        window->show();
        PaymentsWindowHarness::settle(*window);
        workspace = window->accounting_workspace();
    }
    void TearDown() override
    {
        // Still set only when a test ended before releasing its task. The promise must be
        // fulfilled before the wait below, or the blocked task would use up the whole ten seconds.
        if (release_task)
            release_task->set_value();
        if (workspace && workspace->billing_manager)
            workspace->billing_manager->background_tasks->wait_for_all(10.0);
        // The window goes before the harness that opened it and whose settings and prompter the
        // tests read. From here on the workspace pointer dangles.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    virtual bool with_venue_server() const { return true; }

    // Goes through the page button as a user would, so a call is also a visit: it makes the page
    // current and lets the desk pick up rows marked while it was hidden.
    SettlementManagerDialog& billing()
    {
        workspace->buttons[QStringLiteral("billing")]->click();
        EXPECT_NE(workspace->billing_manager, nullptr);
        return *workspace->billing_manager;
    }

    // A receipt that is being issued until the test lets it finish.
    void start_task(SettlementManagerDialog& desk)
    {
        release_task = std::make_unique<std::promise<void>>();
        // A shared_future can be copied into the task's closure, which a plain future cannot. The
        // copy also keeps the shared state alive, so a test may drop the promise right after
        // fulfilling it.
        std::shared_future<void> released = release_task->get_future().share();
        ASSERT_TRUE(desk.background_tasks->submit(
            "receipt", [released] { released.wait(); }, true));
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
    // Borrowed from the window and valid only as long as the window lives.
    AccountingWorkspace* workspace = nullptr;
    // Non-null only while a task is held back. A test that fulfils the promise resets it too,
    // because TearDown would otherwise call set_value a second time, which throws.
    std::unique_ptr<std::promise<void>> release_task;
};

TEST_F(BillingPage, ALaterVisitFindsTheSameDeskAndItsFields)
{
    SettlementManagerDialog& desk = billing();
    EXPECT_EQ(workspace->current, QStringLiteral("billing"));
    EXPECT_TRUE(desk.embedded);
    // isVisibleTo asks whether the button would show inside the desk, so the answer does not
    // depend on the window around it.
    EXPECT_FALSE(desk.close_button->isVisibleTo(&desk));
    EXPECT_EQ(desk.item_table->minimumHeight(), 120);
    desk.billing_name->setText(QStringLiteral("Kiss Anna"));
    desk.payment_method->setCurrentText(QStringLiteral("Készpénz"));

    // Leaving the page only deactivates the desk. It is neither closed nor destroyed, which the
    // address comparison below relies on.
    workspace->buttons[QStringLiteral("payment")]->click();
    EXPECT_FALSE(desk.workspace_active);
    // Rows refreshed while the page is hidden are only marked, and picked up on return.
    emit window->payment_rows_refreshed(window->payment_rows());
    EXPECT_TRUE(desk.workspace_rows_dirty);
    SettlementManagerDialog& again = billing();
    // Comparing addresses shows that it is the same object, not a new desk filled with the old
    // values.
    EXPECT_EQ(&again, &desk);
    EXPECT_TRUE(desk.workspace_active);
    EXPECT_FALSE(desk.workspace_rows_dirty);
    EXPECT_EQ(desk.billing_name->text(), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(desk.payment_method->currentText(), QStringLiteral("Készpénz"));
}

TEST_F(BillingPage, EscapeGoesBackToThePaymentPageIntactAndWritesNoGeometry)
{
    SettlementManagerDialog& desk = billing();
    desk.billing_name->setText(QStringLiteral("Nagy Béla"));
    // Escape rejects a plain QDialog and hides it. The embedded desk has to turn it into a page
    // change and keep its fields.
    QTest::keyClick(&desk, Qt::Key_Escape);
    EXPECT_EQ(workspace->current, QStringLiteral("payment"));
    EXPECT_TRUE(workspace->buttons[QStringLiteral("payment")]->isChecked());
    // Embedded, the desk has no window of its own, so leaving it must not store a size that a
    // separate window would use.
    EXPECT_FALSE(harness->settings.contains(QStringLiteral("settlement_manager/geometry")));
    billing();
    EXPECT_EQ(desk.billing_name->text(), QStringLiteral("Nagy Béla"));
}

TEST_F(BillingPage, ADraftOverUnsavedInputAsksAndNoKeepsIt)
{
    SettlementManagerDialog& desk = billing();
    desk.billing_name->setText(QStringLiteral("Félbehagyott"));
    const SettlementDraft draft = {{"billing_name", "Kiss Anna"}, {"payment_method", "Bankkártya"}};
    // row_key may yield nothing; the empty string then stands in for the key.
    const std::string key = window->row_key(window->payment_rows().front()).value_or("");

    // The answer is set beforehand, because the question is asked and answered inside
    // show_billing.
    harness->prompter.answer_question(false);
    workspace->show_billing({key}, draft);
    const auto questions = harness->prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Folyamatban lévő számlázás"));
    EXPECT_EQ(questions[0].text,
              QStringLiteral("A számlázási oldalon van félbehagyott kitöltés. Lecseréled a most "
                             "kijelölt fizetési tételekre?"));
    // A No keeps the typed name and leaves the selection filter off, yet the billing page is still
    // brought to the front.
    EXPECT_EQ(desk.billing_name->text(), QStringLiteral("Félbehagyott"));
    EXPECT_FALSE(desk.selection_filter_enabled);
    EXPECT_EQ(workspace->current, QStringLiteral("billing"));

    harness->prompter.answer_question(true);
    workspace->show_billing({key}, draft);
    EXPECT_EQ(desk.billing_name->text(), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(desk.payment_method->currentText(), QStringLiteral("Bankkártya"));
    // With a Yes the given row keys become the selection, and the filter that narrows the table to
    // them is switched on together with its button.
    EXPECT_TRUE(desk.selection_filter_enabled);
    EXPECT_TRUE(desk.selection_filter_button->isChecked());
    EXPECT_FALSE(desk.has_workspace_draft_changes()) << "the applied draft is the new baseline";

    // An untouched form takes the next draft without asking.
    workspace->show_billing({}, SettlementDraft{{"billing_name", "Nagy Béla"}});
    // One question came from the refused draft and one from the accepted one. The third call adds
    // none, since the accepted draft counts as unchanged input.
    EXPECT_EQ(harness->prompter.calls_of(look::PromptKind::Question).size(), 2u);
    EXPECT_EQ(desk.billing_name->text(), QStringLiteral("Nagy Béla"));
    EXPECT_TRUE(harness->prompter.failures().isEmpty())
        << harness->prompter.failures().join(QStringLiteral("; ")).toStdString();
}

TEST_F(BillingPage, ReShowingDuringATaskChangesNothing)
{
    SettlementManagerDialog& desk = billing();
    workspace->buttons[QStringLiteral("payment")]->click();
    // Taken after leaving the page, so a later difference can only come from a reload.
    const auto signature = desk.workspace_signature;
    start_task(desk);
    // Another writer saves a settlement meanwhile; the desk must not reload under the running task.
    vyx::test::write_text_file(window->settlements_state_file(),
                               R"({"version": 1, "settlements": [{"id": "quick", "paid": true}]})");
    // Marked by hand, so that the refresh has a reason to reload and only the running task holds
    // it back.
    desk.workspace_rows_dirty = true;
    desk.refresh_workspace_state();
    EXPECT_EQ(desk.workspace_signature, signature);
    // The mark has to survive the skipped refresh; without it the next visit would not know that
    // there is something to load.
    EXPECT_TRUE(desk.workspace_rows_dirty);
    EXPECT_TRUE(desk.settlements.empty());

    release_task->set_value();
    release_task.reset();
    // The desk counts as busy until the task has ended, so the visit below would skip the reload
    // as well if it came earlier.
    ASSERT_TRUE(desk.background_tasks->wait_for_all(10.0));
    billing();
    EXPECT_NE(desk.workspace_signature, signature);
    EXPECT_FALSE(desk.workspace_rows_dirty);
    ASSERT_EQ(desk.settlements.size(), 1u) << "picked up once the task is done";
}

TEST_F(BillingPage, ClosingTheWindowDuringATaskIsRefused)
{
    SettlementManagerDialog& desk = billing();
    // Another page is opened first, so that the refusal's jump back to the billing page can be
    // seen.
    workspace->buttons[QStringLiteral("cash")]->click();
    start_task(desk);
    window->close();
    // The close request is turned down while the receipt is pending, and the status line gives the
    // reason.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(workspace->current, QStringLiteral("billing"));
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral("A számlázási művelet folyamatban van; várd meg a befejezését."));

    release_task->set_value();
    release_task.reset();
    ASSERT_TRUE(desk.background_tasks->wait_for_all(10.0));
    window->close();
    EXPECT_FALSE(window->isVisible());
    // The splitter position is saved on the final close, the geometry not even then.
    EXPECT_TRUE(harness->settings.contains(QStringLiteral("settlement_manager/main_splitter_v1")))
        << "the workspace's shutdown ends the desk for good";
    EXPECT_FALSE(harness->settings.contains(QStringLiteral("settlement_manager/geometry")));
}

// Saving settings asks nothing of the venue server.
class SettingsOnTheBillingPage : public BillingPage
{
protected:
    // SetUp reads this through the virtual call and leaves the server out.
    bool with_venue_server() const override { return false; }
};

TEST_F(SettingsOnTheBillingPage, SavedSettingsRefreshTheDesksCardLineAndCompaniesAndMarkItsRows)
{
    SettlementManagerDialog& desk = billing();
    desk.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    EXPECT_EQ(desk.card_configuration_label->text(),
              QStringLiteral("Kézi POS-mód: nincs közvetlen terminálkapcsolat"));
    // With one company the panel starts hidden, so its appearance below comes from the saved
    // setting.
    EXPECT_FALSE(desk.company_panel->isVisibleTo(&desk));

    workspace->show_settings(QStringLiteral("terminal"));
    QDialog* editor = workspace->settings_editors[QStringLiteral("terminal")];
    ASSERT_NE(editor, nullptr);
    // What the editors store on saving: a network terminal, and two companies.
    harness->settings.set_value(QStringLiteral("card_terminal/mode"), QStringLiteral("network"));
    // The values go straight into the settings and the editor's fields stay untouched. They must
    // be there before the editor is accepted, because that is when the desk reads them again.
    harness->settings.set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), true);
    editor->done(QDialog::Accepted);

    // The card line and the company panel follow at once, while the rows are only marked until the
    // next visit.
    EXPECT_TRUE(desk.workspace_rows_dirty);
    EXPECT_EQ(desk.card_configuration_label->text(),
              QStringLiteral("Előkészítve hálózati ECR/POS kapcsolathoz"));
    EXPECT_TRUE(desk.company_panel->isVisibleTo(&desk));
    billing();
    EXPECT_FALSE(desk.workspace_rows_dirty) << "picked up on return";
}

TEST_F(BillingPage, EmbeddedScreenshot)
{
    SettlementManagerDialog& desk = billing();
    desk.billing_name->setText(QStringLiteral("Kiss Anna"));
    desk.billing_address->setText(QStringLiteral("1111 Budapest, Lovarda utca 1."));
    window->resize(1560, 960);
    PaymentsWindowHarness::settle(*window);
    // Lets the new size reach the layout before the picture is taken. The test itself checks
    // nothing beyond a desk that opens and draws.
    QApplication::processEvents();
    look::save_screenshot(*window, QStringLiteral("settlement-manager-embedded"));
}

} // namespace
} // namespace vyx::gui::settlement
