/*
 * Checks how prize money still owed is gathered per beneficiary, matched with settlements and
 * shown as table cells or CSV. Payment rows go through outgoing_prize_transfer_rows, which
 * subtracts what is settled and groups the rest; the display and CSV functions then format the
 * result. Settlements are plain JSON records tied to a row through item ids of the form
 * key|kind|label. The expected cells are positional, so a change in column order breaks them.
 */
#include "payments/prize_payouts.h"

#include <gtest/gtest.h>

namespace vyx::payments
{
namespace
{

using common::Json;

// Leaves payment_key unset; a test that depends on a given key assigns it afterwards. The settled
// sum covers the row as a whole, not a single prize.
PaymentRow charge(std::string licence, std::string rider, std::string horse_no, std::string horse,
                  std::vector<std::pair<std::string, double>> prizes, double settled = 0.0)
{
    PaymentRow row;
    row.license_no = std::move(licence);
    row.rider_name = std::move(rider);
    row.horse_no = std::move(horse_no);
    row.horse_name = std::move(horse);
    row.payer = "lovas@example.hu";
    row.club = "Kavro LE";
    for (const auto& [label, amount] : prizes)
        row.prizes.set(label, amount);
    row.settled_prize_total = settled;
    return row;
}

TEST(PrizePayouts, TheOutstandingPartOfEachRowIsListedAndASettledOneIsNot)
{
    // Outstanding is the sum of prizes minus the settled total: 50000 - 50000 = 0 drops the first
    // row, 30000 + 20000 - 30000 = 20000 keeps the second. The third owes 0.004, which is too
    // little to be listed.
    const std::vector<PaymentRow> rows = {
        charge("101", "Kovács Anna", "H1", "Villám", {{"1. hely", 50000}}, 50000),
        charge("102", "Nagy Béla", "H2", "Szellő", {{"1. hely", 30000}, {"2. hely", 20000}}, 30000),
        charge("103", "Tóth Dóra", "H3", "Csillag", {{"Különdíj", 0.004}}),
    };
    const auto payouts = outgoing_prize_transfer_rows(rows);
    ASSERT_EQ(payouts.size(), 1u);
    EXPECT_EQ(payouts[0].beneficiary, "Nagy Béla");
    EXPECT_DOUBLE_EQ(payouts[0].amount, 20000);
    // The details name the full prizes, so they add up to 50 000 although 20 000 is due. They
    // group thousands with a space, while the amount cell uses a comma.
    EXPECT_EQ(payouts[0].details, (std::vector<std::string>{"1. hely: 30 000 Ft", "2. hely: 20 000 Ft"}));
    EXPECT_EQ(outgoing_transfer_display_values(payouts[0]),
              (std::vector<std::string>{"Nagy Béla", "102", "lovas@example.hu", "Szellő", "Kavro LE",
                                        "20,000 Ft", "Rendezetlen", "Nem", "Nincs", "Kifizetetlen",
                                        "1. hely: 30 000 Ft; 2. hely: 20 000 Ft"}));
}

TEST(PrizePayouts, OneBeneficiaryByLicenceOrByRiderNameWhateverTheCase)
{
    // " ab12 " and "AB12" are one licence once trimmed and compared without case. Rows without a
    // licence are joined by rider name in the same way, and the row with neither goes to the
    // unknown beneficiary.
    const std::vector<PaymentRow> rows = {
        charge(" ab12 ", "Zöld Zita", "H1", "Villám", {{"1. hely", 10000}}),
        charge("", "kis péter", "H5", "Bogár", {{"3. hely", 2000}}),
        charge("AB12", "Zöld Zita", "H2", "Szellő", {{"2. hely", 5000}}),
        charge("", "Kis Péter", "H6", "Bogár", {{"4. hely", 1000}}),
        charge("", "", "H7", "Fecske", {{"5. hely", 500}}),
    };
    const auto payouts = outgoing_prize_transfer_rows(rows);
    // The result is not in input order: the unknown beneficiary came from the last row and is
    // expected first.
    ASSERT_EQ(payouts.size(), 3u);
    EXPECT_EQ(payouts[0].beneficiary, UNKNOWN_BENEFICIARY);
    EXPECT_EQ(payouts[1].beneficiary, "kis péter") << "named as the first row spells it";
    EXPECT_DOUBLE_EQ(payouts[1].amount, 3000);
    // H5 and H6 are different horses with the same name, and a name is listed once per
    // beneficiary.
    EXPECT_EQ(payouts[1].horses, std::vector<std::string>{"Bogár"});
    EXPECT_EQ(payouts[2].beneficiary, "Zöld Zita");
    // The licence is trimmed but keeps the letter case of the group's first row.
    EXPECT_EQ(payouts[2].license_no, "ab12");
    EXPECT_DOUBLE_EQ(payouts[2].amount, 15000);
    EXPECT_EQ(payouts[2].horses, (std::vector<std::string>{"Villám", "Szellő"}));
}

TEST(PrizePayouts, PrizeSettlementsDecideTheInvoiceAndNavColumnsAndTheUnresolvedList)
{
    PaymentRow invoiced = charge("101", "Kovács Anna", "H1", "Villám", {{"1. hely", 10000}});
    PaymentRow costs_only = charge("102", "Nagy Béla", "H2", "Szellő", {{"1. hely", 8000}});
    PaymentRow by_name = charge("103", "Tóth Dóra", "", " Csillag ", {{"2. hely", 6000}});
    // Without a payment key and a horse number, the row is matched by licence and horse name,
    // trimmed and lower-cased: "103|csillag".
    by_name.payment_key = std::nullopt;
    invoiced.payment_key = " 101|H1 ";
    // The box item must not count as a prize settlement, and "101|H10" must not match the row
    // "101|H1", so the key has to be compared whole and not as a bare prefix.
    const std::vector<Json> settlements = {
        {{"item_ids", {"101|H1|prize|1. hely"}}, {"counter_document_number", "SZ-7"}, {"nav_verified", true}},
        {{"item_ids", {"102|H2|box|box"}}, {"counter_document_number", "SZ-8"}},
        {{"item_ids", {"103|csillag|prize|2. hely"}},
         {"nav_verified", true},
         {"nav_invoice_number", "NAV-1"}},
        {{"item_ids", {"101|H10|prize|1. hely"}}, {"counter_document_number", "SZ-9"}},
    };
    EXPECT_EQ(prize_settlements_for_charge(invoiced, settlements).size(), 1u);
    EXPECT_TRUE(prize_settlements_for_charge(costs_only, settlements).empty());
    EXPECT_EQ(prize_settlements_for_charge(by_name, settlements).size(), 1u);

    const std::vector<PaymentRow> rows = {invoiced, costs_only, by_name};
    const auto payouts = outgoing_prize_transfer_rows(rows, settlements);
    ASSERT_EQ(payouts.size(), 3u);
    EXPECT_EQ(payouts[0].beneficiary, "Kovács Anna");
    // The competitor's document number turns this status to "Igen". The third row has a verified
    // NAV number but no such document, so its status stays "Nem" while its NAV cell is filled.
    EXPECT_EQ(payouts[0].invoice_status, "Igen");
    EXPECT_EQ(outgoing_transfer_display_values(payouts[0])[8], "Igen – SZ-7")
        << "the competitor's own number";
    EXPECT_EQ(payouts[1].invoice_status, "Nem");
    EXPECT_EQ(outgoing_transfer_display_values(payouts[1])[8], "Nincs");
    EXPECT_EQ(outgoing_transfer_display_values(payouts[2])[8], "Igen – NAV-1");
    EXPECT_EQ(payouts[2].invoice_status, "Nem");

    const auto unresolved = unresolved_prize_rows(rows, settlements);
    // A prize settlement alone does not take a row off this list: Tóth Dóra has one, yet stays
    // because the competitor's own document number is absent.
    ASSERT_EQ(unresolved.size(), 2u);
    EXPECT_EQ(unresolved[0].beneficiary, "Nagy Béla");
    EXPECT_EQ(unresolved[1].beneficiary, "Tóth Dóra");
}

TEST(PrizePayouts, PaymentChannelCellsFallBackAsTheFieldsAllow)
{
    struct Case
    {
        Json record;
        std::vector<std::string> cells;
    };
    // The first record shows the precedence: saved_at wins over paid_at and billing_name over
    // payer. In the third, an empty amount is still present, so it reads as 0 and competitor_pays
    // is not consulted. Halves round to the even neighbour: 1234567.5 becomes 1,234,568 and 2500.5
    // becomes 2,500.
    const Case cases[] = {
        {{{"saved_at", "2026-05-02T10:00:00"},
          {"paid_at", "x"},
          {"billing_name", "Kft"},
          {"payer", "p"},
          {"amount", 12500},
          {"invoice_number", "SZ-1"},
          {"payment_method", "Online"},
          {"issuer_company", {{"name", "Rendező Kft"}}}},
         {"2026-05-02T10:00:00", "Kft", "12,500 Ft", "Számla", "SZ-1", "Online", "Rendező Kft"}},
        {{{"paid_at", "2026-05-01"},
          {"payer", "Kis Péter"},
          {"competitor_pays", 3000},
          {"receipt_number", "NY-2"}},
         {"2026-05-01", "Kis Péter", "3,000 Ft", "Nyugta", "NY-2", "", "Korábbi / cég nélkül"}},
        {{{"amount", ""},
          {"competitor_pays", 900},
          {"counter_document_number", "C-3"},
          {"document_type", "Díjbekérő"}},
         {"", "", "0 Ft", "Díjbekérő", "C-3", "", "Korábbi / cég nélkül"}},
        {{{"amount", 1234567.5}},
         {"", "", "1,234,568 Ft", "Nincs bizonylat", "", "", "Korábbi / cég nélkül"}},
        {{{"amount", 2500.5}}, {"", "", "2,500 Ft", "Nincs bizonylat", "", "", "Korábbi / cég nélkül"}},
        {Json::object(), {"", "", "0 Ft", "Nincs bizonylat", "", "", "Korábbi / cég nélkül"}},
    };
    for (const Case& check : cases)
        EXPECT_EQ(payment_channel_display_values(check.record), check.cells) << check.record.dump();
}

TEST(PrizePayouts, ChannelsTakeThePaidSettlementsOfTheirMethod)
{
    // Record 3 needs case folding that also covers accented capitals. Record 4 has a matching
    // method but is unpaid, and record 5 is cash, which belongs to neither channel.
    const std::vector<Json> settlements = {
        {{"id", 1}, {"paid", true}, {"payment_method", "Online fizetés"}},
        {{"id", 2}, {"paid", true}, {"payment_method", "SIMPLEPAY"}},
        {{"id", 3}, {"paid", true}, {"payment_method", "ÁTUTALÁS"}},
        {{"id", 4}, {"paid", false}, {"payment_method", "Átutalás"}},
        {{"id", 5}, {"paid", true}, {"payment_method", "Készpénz"}},
    };
    const auto ids = [](const std::vector<Json>& found) {
        std::vector<int> out;
        for (const Json& record : found)
            out.push_back(record["id"].get<int>());
        return out;
    };
    EXPECT_EQ(ids(channel_settlements(settlements, "online")), (std::vector<int>{1, 2}));
    EXPECT_EQ(ids(channel_settlements(settlements, "incoming")), (std::vector<int>{3}));
}

TEST(PrizePayouts, CsvBytesCarryTheMarkTheQuotesAndTheFormulaGuard)
{
    PrizeTransferRow row;
    row.beneficiary = "=1+1";
    row.license_no = "101";
    row.email = "a;b@example.hu";
    row.horses = {"Villám", "Szellő \"Kis\""};
    row.amount = 12500;
    row.details = {"1. hely: 12 500 Ft"};
    // The file starts with the UTF-8 byte order mark, separates with semicolons and ends lines
    // with CRLF. A cell holding a semicolon or a quote is quoted and its inner quotes doubled; a
    // comma alone, as in "12,500 Ft", needs no quoting. The apostrophe before "=1+1" makes a
    // spreadsheet read it as text.
    const std::string expected =
        "\xEF\xBB\xBF"
        "Kedvezményezett;Licenc;Kapcsolat;Ló/lovak;Egyesület;Utalandó nyeremény;Elszámolás;"
        "Költségei számlázva?;NAV számla;Kifizetés;Nyeremény részletei\r\n"
        "'=1+1;101;\"a;b@example.hu\";\"Villám, Szellő \"\"Kis\"\"\";;12,500 Ft;Rendezetlen;Nem;Nincs;"
        "Kifizetetlen;1. hely: 12 500 Ft\r\n";
    EXPECT_EQ(outgoing_transfer_csv({row}), expected);
    // No rows still give the mark and the header line.
    EXPECT_EQ(outgoing_transfer_csv({}),
              "\xEF\xBB\xBF"
              "Kedvezményezett;Licenc;Kapcsolat;Ló/lovak;Egyesület;Utalandó nyeremény;Elszámolás;"
              "Költségei számlázva?;NAV számla;Kifizetés;Nyeremény részletei\r\n");
    // A leading minus gets the apostrophe too, even in front of a plain number.
    EXPECT_EQ(payment_channel_csv({{{"payer", "-5"}, {"amount", 1000}}}),
              "\xEF\xBB\xBF"
              "Időpont;Fizető;Összeg;Bizonylat;Azonosító;Fizetési mód;Rendező cég\r\n"
              ";'-5;1,000 Ft;Nincs bizonylat;;;Korábbi / cég nélkül\r\n");
}

} // namespace
} // namespace vyx::payments
