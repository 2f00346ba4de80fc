/*
 * Checks the list of settlements, first through plain functions and a model that need no window,
 * then inside the open dialog. The model tests rebuild SettlementListModel from one fixed set of
 * records and items and compare the row texts, the summary line and the hidden flags that a search
 * gives. The dialog tests assign records directly, refresh the list and look at its widgets. Rows
 * and records share one index throughout, so a released or filtered record is hidden rather than
 * removed.
 */
#include "gui/settlement/settlement_list.h"

#include <memory>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include "../../support/gui/recording_settlement_host.h"
#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

PaymentItem item(const std::string& id, const std::string& rider, const std::string& kind, double amount)
{
    PaymentItem out;
    out.id = id;
    out.rider = rider;
    out.kind = kind;
    // The prize label does not contain the word nyeremény, so the search test that looks for that
    // word has to be met through the item's kind.
    out.label = kind == "prize" ? "1. hely" : "Nevezés";
    out.amount = amount;
    out.source_key = rider;
    return out;
}

// Passed to rebuild() as the amount of an item, without its sign. The model has to bring the
// direction back itself: the payout record's cost of 1 000 and prize of 4 000 must read 3 000, not
// 5 000.
double gross(const PaymentItem& value)
{
    return std::abs(value.amount);
}

// The event's items: Kovács Éva owes 12,345; Kiss Anna and Nagy Béla share one settlement; Szabó Péter
// has costs of 1,000 and a prize of 4,000; Tóth Ede paid 3,000.
const std::vector<PaymentItem>& event_items()
{
    // Static, so that the returned reference, and any pointer taken to an item, stays valid after
    // the call.
    static const std::vector<PaymentItem> items = {
        item("e1", "Kovács Éva", "entry", -12345.0), item("k1", "Kiss Anna", "entry", -500.0),
        item("n1", "Nagy Béla", "start", -700.0),    item("s1", "Szabó Péter", "entry", -1000.0),
        item("s2", "Szabó Péter", "prize", 4000.0),  item("t1", "Tóth Ede", "entry", -3000.0),
        item("r1", "Rácz Rita", "box", -2000.0),     item("p1", "Papp Pál", "extra", -100.0),
        item("q1", "Balogh Bea", "extra", -100.0),   item("w1", "Vörös Vera", "extra", -100.0)};
    return items;
}

std::vector<Json> event_records()
{
    // The record called pair also names the id gone, which no event item has. It must be passed
    // over, leaving 500 + 700 = 1 200 as the amount.
    return {
        Json{{"id", "eva"}, {"item_ids", {"e1"}}, {"payment_method", "Készpénz"}, {"paid", false}},
        Json{{"id", "pair"},
             {"item_ids", {"k1", "n1", "gone"}},
             {"payment_method", "Bankkártya"},
             {"paid", true}},
        Json{{"id", "payout"}, {"item_ids", {"s1", "s2"}}, {"payment_method", "Átutalás"}, {"paid", true}},
        Json{{"id", "paid"},
             {"item_ids", {"t1"}},
             {"payment_method", "Készpénz"},
             {"paid", true},
             {"invoice_number", "VYX-2026-1"},
             {"storno_invoice_number", "VYX-2026-2"}},
        // Reversed and released: gone from the list even for a search that matches it.
        Json{{"id", "released"},
             {"item_ids", {"r1"}},
             {"payment_method", "Készpénz"},
             {"paid", true},
             {"receipt_number", "NY-1"},
             {"payment_reversed", true},
             {"assignment_released", true}},
        Json{{"id", "pending1"},
             {"item_ids", {"p1"}},
             {"payment_method", "Egyéb"},
             {"document_kind", "receipt_pending"}},
        Json{{"id", "pending2"},
             {"item_ids", {"q1"}},
             {"payment_method", ""},
             {"document_kind", "receipt_pending_tower"},
             {"billing_name", "<b>Balogh</b>"}},
        Json{{"id", "receipted"},
             {"item_ids", {"w1"}},
             {"payment_method", "Készpénz"},
             {"paid", true},
             {"document_kind", "receipt"},
             {"receipt_number", "NY-2"},
             {"issuer_company", {{"name", "Lovas Kft."}, {"id", "12345678"}}}},
    };
}

// Pairs the flags with the records by index, so the model must have been rebuilt from these same
// records. The ids come back in record order.
std::vector<std::string> visible_ids(const SettlementListModel& model, const std::vector<Json>& records,
                                     const std::string& search)
{
    const std::vector<bool> hidden = model.hidden_rows(search);
    std::vector<std::string> ids;
    for (std::size_t row = 0; row < records.size(); ++row) {
        if (!hidden[row])
            ids.push_back(records[row]["id"].get<std::string>());
    }
    return ids;
}

TEST(SettlementList, RowsShowNameMethodAmountAndStatus)
{
    const std::vector<Json> records = event_records();
    SettlementListModel model;
    model.rebuild(records, event_items(), gross);
    ASSERT_EQ(model.rows.size(), records.size());
    // Three payment methods are shortened to two letters, Egyéb stays whole and an empty method
    // becomes a dash. A document number takes the place of Fizetve, a pending receipt still reads
    // Tervezet, and an issuer company goes on a second line.
    const char* const expected[] = {
        "Kovács Éva | KP | 12 345 Ft | Tervezet",
        "Kiss Anna, Nag… | BK | 1 200 Ft | Fizetve",
        "Szabó Péter | ÁU | 3 000 Ft | Fizetve",
        "Tóth Ede | KP | 3 000 Ft | Sztornó: VYX-2026-2",
        "Rácz Rita | KP | 2 000 Ft | Visszavonva · NY-1",
        "Papp Pál | Egyéb | 100 Ft | Tervezet",
        "Balogh Bea | - | 100 Ft | Tervezet",
        "Vörös Vera | KP | 100 Ft | NY-2\nLovas Kft.",
    };
    for (std::size_t row = 0; row < records.size(); ++row)
        EXPECT_EQ(model.rows[row].text, expected[row]) << row;
    // The released record is not counted; a reversed invoice still counts as an invoice.
    EXPECT_EQ(model.summary, "Aktív: 7  ·  Fizetve: 4  ·  Nyugta: 1  ·  Számla: 1");
}

// The limit counts characters, not bytes: Árpádné Évikéke has 15 characters but takes 20 bytes in
// UTF-8, and stays whole. One character more and it is cut to 14 plus the ellipsis. Names are
// trimmed and repeated riders merged first; the billing name is used only when no rider name is
// left, and Névtelen when that is empty as well.
TEST(SettlementList, NamesOverFifteenCharactersAreCutToFourteen)
{
    const struct
    {
        std::vector<std::string> riders;
        std::string billing_name;
        std::string expected;
    } cases[] = {
        {{"Kiss Anna", "Nagy Béla"}, "", "Kiss Anna, Nag…"},
        {{"Árpádné Éviké1"}, "", "Árpádné Éviké1"},   // 14 characters stay
        {{"Árpádné Évikéke"}, "", "Árpádné Évikéke"}, // so do 15
        {{"Árpádné Évikékéé"}, "", "Árpádné Évikék…"},
        {{" Kiss Anna ", "Kiss Anna"}, "", "Kiss Anna"},
        {{}, "  Lovas Klub  ", "Lovas Klub"},
        {{" "}, "", "Névtelen"},
    };
    for (const auto& sample : cases) {
        std::vector<PaymentItem> items;
        for (const std::string& rider : sample.riders)
            items.push_back(item("x", rider, "entry", -1.0));
        // Filled only once items is complete, because it holds pointers into that vector and a
        // later push_back could move the elements.
        LinkedItems linked;
        for (const PaymentItem& value : items)
            linked.push_back(&value);
        EXPECT_EQ(settlement_row_name(Json{{"billing_name", sample.billing_name}}, linked), sample.expected);
    }
}

// Unlike the item table's filter, this search ignores accents, so kovacs finds Kovács. It also
// covers more than the row shows: pending receipts read Tervezet in the list, yet nyugta
// folyamatban finds them.
TEST(SettlementList, SearchFindsByWordsAmountsAndDocumentState)
{
    const std::vector<Json> records = event_records();
    SettlementListModel model;
    model.rebuild(records, event_items(), gross);
    const struct
    {
        std::string search;
        // An amount matches with or without its thousands space, but one wrong digit, as in 12
        // 346, loses the record even though the name fits. Hyphens in a document number may be
        // typed as spaces, as in vyx 2026 2.
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"eva", "pair", "payout", "paid", "pending1", "pending2", "receipted"}},
        {"tervezet", {"eva", "pending1", "pending2"}},
        {"nyugta folyamatban", {"pending1", "pending2"}},
        {"kovacs eva 12 345", {"eva"}},
        {"KOVÁCS 12345 Ft", {"eva"}},
        {"kovacs 12 346", {}},
        // A payout and a payment of the same amount read alike.
        {"3 000", {"payout", "paid"}},
        // The released record matches but stays hidden.
        {"racz", {}},
        {"vyx 2026 2", {"paid"}},
        {"nyeremény", {"payout"}},
        {"lovas kft", {"receipted"}},
        {"balogh", {"pending2"}},
    };
    for (const auto& sample : cases)
        EXPECT_EQ(visible_ids(model, records, sample.search), sample.expected) << sample.search;
}

// The value as written comes first, then two decimals, then the same with thousands grouped. The
// whole-number forms and the Ft form follow only when there is no fraction, so 1234.5 stops after
// three. Repeats are kept, as 12345 shows. Text that is not a finite plain number, an empty value
// and a boolean give no forms at all.
TEST(SettlementList, AmountVariants)
{
    const struct
    {
        Json value;
        std::vector<std::string> expected;
    } cases[] = {
        {12345, {"12345", "12345.00", "12 345.00", "12345", "12 345", "12 345 Ft"}},
        {"1234.5", {"1234.5", "1234.50", "1 234.50"}},
        {-3000.0, {"-3000.0", "-3000.00", "-3 000.00", "-3000", "-3 000", "-3 000 Ft"}},
        {"12 345", {}},
        {"nan", {}},
        {"", {}},
        {Json(), {}},
        {true, {}},
    };
    for (const auto& sample : cases)
        EXPECT_EQ(settlement_search_amount_values(sample.value), sample.expected) << sample.value.dump();
}

TEST(SettlementList, EveryHoldingRecordButTheExcludedOneHoldsItsItems)
{
    const std::vector<Json> records = {
        Json{{"id", "a"}, {"item_ids", {"1", "2"}}, {"paid", false}},
        Json{{"id", "b"}, {"item_ids", {"2", "3"}}, {"paid", true}, {"payment_reversed", true}},
        Json{{"id", "c"}, {"item_ids", {"4"}}, {"assignment_released", true}},
    };
    // Maps each held item to the index of its record. Item 2 is in both a and b, and the later
    // record wins, hence 1. A reversed payment alone does not free its items, so b still holds; c
    // is released, so item 4 is missing.
    const auto holders = assigned_settlement_indexes(records, std::nullopt);
    EXPECT_EQ(holders, (std::map<std::string, std::size_t>{{"1", 0}, {"2", 1}, {"3", 1}}));
    // Without b, its item 3 is free, but item 2 stays held through a. Leaving out a record frees
    // only what no other record holds.
    EXPECT_EQ(assigned_item_ids(records, std::string("b")), (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(assigned_item_ids(records, std::string("a")), (std::set<std::string>{"2", "3"}));
}

look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// Only a stable fee is set and no entry fee. The paid flag sits on the charge row itself, apart
// from any settlement record.
payments::PaymentRow rider_row(const std::string& licence, const std::string& rider, bool paid)
{
    payments::PaymentRow row;
    row.license_no = licence;
    row.rider_name = rider;
    row.horse_no = licence + "0";
    row.horse_name = "Csillag";
    row.stable_fee = 10000.0;
    row.paid = paid;
    return row;
}

class SettlementListDesk : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }
    void TearDown() override
    {
        desk.reset();
        TempDataDirTest::TearDown();
    }

    // No state file is written here. The tests assign dialog.settlements afterwards, because their
    // records need item ids that exist only once the desk is open.
    SettlementManagerDialog& open()
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        SettlementManagerArgs args;
        args.charges = {rider_row("1001", "Kiss Anna", false), rider_row("1002", "Nagy Béla", false),
                        rider_row("1003", "Szabó Péter", true)};
        args.state_file = data_dir() / "555/payments/settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    // Needs an open desk. The match is by prefix, which works because the licences all have four
    // digits and none is the start of another.
    std::vector<std::string> item_ids_of(const std::string& licence) const
    {
        std::vector<std::string> ids;
        for (const PaymentItem& value : desk->items) {
            if (value.source_key.starts_with(licence))
                ids.push_back(value.id);
        }
        return ids;
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    vyx::test::RecordingSettlementHost host;
    std::unique_ptr<SettlementManagerDialog> desk;
};

TEST_F(SettlementListDesk, TheListKeepsOneRowPerRecordAndTheSearchSurvivesARebuild)
{
    SettlementManagerDialog& dialog = open();
    // Records b and c hold the same items; only the release flag tells them apart, so a search for
    // nagy must show c and not b.
    dialog.settlements = {
        Json{{"id", "a"}, {"item_ids", item_ids_of("1001")}, {"paid", false}},
        Json{{"id", "b"}, {"item_ids", item_ids_of("1002")}, {"paid", true}, {"assignment_released", true}},
        Json{{"id", "c"}, {"item_ids", item_ids_of("1002")}, {"paid", true}},
    };
    // Set before the refresh, to show that a rebuild applies the search already typed instead of
    // showing every row.
    dialog.settlement_search->setText(QStringLiteral("nagy"));
    dialog.refresh_settlement_list();
    ASSERT_EQ(dialog.settlement_list->count(), 3) << "hidden rows keep the record's index";
    EXPECT_TRUE(dialog.settlement_list->item(0)->isHidden());
    EXPECT_TRUE(dialog.settlement_list->item(1)->isHidden());
    EXPECT_FALSE(dialog.settlement_list->item(2)->isHidden());
    // The totals ignore the search: a is hidden by it but still counts beside c as active. The
    // released b is left out of the paid count too.
    EXPECT_EQ(dialog.settlement_summary->text(),
              QStringLiteral("Aktív: 2  ·  Fizetve: 1  ·  Nyugta: 0  ·  Számla: 0"));
    // No refresh follows, so clearing the field must update the rows by itself. Only the released
    // record stays hidden.
    dialog.settlement_search->clear();
    EXPECT_FALSE(dialog.settlement_list->item(0)->isHidden());
    EXPECT_TRUE(dialog.settlement_list->item(1)->isHidden());
}

TEST_F(SettlementListDesk, OnlyTheUnheldUnpaidItemsOfTheChosenRowsArePreselected)
{
    SettlementManagerDialog& dialog = open();
    EXPECT_TRUE(dialog.unpaid_initial_item_ids().empty()) << "no chosen rows, nothing checked";

    // Every source row is chosen, so what remains unchecked below is due to the draft or to the
    // paid flag, not to the choice of rows.
    for (const PaymentItem& value : dialog.items)
        dialog.initial_source_keys.insert(value.source_key);
    const std::vector<std::string> held = item_ids_of("1002");
    ASSERT_FALSE(held.empty());
    dialog.settlements = {Json{{"id", "draft"}, {"item_ids", held}, {"paid", false}}};
    const std::vector<std::string> first = item_ids_of("1001");
    EXPECT_EQ(dialog.unpaid_initial_item_ids(), std::set<std::string>(first.begin(), first.end()))
        << "a draft's items and a paid row's items stay unchecked";
    // The map points into dialog.settlements itself, so its pointers are good only until that
    // vector changes.
    EXPECT_EQ(dialog.assigned_settlements().at(held.front()), &dialog.settlements[0]);
    // With the only record left out, nothing is held. This is how a loaded settlement avoids
    // blocking its own items.
    EXPECT_TRUE(dialog.assigned_item_ids(std::string("draft")).empty());
}

} // namespace
} // namespace vyx::gui::settlement
