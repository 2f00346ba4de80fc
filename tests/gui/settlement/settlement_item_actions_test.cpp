// The item table of the billing page inside a payments window over a fixture event, with the real venue
// server as this machine's server: holders, notes, moves, box fee variants and a visit to another page.
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screenshot.h"
#include "gui/look/screen_provider.h"
#include "app/background_task_dispatcher.h"
#include "common/json.h"
#include "gui/checkout/transfer_target_dialog.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "payments_window_harness.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using payments_window::AccountingWorkspace;
using payments_window::PaymentsWindow;
using vyx::test::ChargesFixtureRow;
using vyx::test::PaymentsWindowHarness;

// Parsing runs with exceptions off, so a missing, empty or malformed file gives a discarded value
// that matches no expected content instead of throwing here.
Json file_json(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

// Tests call open() once to build the window and its billing page, then act on the page through
// the helpers. The helpers find items by id rather than by row, because moves, loads and refills
// can change which rows are listed.
class BillingItems : public vyx::test::TempDataDirTest
{
protected:
    // The base class goes first because the harness is built on its root path. The server is
    // started before open() can create a window.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->start_venue_server();
    }
    void TearDown() override
    {
        // Background work gets up to ten seconds to finish while the manager that owns the
        // dispatcher still exists. A test that never reached open() has a null workspace and skips
        // the wait.
        if (workspace && workspace->billing_manager)
            workspace->billing_manager->background_tasks->wait_for_all(10.0);
        // The window goes before the harness, since it was built from the harness's deps and holds
        // the address of its owner. The base class comes last because the harness was built on its
        // directory.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // The window over the rows, the settlements file holding the records, and the billing page showing
    // the rows of the chosen keys (every row when none).
    SettlementManagerDialog& open(const std::vector<ChargesFixtureRow>& rows,
                                  const std::vector<Json>& records = {},
                                  const std::set<std::string>& chosen = {})
    {
        // The rows are not an argument of the window's constructor. They reach it through this
        // cache, so it is written first.
        harness->write_cache(rows);
        payments_window::PaymentsWindowDeps deps = harness->deps();
        // The runner is looked up when a dialog is shown, not when the window is built, so a test
        // may set or replace it before or after open(). With no runner set, a dialog ends as
        // rejected, like a cancel.
        deps.dialog_runner = [this](QDialog& dialog) {
            return runner ? runner(dialog) : int(QDialog::Rejected);
        };
        window = std::make_unique<PaymentsWindow>(
            deps, &harness->owner, nullptr, std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
            nlohmann::json::array(), nlohmann::json::array(), false, false);
        window->resize(1500, 950);
        window->show();
        PaymentsWindowHarness::settle(*window);
        // The path comes from the window, so the records can be written only once it exists, yet
        // they must be in place before the billing page is shown. Without records nothing is
        // written here, and the page starts from whatever state the window has.
        if (!records.empty())
            vyx::test::write_text_file(window->settlements_state_file(),
                                       Json{{"settlements", records}}.dump());
        workspace = window->accounting_workspace();
        workspace->show_billing(chosen, std::nullopt);
        EXPECT_NE(workspace->billing_manager, nullptr);
        desk = workspace->billing_manager;
        return *desk;
    }

    // Returns the first item that matches both rider and kind. A miss records a failure and
    // returns an empty id, because a function with a return value cannot use the fatal assertions.
    std::string id_of(const std::string& rider, const std::string& kind) const
    {
        for (const vyx::billing::PaymentItem& item : desk->items) {
            if (item.rider == rider && item.kind == kind)
                return item.id;
        }
        ADD_FAILURE() << "no " << kind << " item of " << rider;
        return {};
    }
    // The pointer goes into the desk's own list and holds only until that list changes, so tests
    // call this again after each action instead of keeping the result. An unknown id gives null.
    const vyx::billing::PaymentItem* item(const std::string& id) const
    {
        for (const vyx::billing::PaymentItem& candidate : desk->items) {
            if (candidate.id == id)
                return &candidate;
        }
        return nullptr;
    }
    // The id is stored in the first column under the user role, so the lookup does not depend on
    // cell texts or row order. An item that is not listed gives -1.
    int row_of(const std::string& id) const
    {
        for (int row = 0; row < desk->item_table->rowCount(); ++row) {
            if (desk->item_table->item(row, 0)->data(Qt::UserRole).toString().toStdString() == id)
                return row;
        }
        return -1;
    }
    // An unlisted item gives an empty text, so a comparison with the expected cell fails as an
    // ordinary check.
    QString cell_text(const std::string& id, int column) const
    {
        const int row = row_of(id);
        return row < 0 ? QString() : desk->item_table->item(row, column)->text();
    }
    // Tells whether the user may change the box, which is separate from whether it is ticked: a
    // locked item can be both ticked and not tickable. The id must be listed.
    bool tickable(const std::string& id) const
    {
        return desk->item_table->item(row_of(id), 0)->flags() & Qt::ItemIsUserCheckable;
    }
    // Reads the box itself, not the desk's selection, because the two differ for a locked item. An
    // unlisted item counts as unticked.
    bool ticked(const std::string& id) const
    {
        const int row = row_of(id);
        return row >= 0 && desk->item_table->item(row, 0)->checkState() == Qt::Checked;
    }
    // The entries of the row's menu, separators as "-".
    QStringList menu_of(const std::string& id) const
    {
        // The menu is built for a point in the table's viewport, so the centre of the row's rider
        // cell stands in for the right click. The menu is returned, not popped up, and the test
        // does not block on it.
        const QRect cell = desk->item_table->visualItemRect(desk->item_table->item(row_of(id), 2));
        std::unique_ptr<QMenu> menu = desk->item_context_menu(cell.center());
        QStringList entries;
        // No menu gives an empty list, which differs from a menu holding just separators.
        if (menu) {
            for (const QAction* action : menu->actions())
                entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return entries;
    }
    // The entry must match the text exactly, including the ellipsis. A missing menu or entry fails
    // the test but returns only from this helper, so the caller's next lines still run.
    void choose(const std::string& id, const QString& entry)
    {
        const QRect cell = desk->item_table->visualItemRect(desk->item_table->item(row_of(id), 2));
        std::unique_ptr<QMenu> menu = desk->item_context_menu(cell.center());
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                // The action's work, including any dialog or prompt it opens, happens inside this
                // call while the menu is still alive. Answers and the runner therefore have to be
                // set up before choose().
                action->trigger();
                return;
            }
        }
        FAIL() << "no menu entry " << entry.toStdString();
    }
    void expect_no_prompt_failures() const
    {
        EXPECT_TRUE(harness->prompter.failures().isEmpty())
            << harness->prompter.failures().join(QStringLiteral("; ")).toStdString();
    }

    // Declared before the window, so that member destruction too would remove the window first.
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
    // This pointer and the desk below are borrowed from the window. They are null until open()
    // fills them and must not be used once the window is reset.
    AccountingWorkspace* workspace = nullptr;
    SettlementManagerDialog* desk = nullptr;
    look::DialogRunner runner;
};

// Each row is licence, rider, horse number and horse name. Licence and horse number form the
// source key, so the first row is "101|H1" and its box item "101|H1|box|box".
std::vector<ChargesFixtureRow> three_riders()
{
    return {{"101", "Kovács Anna", "H1", "Villám"},
            {"102", "Szabó Péter", "H2", "Szellő"},
            {"103", "Tóth Gergely", "H3", "Csillag"}};
}

TEST_F(BillingItems, HoldersLockTheirItemsAndReleasedOnesAreFree)
{
    // The ids are the rows' frozen keys: the fixture's first rider's box, and so on.
    const std::string anna = "101|H1|box|box";
    const std::string peter = "102|H2|box|box";
    const std::string gergely = "103|H3|box|box";
    // The unpaid draft still holds Anna's box. The second record names Peter's box too, but it is
    // reversed and its assignment released, so that box counts as free. Gergely's box is in no
    // record.
    SettlementManagerDialog& billing =
        open(three_riders(),
             {Json{{"id", "draft"}, {"billing_name", "Kiss Éva"}, {"item_ids", {anna}}, {"paid", false}},
              Json{{"id", "gone"},
                   {"billing_name", "Szabó Péter"},
                   {"item_ids", {peter}},
                   {"paid", true},
                   {"payment_reversed", true},
                   {"assignment_released", true}}});
    ASSERT_EQ(billing.item_table->rowCount(), 3);
    EXPECT_EQ(cell_text(anna, 7), QStringLiteral("Másik elszámolásban: Kiss Éva"));
    EXPECT_FALSE(tickable(anna));
    EXPECT_EQ(cell_text(peter, 7), QStringLiteral("Szabad"));
    EXPECT_TRUE(tickable(peter));

    // Ticking all visible rows passes over the locked one: of three listed boxes two are ticked,
    // and the selection comes back in table order.
    billing.check_visible_button->click();
    EXPECT_EQ(billing.selected_item_ids(), (std::vector<std::string>{peter, gergely}));
    EXPECT_FALSE(ticked(anna));
    billing.clear_button->click();
    EXPECT_TRUE(billing.selected_item_ids().empty());

    // A loaded settlement whose item the draft also holds: ticked, locked and out of the selection the
    // totals read.
    billing.settlements.push_back(Json{
        {"id", "mine"}, {"billing_name", "Kovács Anna"}, {"item_ids", {anna, gergely}}, {"paid", false}});
    // The file gave two settlements at indexes 0 and 1, so the one just pushed is index 2. It
    // exists only in the desk's memory, not in the file.
    billing.load_selected_settlement(2);
    // Loading narrows the table from three items to the two the settlement names.
    ASSERT_EQ(billing.item_table->rowCount(), 2);
    EXPECT_TRUE(ticked(anna));
    EXPECT_FALSE(tickable(anna));
    EXPECT_EQ(billing.selected_item_ids(), (std::vector<std::string>{gergely}));
    EXPECT_EQ(cell_text(gergely, 7), QStringLiteral("Szabad"));
    billing.clear_button->click();
    EXPECT_FALSE(ticked(anna)) << "clearing unticks even a locked box";
}

TEST_F(BillingItems, AMovedItemStaysListedUnderTheSelectionFilterTicked)
{
    QStringList offered;
    // The runner handles just the target picker and rejects any other dialog. It runs inside
    // choose(), while the list it captures by reference is still in scope.
    runner = [&offered](QDialog& dialog) {
        auto* picker = qobject_cast<checkout::TransferTargetDialog*>(&dialog);
        if (!picker)
            return int(QDialog::Rejected);
        for (int i = 0; i < picker->list()->count(); ++i)
            offered.append(picker->list()->item(i)->text());
        // The offer was copied before the search is typed, so it is the full list. The horse name
        // fits just one of the five targets, which leaves accept() a single match.
        picker->set_search_text(QStringLiteral("Szellő"));
        picker->accept();
        return int(QDialog::Accepted);
    };
    SettlementManagerDialog& billing = open(three_riders(), {}, {"101|H1"});
    // Passing a chosen row key turns the filter on. With none chosen the page lists every row's
    // items.
    ASSERT_TRUE(billing.selection_filter_enabled);
    const std::string box = id_of("Kovács Anna", "box");
    ASSERT_EQ(row_of(box), 0);
    ASSERT_EQ(billing.item_table->rowCount(), 1) << "only the chosen row's items";
    // The box is unticked first, so the tick found after the move has to come from the move
    // itself.
    billing.clear_item_checks();
    ASSERT_FALSE(ticked(box));

    choose(box, QStringLiteral("Áthelyezés másik lóhoz…"));
    // The item's own rider stays a target: extras go to the rider.
    EXPECT_EQ(
        offered,
        (QStringList{QStringLiteral("Kovács Anna [101]"), QStringLiteral("Ló: Csillag — Tóth Gergely [H3]"),
                     QStringLiteral("Ló: Szellő — Szabó Péter [H2]"), QStringLiteral("Szabó Péter [102]"),
                     QStringLiteral("Tóth Gergely [103]")}));
    ASSERT_NE(item(box), nullptr);
    // The move changes the source key from "101|H1" to "102|H2" but keeps the item's id. The same
    // id therefore still finds it, although its new row is not among the chosen ones.
    EXPECT_EQ(item(box)->source_key, "102|H2");
    EXPECT_GE(row_of(box), 0) << "the moved item stays listed";
    EXPECT_TRUE(ticked(box));
    EXPECT_EQ(billing.selected_item_ids(), (std::vector<std::string>{box}));
    EXPECT_EQ(cell_text(box, 3), QStringLiteral("Szellő  ✎"));
    // A move has to show in three places: the desk's item, the window's rows and the settlements
    // file. Checking one would not reveal that the others lag behind.
    EXPECT_EQ(window->book().collect_item_transfers().at(box), "102|H2") << "recorded on the window's rows";
    EXPECT_EQ(file_json(window->settlements_state_file())["item_transfers"][box], "102|H2");
    EXPECT_EQ(menu_of(box), (QStringList{QStringLiteral("Megjegyzés írása a tételhez…"), QStringLiteral("-"),
                                         QStringLiteral("Áthelyezés másik lóhoz…"),
                                         QStringLiteral("Visszahelyezés az eredeti lóhoz")}));

    choose(box, QStringLiteral("Visszahelyezés az eredeti lóhoz"));
    EXPECT_EQ(item(box)->source_key, "101|H1");
    EXPECT_TRUE(ticked(box));
    // Going back removes the transfer entry altogether; it does not leave one that points to the
    // original row.
    EXPECT_FALSE(window->book().collect_item_transfers().contains(box));
    EXPECT_FALSE(file_json(window->settlements_state_file())["item_transfers"].contains(box));

    // A cancelled picker changes nothing.
    runner = {};
    choose(box, QStringLiteral("Áthelyezés másik lóhoz…"));
    EXPECT_EQ(item(box)->source_key, "101|H1");
    expect_no_prompt_failures();
}

TEST_F(BillingItems, NotesWrittenHereAndByTheCheckoutBothStayInTheFile)
{
    SettlementManagerDialog& billing = open(three_riders());
    const std::string anna = id_of("Kovács Anna", "box");
    const std::string peter = id_of("Szabó Péter", "box");
    const std::string gergely = id_of("Tóth Gergely", "box");

    // The outer blanks are there to be trimmed, while the line break inside the note has to
    // survive.
    harness->prompter.answer_multiline_text(QStringLiteral("  Saját szénát hoz.\nHétfőn fizet.  "));
    choose(anna, QStringLiteral("Megjegyzés írása a tételhez…"));
    const auto asked = harness->prompter.calls_of(look::PromptKind::MultilineTextInput);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Tétel megjegyzése"));
    EXPECT_EQ(asked[0].text, QString::fromStdString("Kovács Anna / Villám / " + item(anna)->label + ":"));
    EXPECT_EQ(asked[0].initial, QString()) << "no note yet";
    EXPECT_EQ(cell_text(anna, 2), QStringLiteral("Kovács Anna  ✎"));

    // The checkout writes its own note into the same file; the desk's next write keeps it.
    ASSERT_TRUE(window->save_checkout_item_note(peter, "Átutal"));
    harness->prompter.answer_multiline_text(QStringLiteral("Kedden jön"));
    choose(gergely, QStringLiteral("Megjegyzés írása a tételhez…"));
    // The whole map is compared, so a desk write that dropped the checkout's note for Peter would
    // fail here, and so would an extra entry.
    Json notes = file_json(window->settlements_state_file())["item_notes"];
    EXPECT_EQ(notes,
              (Json{{anna, "Saját szénát hoz.\nHétfőn fizet."}, {peter, "Átutal"}, {gergely, "Kedden jön"}}));

    // Blanks remove a note, and so does the menu's removal; a cancel changes nothing.
    EXPECT_TRUE(menu_of(anna).contains(QStringLiteral("Tételmegjegyzés törlése")));
    harness->prompter.answer_multiline_text(QStringLiteral("   "));
    choose(anna, QStringLiteral("Megjegyzés írása a tételhez…"));
    choose(gergely, QStringLiteral("Tételmegjegyzés törlése"));
    // No value means the operator cancelled, unlike the blank text above, which removes the note.
    harness->prompter.answer_multiline_text(std::nullopt);
    // The menu is opened by hand to trigger its first entry by position. Peter already has a note,
    // which the cancelled input must leave as it was.
    const QRect cell = billing.item_table->visualItemRect(billing.item_table->item(row_of(peter), 2));
    std::unique_ptr<QMenu> menu = billing.item_context_menu(cell.center());
    ASSERT_TRUE(menu);
    menu->actions().front()->trigger();
    notes = file_json(window->settlements_state_file())["item_notes"];
    // Removed notes lose their key; an empty string left behind would make this comparison fail.
    EXPECT_EQ(notes, (Json{{peter, "Átutal"}}));
    EXPECT_EQ(cell_text(anna, 2), QStringLiteral("Kovács Anna")) << "the last note of the rider is gone";
    EXPECT_FALSE(menu_of(anna).contains(QStringLiteral("Tételmegjegyzés törlése")));
    expect_no_prompt_failures();
}

TEST_F(BillingItems, ABoxOffersTheNoticeVariantsWithTheCurrentOnePreselected)
{
    // The notice alternates a variant's name with its net fee. The options show gross amounts:
    // 45000 × 1.27 = 57 150 and 30000 × 1.27 = 38 100.
    harness->owner.information = "Kőbox\n45000\nMobil box\n30000";
    std::vector<ChargesFixtureRow> rows = three_riders();
    // This net fee equals the second variant's, which is how the row's current choice can be
    // preselected as "Mobil box".
    rows[0].box_fee = 30000.0;
    SettlementManagerDialog& billing = open(rows);
    const std::string box = id_of("Kovács Anna", "box");
    // Taken before the change and compared afterwards, to show that swapping the fee changes the
    // window's row and not the settlements store.
    const auto stamp = billing.store.stamp();

    harness->prompter.answer_item(QStringLiteral("Kőbox — 57 150 Ft"));
    billing.item_clicked(billing.item_table->item(row_of(box), 5));
    const auto asked = harness->prompter.calls_of(look::PromptKind::ItemInput);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Boxdíj cseréje"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Kovács Anna / Villám boxdíja:"));
    EXPECT_EQ(asked[0].options,
              (QStringList{QStringLiteral("Kőbox — 57 150 Ft"), QStringLiteral("Mobil box — 38 100 Ft")}));
    EXPECT_EQ(asked[0].initial, QStringLiteral("Mobil box — 38 100 Ft")) << "the row's own variant";
    // The row keeps the net fee of the chosen variant, 45000, not the 57 150 shown in the option.
    EXPECT_DOUBLE_EQ(window->payment_rows()[0].stable_fee, 45000.0) << "the window's row changed";
    EXPECT_TRUE(window->payment_rows()[0].payment_modified);
    ASSERT_NE(item(box), nullptr);
    EXPECT_EQ(item(box)->label, "Kőbox");
    EXPECT_EQ(cell_text(box, 5), QStringLiteral("Kőbox"));
    EXPECT_EQ(billing.store.stamp(), stamp) << "the settlements file is not written";

    // The cells that are not the label or the amount, and a cancel, change nothing.
    billing.item_clicked(billing.item_table->item(row_of(box), 2));
    harness->prompter.answer_item(std::nullopt);
    billing.item_clicked(billing.item_table->item(row_of(box), 6));
    // Two prompts in all: the first click on the label and the cancelled one on the amount. The
    // click on the rider cell added none.
    EXPECT_EQ(harness->prompter.calls_of(look::PromptKind::ItemInput).size(), 2u);
    EXPECT_DOUBLE_EQ(window->payment_rows()[0].stable_fee, 45000.0);
    expect_no_prompt_failures();
}

TEST_F(BillingItems, OneBoxVariantOffersNothing)
{
    // With a single variant there is nothing to swap to, so even the label cell, which opens the
    // choice in the test above, asks nothing.
    harness->owner.information = "Kőbox\n45000";
    SettlementManagerDialog& billing = open(three_riders());
    billing.item_clicked(billing.item_table->item(row_of(id_of("Kovács Anna", "box")), 5));
    EXPECT_TRUE(harness->prompter.calls_of(look::PromptKind::ItemInput).empty());
}

TEST_F(BillingItems, TicksFieldsAndScrollPositionSurviveAVisitToAnotherPage)
{
    std::vector<ChargesFixtureRow> rows;
    // Sixty riders numbered 200 to 259 give more rows than the table can show at once, so there is
    // a scroll position to lose.
    for (int i = 0; i < 60; ++i) {
        const std::string number = std::to_string(200 + i);
        rows.push_back({number, "Lovas " + number, "H" + number, "Ló " + number});
    }
    SettlementManagerDialog& billing = open(rows);
    ASSERT_EQ(billing.item_table->rowCount(), 60);
    billing.item_table->item(3, 0)->setCheckState(Qt::Checked);
    billing.item_table->item(41, 0)->setCheckState(Qt::Checked);
    // The ticks are remembered as item ids, so the later comparison holds for the same items even
    // though the table is refilled in between.
    const std::vector<std::string> ticks = billing.selected_item_ids();
    ASSERT_EQ(ticks.size(), 2u);
    billing.billing_name->setText(QStringLiteral("Lovas 203"));
    // Pending layout work has to run before the scroll bar's range can be relied on.
    QApplication::processEvents();
    QScrollBar* scroll = billing.item_table->verticalScrollBar();
    // A scroll bar clamps values to its maximum, so without this check a shorter table would
    // quietly settle below 20.
    ASSERT_GT(scroll->maximum(), 20);
    scroll->setValue(20);

    workspace->buttons[QStringLiteral("payment")]->click();
    // Fresh rows while the page is away: the desk refills on return.
    emit window->payment_rows_refreshed(window->payment_rows());
    workspace->buttons[QStringLiteral("billing")]->click();
    QApplication::processEvents();
    EXPECT_EQ(billing.selected_item_ids(), ticks);
    EXPECT_TRUE(ticked(ticks[0]));
    EXPECT_TRUE(ticked(ticks[1]));
    EXPECT_EQ(billing.billing_name->text(), QStringLiteral("Lovas 203"));
    EXPECT_EQ(scroll->value(), 20);
}

TEST_F(BillingItems, NoteAndMoveMarksScreenshot)
{
    runner = [](QDialog& dialog) {
        auto* picker = qobject_cast<checkout::TransferTargetDialog*>(&dialog);
        if (!picker)
            return int(QDialog::Rejected);
        // The prefix matters: it fits the horse target "Ló: Csillag" and none of the rider
        // targets.
        picker->set_search_text(QStringLiteral("Ló: Csillag"));
        picker->accept();
        return int(QDialog::Accepted);
    };
    SettlementManagerDialog& billing = open(three_riders());
    const std::string anna = id_of("Kovács Anna", "box");
    const std::string peter = id_of("Szabó Péter", "box");
    // The tags are in the note on purpose. Qt shows a tooltip that looks like rich text as
    // formatted, so the text has to be escaped for the operator to see the tags as typed.
    harness->prompter.answer_multiline_text(QStringLiteral("<b>Saját</b> szénát hoz."));
    choose(anna, QStringLiteral("Megjegyzés írása a tételhez…"));
    choose(peter, QStringLiteral("Áthelyezés másik lóhoz…"));
    EXPECT_EQ(cell_text(peter, 3), QStringLiteral("Csillag  ✎"));
    EXPECT_EQ(billing.item_table->item(row_of(anna), 5)->toolTip(),
              Qt::convertFromPlainText(QStringLiteral("Tételmegjegyzés:\n<b>Saját</b> szénát hoz.")))
        << "a note is plain text";
    window->resize(1560, 960);
    PaymentsWindowHarness::settle(*window);
    // The splitter is set after the window has settled at its new size, because a later resize
    // would share the space out again.
    billing.content_splitter->setSizes({120, 700});
    QApplication::processEvents();
    look::save_screenshot(*window, QStringLiteral("settlement-items-marks"));
}

// A payments window that charges a facility fee on every row and holds its rows in reverse order, and
// records which of its rows' facility-days dialog is asked for.
class FacilityHost final : public SettlementHost
{
public:
    // Open to the test, which can change what the window holds while the desk is already showing.
    std::vector<payments::PaymentRow> rows;
    std::vector<std::pair<int, QWidget*>> opened;

    // Hands out a copy of the present rows at each call, so a change to the list is seen the next
    // time the desk asks.
    std::optional<std::vector<payments::PaymentRow>> current_rows() const override { return rows; }
    bool has_facility_fee() const override { return true; }
    std::optional<double> facility_fee(const payments::PaymentRow&) const override { return 5000.0; }
    void edit_facility_days(int row_index, QWidget* parent) override
    {
        opened.push_back({row_index, parent});
    }
};

// The desk on rows of its own: with the facility host, or without any host.
class DeskItems : public vyx::test::TempDataDirTest
{
protected:
    // The settings file lies in the base class's data directory, so the base is set up first.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }
    void TearDown() override
    {
        // The desk was given plain pointers to the settings, prompter and screens of this fixture,
        // so it goes while they still exist.
        desk.reset();
        TempDataDirTest::TearDown();
    }

    // A null host stands for a desk without a payments window. A repeated call builds the new desk
    // before the previous one is destroyed, and references to the old one are then no longer
    // valid.
    SettlementManagerDialog& open(std::vector<payments::PaymentRow> rows, SettlementHost* host)
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = host;
        deps.dialog_runner = [this](QDialog& dialog) {
            return runner ? runner(dialog) : int(QDialog::Rejected);
        };
        SettlementManagerArgs args;
        args.charges = std::move(rows);
        args.state_file = data_dir() / "555/payments/settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }
    std::unique_ptr<QMenu> menu_at(int row) const
    {
        return desk->item_context_menu(
            desk->item_table->visualItemRect(desk->item_table->item(row, 2)).center());
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1600, 1000),
                                                        QRect(0, 0, 1600, 1000), 1.0, true}}};
    look::DialogRunner runner;
    std::unique_ptr<SettlementManagerDialog> desk;
};

// The horse number is derived from the licence, so "1001" gives the source key "1001|H1001". The
// single entry fee gives the row something to bill.
payments::PaymentRow charge(const std::string& licence, const std::string& rider, const std::string& horse)
{
    payments::PaymentRow row;
    row.license_no = licence;
    row.rider_name = rider;
    row.horse_no = "H" + licence;
    row.horse_name = horse;
    row.entry_fees.set("Nevezés", 3000.0);
    return row;
}

TEST_F(DeskItems, AFacilityItemOpensTheWindowsDialogForItsOwnRow)
{
    FacilityHost host;
    const std::vector<payments::PaymentRow> rows = {charge("1001", "Kiss Anna", "Csillag"),
                                                    charge("1002", "Nagy Béla", "Villám")};
    // The order is reversed so that the indexes differ: Kiss Anna's row is 0 on the desk but 1 in
    // the window. An index passed on from the desk would show up as 0.
    host.rows = {rows[1], rows[0]};
    SettlementManagerDialog& dialog = open(rows, &host);
    int facility_row = -1;
    // The item's kind is stored on the rider cell under the role after the user role. The rider's
    // name is needed as well, since the host charges the fee on both rows.
    for (int row = 0; row < dialog.item_table->rowCount(); ++row) {
        if (dialog.item_table->item(row, 2)->data(Qt::UserRole + 1).toString() ==
                QStringLiteral("facility") &&
            dialog.item_table->item(row, 2)->text() == QStringLiteral("Kiss Anna"))
            facility_row = row;
    }
    ASSERT_GE(facility_row, 0);
    std::unique_ptr<QMenu> menu = menu_at(facility_row);
    ASSERT_TRUE(menu);
    QStringList entries;
    for (const QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Megjegyzés írása a tételhez…"), QStringLiteral("-"),
                                    QStringLiteral("Létesítménydíjas napok beállítása…"), QStringLiteral("-"),
                                    QStringLiteral("Áthelyezés másik lóhoz…")}));
    // Separators count as actions: index 0 is the note, 1 the separator and 2 the facility days.
    menu->actions()[2]->trigger();
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, 1) << "the window's index of the row, not the desk's";
    EXPECT_EQ(host.opened[0].second, &dialog);

    // A row the window does not hold opens nothing.
    host.rows = {rows[1]};
    // Called directly with the row that has just left the host's list. The count stays at one, the
    // dialog opened earlier.
    dialog.edit_charge_facility_days(rows[0]);
    EXPECT_EQ(host.opened.size(), 1u);
}

TEST_F(DeskItems, WithoutAWindowAnItemMovesToAnotherRowOfTheDesk)
{
    struct Case
    {
        std::vector<payments::PaymentRow> rows;
        QStringList offered; // empty: no target
    };
    // The item's own row is not offered here, unlike the rider target in a payments window. The
    // second case expects "bíró Ádám" before "Nagy Béla", although the rows come the other way
    // round and the first name starts in lower case.
    const Case cases[] = {
        {{charge("1001", "Kiss Anna", "Csillag")}, {}},
        {{charge("1001", "Kiss Anna", "Csillag"), charge("1003", "Nagy Béla", "Villám"),
          charge("1002", "bíró Ádám", "Szellő")},
         {QStringLiteral("bíró Ádám / Szellő [1002|H1002]"),
          QStringLiteral("Nagy Béla / Villám [1003|H1003]")}},
    };
    for (const Case& sample : cases) {
        SCOPED_TRACE(sample.rows.size());
        QStringList offered;
        // Set anew in each round, because it captures that round's list by reference.
        runner = [&offered](QDialog& dialog) {
            auto* picker = qobject_cast<checkout::TransferTargetDialog*>(&dialog);
            if (!picker)
                return int(QDialog::Rejected);
            for (int i = 0; i < picker->list()->count(); ++i)
                offered.append(picker->list()->item(i)->text());
            picker->set_search_text(QStringLiteral("Villám"));
            picker->accept();
            return int(QDialog::Accepted);
        };
        // Assigned in place, so the calls recorded in the previous round are gone while the
        // address given to the desk stays the same.
        prompter = look::ScriptedPrompter();
        SettlementManagerDialog& dialog = open(sample.rows, nullptr);
        // A copy, because the move may rebuild the desk's items and a reference into them could
        // then dangle.
        const vyx::billing::PaymentItem entry = dialog.items.front();
        ASSERT_EQ(entry.source_key, "1001|H1001");
        dialog.move_item_to_horse(entry);
        EXPECT_EQ(offered, sample.offered);
        const auto boxes = prompter.calls_of(look::PromptKind::Information);
        // With one row there is no target: an information box appears and the picker does not run,
        // so the offered list stays empty and no transfer is stored.
        if (sample.offered.isEmpty()) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, QStringLiteral("Áthelyezés"));
            EXPECT_EQ(boxes[0].text, QStringLiteral("Nincs másik választható cél."));
            EXPECT_TRUE(dialog.store.item_transfers.empty());
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(dialog.store.item_transfers.at(entry.id), "1003|H1003");
        // Searches the desk's items afresh at each call and returns a copy. The id is the same
        // before and after the move, so it finds the item in either state.
        const auto moved = [&dialog, &entry] {
            return *std::find_if(
                dialog.items.begin(), dialog.items.end(),
                [&entry](const vyx::billing::PaymentItem& item) { return item.id == entry.id; });
        };
        EXPECT_EQ(moved().source_key, "1003|H1003");
        EXPECT_EQ(moved().horse, "Villám");
        // Restoring is given the item in its moved state. It then carries its first source key
        // again, and the stored transfer is removed.
        dialog.restore_item_transfer(moved());
        EXPECT_TRUE(dialog.store.item_transfers.empty());
        EXPECT_EQ(moved().source_key, "1001|H1001");
    }
}

} // namespace
} // namespace vyx::gui::settlement
