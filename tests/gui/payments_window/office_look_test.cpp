// The office's window and its pages as the program shows them: the desktop's look, the payments window
// under the main window. Every visible text reads on its background; the pictures come from here.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/checkout/cash_entry_dialog.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/download_history_dialog.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/facility_days_dialog.h"
#include "gui/payments_window/organizer_summary_dialog.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "payments_window_harness.h"
#include "program_look.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;

// Builds the payments window under the main window of the program's look and replaces the way it
// runs dialogs. A test only has to open pages or trigger actions: look_at() checks the window
// itself, and the runner passes each dialog to look_at_dialog().
class OfficeLook : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        look = std::make_unique<vyx::test::ProgramLook>();
        // Every dialog the window runs is looked at as it is shown, then left.
        PaymentsWindowDeps deps = harness->deps();
        // Stands in for a blocking modal run: the dialog is shown, checked and left at once. It
        // has to be set before the window is constructed, because the window gets it through deps.
        deps.dialog_runner = [this](QDialog& dialog) {
            dialog.show();
            QCoreApplication::processEvents();
            const std::string kind = dialog.metaObject()->className();
            // The class name comes with its namespaces, so the part after the last colon is used:
            // a::b::Name gives Name.
            const auto colon = kind.rfind(':');
            // The number is taken before the name is stored, so the first dialog is 1. It keeps
            // the picture names apart when the same kind of dialog comes twice.
            look_at_dialog(dialog, "dialog-" + std::to_string(dialogs.size() + 1) + "-" +
                                       (colon == std::string::npos ? kind : kind.substr(colon + 1)));
            dialogs.push_back(kind);
            // Rejected is what a cancelled dialog returns, so the action that opened it goes no
            // further.
            return int(QDialog::Rejected);
        };
        // Constructed here directly, not through harness->open(), because it needs the changed
        // deps and the look's main window as parent.
        window = std::make_unique<PaymentsWindow>(
            deps, &harness->owner, &look->main_window(), std::string(PaymentsWindowHarness::EVENT_ID),
            std::nullopt, nlohmann::json::array(), nlohmann::json::array(), false, false);
        PaymentsWindowHarness::settle(*window);
        window->resize(1440, 900);
        window->show();
        PaymentsWindowHarness::settle(*window);
    }
    void TearDown() override
    {
        // Before its parent, the look's main window, goes.
        window.reset();
        // A Qt parent deletes its children. A window still alive here would be deleted by the main
        // window and then once more through its own unique_ptr.
        look.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // The window as it stands now: its faint texts named for the page, and its picture.
    void look_at(const std::string& page)
    {
        // Names the page in the failure message, since one test walks through many of them.
        SCOPED_TRACE(page);
        QCoreApplication::processEvents();
        const auto faint = vyx::test::low_contrast_texts(*window);
        EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
        // The contrast check decides the test; whether a picture was written is not looked at.
        look::save_screenshot(*window, QString::fromStdString("office-look-" + page));
    }

    // A dialog as it is shown now: its faint texts and its picture.
    static void look_at_dialog(QDialog& dialog, const std::string& name)
    {
        // Needs nothing from the fixture, so it serves both the runner above and the dialogs a
        // test builds itself.
        SCOPED_TRACE(name);
        QCoreApplication::processEvents();
        const auto faint = vyx::test::low_contrast_texts(dialog);
        EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
        look::save_screenshot(dialog, QString::fromStdString("office-look-" + name));
    }

    // Class names of the dialogs the runner has shown, in order. Declared first, the list outlives
    // the window whose runner writes to it.
    std::vector<std::string> dialogs;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<vyx::test::ProgramLook> look;
    std::unique_ptr<PaymentsWindow> window;
};

// Starts on the page the window opens with and then visits the others in turn. Each change of page
// is settled before the look, so that texts and layout are final when contrast is measured.
TEST_F(OfficeLook, EveryPageOfThePaymentsWindowReadsOnTheProgramsLook)
{
    AccountingWorkspace& workspace = *window->accounting_workspace();
    look_at("payment");
    workspace.show_billing();
    PaymentsWindowHarness::settle(*window);
    look_at("billing");
    // The loop runs over the workspace's own list, so a report added there is checked without a
    // change here. The settings pages below work the same way.
    for (const auto& [key, caption] : AccountingWorkspace::report_entries()) {
        workspace.show_report(key);
        PaymentsWindowHarness::settle(*window);
        look_at("report-" + key.toStdString());
    }
    workspace.show_cash();
    PaymentsWindowHarness::settle(*window);
    look_at("cash");
    for (const auto& [key, caption] : AccountingWorkspace::settings_entries()) {
        workspace.show_settings(key);
        PaymentsWindowHarness::settle(*window);
        look_at("settings-" + key.toStdString());
    }
}

TEST_F(OfficeLook, TheDialogsOfThePaymentsWindowReadOnTheProgramsLook)
{
    // Gives the price list an item, so the extra dialog opened for the first row has something to
    // offer.
    window->book().settings.extra_prices.set("Kis széna", 1500.0);
    window->extra_items().open_extra_dialog({0}, false);
    window->open_operator_profile();
    window->open_activity_log();
    // The transfer works on ticked items, so the box items are ticked first, by the ids the window
    // itself reports.
    for (const auto& item : window->checkout_payment_items(true))
        if (item.kind == "box")
            window->checkout_tree->set_item_checked(QString::fromStdString(item.id), true);
    window->transfer_checkout_items();
    // One dialog for each of the four actions: extras, operator profile, activity log and
    // transfer. An action that opened none, or a second one, would change the count.
    EXPECT_EQ(dialogs.size(), 4u);
}

// The dialogs the office opens on its own, not through the window's runner, each over the window's rows.
TEST_F(OfficeLook, TheOfficesOwnDialogsReadOnTheProgramsLook)
{
    // A copy, so the dialogs built from it below do not work on the window's own rows.
    std::vector<payments::PaymentRow> rows = window->payment_rows();
    ASSERT_FALSE(rows.empty());
    struct Case
    {
        const char* name;
        // A factory and not a finished dialog, so each one is built only when its turn comes and
        // only one exists at a time. The lambdas refer to locals of this test and must not outlive
        // it.
        std::function<std::unique_ptr<QDialog>()> open;
    };
    const Case cases[] = {
        {"download-history",
         [&] {
             return std::make_unique<DownloadHistoryDialog>(
                 QStringLiteral("<h3>2026-05-02 09:00 – Kezdő állapot: 2 letöltött sor.</h3>"
                                "<ul><li>Boxdíj: 10000.0 → 12000.0</li></ul>")
                     .toStdString(),
                 window.get());
         }},
        {"facility-days",
         [&] {
             return std::make_unique<FacilityDaysDialog>(
                 rows.front(), 3, std::vector<std::string>{rows.front().horse_name}, window.get());
         }},
        {"cash-entry",
         [&] {
             return std::make_unique<checkout::CashEntryDialog>(QStringLiteral("income"), harness->settings,
                                                                harness->prompter, window.get());
         }},
        {"organizer-summary",
         [&] {
             payments::SummaryInputs inputs;
             inputs.event_name = "Tavaszi Kupa";
             OrganizerSummaryDeps deps;
             // The dialog gets plain pointers into the harness, which stays alive until TearDown,
             // long after the dialog is gone.
             deps.prompter = &harness->prompter;
             deps.screens = &harness->screens;
             return std::make_unique<OrganizerSummaryDialog>(rows, std::move(inputs), std::move(deps),
                                                             window.get());
         }},
        {"settlement-desk",
         [&] {
             settlement::SettlementManagerDeps deps;
             deps.settings = &harness->settings;
             deps.prompter = &harness->prompter;
             deps.screens = &harness->screens;
             settlement::SettlementManagerArgs args;
             args.charges = rows;
             // The desk's state file is placed under the test's own directory, away from any real
             // settlements.
             args.state_file = root().path() / "desk" / "settlements.json";
             args.parent = window.get();
             auto desk =
                 std::make_unique<settlement::SettlementManagerDialog>(std::move(deps), std::move(args));
             // Given its default size explicitly, since it is shown here directly and the picture
             // should have those proportions.
             desk->resize(settlement::SettlementManagerDialog::DEFAULT_WIDTH,
                          settlement::SettlementManagerDialog::DEFAULT_HEIGHT);
             return desk;
         }},
    };
    for (const Case& c : cases) {
        // Owned by this turn of the loop: the dialog is destroyed before the next is built and
        // before the window that is its parent, so it is not deleted twice.
        const std::unique_ptr<QDialog> dialog = c.open();
        dialog->show();
        PaymentsWindowHarness::settle(*window);
        look_at_dialog(*dialog, c.name);
    }
}

} // namespace
} // namespace vyx::gui::payments_window
