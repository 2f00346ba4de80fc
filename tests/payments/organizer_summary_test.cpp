/*
 * Works through the sums behind the organizer summary with small hand-made events. The first tests
 * call summary_totals, which counts and adds up the charges in the payment rows. The next ones
 * call the functions that read settlements, given as Json records, and the cash drawer file. The
 * last one sends an event through summary_figures, where both sides meet in the planned, settled
 * and outstanding amounts. Inputs carry a pointer to the rows, and prepare_summary_items has to
 * run after the rows are filled wherever a test needs the fees as single items.
 */
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "common/files.h"
#include "payments/organizer_summary.h"
#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using common::Json;

PaymentRow row(std::string licence, std::string rider, std::string horse_no, double stable_fee = 0.0,
               std::vector<std::pair<std::string, double>> entries = {},
               std::vector<std::pair<std::string, double>> starts = {})
{
    return PaymentRow(test::charge(std::move(licence), std::move(rider), std::move(horse_no),
                                   "Ló " + horse_no, stable_fee, std::move(entries), std::move(starts)));
}

// Stores the address of the rows, not a copy: later changes to a row are seen, and the vector has
// to outlive the returned inputs.
SummaryInputs inputs_over(const std::vector<PaymentRow>& rows)
{
    SummaryInputs inputs;
    inputs.charges = &rows;
    return inputs;
}

// A count of nullopt means that no figure is known, which is something else than 0: an official 0
// replaces the counted starts.
billing::OfficialCompetition competition(std::string title, std::optional<long long> starts,
                                         std::optional<long long> entries = std::nullopt)
{
    billing::OfficialCompetition c;
    c.title = std::move(title);
    c.starts = starts;
    c.entries = entries;
    return c;
}

// Keeps the order of starts_by_class, so comparing the list checks the order of the classes as
// well as their counts.
std::vector<std::pair<std::string, long long>> class_counts(const SummaryTotals& totals)
{
    std::vector<std::pair<std::string, long long>> counts;
    for (const auto& [label, record] : totals.starts_by_class)
        counts.emplace_back(label, record.count);
    return counts;
}

using Classes = std::vector<std::pair<std::string, long long>>;

TEST(SummaryTotals, EmptyEventHasNothing)
{
    const std::vector<PaymentRow> rows;
    const auto totals = summary_totals(inputs_over(rows));
    EXPECT_EQ(totals.start_count + totals.entry_count + totals.rider_count + totals.horse_count +
                  totals.box_count + totals.facility_count + totals.prize_count,
              0);
    EXPECT_EQ(totals.start_total + totals.entry_total + totals.box_net + totals.box_gross +
                  totals.facility_net + totals.facility_gross + totals.extras_net + totals.extras_gross +
                  totals.prize_total,
              0.0);
    EXPECT_TRUE(totals.boxes_by_price.empty() && totals.extras_by_label.empty() &&
                totals.entries_by_day.empty() && totals.starts_by_class.empty());
}

struct StartCase
{
    const char* name;
    std::vector<std::vector<std::pair<std::string, double>>> row_starts;
    std::vector<billing::OfficialCompetition> competitions;
    Classes classes;
    long long start_count;
};

TEST(SummaryTotals, StartClassesAndOfficialCounts)
{
    // Without rows, a numbered competition makes its own class: "1. 100 cm" brings 5 starts; "2.)
    // 110 cm (12)" has no starts figure, so its 3 entries are used, and its label loses both
    // brackets and the 12. The unnumbered one is left out, hence 5 + 3 = 8. Under "4. 130 cm" the
    // rows A and B become one class with the first row's label, and the official 7 replaces the
    // counted 2. In the last case both rows count in the class, but the start without a fee is
    // missing from start_count.
    const std::vector<StartCase> cases = {
        {"numbered competitions without rows",
         {},
         {competition("1. 100 cm", 5), competition("2.) 110 cm (12)", std::nullopt, 3),
          competition("Díjugratás", 9)},
         {{"1. 100 cm", 5}, {"2. 110 cm", 3}},
         8},
        {"'.)' and '.' are one class",
         {{{"3.) 120 cm", 4000}}, {{"3. 120 cm", 4000}}},
         {},
         {{"3. 120 cm", 2}},
         2},
        {"categories stay apart without competitions",
         {{{"4. 130 cm A", 5000}}, {{"4. 130 cm B", 5000}}},
         {},
         {{"4. 130 cm A", 1}, {"4. 130 cm B", 1}},
         2},
        {"categories merge under a competition",
         {{{"4. 130 cm A", 5000}}, {{"4. 130 cm B", 5000}}},
         {competition("4. 130 cm", 7)},
         {{"4. 130 cm A", 7}},
         7},
        {"zero fee counts in its class, not in the starts",
         {{{"5. 90 cm", 0}}, {{"5. 90 cm", 3000}}},
         {},
         {{"5. 90 cm", 2}},
         1},
    };
    for (const auto& c : cases) {
        std::vector<PaymentRow> rows;
        for (const auto& starts : c.row_starts)
            rows.push_back(
                row(std::to_string(rows.size()), "Lovas", "H" + std::to_string(rows.size()), 0, {}, starts));
        auto inputs = inputs_over(rows);
        inputs.official_competitions = c.competitions;
        const auto totals = summary_totals(inputs);
        EXPECT_EQ(class_counts(totals), c.classes) << c.name;
        EXPECT_EQ(totals.start_count, c.start_count) << c.name;
    }
}

TEST(SummaryTotals, OfficialZeroStartsKeepTheFees)
{
    std::vector<PaymentRow> rows = {row("1", "A", "H1", 0, {}, {{"6. 100 cm", 4000}}),
                                    row("2", "B", "H2", 0, {}, {{"6. 100 cm", 4500}})};
    auto inputs = inputs_over(rows);
    // An official 0 is a real figure: it replaces the two counted starts, while their fees stay, 4
    // 000 + 4 500 = 8 500. If 0 were taken for an unknown count, both counts here would be 2.
    inputs.official_competitions = {competition("6. 100 cm", 0)};
    const auto totals = summary_totals(inputs);
    ASSERT_NE(totals.starts_by_class.find("6. 100 cm"), nullptr);
    EXPECT_EQ(totals.starts_by_class.find("6. 100 cm")->count, 0);
    EXPECT_DOUBLE_EQ(totals.starts_by_class.find("6. 100 cm")->total, 8500);
    EXPECT_EQ(totals.start_count, 0);
    EXPECT_DOUBLE_EQ(totals.start_total, 8500);
}

TEST(SummaryTotals, BoxPricesShareARecordToTwoDecimals)
{
    // The first two prices both round to 10 000.00 and share a record, which keeps the first exact
    // price as its unit price. The sums use the unrounded fees: 10 000.001 + 10 000.004 = 20
    // 000.005, times 1.27 with VAT.
    std::vector<PaymentRow> rows = {row("1", "A", "H1", 10000.001), row("2", "B", "H2", 10000.004),
                                    row("3", "C", "H3", 12000)};
    auto inputs = inputs_over(rows);
    inputs.box_vat_enabled = true;
    // An option with a blank label is passed over, and the next one with the same net price names
    // the record. No option has 12 000, so that record gets a label made from its price.
    inputs.box_fee_options = {{"  ", 10000, 12700}, {"Normál box", 10000, 12700}};
    const auto totals = summary_totals(inputs);
    ASSERT_EQ(totals.boxes_by_price.size(), 2U);
    const auto& first = totals.boxes_by_price.begin()->second;
    EXPECT_EQ(first.label, "Normál box");
    EXPECT_EQ(first.count, 2);
    EXPECT_DOUBLE_EQ(first.unit_net, 10000.001);
    EXPECT_NEAR(first.gross, 20000.005 * 1.27, 1e-6);
    EXPECT_EQ(std::next(totals.boxes_by_price.begin())->second.label, "Boxdíj – 12 000 Ft nettó/db");
    EXPECT_EQ(totals.box_count, 3);
    EXPECT_NEAR(totals.box_net, 32000.005, 1e-6);
}

TEST(SummaryTotals, FacilityAndExtraVat)
{
    std::vector<PaymentRow> rows = {
        row("1", "A", "H1", 0, {{"2025.06.14 nevezés", 5000}, {"2025.06.15 nevezés", 5000}})};
    rows[0].extras.set("Parkolás", 2540);
    rows[0].extras.set("Ismeretlen", 1000);
    auto inputs = inputs_over(rows);
    inputs.extra_vat = {{"Parkolás", true}};
    // The getter's amount already contains VAT: at "27" the net is 6350 / 1.27 = 5000, at "TAM" it
    // stays 6350. The row is charged once although it has two entries, yet facility_count comes to
    // 2.
    inputs.facility_fee_getter = [](const PaymentRow&) { return std::optional<double>(6350); };
    for (const auto& [rate, net] : std::vector<std::pair<std::string, double>>{{"27", 5000}, {"TAM", 6350}}) {
        inputs.facility_vat_rate = rate;
        const auto totals = summary_totals(inputs);
        EXPECT_DOUBLE_EQ(totals.facility_gross, 6350) << rate;
        EXPECT_NEAR(totals.facility_net, net, 1e-9) << rate;
        EXPECT_EQ(totals.facility_count, 2) << rate;
        // Extras are gross as well: 2540 / 1.27 = 2000. "Ismeretlen" has no VAT setting and keeps
        // its 1000 as net, so the totals are 3000 net and 3540 gross at either facility rate.
        EXPECT_NEAR(totals.extras_by_label.find("Parkolás")->net, 2000, 1e-9);
        EXPECT_DOUBLE_EQ(totals.extras_by_label.find("Ismeretlen")->net, 1000);
        EXPECT_NEAR(totals.extras_net, 3000, 1e-9);
        EXPECT_DOUBLE_EQ(totals.extras_gross, 3540);
    }
}

TEST(SummaryTotals, RidersAndEntriesCounted)
{
    // The licence decides who a rider is: rows 1 and 3 share "123", and row 2, without one, counts
    // on its own even though the trimmed name is the same. That gives 2 riders. The entry with fee
    // 0 is left out of entry_count but counted in the record of its day.
    std::vector<PaymentRow> rows = {row("123", "Kiss Anna", "H1", 0, {{"2025.06.14 nevezés", 0}}),
                                    row("", " Kiss Anna ", "H2", 0, {{"2025.06.14 nevezés", 5000}}),
                                    row("123", "Kiss Anna", "", 0)};
    // The row helper makes a name even from an empty number, so the name is blanked here; a horse
    // with neither is not counted.
    rows[2].horse_name = " ";
    const auto totals = summary_totals(inputs_over(rows));
    EXPECT_EQ(totals.rider_count, 2);
    EXPECT_EQ(totals.horse_count, 2);
    EXPECT_EQ(totals.entry_count, 1);
    EXPECT_EQ(totals.entries_by_day.find("2025.06.14 nevezés")->count, 2);
}

// Settlement figures.

Json paid(Json fields)
{
    fields["paid"] = true;
    return fields;
}

billing::PaymentItem item(std::string id, std::string kind, double amount)
{
    // Fees go in as negative amounts and prizes as positive ones, seen from the competitor's side.
    billing::PaymentItem i;
    i.id = std::move(id);
    i.kind = std::move(kind);
    i.amount = amount;
    return i;
}

TEST(OrganizerFigures, SettlementCashFlow)
{
    struct Case
    {
        const char* name;
        Json settlement;
        double received, paid_out, setoff;
    };
    // A flow field that is present wins even at 0, so the 5000 in "amount" is ignored in the first
    // case. "sok" is no number, so the card amount is used, and its text "4000" is read as one.
    // From the items: ids match as text, so the number 7 finds "7"; 12 000 in fees less 3 000 of
    // prize leave 9 000 received and 3 000 set off. A settlement that is reversed, released or
    // unpaid moves no money, and neither does a record that is no object.
    const std::vector<Case> cases = {
        {"explicit zero flows beat the amount",
         paid({{"competitor_pays", 0}, {"organizer_pays", 0}, {"amount", 5000}}), 0, 0, 0},
        {"amount alone", paid({{"amount", 5000}}), 5000, 0, 0},
        {"amount not a number, card amount", paid({{"amount", "sok"}, {"card_payment_amount", "4000"}}), 4000,
         0, 0},
        {"from the items", paid({{"item_ids", {"r|entry|1", 7}}}), 9000, 0, 3000},
        {"bad fields count 0",
         paid({{"competitor_pays", -5}, {"organizer_pays", "x"}, {"setoff_amount", ""}}), 0, 0, 0},
        {"reversed", paid({{"amount", 5000}, {"payment_reversed", true}}), 0, 0, 0},
        {"released", paid({{"amount", 5000}, {"assignment_released", true}}), 0, 0, 0},
        {"unpaid", Json{{"amount", 5000}}, 0, 0, 0},
        {"not an object", Json::array({1, 2}), 0, 0, 0},
    };
    const std::vector<PaymentRow> rows;
    auto inputs = inputs_over(rows);
    inputs.settlement_items = {item("r|entry|1", "entry", -12000), item("7", "prize", 3000),
                               item("r|start|1", "start", -4000)};
    for (const auto& c : cases) {
        const auto flow = settlement_cashflow(inputs, c.settlement);
        EXPECT_DOUBLE_EQ(flow.received, c.received) << c.name;
        EXPECT_DOUBLE_EQ(flow.paid_out, c.paid_out) << c.name;
        EXPECT_DOUBLE_EQ(flow.setoff, c.setoff) << c.name;
    }
}

TEST(OrganizerFigures, PaymentMethodLabels)
{
    // Some texts contain more than one keyword: cash wins over "Nyugta", and SimplePay over
    // "online". Capitals, accented ones included, do not matter for the known methods. Other texts
    // are trimmed and kept as written, so "Vegyes" and "vegyes" remain two labels; empty and null
    // share one.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"Nyugta", "Nyugtás készpénz"},
        {"Nyugta készpénzzel", "Készpénz / házipénztár"},
        {"SimplePay online", "SimplePay"},
        {"Átutalás", "Banki átutalás"},
        {"BANKKÁRTYA", "Bankkártya"},
        {"Pénztárgép", "Pénztárgépes értékesítés"},
        {"online", "Online fizetés"},
        {" Vegyes ", "Vegyes"},
        {"vegyes", "vegyes"},
        {"", "Nincs megadva"},
        {Json(), "Nincs megadva"},
    };
    for (const auto& [method, label] : cases)
        EXPECT_EQ(payment_method_label(method), label) << method.dump();
}

TEST(OrganizerFigures, ChannelsAndSettledPrizes)
{
    std::vector<PaymentRow> rows = {row("1", "A", "H1")};
    // Without settlements the settled prize is read from the rows, here 2500. Once settlements are
    // given, their competitor_claim takes its place, which is why the last check expects 700 and
    // not 3200.
    rows[0].settled_prize_total = 2500;
    auto inputs = inputs_over(rows);
    auto summary = cashflow_summary(inputs);
    EXPECT_TRUE(summary.channels.empty());
    EXPECT_DOUBLE_EQ(summary.settled_prize, 2500);

    // The labels come in order of first appearance. "készpénz" and "Készpénz" fall under one
    // label, with 300 in and 400 out, and the reversed 900 adds neither money nor a count.
    inputs.settlements = {
        paid({{"payment_method", "Vegyes"}, {"amount", 100}}),
        paid({{"payment_method", "vegyes"}, {"amount", 200}}),
        paid({{"payment_method", "készpénz"}, {"amount", 300}, {"competitor_claim", 700}}),
        paid({{"payment_method", "Készpénz"}, {"organizer_pays", 400}}),
        paid({{"payment_method", "Készpénz"}, {"amount", 900}, {"payment_reversed", true}})};
    summary = cashflow_summary(inputs);
    std::vector<std::string> labels;
    for (const auto& entry : summary.channels)
        labels.push_back(entry.first);
    EXPECT_EQ(labels, (std::vector<std::string>{"Vegyes", "vegyes", "Készpénz / házipénztár"}));
    const auto& cash = *summary.channels.find("Készpénz / házipénztár");
    EXPECT_EQ(cash.count, 2);
    EXPECT_DOUBLE_EQ(cash.received, 300);
    EXPECT_DOUBLE_EQ(cash.paid_out, 400);
    EXPECT_DOUBLE_EQ(summary.settled_prize, 700);
}

TEST(OrganizerFigures, Documents)
{
    const std::vector<PaymentRow> rows;
    auto inputs = inputs_over(rows);
    // Every claim is a different amount, so a total shows which settlement landed under which
    // label. An issued invoice counts even when unpaid; a cancelled one gives way to the receipt
    // beside it. "none" gets a row because fees were paid without a document. The last three stay
    // out: no payment and no document, no fees, and a reversed payment.
    inputs.settlements = {
        Json{{"organizer_claim", 1000}, {"invoice_number", "SZ-1"}}, // unpaid invoice
        paid({{"organizer_claim", 2000},
              {"invoice_number", "SZ-2"},
              {"storno_invoice_number", "S-2"},
              {"receipt_number", "NY-2"}}), // receipt stands
        paid({{"organizer_claim", 3000},
              {"receipt_number", "NY-3"},
              {"external_document", true},
              {"external_document_type", "receipt"}}),
        paid({{"organizer_claim", 4000}, {"document_kind", "receipt_pending_tower"}}),
        paid({{"organizer_claim", 5000}, {"document_kind", "invoice_error"}}),
        paid({{"organizer_claim", 6000}, {"document_kind", "none"}}),
        Json{{"organizer_claim", 7000}},                            // unpaid, no document: left out
        paid({{"organizer_claim", 0}, {"invoice_number", "SZ-8"}}), // no fees
        paid({{"organizer_claim", 9000}, {"invoice_number", "SZ-9"}, {"payment_reversed", true}}),
    };
    const auto documents = document_summary(inputs);
    std::vector<std::pair<std::string, double>> seen;
    for (const auto& [label, record] : documents.rows)
        seen.emplace_back(label, record.total);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, double>>{{"Számla", 1000},
                                                                 {"Nyugta", 2000},
                                                                 {"Pénztárgépi nyugta", 3000},
                                                                 {"Bizonylat folyamatban", 4000},
                                                                 {"Bizonylati hiba", 5000},
                                                                 {"Bizonylat nélkül", 6000}}));
    EXPECT_EQ(documents.pending, 1);
    EXPECT_EQ(documents.errors, 1);
}

class CashDrawer : public testing::Test
{
protected:
    // Writes the entries in the drawer's file format and reads them back through
    // cash_drawer_summary. The result is empty when there is nothing active to show. The local
    // rows may go out of scope because the summary is returned by value.
    std::optional<CashDrawerSummary> summary_of(const Json& entries)
    {
        const auto path = dir.path() / "cash_drawer.json";
        common::write_file_atomic(path, Json{{"version", 1}, {"entries", entries}}.dump());
        const std::vector<PaymentRow> rows;
        auto inputs = inputs_over(rows);
        inputs.cash_drawer_path = path;
        return cash_drawer_summary(inputs);
    }
    vyx::test::TempDir dir;
};

TEST_F(CashDrawer, ActiveEntriesAndTheLedgerBalance)
{
    // Entry c and its reversal d drop out as a pair, leaving a count of 2. The expense is stored
    // as -2000 and reported as 2000. The balance is 5000 - 2000 = 3000; the reversed pair would
    // add 800 and take it away again.
    const auto summary = summary_of(Json::array({
        {{"id", "a"}, {"type", "income"}, {"amount", 5000}},
        {{"id", "b"}, {"type", "expense"}, {"amount", -2000}},
        {{"id", "c"}, {"type", "income"}, {"amount", 800}, {"reversed_by", "d"}},
        {{"id", "d"}, {"type", "expense"}, {"amount", 800}, {"reversal_of", "c"}},
    }));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count, 2);
    EXPECT_DOUBLE_EQ(summary->income, 5000);
    EXPECT_DOUBLE_EQ(summary->expense, 2000);
    EXPECT_DOUBLE_EQ(summary->balance, 3000);
}

TEST_F(CashDrawer, NoSummaryWithoutActiveEntries)
{
    EXPECT_FALSE(
        summary_of(Json::array({{{"id", "c"}, {"type", "income"}, {"amount", 800}, {"reversed_by", "d"}},
                                {{"id", "d"}, {"type", "expense"}, {"amount", 800}, {"reversal_of", "c"}}})));
    EXPECT_FALSE(summary_of(Json::array()));
    // Broken text cannot go through summary_of, which writes valid Json, so the file is replaced
    // directly. Unreadable and missing files both give an empty result instead of an exception.
    common::write_file_atomic(dir.path() / "cash_drawer.json", "{ nem json");
    const std::vector<PaymentRow> rows;
    auto inputs = inputs_over(rows);
    inputs.cash_drawer_path = dir.path() / "cash_drawer.json";
    EXPECT_FALSE(cash_drawer_summary(inputs));
    inputs.cash_drawer_path = dir.path() / "nincs.json";
    EXPECT_FALSE(cash_drawer_summary(inputs));
}

TEST(OrganizerFigures, RevenueGaps)
{
    std::vector<PaymentRow> rows = {
        row("1", "A", "H1", 0, {{"2025.06.14 nevezés", 5000}}, {{"1. 100 cm", 4000}}),
        row("2", "B", "H2", 0, {{"2025.06.14 nevezés", 6000}}, {{"1. 100 cm", 4000}}),
        row("3", "C", "H3", 0, {{"2025.06.14 nevezés", 7000}})};
    rows[0].paid = true; // no settlement: the paid row collects its own fees
    rows[2].prizes.set("1. 100 cm", 2000);
    auto inputs = inputs_over(rows);
    // Fills settlement_items from the rows; the ids looked up below do not exist before this call.
    prepare_summary_items(inputs);
    std::string moved_entry;
    for (const auto& i : inputs.settlement_items)
        if (i.source_key == organizer_row_key(rows[1]) && i.kind == "entry")
            moved_entry = i.id;
    ASSERT_FALSE(moved_entry.empty());
    // Row B's entry was moved to row C and paid there; a reversed settlement collects nothing.
    inputs.settlements = {
        paid({{"item_ids", {moved_entry}}, {"amount", 6000}}),
        paid({{"item_ids", Json::array()}, {"amount", 1}}),
        paid({{"item_ids", {organizer_row_key(rows[1]) + "|start|1. 100 cm"}}, {"payment_reversed", true}})};
    // Starts: row A's 4 000 is in, while row B's 4 000 is named by a reversed settlement and stays
    // missing. Entries: 5 000 from row A and 6 000 through the moved item make 11 000 of 18 000;
    // row C's own 7 000 is missing. The settlement with an empty item list adds nothing to either.
    const auto gaps = revenue_gap_totals(inputs);
    ASSERT_EQ(gaps.size(), 5U);
    EXPECT_EQ(gaps[0].label, "Startdíjak");
    EXPECT_DOUBLE_EQ(gaps[0].planned, 8000);
    EXPECT_DOUBLE_EQ(gaps[0].collected, 4000);
    EXPECT_DOUBLE_EQ(gaps[0].missing, 4000);
    EXPECT_EQ(gaps[1].label, "Nevezési díjak");
    EXPECT_DOUBLE_EQ(gaps[1].planned, 18000);
    EXPECT_DOUBLE_EQ(gaps[1].collected, 11000);
    EXPECT_DOUBLE_EQ(gaps[1].missing, 7000);
    EXPECT_DOUBLE_EQ(gaps[2].planned + gaps[3].planned + gaps[4].planned, 0);
}

TEST(OrganizerFigures, CompanyRows)
{
    const std::vector<PaymentRow> rows;
    auto inputs = inputs_over(rows);
    inputs.settlements = {paid({{"competitor_pays", 5000}})};
    EXPECT_TRUE(company_summary(inputs).empty()); // no settings, no frozen issuer

    const Json issuer = {{"id", "12345678"}, {"name", "Rendező Kft."}, {"tax_number", "12345678-2-13"}};
    // Turns a fee into an issuer item with a negative amount. The amount is part of the id, so the
    // fees of the settlements below stay distinct.
    const auto fees = [](double amount) {
        return Json::array(
            {{{"id", "r|entry|" + std::to_string(amount)}, {"kind", "entry"}, {"amount", -amount}}});
    };
    inputs.settlements = {
        paid({{"issuer_company", issuer},
              {"competitor_pays", 5000},
              {"receipt_number", "NY-1"},
              {"issuer_items", fees(5000)}}),
        // Reversed: its fees stay with the company, its money does not.
        paid({{"issuer_company", issuer},
              {"competitor_pays", 3000},
              {"payment_reversed", true},
              {"issuer_items", fees(3000)}}),
        paid({{"issuer_company", issuer},
              {"competitor_pays", 900},
              {"assignment_released", true},
              {"issuer_items", fees(900)}}),
        paid({{"competitor_pays", 700}, {"issuer_items", fees(700)}}),
    };
    // Costs are 5 000 + 3 000 = 8 000, received is 5 000, and the 3 000 without a receipt are
    // uninvoiced. The released 900 is in none of these. The 700 without an issuer goes to a second
    // row of its own and shows up as unassigned_company_fees.
    const auto companies = company_summary(inputs);
    ASSERT_EQ(companies.size(), 2U);
    EXPECT_EQ(companies[0].company, "Rendező Kft.");
    EXPECT_EQ(companies[0].tax_number, "12345678-2-13");
    EXPECT_DOUBLE_EQ(companies[0].costs, 8000);
    EXPECT_DOUBLE_EQ(companies[0].received, 5000);
    EXPECT_DOUBLE_EQ(companies[0].uninvoiced, 3000);
    EXPECT_EQ(companies[1].company, "Korábbi / cég nélkül rögzített");
    EXPECT_DOUBLE_EQ(summary_figures(inputs).unassigned_company_fees, 700);
}

// A small event, every amount worked out by hand.
TEST(OrganizerFigures, WorkedMoney)
{
    std::vector<PaymentRow> rows = {
        row("100", "Kiss Anna", "H1", 10000, {{"2025.06.14 nevezés", 5000}}, {{"1. 100 cm", 4000}}),
        row("200", "Nagy Béla", "H2", 0, {{"2025.06.14 nevezés", 5000}}, {{"2. 110 cm", 6000}}),
    };
    rows[0].prizes.set("1. 100 cm", 3000);
    rows[0].paid = true;
    rows[1].extras.set("Parkolás", 2540);
    rows[1].prizes.set("2. 110 cm", 1500);
    rows[1].partially_paid = true;
    auto inputs = inputs_over(rows);
    inputs.box_vat_enabled = true;
    inputs.extra_vat = {{"Parkolás", true}};
    inputs.settlements = {
        // Row 1: 12 700 box + 5 000 + 4 000 fees, 3 000 prize set off.
        paid({{"payment_method", "Készpénz"},
              {"competitor_pays", 18700},
              {"organizer_pays", 0},
              {"setoff_amount", 3000},
              {"competitor_claim", 3000},
              {"organizer_claim", 21700},
              {"receipt_number", "NY-1"}}),
        // An older record of part of row 2's fees.
        paid({{"payment_method", "Átutalás"}, {"amount", 2000}, {"organizer_claim", 2000}}),
        // Row 2's prize paid out by transfer.
        paid({{"payment_method", "Átutalás"},
              {"competitor_pays", 0},
              {"organizer_pays", 1500},
              {"competitor_claim", 1500}}),
        paid({{"payment_method", "Készpénz"}, {"competitor_pays", 99999}, {"payment_reversed", true}}),
    };
    prepare_summary_items(inputs);
    const auto f = summary_figures(inputs);
    // Received is 18 700 + 2 000, where the 18 700 is 21 700 in fees less 3 000 set off. The
    // reversed 99 999 is left out.
    EXPECT_DOUBLE_EQ(f.cashflow.received, 20700);
    EXPECT_DOUBLE_EQ(f.cashflow.paid_out, 1500);
    EXPECT_DOUBLE_EQ(f.cashflow.setoff, 3000);
    EXPECT_NEAR(f.planned_gross, 35240, 1e-9); // 12 700 + 5 000 + 4 000 + 5 000 + 6 000 + 2 540
    EXPECT_NEAR(f.planned_net, 32000, 1e-9);   // 10 000 + 10 000 + 10 000 + 2 000
    EXPECT_DOUBLE_EQ(f.awarded_prize, 4500);
    EXPECT_DOUBLE_EQ(f.settled_prize, 4500);
    EXPECT_DOUBLE_EQ(f.outstanding_prize, 0);
    // Actual net cash is 20 700 - 1 500 = 19 200 and expected is 35 240 - 4 500 = 30 740. The
    // difference is expected less actual, 11 540, so a positive figure means that money is still
    // to come in.
    EXPECT_DOUBLE_EQ(f.actual_net_cash, 19200);
    EXPECT_NEAR(f.expected_net_cash, 30740, 1e-9);
    EXPECT_NEAR(f.cash_difference, 11540, 1e-9);
    EXPECT_NEAR(f.settled_fees, 21700, 1e-9); // row 1 is paid
    // 35 240 - 21 700 = 13 540, which is the whole of row 2. The older record's 2 000 names no
    // items, so it raises the money received but does not lower the outstanding fees. Having a
    // claim and no document, it is also the undocumented amount below.
    EXPECT_NEAR(f.outstanding_fees, 13540, 1e-9);
    EXPECT_EQ(f.paid_rows, 1);
    EXPECT_EQ(f.partial_rows, 1);
    EXPECT_DOUBLE_EQ(f.undocumented_fees, 2000);
    EXPECT_TRUE(f.companies.empty());
}

} // namespace
} // namespace vyx::payments
