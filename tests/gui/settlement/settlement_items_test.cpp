/*
 * Opens the settlement dialog on two fixed riders and checks its item table: which charges are
 * free or held, how ticks and highlighted rows become a selection, and how sorting, searching and
 * saved issuer items behave. Records reach the dialog through a JSON state file written just
 * before it is built. Those records must name item ids, so a test that needs them first asks a
 * throwaway dialog on the same charges. Cells are then found by the id kept in column 0, not by a
 * fixed row number.
 */
#include <memory>
#include <string>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "../../support/gui/recording_settlement_host.h"
#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;

look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// The stable fee and the single entry fee become two separate items in the dialog, which is why
// the tests expect two ids per rider. The horse number is the licence with a zero added, so 1001
// gives 10010 and the two riders' horses stay distinct although both are called Csillag.
payments::PaymentRow rider_row(const std::string& licence, const std::string& rider, double stable_fee,
                               double entry)
{
    payments::PaymentRow row;
    row.license_no = licence;
    row.rider_name = rider;
    row.horse_no = licence + "0";
    row.horse_name = "Csillag";
    row.stable_fee = stable_fee;
    row.entry_fees.set("Nevezés", entry);
    return row;
}

// The strongest state wins: an invoice number hides the plain paid label, and paid hides the draft
// label. An empty billing name reads Névtelen instead of leaving a gap after the colon.
TEST(SettlementItemLabels, TheHolderIsNamedByItsState)
{
    const struct
    {
        // No value stands for an item without a holder; the loop passes it on as a null pointer.
        std::optional<Json> record;
        const char* expected;
    } cases[] = {
        {std::nullopt, "Szabad"},
        {Json{{"billing_name", "Kiss Anna"}, {"paid", false}}, "Másik elszámolásban: Kiss Anna"},
        {Json{{"billing_name", ""}, {"paid", true}}, "Fizetve: Névtelen"},
        {Json{{"billing_name", "Kiss Anna"}, {"paid", true}, {"invoice_number", "E-1"}},
         "Számlázva: Kiss Anna (E-1)"},
    };
    for (const auto& sample : cases)
        EXPECT_EQ(SettlementManagerDialog::item_assignment_label(sample.record ? &*sample.record : nullptr),
                  QString::fromUtf8(sample.expected));
}

// The desk on two riders' rows: Kiss Anna (box 10,000, entry 3,000) and Nagy Béla (box 12,000, entry 2,000).
class ItemTable : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }
    void TearDown() override
    {
        // The dialog was given raw pointers to the fixture's objects and a path in the data
        // directory, so it has to go before the base class tears down.
        desk.reset();
        TempDataDirTest::TearDown();
    }

    // The state file is written before the dialog is constructed, so the records arrive as saved
    // settlements with their order kept: the first one is index 0. Without records the file holds
    // an empty list.
    SettlementManagerDialog& open(const std::vector<Json>& records = {})
    {
        Json file = {{"settlements", records}};
        vyx::test::write_text_file(data_dir() / "555/payments/settlements.json", file.dump());
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        SettlementManagerArgs args;
        args.charges = {rider_row("1001", "Kiss Anna", 10000.0, 3000.0),
                        rider_row("1002", "Nagy Béla", 12000.0, 2000.0)};
        args.state_file = data_dir() / "555/payments/settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    // The ids of the desk's items of one rider, as the rows are built.
    std::vector<std::string> ids_of(const std::string& rider) const
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        // The dialog takes non-const pointers, while this helper is const so that the tests can
        // treat it as a plain query.
        deps.prompter = const_cast<look::ScriptedPrompter*>(&prompter);
        deps.screens = const_cast<look::FixedScreenProvider*>(&screens);
        SettlementManagerArgs args;
        args.charges = {rider_row("1001", "Kiss Anna", 10000.0, 3000.0),
                        rider_row("1002", "Nagy Béla", 12000.0, 2000.0)};
        // A path of its own keeps the probe away from the records that open() writes.
        args.state_file = data_dir() / "probe/settlements.json";
        SettlementManagerDialog probe(std::move(deps), std::move(args));
        std::vector<std::string> ids;
        for (const vyx::billing::PaymentItem& item : probe.items) {
            if (item.rider == rider)
                ids.push_back(item.id);
        }
        return ids;
    }

    // Searches by id because sorting and loading a record change which row an item is in. It gives
    // -1 for an id that is not in the table; the three helpers below use the cell unchecked, so
    // call them only with an id that is shown.
    int row_of(const std::string& id) const
    {
        for (int row = 0; row < desk->item_table->rowCount(); ++row) {
            if (desk->item_table->item(row, 0)->data(Qt::UserRole).toString().toStdString() == id)
                return row;
        }
        return -1;
    }
    QString status_of(const std::string& id) const { return desk->item_table->item(row_of(id), 7)->text(); }
    bool tickable(const std::string& id) const
    {
        return desk->item_table->item(row_of(id), 0)->flags() & Qt::ItemIsUserCheckable;
    }
    bool ticked(const std::string& id) const
    {
        return desk->item_table->item(row_of(id), 0)->checkState() == Qt::Checked;
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    vyx::test::RecordingSettlementHost host;
    // Declared last, so it is destroyed before the objects it points to even if TearDown has not
    // reset it.
    std::unique_ptr<SettlementManagerDialog> desk;
};

TEST_F(ItemTable, AnItemInAnotherBuyersDraftIsLockedSkippedAndUnticked)
{
    const std::vector<std::string> anna = ids_of("Kiss Anna");
    const std::vector<std::string> bela = ids_of("Nagy Béla");
    ASSERT_EQ(anna.size(), 2u);
    ASSERT_EQ(bela.size(), 2u);
    // Two holders with opposite outcomes: the unpaid draft locks Anna's first item, while the
    // second record, though paid, was reversed and released and so leaves Béla's first item free.
    SettlementManagerDialog& dialog =
        open({Json{{"id", "draft"}, {"billing_name", "Kiss Anna"}, {"item_ids", {anna[0]}}, {"paid", false}},
              Json{{"id", "gone"},
                   {"billing_name", "Nagy Béla"},
                   {"item_ids", {bela[0]}},
                   {"paid", true},
                   {"payment_reversed", true},
                   {"assignment_released", true}}});
    EXPECT_EQ(status_of(anna[0]), QStringLiteral("Másik elszámolásban: Kiss Anna"));
    EXPECT_FALSE(tickable(anna[0]));
    EXPECT_EQ(status_of(bela[0]), QStringLiteral("Szabad")) << "a released settlement holds nothing";
    EXPECT_TRUE(tickable(bela[0]));

    dialog.check_visible_items();
    // Four items less the one locked by the draft leaves three.
    EXPECT_EQ(dialog.selected_item_ids().size(), 3u);
    EXPECT_FALSE(ticked(anna[0]));
    dialog.clear_item_checks();
    EXPECT_TRUE(dialog.selected_item_ids().empty());

    // Loading a record that shares the held item: ticked, locked, not selected.
    dialog.settlements.push_back(
        Json{{"id", "mine"}, {"billing_name", "Kiss Anna"}, {"item_ids", anna}, {"paid", false}});
    // Index 2 is the record just pushed, behind the two read from the file. Loading it narrows the
    // table from four rows to Anna's two.
    dialog.load_selected_settlement(2);
    EXPECT_EQ(dialog.item_table->rowCount(), 2);
    EXPECT_TRUE(ticked(anna[0]));
    EXPECT_FALSE(tickable(anna[0]));
    // The first item still belongs to the draft, so its tick only shows that the loaded record
    // names it. The second is held by the loaded record alone, which does not count as another
    // holder, so it reads Szabad.
    EXPECT_EQ(dialog.selected_item_ids(), (std::vector<std::string>{anna[1]}));
    EXPECT_EQ(status_of(anna[1]), QStringLiteral("Szabad"));
    dialog.clear_item_checks();
    EXPECT_FALSE(ticked(anna[0])) << "clearing unticks even a locked box";
}

TEST_F(ItemTable, TwoHighlightedRowsAndNoTickAreTheSelection)
{
    SettlementManagerDialog& dialog = open();
    ASSERT_EQ(dialog.item_table->rowCount(), 4);
    dialog.item_table->selectionModel()->select(dialog.item_table->model()->index(1, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Select without a clear flag adds this row to the one highlighted above instead of replacing
    // it.
    dialog.item_table->selectionModel()->select(dialog.item_table->model()->index(3, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The selection comes back in id order, not in table order, so the expected ids are sorted
    // too.
    const std::vector<std::string> expected = [&] {
        std::vector<std::string> ids = {
            dialog.item_table->item(1, 0)->data(Qt::UserRole).toString().toStdString(),
            dialog.item_table->item(3, 0)->data(Qt::UserRole).toString().toStdString()};
        std::sort(ids.begin(), ids.end());
        return ids;
    }();
    EXPECT_EQ(dialog.selected_item_ids(), expected);
    // With no box ticked, this call turns the highlighted rows into ticks.
    dialog.toggle_selection_filter(false);
    EXPECT_TRUE(ticked(expected[0]));
    EXPECT_TRUE(ticked(expected[1]));
}

TEST_F(ItemTable, TheAmountSortSurvivesARefillAndTheSearchKeepsAccents)
{
    SettlementManagerDialog& dialog = open();
    // Ascending order puts 12 000 first because charges count as negative amounts: -12000, -10000,
    // -3000, -2000. Sorting by the shown text would put + 10 000 Ft ahead of + 12 000 Ft.
    dialog.item_table->sortItems(6, Qt::AscendingOrder);
    dialog.populate_items({});
    QStringList amounts;
    for (int row = 0; row < dialog.item_table->rowCount(); ++row)
        amounts << dialog.item_table->item(row, 6)->text();
    EXPECT_EQ(amounts, (QStringList{QStringLiteral("+ 12 000 Ft"), QStringLiteral("+ 10 000 Ft"),
                                    QStringLiteral("+ 3 000 Ft"), QStringLiteral("+ 2 000 Ft")}));
    EXPECT_TRUE(dialog.item_table->isSortingEnabled());

    // Case is ignored but accents are not, so BÉLA finds both of Béla's rows and bela finds none.
    // Every word must match, though in different columns: both horses are Csillag, but only one
    // row is also Béla's and a box.
    const struct
    {
        const char* search;
        int shown;
    } cases[] = {{"", 4}, {"BÉLA", 2}, {"bela", 0}, {"béla csillag box", 1}};
    for (const auto& sample : cases) {
        dialog.search_input->setText(QString::fromUtf8(sample.search));
        dialog.apply_item_filter();
        int shown = 0;
        // The filter hides rows and leaves them in the table, so rowCount() stays at four and the
        // visible ones must be counted.
        for (int row = 0; row < dialog.item_table->rowCount(); ++row)
            shown += dialog.item_table->isRowHidden(row) ? 0 : 1;
        EXPECT_EQ(shown, sample.shown) << sample.search;
    }
}

TEST_F(ItemTable, FrozenIssuerItemsWinOverTheCurrentRows)
{
    const std::vector<std::string> anna = ids_of("Kiss Anna");
    // Only the first item has a saved issuer copy, at 9 000 against today's fee of 10 000. The
    // second has none, so the two selected items prove that the saved copy replaces its own item
    // and does not push out the rest.
    SettlementManagerDialog& dialog = open({Json{
        {"id", "saved"},
        {"billing_name", "Kiss Anna"},
        {"item_ids", anna},
        {"paid", true},
        {"issuer_items", {{{"id", anna[0]}, {"kind", "box"}, {"label", "Régi box"}, {"amount", -9000.0}}}}}});
    dialog.load_selected_settlement(0);
    const std::vector<vyx::billing::PaymentItem> selected = dialog.selected_items();
    ASSERT_EQ(selected.size(), 2u);
    const auto frozen =
        std::find_if(selected.begin(), selected.end(), [&](const auto& item) { return item.id == anna[0]; });
    ASSERT_NE(frozen, selected.end());
    EXPECT_EQ(frozen->label, "Régi box");
    EXPECT_EQ(frozen->amount, -9000.0);
}

TEST_F(ItemTable, HoldersScreenshot)
{
    const std::vector<std::string> anna = ids_of("Kiss Anna");
    const std::vector<std::string> bela = ids_of("Nagy Béla");
    SettlementManagerDialog& dialog = open(
        {Json{
             {"id", "draft"}, {"billing_name", "<b>Kiss</b> Anna"}, {"item_ids", {anna[0]}}, {"paid", false}},
         Json{{"id", "paid"},
              {"billing_name", "Nagy Béla"},
              {"item_ids", {bela[0]}},
              {"paid", true},
              {"invoice_number", "E-VYX-2026-3"}}});
    dialog.check_visible_items();
    // A billing name with tags must reach the cell unchanged, not be turned into bold text.
    EXPECT_EQ(status_of(anna[0]), QStringLiteral("Másik elszámolásban: <b>Kiss</b> Anna"))
        << "names stay plain text";
    EXPECT_EQ(status_of(bela[0]), QStringLiteral("Számlázva: Nagy Béla (E-VYX-2026-3)"));
    dialog.show();
    QApplication::processEvents();
    look::save_screenshot(dialog, QStringLiteral("settlement-items-holders"));
}

} // namespace
} // namespace vyx::gui::settlement
