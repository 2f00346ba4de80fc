/*
 * Builds charge workbooks in memory and checks the rows, fee items and totals parsed from them,
 * then the steps that work on such results. One sheet with four data rows feeds the parsing tests
 * and the championship test, so a changed cell there shifts expected amounts in several places.
 * The later tests drop a second entry fee, merge fresh items with stored ones and build the export
 * address. The portal name passed to the parser is the one its error texts show.
 */
#include "web/official/official_payments.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "official_fixtures.h"

namespace vyx::web
{
namespace
{

using test::XlsxCell;
using test::XlsxSheetSpec;

// Supplies the year that ages are counted from: an age of 12 gives the birth year 2013.
const common::UtcTime IN_2025 = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1);

// A charges sheet: titles in rows 1 and 2, headers in row 3, data from row 4.
XlsxSheetSpec charges_sheet(const std::string& name)
{
    // The position in this list is the column number the rows below rely on: 8 is the box fee, 9
    // and 10 the entry fees, 11 to 13 the start fees. The start-fee headers use three spellings,
    // and "5130 cm" has the competition number run together with the height.
    const std::vector<std::string> headers = {"Igszám",       "Lovas neve", "Kor",
                                              "Nevező",       "Egyéb",      "Startszám",
                                              "Ló neve",      "Boxdíj",     "Nevezési díj (bajnokság)",
                                              "Nevezési díj", "3.) 110 cm", "4) 120 cm",
                                              "5130 cm",      "Megjegyzés"};
    XlsxSheetSpec sheet{name, {{1, 1, "Tavaszi Kupa"}, {2, 1, "Díjak"}}};
    for (std::size_t i = 0; i < headers.size(); ++i)
        sheet.cells.push_back({3, static_cast<int>(i) + 1, headers[i]});
    // Column numbers follow from the position in the list. An empty string writes no cell, so the
    // parser meets a missing cell there and not an empty text.
    auto row = [&](int r, std::vector<std::variant<std::string, double>> values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (const auto* text = std::get_if<std::string>(&values[i]); !text || !text->empty())
                sheet.cells.push_back({r, static_cast<int>(i) + 1, values[i]});
    };
    // The Kor column holds a year here and an age in the next row; both must end up as a birth
    // year. The spaces around L9 must not reach the row key.
    row(4, {" L9 ", "Kovács Éva", 2012.0, "Kovács Apa", "", "H123", "Bella", 5000.0, 12000.0, "8 000,5",
            3000.0, "", 2500.0, "x"});
    row(5, {"L9", "Kovács Éva", "12", "", "", "", " Bella ", "", "", "abc", "", 4000.0, "", ""});
    // A lone box fee without licence, rider or horse gives no row, which is why four data rows
    // yield three results.
    row(6, {"", "", "", "", "", "", "", 100.0, "", "", "", "", "", ""});
    // An age of 3 is expected to give a null birth year. Both entry fees are filled, so this row
    // shows what happens to a pair outside the championship list.
    row(7, {"L7", "Nagy Ödön", 3.0, "", "", "H7", "Szellő", "", 10000.0, 10000.0, "", "", "", ""});
    return sheet;
}

TEST(OfficialPaymentWorkbook, BuildsRowsWithBoxEntryAndStartItems)
{
    const auto rows =
        parse_official_payment_workbook(test::xlsx_bytes({charges_sheet("Fizetés")}), "portal.test", IN_2025);
    ASSERT_EQ(rows.size(), 3u);
    const auto& first = rows[0];
    EXPECT_EQ(first["row_key"], "L9|H123");
    EXPECT_EQ(first["license_no"], "L9");
    EXPECT_EQ(first["payer"], "Kovács Apa");
    EXPECT_EQ(first["birth_year"], 2012);
    // Items come in the order box, entry, start, and array order counts in the comparison while
    // key order does not. The box fee gets 27% added, 5000 * 1.27 = 6350; "8 000,5" is read as
    // 8000; the header "5130 cm" becomes "5.) 130cm".
    const nlohmann::json expected_items = nlohmann::json::parse(R"~([
      {"label": "Boxdíj (27% ÁFA)", "amount": 6350, "kind": "box", "desktop_item_id": "L9|H123|box|box",
       "vat_rate": "27", "source": "federation-portal"},
      {"label": "Nevezési díj (bajnokság)", "amount": 12000, "kind": "entry",
       "desktop_item_id": "L9|H123|entry|Nevezési díj (bajnokság)", "vat_rate": "TAM", "source": "federation-portal"},
      {"label": "Nevezési díj", "amount": 8000, "kind": "entry", "desktop_item_id": "L9|H123|entry|Nevezési díj",
       "vat_rate": "TAM", "source": "federation-portal"},
      {"label": "Startdíj: 3.) 110 cm", "amount": 3000, "kind": "start", "competition": "3.) 110 cm", "quantity": 1,
       "desktop_item_id": "L9|H123|start|3.) 110 cm", "vat_rate": "TAM", "source": "federation-portal"},
      {"label": "Startdíj: 5.) 130cm", "amount": 2500, "kind": "start", "competition": "5.) 130cm", "quantity": 1,
       "desktop_item_id": "L9|H123|start|5.) 130cm", "vat_rate": "TAM", "source": "federation-portal"}
    ])~");
    EXPECT_EQ(first["items"], expected_items);
    EXPECT_EQ(first["total_huf"], 6350 + 12000 + 8000 + 3000 + 2500);

    // No horse number: the key takes the horse name, folded; empty and unreadable amounts give no items.
    const auto& second = rows[1];
    EXPECT_EQ(second["row_key"], "L9|bella");
    EXPECT_EQ(second["birth_year"], 2013);
    ASSERT_EQ(second["items"].size(), 1u);
    EXPECT_EQ(second["items"][0]["label"], "Startdíj: 4.) 120 cm");
    EXPECT_EQ(second["total_huf"], 4000);
    EXPECT_TRUE(rows[2]["birth_year"].is_null());
}

TEST(OfficialPaymentWorkbook, ReadsTheActiveSheetWithoutAPaymentSheet)
{
    const auto rows =
        parse_official_payment_workbook(test::xlsx_bytes({charges_sheet("Munka1")}), "portal.test", IN_2025);
    EXPECT_EQ(rows.size(), 3u);
}

TEST(OfficialPaymentWorkbook, RefusesAnAnswerThatIsNoWorkbook)
{
    // The first text lacks the zip signature and counts as no XLSX at all; the second has it but
    // cannot be opened, which gives the other message.
    const struct
    {
        // In the second case the space after \x04 ends the escape; the letter c directly behind it
        // would be taken as a further hex digit.
        std::string bytes;
        const char* error;
    } cases[] = {
        {"<!DOCTYPE html><html></html>", "A portal.test nem XLSX fizetési fájlt adott vissza."},
        {"PK\x03\x04 csonka", "A portal.test hibás XLSX-fájlt adott vissza."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            parse_official_payment_workbook(c.bytes, "portal.test", IN_2025);
            ADD_FAILURE() << "no error";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(OfficialPaymentWorkbook, LabelsStartFeeColumns)
{
    // A number run together with the height splits before the last three digits: "12130 CM Junior"
    // is 12 and 130. "1000 cm" would leave 000 as the height and gets no label, and neither does
    // "3110 cmx", where cm does not end the word.
    const struct
    {
        const char* header;
        const char* label;
    } cases[] = {
        {"3.) 110 cm", "3.) 110 cm"},
        {"3a.) Nyitott", "3a.) Nyitott"},
        {"3) 110 cm", "3.) 110 cm"},
        {"3110 cm", "3.) 110cm"},
        {"1120 cm", "1.) 120cm"},
        {"12130 CM Junior", "12.) 130CM Junior"},
        {"1000 cm", ""},
        {"3110 cmx", ""},
        {"Megjegyzés", ""},
        {"Nevezési díj (bajnokság)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(start_fee_label(c.header), c.label);
    }
}

TEST(OfficialPayments, ChampionshipPairsPayOneEntryFee)
{
    auto rows =
        parse_official_payment_workbook(test::xlsx_bytes({charges_sheet("Fizetés")}), "portal.test", IN_2025);
    // The fee limit edits the rows in place, so the comparison needs a copy taken first.
    const auto before = rows;
    // The key matches although its case and outer spaces differ from "L9|H123", and the blank key
    // matches nothing, so one fee is removed.
    EXPECT_EQ(limit_championship_entry_fees(rows, {" l9|h123 ", ""}), 1u);
    EXPECT_EQ(rows[0]["items"].size(), before[0]["items"].size() - 1);
    EXPECT_EQ(rows[0]["items"][1]["label"], "Nevezési díj (bajnokság)");
    // The plain entry fee of 8000 goes and the championship fee stays, taking the total from 31850
    // to 23850.
    EXPECT_EQ(rows[0]["total_huf"], before[0]["total_huf"].get<long long>() - 8000);
    // The pair that rides no championship keeps both entry fees.
    EXPECT_EQ(rows[2], before[2]);
}

TEST(OfficialPayments, MergeCarriesBillingDocumentsOntoNewOfficialItems)
{
    const auto existing = nlohmann::json::parse(R"~([
      {"kind": "start", "source": "federation-portal", "desktop_item_id": "L9|H1|start|3.) 110 cm", "amount": 3000,
       "billing_document": {"number": "NYGTA-1"}},
      "not an item",
      {"kind": "extra", "label": "Forgács", "amount": 2000, "desktop_item_id": "x1"},
      {"kind": "entry", "desktop_item_id": "L9|H1|entry|Régi", "amount": 9000}
    ])~");
    const auto official = nlohmann::json::parse(R"~([
      {"kind": "start", "source": "federation-portal", "desktop_item_id": "L9|H1|start|3.) 110 cm", "amount": 3500},
      {"kind": "box", "source": "federation-portal", "desktop_item_id": "L9|H1|box|box", "amount": 6350}
    ])~");
    // Items pair up by desktop_item_id: the new amount 3500 wins and the stored billing document
    // moves onto it. The old entry item has no fresh counterpart and disappears, the bare string
    // is dropped, and the extra item follows the official ones.
    const auto merged = merge_official_payment_items(existing, official);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0]["amount"], 3500);
    EXPECT_EQ(merged[0]["billing_document"]["number"], "NYGTA-1");
    EXPECT_FALSE(merged[1].contains("billing_document"));
    EXPECT_EQ(merged[2]["kind"], "extra");
}

TEST(OfficialPayments, TheExportUrlNeedsADigitEventIdAndAKey)
{
    OfficialPortal portal{"https://portal.test/", "", "https://nevezes.test/event/EventChargesXls", {}, {}};
    // The event id is trimmed before the digit check, so the padded 555 passes while 55a is
    // refused.
    EXPECT_EQ(official_charges_url(portal, " 555 ", "ABC"),
              "https://nevezes.test/event/EventChargesXls?progkey=ABC&eventId=555");
    try {
        official_charges_url(portal, "55a", "ABC");
        FAIL() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A portal.test versenyazonosítója csak szám lehet.");
    }
    EXPECT_THROW(official_charges_url(portal, "555", "  "), UserError);
}

} // namespace
} // namespace vyx::web
