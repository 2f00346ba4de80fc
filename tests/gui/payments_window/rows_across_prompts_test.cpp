// A question, a picker or a dialog runs the event loop, and the window's rows may change under it: a
// synchronisation answer adds the rows only another desk made, a download brings a new rider first.
// Whatever was asked about is found again by its row's key once the answer is in.
#include <functional>
#include <memory>
#include <string>

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QListWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/checkout/bulk_extra_dialog.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/checkout/transfer_target_dialog.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/payment_sync_controller.h"
#include "gui/payments_window/payments_window.h"
#include "payments/payment_row.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// A row key joins the licence number and the horse number with a bar. These two name the first and
// third riders that SetUp writes, so the tests can look for a row wherever it has moved to.
const std::string ANNA = "101|H1";
const std::string GERGELY = "103|H3";

// A venue answer that holds many rider-only rows another desk made: taking them in moves the list.
Json answer_with_other_desks_rows()
{
    Json rows = Json::object();
    // Licences 901 to 940 share no key with the cached riders 101 to 103, so each entry is a new
    // row: 3 + 40 = 43, which is why the check after the sync asks for more than 40.
    for (int rider = 1; rider <= 40; ++rider) {
        const std::string licence = std::to_string(900 + rider);
        // The part after the bar is empty because the row belongs to a rider without a horse.
        rows[licence + "|"] = {{"version", 1},
                               {"payload",
                                {{"license_no", licence},
                                 {"rider_name", "Másik Asztal " + std::to_string(rider)},
                                 {"extras", {{"Széna", 1000.0}}}}}};
    }
    return {{"rows", rows}, {"conflicts", Json::object()}};
}

// Each test arms a change of the row list that fires while a prompt or dialog is open, starts an
// action by row index, then checks the result by row key. Index 0 is Anna when the action starts
// and may be another rider, or another address, when the answer arrives.
class RowsAcrossPrompts : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because the harness and its cache are placed under root().
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Tóth Gergely", "H3", "Csillag"}});
        // Names and prices alternate line by line. The box fee test picks the second pair and
        // expects its 30000 on the row.
        harness->owner.information = "Kőbox\n45000\nMobil box\n30000";
    }
    void TearDown() override
    {
        // The hook captures this fixture and reaches into the window, so it is cleared before the
        // window goes. The window in turn goes before the harness, whose owner object it was
        // given.
        harness->prompter.while_open = nullptr;
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Given deps, the window is built directly so that the test's own dialog_runner is used;
    // otherwise the harness builds it. The function must return void, because the ASSERT macros
    // leave it with a plain return.
    void open(std::optional<PaymentsWindowDeps> deps = std::nullopt)
    {
        if (deps)
            window = std::make_unique<PaymentsWindow>(
                *deps, &harness->owner, nullptr, std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
                nlohmann::json::array(), nlohmann::json::array(), false, false);
        else
            window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        ASSERT_GE(window->payment_rows().size(), 3u);
        // Every test passes index 0 and expects it to mean Anna, so the starting order is checked
        // here.
        ASSERT_EQ(payments::row_key(window->payment_rows()[0]), ANNA);
    }

    // Looks the row up afresh by key, and gives null when no row has it. The pointer leads into
    // the window's list, so it must not be kept across anything that adds or removes rows.
    const payments::PaymentRow* row(const std::string& key) const
    {
        for (const auto& candidate : window->payment_rows())
            if (payments::row_key(candidate) == key)
                return &candidate;
        return nullptr;
    }

    // While the next prompt is open, the window takes in the venue answer (and checks that the list moved).
    void sync_while_asked()
    {
        // The hook disarms itself on its first run, so it serves one prompt and has to be armed
        // again for the next.
        harness->prompter.while_open = [this](const look::PromptCall&) {
            harness->prompter.while_open = nullptr;
            // Only the address is compared later. A new address means that references and pointers
            // taken before the prompt no longer lead to the rows.
            const payments::PaymentRow* before = window->payment_rows().data();
            window->payment_sync().network_sync_succeeded(answer_with_other_desks_rows());
            ASSERT_GT(window->payment_rows().size(), 40u) << "the other desk's rows came in";
            EXPECT_NE(window->payment_rows().data(), before) << "the list moved, as it does in the program";
        };
    }
    // While the next prompt is open, the rows are reloaded without the first rider.
    void first_rider_gone_while_asked()
    {
        // Erasing the first row moves Szabó (102|H2) from index 1 to index 0, so an action that
        // still trusted index 0 would change his row.
        harness->prompter.while_open = [this](const look::PromptCall&) {
            harness->prompter.while_open = nullptr;
            window->payment_rows().erase(window->payment_rows().begin());
        };
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

// Two rounds on one window: first Anna's row survives a synchronisation and loses its extra, then
// it disappears during the question. The hook and the answer are both set before the call, because
// the prompt is answered inside it.
TEST_F(RowsAcrossPrompts, RemovingAnExtraLandsOnItsRowAfterASynchronisationMovedTheList)
{
    open();
    // Emptied so that the size check below counts only what the removal queues.
    window->book().pending_extra_operations.clear();
    window->payment_rows()[0].extras.set("Áram", 2000.0);

    sync_while_asked();
    harness->prompter.answer_question(true);
    window->remove_checkout_extra(0, "Áram");
    ASSERT_NE(row(ANNA), nullptr);
    EXPECT_EQ(row(ANNA)->extras.find("Áram"), nullptr) << "the extra left the row the operator confirmed";
    ASSERT_EQ(window->book().pending_extra_operations.size(), 1u);
    EXPECT_EQ(window->book().pending_extra_operations[0]["row_key"], ANNA);
    // A removal is queued as a negative change of the amount: taking off 2000 gives -2000.
    EXPECT_EQ(window->book().pending_extra_operations[0]["delta"], -2000.0);

    // Asked about a row that a reload took away: nothing changes and nothing is queued.
    window->book().pending_extra_operations.clear();
    // The first round removed the extra, so it is put back; otherwise there would be nothing to
    // ask about.
    window->payment_rows()[0].extras.set("Áram", 2000.0);
    first_rider_gone_while_asked();
    harness->prompter.answer_question(true);
    window->remove_checkout_extra(0, "Áram");
    EXPECT_EQ(row(ANNA), nullptr);
    EXPECT_TRUE(window->book().pending_extra_operations.empty());
    ASSERT_NE(row("102|H2"), nullptr);
    EXPECT_EQ(row("102|H2")->extras.find("Áram"), nullptr) << "the row that moved up is not touched";
}

TEST_F(RowsAcrossPrompts, TheBoxFeeSwitchLandsOnItsRowOrIsDroppedWithIt)
{
    struct Case
    {
        const char* name;
        bool row_gone;
    };
    for (const Case& c :
         {Case{"a reload took the row", true}, Case{"a synchronisation moved the list", false}}) {
        SCOPED_TRACE(c.name);
        open();
        // Noted before the prompt, since Szabó's row is the one that takes index 0 when Anna's is
        // erased.
        const double szabo_fee = row("102|H2")->stable_fee;
        if (c.row_gone)
            first_rider_gone_while_asked();
        else
            sync_while_asked();
        // The choice is matched by its shown label, 38 100, which is 30000 times 1.27; the row is
        // expected to hold the 30000 from SetUp.
        harness->prompter.answer_item(QStringLiteral("Mobil box — 38 100 Ft"));
        window->change_checkout_box_fee(0);
        if (c.row_gone) {
            EXPECT_EQ(row(ANNA), nullptr);
            EXPECT_DOUBLE_EQ(row("102|H2")->stable_fee, szabo_fee) << "the row that moved up is not touched";
        } else {
            ASSERT_NE(row(ANNA), nullptr);
            EXPECT_DOUBLE_EQ(row(ANNA)->stable_fee, 30000);
            EXPECT_TRUE(row(ANNA)->payment_modified);
        }
        // Each case starts from a new window. The erased row was removed only from the old
        // window's list, and open() checks that Anna is first again.
        window.reset();
    }
}

// A download brought a new rider, listed first.
void new_rider_first(std::vector<payments::PaymentRow>& rows)
{
    // The key becomes 100|H0. Inserted at the front, it pushes every row down by one, so index 0
    // is the newcomer and Anna is at 1.
    payments::PaymentRow newcomer;
    newcomer.license_no = "100";
    newcomer.rider_name = "Új Lovas";
    newcomer.horse_no = "H0";
    newcomer.horse_name = "Hajnal";
    rows.insert(rows.begin(), newcomer);
}

TEST_F(RowsAcrossPrompts, ExtrasFromTheDialogGoToTheRowsChosenWhenANewRiderCameFirstMeanwhile)
{
    PaymentsWindowDeps deps = harness->deps();
    int shown = 0;
    // Stands in for running the dialog: it fills in the fields, changes the list, and only then
    // reports acceptance, so the caller resumes with its indices already out of date.
    deps.dialog_runner = [this, &shown](QDialog& dialog) {
        auto* extras = qobject_cast<checkout::BulkExtraDialog*>(&dialog);
        if (!extras)
            return int(QDialog::Rejected);
        ++shown;
        extras->label_box()->setCurrentText(QStringLiteral("Kis széna"));
        extras->price_field()->setValue(1500.0);
        new_rider_first(window->payment_rows());
        return int(QDialog::Accepted);
    };
    open(deps);
    window->book().settings.extra_prices.set("Kis széna", 1500.0);
    window->extra_items().open_extra_dialog({0}, false);
    // The runner rejects other dialogs without counting them, so this proves that the extras
    // dialog itself was shown, and once.
    ASSERT_EQ(shown, 1);
    ASSERT_NE(row(ANNA), nullptr);
    ASSERT_NE(row(ANNA)->extras.find("Kis széna"), nullptr) << "the row chosen in the dialog";
    EXPECT_EQ(*row(ANNA)->extras.find("Kis széna"), 1500.0);
    EXPECT_EQ(row("100|H0")->extras.find("Kis széna"), nullptr) << "the rider who came first meanwhile";
}

TEST_F(RowsAcrossPrompts, AMovedItemGoesToThePickedHorseWhenANewRiderCameFirstMeanwhile)
{
    PaymentsWindowDeps deps = harness->deps();
    deps.dialog_runner = [this](QDialog& dialog) {
        auto* picker = qobject_cast<checkout::TransferTargetDialog*>(&dialog);
        if (!picker)
            return int(QDialog::Rejected);
        // Csillag is the horse of the third cached row, so the pick stands for GERGELY. It is made
        // before the newcomer shifts that row from index 2 to 3.
        picker->set_search_text(QStringLiteral("Csillag"));
        picker->accept();
        new_rider_first(window->payment_rows());
        return int(QDialog::Accepted);
    };
    open(deps);
    window->payment_rows()[0].extras.set("Széna", 2500);
    // The extra was written straight into the row, so the table is rebuilt before the checkout
    // items are read and ticked.
    window->populate_table();
    std::string hay;
    for (const auto& item : window->checkout_payment_items(true))
        if (item.kind == "extra" && item.source_key == ANNA)
            hay = item.id;
    ASSERT_FALSE(hay.empty());
    window->checkout_tree->set_item_checked(QString::fromStdString(hay), true);

    window->transfer_checkout_items();
    std::string moved_to;
    // The item is followed by its id, which has to survive the move while its source_key changes.
    // If the id were lost, moved_to would stay empty and the check would fail.
    for (const auto& item : window->checkout_payment_items(true))
        if (item.id == hay)
            moved_to = item.source_key;
    EXPECT_EQ(moved_to, GERGELY);
}

} // namespace
} // namespace vyx::gui::payments_window
