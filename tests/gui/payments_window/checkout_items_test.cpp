/*
 * Runs a payments window over a temporary data directory and checks what ticking, moving,
 * annotating and re-pricing checkout items does to the tree, the payment rows and the settlements
 * file. SetUp caches three riders, and each fixture test then calls open(), which waits for the
 * window to settle, adds hay and a prize to the first row and redraws. From there a test acts
 * through widgets or window methods and compares item ids. Disk state is shared with the window
 * through settlements(), so a file written by hand counts only after a refresh or a save reads it.
 * The FacilityDays test builds its dialog directly, without a window.
 */
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/files.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/checkout/transfer_target_dialog.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/facility_days_dialog.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;
using Ids = std::set<std::string>;
using Tree = checkout::PaymentCheckoutTree;

// An item id joins licence number, horse id, kind and name with bars. It keeps naming the first
// owner after a move; only the item's source_key follows the new row, so these constants stay
// valid in the move tests.
const std::string BOX = "101|H1|box|box";
const std::string HAY = "101|H1|extra|Széna";
const std::string PRIZE = "101|H1|prize|1. hely";

// Reads in binary mode so that the byte-for-byte comparison sees no newline translation. A file
// that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Three riders with a horse each; the first also owes hay and won a prize.
class CheckoutItems : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // The cache has to be on disk before open(), which asserts that exactly these three rows
        // were loaded.
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Tóth Gergely", "H3", "Csillag"}});
    }
    void TearDown() override
    {
        // The window goes first because it was built on the harness's dependencies and owner. The
        // harness goes before the base class because it was given the base class's root path.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Passing deps lets a test replace one dependency, such as the dialog runner, before the
    // window is constructed; otherwise the harness builds the window. The row-count assertion
    // returns only from this helper, so after a failure the test body still runs on.
    void open(std::optional<PaymentsWindowDeps> deps = std::nullopt)
    {
        if (deps)
            window = std::make_unique<PaymentsWindow>(
                *deps, &harness->owner, nullptr, std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
                nlohmann::json::array(), nlohmann::json::array(), false, false);
        else
            window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        auto& rows = window->payment_rows();
        ASSERT_EQ(rows.size(), 3u);
        // These amounts exist only in memory, on the first row. Without populate_table()
        // afterwards the tree would not yet offer the hay and prize items.
        rows[0].extras.set("Széna", 2500);
        rows[0].prizes.set("1. hely", 20000);
        window->populate_table();
    }

    // A set, so that comparisons do not depend on the order in which the tree reports its ticks.
    Ids checked() const
    {
        Ids ids;
        for (const QString& id : window->checkout_tree->checked_item_ids())
            ids.insert(id.toStdString());
        return ids;
    }

    // Finds a node by the index of its payment row and not by its place in the tree. The row index
    // is stored on the horse node, so "rider" means the parent of the matching horse. Null when no
    // horse carries that row. The tests look a node up again for each use instead of keeping the
    // pointer across redraws.
    QTreeWidgetItem* node_of(const QString& kind, int row) const
    {
        Tree* tree = window->checkout_tree;
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            QTreeWidgetItem* rider = tree->topLevelItem(r);
            for (int h = 0; h < rider->childCount(); ++h) {
                QTreeWidgetItem* horse = rider->child(h);
                if (horse->data(0, Tree::ROLE_SOURCE_ROW).toInt() == row)
                    return kind == QStringLiteral("rider") ? rider : horse;
            }
        }
        return nullptr;
    }

    // Searches by id, which a move leaves unchanged, so the same constant finds an item before and
    // after it changes rows. Null when no item has the id.
    const payments::CheckoutItem* item(const std::string& id)
    {
        for (const auto& entry : window->checkout_payment_items())
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    // Every node open and the name columns wide enough to read.
    void show_everything()
    {
        Tree* tree = window->checkout_tree;
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            tree->topLevelItem(r)->setExpanded(true);
            for (int h = 0; h < tree->topLevelItem(r)->childCount(); ++h)
                tree->topLevelItem(r)->child(h)->setExpanded(true);
        }
        window->checkout_tree->header()->resizeSection(0, 300);
        window->checkout_tree->header()->resizeSection(1, 190);
        window->checkout_tree->header()->resizeSection(2, 110);
        // Lets the pending layout and paint work run before a picture is taken.
        QCoreApplication::processEvents();
    }

    // Asks the window for the path, so it can be called only after open(). The tests create the
    // parent folder before writing there.
    std::filesystem::path settlements() const { return window->settlements_state_file(); }

    // Declared before the window, so that even plain member destruction would remove the window
    // first.
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(CheckoutItems, TickingAHorseThenClearingThenUndo)
{
    open();
    // Ticking the horse node reaches all its items: the box, the hay and the prize.
    node_of(QStringLiteral("horse"), 0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(checked(), (Ids{BOX, HAY, PRIZE}));
    EXPECT_TRUE(window->select_all_visible_checkbox->isChecked());

    // The box starts ticked, so this click unticks it and takes the two costs out, leaving the
    // prize.
    window->remove_cost_selection_checkbox->click();
    EXPECT_EQ(checked(), (Ids{PRIZE})) << "unticking the costs takes them out";

    // Clearing does more than untick: it sets both category boxes back to ticked and forgets the
    // costs that were held out, so a later tick starts from a neutral state.
    window->clear_checkout_button->click();
    EXPECT_EQ(checked(), Ids{});
    EXPECT_TRUE(window->remove_cost_selection_checkbox->isChecked());
    EXPECT_TRUE(window->remove_prize_selection_checkbox->isChecked());
    EXPECT_TRUE(window->_category_removed_selection[QStringLiteral("cost")].empty());
    EXPECT_FALSE(window->select_all_visible_checkbox->isChecked());
    ASSERT_TRUE(window->undo_selection_button->isEnabled());

    // Undo goes back one step, to the state just before the clear. That is the prize alone, not
    // the three items ticked at first.
    window->undo_selection_button->click();
    EXPECT_EQ(checked(), (Ids{PRIZE}));
    EXPECT_TRUE(window->redo_selection_button->isEnabled());
}

TEST_F(CheckoutItems, AnUntickedCostBoxKeepsCostsOut)
{
    open();
    // Unticked before anything is selected: the box is a standing rule for later ticks, not a
    // one-time removal from the current selection.
    window->remove_cost_selection_checkbox->click();
    node_of(QStringLiteral("horse"), 0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(checked(), (Ids{PRIZE})) << "ticking a horse checks only its prizes";
    // The second horse has only a box fee, so with costs held out this tick adds nothing that can
    // be seen.
    node_of(QStringLiteral("horse"), 1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(checked(), (Ids{PRIZE}));

    // Ticks made while the box was off were remembered. Turning it on brings back the first
    // horse's box and hay and the second horse's box, though none of the three was ever checked
    // before.
    window->remove_cost_selection_checkbox->click();
    EXPECT_EQ(checked(), (Ids{BOX, HAY, PRIZE, "102|H2|box|box"})) << "the costs taken out come back";
}

TEST_F(CheckoutItems, SelectAllChecksOnlyWhatIsVisible)
{
    open();
    // The filter matches a horse name and leaves only the second row visible, so select-all may
    // reach one box fee and not the other items.
    window->apply_filters(QStringLiteral("Szellő"));
    window->select_all_visible_checkbox->click();
    EXPECT_EQ(checked(), (Ids{"102|H2|box|box"}));
    window->apply_filters(QStringLiteral("nincs ilyen"));
    // The select-all box is still ticked from the earlier filter, so this click unticks it.
    // Unticking ignores the filter; otherwise the Szellő box would stay selected while hidden.
    window->select_all_visible_checkbox->click();
    EXPECT_EQ(checked(), Ids{}) << "unticking clears hidden rows too";
    window->select_all_visible_checkbox->click();
    EXPECT_FALSE(window->select_all_visible_checkbox->isChecked()) << "nothing visible to select";
}

TEST_F(CheckoutItems, PaidItemsAreShownButNeverSettledAgain)
{
    open();
    std::filesystem::create_directories(settlements().parent_path());
    // Two paid records, the second also marked as reversed. Only the first one makes its item
    // paid, so the hay remains open. The stream is a temporary and closes at the end of the
    // statement, which puts the text on disk before the refresh reads it.
    std::ofstream(settlements(), std::ios::binary)
        << R"({"settlements": [{"id": "s1", "paid": true, "item_ids": ["101|H1|box|box"], "saved_at": "2026-05-01T10:00:00"},)"
        << R"( {"id": "s0", "paid": true, "payment_reversed": true, "item_ids": ["101|H1|extra|Széna"]}]})";
    window->refresh_checkout_view();
    EXPECT_EQ(window->paid_checkout_item_ids(), (Ids{BOX})) << "a reversed payment pays nothing";

    // Entry 1 of the scope box lets paid items be ticked as well; entry 0 is unpaid only.
    window->selection_scope_combo->setCurrentIndex(1);
    node_of(QStringLiteral("horse"), 0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(checked(), (Ids{BOX, HAY, PRIZE}));
    const auto selected = window->selected_checkout_items();
    // The expected order is taken from the window's own item list. The test thus fixes that the
    // selection follows that list, without fixing what the order is.
    std::vector<std::string> in_list_order;
    for (const auto& entry : window->checkout_payment_items())
        if (entry.id == HAY || entry.id == PRIZE)
            in_list_order.push_back(entry.id);
    std::vector<std::string> selected_ids;
    for (const auto& entry : selected)
        selected_ids.push_back(entry.id);
    EXPECT_EQ(selected_ids, in_list_order) << "unpaid only, in item-list order";
    // The report keeps paid items that the settlement selection drops: three rows here against two
    // selected items.
    const auto report = window->selected_checkout_report_rows();
    ASSERT_EQ(report.size(), 3u);
    for (const auto& row : report) {
        SCOPED_TRACE(row.item.id);
        EXPECT_EQ(row.paid, row.item.id == BOX);
        // value() throws on anything but a JSON object, so an unpaid row must carry an empty
        // object as its settlement and not null.
        EXPECT_EQ(row.settlement.value("id", ""), row.item.id == BOX ? "s1" : "");
    }

    // The box fee is a cost too, but it is already paid, so the cost switch leaves it ticked and
    // removes only the hay.
    window->remove_cost_selection_checkbox->click();
    EXPECT_EQ(checked(), (Ids{BOX, PRIZE})) << "only the unpaid costs leave the selection";
    window->selection_scope_combo->setCurrentIndex(0);
    EXPECT_EQ(checked(), (Ids{PRIZE})) << "back to unpaid only, the paid item goes";
}

TEST_F(CheckoutItems, ADropOnARiderMakesTheRiderOnlyRowOnce)
{
    open();
    const auto target = window->checkout_tree->drop_target(node_of(QStringLiteral("rider"), 0));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->second, QStringLiteral("rider"));

    EXPECT_TRUE(
        window->move_checkout_item_by_drop(QString::fromStdString(HAY), target->first, target->second));
    // Three rows were loaded, so the rider-only row is appended at index 3. It has the rider's
    // licence and no horse, which makes its key "101|" with nothing after the bar.
    ASSERT_EQ(window->payment_rows().size(), 4u);
    const payments::PaymentRow& rider = window->payment_rows()[3];
    EXPECT_EQ(rider.license_no, "101");
    EXPECT_TRUE(rider.horse_name.empty());
    EXPECT_TRUE(rider.local_only);
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Tétel áthelyezve: Kovács Anna"));
    EXPECT_EQ(item(HAY)->source_key, "101|");

    EXPECT_TRUE(
        window->move_checkout_item_by_drop(QString::fromStdString(PRIZE), target->first, target->second));
    EXPECT_EQ(window->payment_rows().size(), 4u) << "found again, not made twice";
    EXPECT_EQ(item(PRIZE)->source_key, "101|");

    // Three refusals: an item id that does not exist, a row index beyond the four rows, and a move
    // to the row the hay already sits on.
    EXPECT_FALSE(
        window->move_checkout_item_by_drop(QStringLiteral("nincs|ilyen|tétel"), 1, QStringLiteral("horse")));
    EXPECT_FALSE(window->move_checkout_item_by_drop(QString::fromStdString(BOX), 7, QStringLiteral("horse")));
    EXPECT_FALSE(window->move_checkout_item_by_drop(QString::fromStdString(HAY), 3, QStringLiteral("horse")))
        << "already there";
}

TEST_F(CheckoutItems, AMovedItemKeepsItsTickAndNote)
{
    open();
    // The note is passed with spaces at both ends and comes back trimmed below.
    ASSERT_TRUE(window->save_checkout_item_note(BOX, "  a boxot a Szellőhöz foglalták "));
    window->checkout_tree->set_item_checked(QString::fromStdString(BOX), true);

    // The tick and the note are tied to the item id, which still begins with 101|H1. That is why
    // both survive while source_key becomes 102|H2.
    ASSERT_TRUE(window->move_checkout_item_by_drop(QString::fromStdString(BOX), 1, QStringLiteral("horse")));
    EXPECT_EQ(checked(), (Ids{BOX}));
    ASSERT_NE(item(BOX), nullptr);
    EXPECT_EQ(item(BOX)->source_key, "102|H2");
    EXPECT_EQ(item(BOX)->item_note, "a boxot a Szellőhöz foglalták");
    EXPECT_EQ(window->selected_checkout_items().size(), 1u);

    // A move back to the home row has to remove the transfer entry instead of recording a second
    // move.
    ASSERT_TRUE(window->move_checkout_item_by_drop(QString::fromStdString(BOX), 0, QStringLiteral("horse")));
    EXPECT_TRUE(window->payment_rows()[0].item_transfers.empty()) << "back home, no transfer left";
}

TEST_F(CheckoutItems, ANoteKeepsKeysTheProgramDoesNotKnow)
{
    std::filesystem::create_directories(data_dir() / "events/555/payments");
    open();
    // Holds one unknown key inside a settlement record and one at the top level, since a save
    // could lose either of them separately.
    const std::string original =
        R"({"settlements": [{"id": "s1", "paid": true, "item_ids": ["101|H1|box|box"], "tablet_stamp": 7}],)"
        R"( "tablet_layout": {"columns": 3}})";
    {
        std::filesystem::create_directories(settlements().parent_path());
        std::ofstream(settlements(), std::ios::binary) << original;
    }
    window->refresh_checkout_view();
    EXPECT_EQ(window->checkout_tree->paid_item_ids().count(QString::fromStdString(BOX)), 1u);

    // The answer is queued first because the prompt is answered during the call on the next line.
    harness->prompter.answer_text(QStringLiteral("Két bála"));
    window->edit_checkout_item_note(*item(HAY));
    const auto prompts = harness->prompter.calls_of(look::PromptKind::TextInput);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Tétel megjegyzése"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Kovács Anna / Villám / Széna:"));

    // The saved file is read back from disk. A save has to change the document it read and not
    // write out only the fields it understands; the note is added under item_notes, keyed by item
    // id.
    const nlohmann::json saved = common::read_json_or_empty(settlements());
    EXPECT_EQ(saved["tablet_layout"], (nlohmann::json{{"columns", 3}}));
    EXPECT_EQ(saved["settlements"][0]["tablet_stamp"], 7);
    EXPECT_EQ(saved["item_notes"], (nlohmann::json{{HAY, "Két bála"}}));
    EXPECT_EQ(item(HAY)->item_note, "Két bála");
}

TEST_F(CheckoutItems, AGarbageSettlementsFileStaysByteIdentical)
{
    open();
    // Cut off in the middle of a word, so it cannot be parsed as JSON. Treating it as an empty
    // document would replace a damaged but perhaps recoverable file, so the save has to refuse.
    const std::string garbage = "{\"settlements\": [{\"id\": \"s1\", \"paid\": tr";
    std::filesystem::create_directories(settlements().parent_path());
    std::ofstream(settlements(), std::ios::binary) << garbage;

    EXPECT_FALSE(window->save_checkout_item_note(HAY, "Két bála"));
    EXPECT_EQ(file_text(settlements()), garbage);
    EXPECT_TRUE(window->status_label->text().startsWith(QStringLiteral("A megjegyzés nem menthető: ")))
        << window->status_label->text().toStdString();
}

TEST_F(CheckoutItems, TransfersThroughThePicker)
{
    QStringList offered;
    PaymentsWindowDeps deps = harness->deps();
    // Stands in for showing the dialog, so no user input is needed. It captures the local list by
    // reference, which works because both transfers run inside this test body.
    deps.dialog_runner = [&offered](QDialog& dialog) {
        auto* picker = qobject_cast<checkout::TransferTargetDialog*>(&dialog);
        if (!picker)
            return int(QDialog::Rejected);
        // The list is copied before the search text is set, so it holds all the targets and not
        // just the match.
        for (int i = 0; i < picker->list()->count(); ++i)
            offered.append(picker->list()->item(i)->text());
        picker->set_search_text(QStringLiteral("Csillag"));
        picker->accept();
        return int(QDialog::Accepted);
    };
    open(deps);

    // With nothing ticked the picker must not open. The exact list comparison further down would
    // also fail if it had, because the names would then be collected twice.
    window->transfer_checkout_items();
    auto boxes = harness->prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Tétel áthelyezése"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("A kijelölés nem tartalmaz áthelyezhető tételt."));

    window->checkout_tree->set_items_checked({QString::fromStdString(HAY), QString::fromStdString(PRIZE)},
                                             true);
    window->transfer_checkout_items();
    // Three riders and three horses make six places; the items' own horse, Villám, is left out,
    // giving five. Their own rider stays, since a rider without a horse is a different target.
    EXPECT_EQ(
        offered,
        (QStringList{QStringLiteral("Kovács Anna [101]"), QStringLiteral("Ló: Csillag — Tóth Gergely [H3]"),
                     QStringLiteral("Ló: Szellő — Szabó Péter [H2]"), QStringLiteral("Szabó Péter [102]"),
                     QStringLiteral("Tóth Gergely [103]")}))
        << "the items' own horse is no target";
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral("2 tétel áthelyezve: Ló: Csillag — Tóth Gergely [H3]"));
    EXPECT_EQ(item(HAY)->source_key, "103|H3");
    EXPECT_EQ(item(PRIZE)->source_key, "103|H3");
    EXPECT_EQ(checked(), (Ids{HAY, PRIZE}));
}

TEST_F(CheckoutItems, NoOtherTargetIsSaidSo)
{
    open();
    auto& rows = window->payment_rows();
    rows.resize(1);
    // The single row's horse is the item's own place, and without a name the rider is not offered
    // either, so no target remains.
    rows[0].rider_name.clear();
    window->populate_table();
    window->checkout_tree->set_item_checked(QString::fromStdString(BOX), true);
    window->transfer_checkout_items();
    const auto boxes = harness->prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Nincs másik választható cél."));
    EXPECT_EQ(window->payment_rows().size(), 1u);
}

TEST_F(CheckoutItems, TheBoxFeeSwitchOffersTheNoticeVariants)
{
    // The notice alternates a variant's name and its net price, and is set before the window
    // opens.
    harness->owner.information = "Kőbox\n45000\nMobil box\n30000";
    open();
    EXPECT_TRUE(item(BOX)->box_fee_switchable);
    harness->prompter.answer_item(QStringLiteral("Mobil box — 38 100 Ft"));
    window->change_checkout_box_fee(0);
    const auto prompts = harness->prompter.calls_of(look::PromptKind::ItemInput);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Boxdíj cseréje"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Kovács Anna / Villám boxdíja:"));
    // The choices show gross prices: 45,000 net becomes 57,150 and 30,000 becomes 38,100, both at
    // 27 percent. The row below stores the net fee, 30,000, and not the amount shown.
    EXPECT_EQ(prompts[0].options,
              (QStringList{QStringLiteral("Kőbox — 57 150 Ft"), QStringLiteral("Mobil box — 38 100 Ft")}));
    EXPECT_DOUBLE_EQ(window->payment_rows()[0].stable_fee, 30000);
    EXPECT_TRUE(window->payment_rows()[0].payment_modified);
    EXPECT_EQ(item(BOX)->label, "Mobil box");

    window->change_checkout_box_fee(9);
    EXPECT_EQ(harness->prompter.calls_of(look::PromptKind::ItemInput).size(), 1u)
        << "an unknown row does nothing";
}

TEST_F(CheckoutItems, OneVariantIsNothingToSwitch)
{
    harness->owner.information = "Kőbox\n45000";
    open();
    EXPECT_FALSE(item(BOX)->box_fee_switchable);
    // Called directly, past the flag checked above, to show that the method itself also refuses to
    // ask.
    window->change_checkout_box_fee(0);
    EXPECT_TRUE(harness->prompter.calls_of(look::PromptKind::ItemInput).empty());
}

TEST(FacilityDays, TheComboOffersAutomaticThenTheDays)
{
    struct Case
    {
        int automatic;
        std::optional<std::string> override_days;
        // The list runs to day 14, or further when the automatic count is higher: 16 automatic
        // days give a last day of 16.
        int last_day;
        QString current;
    };
    const Case cases[] = {
        {16, std::nullopt, 16, QStringLiteral("Automatikus (16 nap)")},
        {2, "3", 14, QStringLiteral("3 nap")},
        {0, "0", 14, QStringLiteral("0 nap")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.automatic);
        payments::PaymentRow row;
        row.rider_name = "Kovács Anna";
        row.horse_name = "Villám";
        row.facility_days_override = c.override_days;
        FacilityDaysDialog dialog(row, c.automatic, {"Villám", "Éjféli Korall"});
        EXPECT_FALSE(dialog.isModal());
        // One automatic entry plus the days from 0 to last_day. For 14 that is 16 entries, and day
        // n sits at index n + 1.
        EXPECT_EQ(dialog.days_combo()->count(), c.last_day + 2);
        EXPECT_EQ(dialog.days_combo()->itemText(0), QStringLiteral("Automatikus (%1 nap)").arg(c.automatic));
        EXPECT_EQ(dialog.days_combo()->itemText(c.last_day + 1), QStringLiteral("%1 nap").arg(c.last_day));
        EXPECT_EQ(dialog.days_combo()->currentText(), c.current);
    }
}

TEST_F(CheckoutItems, FacilityDaysAreSetInOneDialogAtATime)
{
    open();
    window->edit_facility_days(0);
    // A QPointer turns null when its object is destroyed, which is how the test sees the first
    // dialog go.
    QPointer<FacilityDaysDialog> first = window->facility_days_dialog;
    ASSERT_TRUE(first);
    window->edit_facility_days(1);
    // Objects released with deleteLater() wait for a DeferredDelete event; sending it here makes
    // the deletion happen now and not at some later turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the earlier dialog closed";
    ASSERT_TRUE(window->facility_days_dialog);

    QSignalSpy changed(window.get(), &PaymentsWindow::facility_days_changed);
    FacilityDaysDialog* dialog = window->facility_days_dialog;
    // Looked up by its day value, because the automatic entry shifts the indexes: 2 days sits at
    // index 3.
    dialog->days_combo()->setCurrentIndex(dialog->days_combo()->findData(2));
    dialog->note_edit()->setText(QStringLiteral("  a boxot az ÉJFÉLI KORALL lóhoz foglalták "));
    dialog->apply_values();
    const payments::PaymentRow& row = window->payment_rows()[1];
    EXPECT_EQ(row.facility_days_override, std::optional<std::string>("2"));
    EXPECT_EQ(row.facility_fee_note, "a boxot az ÉJFÉLI KORALL lóhoz foglalták");
    EXPECT_TRUE(row.payment_modified);
    EXPECT_EQ(changed.count(), 1);

    // Passing no override returns the row to the automatic count, and the note handed in with it
    // is dropped.
    window->apply_facility_days(window->payment_rows()[1], std::nullopt, "marad?");
    EXPECT_FALSE(window->payment_rows()[1].facility_days_override);
    EXPECT_TRUE(window->payment_rows()[1].facility_fee_note.empty()) << "no note without an override";

    // Index 3 is the first one past the three rows.
    window->edit_facility_days(3);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->facility_days_dialog) << "an index outside the rows opens nothing";
}

// For a reviewer: a filtered checkout, a moved item, the facility-day dialog.
TEST_F(CheckoutItems, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    open();
    // One paid row gives the unpaid filter something to hide in the first picture.
    window->payment_rows()[1].paid = true;
    window->populate_table();
    window->show();
    PaymentsWindowHarness::settle(*window);
    // Leaves a maximised state so that the fixed size below takes effect and the pictures keep the
    // same dimensions.
    window->showNormal();
    window->resize(1480, 860);
    PaymentsWindowHarness::settle(*window);
    window->filter_buttons[QStringLiteral("unpaid")]->click();
    window->checkout_tree->set_items_checked({QString::fromStdString(HAY), QString::fromStdString(PRIZE)},
                                             true);
    PaymentsWindowHarness::settle(*window);
    show_everything();
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("checkout-filtered")));

    window->filter_buttons[QStringLiteral("all")]->click();
    ASSERT_TRUE(window->save_checkout_item_note(HAY, "Két bála a Csillag boxához"));
    ASSERT_TRUE(window->move_checkout_item_by_drop(QString::fromStdString(HAY), 2, QStringLiteral("horse")));
    PaymentsWindowHarness::settle(*window);
    show_everything();
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("checkout-moved-item")));

    window->edit_facility_days(0);
    FacilityDaysDialog* dialog = window->facility_days_dialog;
    ASSERT_TRUE(dialog);
    // The values are only shown for the picture; apply_values() is not called, so the row is left
    // as it was.
    dialog->days_combo()->setCurrentIndex(dialog->days_combo()->findData(2));
    dialog->note_edit()->setText(QStringLiteral("a boxot az ÉJFÉLI KORALL lóhoz foglalták"));
    dialog->adjustSize();
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*dialog, QStringLiteral("facility-days-dialog")));
}

} // namespace
} // namespace vyx::gui::payments_window
