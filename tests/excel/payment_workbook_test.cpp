/*
 * Exports payment workbooks and checks the result by three routes: the project's own workbook
 * reader, the raw XML of the package parts, and a conversion to CSV by LibreOffice. Two plain
 * tests first pin the helpers that turn amounts into text and JSON into a row. The fixture tests
 * then each export into a temporary folder of their own, and must do so before a reader is opened,
 * because the readers work on the file on disk. Where LibreOffice is not installed, the test that
 * needs it is skipped and the others still run.
 */
#include <regex>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "excel/payment_workbook.h"
#include "excel/xlsx_reader.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel
{
namespace
{

using Json = nlohmann::json;

// GoogleTest builds a new fixture object for each TEST_F, so neither files nor clock state pass
// from one test to the next.
class PaymentWorkbook : public testing::Test
{
protected:
    // The two folders above the file are not created here, so the first export into an empty dir
    // has to make them itself.
    std::filesystem::path target() const { return dir / "fizetesek" / "123" / "fizetesek.xlsx"; }

    vyx::test::TempDir dir;
    common::FakeClock clock;
};

// Amounts in a list are rounded to whole forints and their digits grouped in threes; the items
// keep the order of the list and are joined by "; ".
TEST(PaymentItemList, NamesAmountsInTheirOrder)
{
    EXPECT_EQ(payment_item_list({{"Parkolás, 2 nap", 1500}}), "Parkolás, 2 nap: 1 500 Ft");
    // 999.5 lies on the rounding boundary: it goes up to 1000 and so also gains a group separator.
    EXPECT_EQ(payment_item_list({{"Box", 12000}, {"Áram", 999.5}, {"Kis tétel", 50}}),
              "Box: 12 000 Ft; Áram: 1 000 Ft; Kis tétel: 50 Ft");
    // The sign stays in front of the first group and is not counted as a digit: -1234567 splits
    // into -1, 234 and 567.
    EXPECT_EQ(payment_item_list({{"Visszatérítés", -1234567}}), "Visszatérítés: -1 234 567 Ft");
    EXPECT_EQ(payment_item_list({}), "");
}

// A key that is absent yields an empty text, an empty list, 0 or false according to the field, and
// does not throw.
TEST(PaymentWorkbookRows, MissingKeysReadAsEmpty)
{
    // The total is a text with a decimal comma, and "12000,5" must be read as 12000.5. The JSON
    // library turns a braced list of pairs that begin with a string into an object, so extras is
    // {"Parkolás": 1500} here.
    const auto row = payment_workbook_row_from_json(Json{{"rider_name", "Kovács Éva"},
                                                         {"extras", {{"Parkolás", 1500}}},
                                                         {"total", "12000,5"},
                                                         {"paid", true}});
    EXPECT_EQ(row.rider_name, "Kovács Éva");
    EXPECT_EQ(row.license_no, "");
    EXPECT_EQ(row.extras, (AmountList{{"Parkolás", 1500}}));
    EXPECT_TRUE(row.entry_fees.empty());
    EXPECT_DOUBLE_EQ(row.total, 12000.5);
    EXPECT_DOUBLE_EQ(row.box_fee, 0.0);
    EXPECT_TRUE(row.paid);
    EXPECT_FALSE(payment_workbook_row_from_json(Json::object()).paid);
}

TEST_F(PaymentWorkbook, EmptyWorkbookHasHeadingsAndCountsZero)
{
    // The return value is the path that was written. Without an event id the information sheet
    // shows "local" in B1.
    EXPECT_EQ(export_payment_workbook(target(), std::nullopt, {}, {}, clock), target());
    const XlsxWorkbook workbook(target());
    ASSERT_EQ(workbook.sheet_names(),
              (std::vector<std::string>{"Fizetések", "Elszámolások", "Mentési információ"}));
    EXPECT_EQ(workbook.sheet("Fizetések")->value("A1").to_text(), "Lovas");
    EXPECT_EQ(workbook.sheet("Fizetések")->value("Q1").to_text(), "Megjegyzés");
    // A last row of 1 means that the headings are there and no data row, not even an empty one,
    // follows them.
    EXPECT_EQ(workbook.sheet("Fizetések")->max_row(), 1);
    EXPECT_EQ(workbook.sheet("Elszámolások")->value("M1").to_text(), "Cég adószáma");
    EXPECT_EQ(workbook.sheet("Elszámolások")->max_row(), 1);
    const XlsxSheet& info = *workbook.sheet("Mentési információ");
    EXPECT_EQ(info.value("A1").to_text(), "Esemény");
    EXPECT_EQ(info.value("B1").to_text(), "local");
    EXPECT_EQ(info.value("A2").to_text(), "Utolsó automatikus mentés");
    // Only the shape of the timestamp is matched, so the check does not depend on the time the
    // fake clock is set to.
    EXPECT_TRUE(
        std::regex_match(info.value("B2").to_text(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    EXPECT_EQ(info.value("B3").to_text(), "0");
    EXPECT_EQ(info.value("B4").to_text(), "0");
    // The workbook is first written under this hidden name beside the target, and a successful
    // export must not leave it behind.
    EXPECT_FALSE(std::filesystem::exists(target().parent_path() / ".fizetesek.tmp.xlsx"));
}

TEST_F(PaymentWorkbook, SettlementDocumentsAndIssuers)
{
    // One settlement for each way the document type is found. With both an invoice and a receipt
    // number the invoice wins; with neither, the type says that there was no invoicing and the
    // number stays empty; an explicit document_type is shown as given, with
    // counter_document_number as its number.
    const std::vector<Json> settlements = {
        {{"invoice_number", "E-2025-1"},
         {"receipt_number", "NY-1"},
         {"issuer_company", {{"name", "Rendező Kft."}, {"tax_number", "12345678-2-13"}}}},
        {{"billing_name", "Nagy Péter"}},
        {{"receipt_number", "NY-7"}},
        {{"document_type", "Díjbekérő"}, {"counter_document_number", "D-3"}},
    };
    export_payment_workbook(target(), "123", {}, settlements, clock);
    const XlsxWorkbook workbook(target());
    const XlsxSheet& sheet = *workbook.sheet("Elszámolások");
    const std::vector<std::array<std::string, 4>> expected = {
        {"Számla", "E-2025-1", "Rendező Kft.", "12345678-2-13"},
        {"Számlázás nélkül", "", "Korábbi / cég nélkül", ""},
        {"Nyugta", "NY-7", "Korábbi / cég nélkül", ""},
        {"Díjbekérő", "D-3", "Korábbi / cég nélkül", ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Row 1 holds the headings, so settlement i stands in row i + 2; the last one, i = 3, is
        // in row 5.
        const int row = static_cast<int>(i) + 2;
        SCOPED_TRACE(row);
        EXPECT_EQ(sheet.value(row, column_index("D")).to_text(), expected[i][0]);
        EXPECT_EQ(sheet.value(row, column_index("E")).to_text(), expected[i][1]);
        EXPECT_EQ(sheet.value(row, column_index("L")).to_text(), expected[i][2]);
        EXPECT_EQ(sheet.value(row, column_index("M")).to_text(), expected[i][3]);
        // None of the settlements gives amounts or a paid flag, so the amount reads 0 and the flag
        // "Nem" instead of being blank.
        EXPECT_EQ(sheet.value(row, column_index("F")).to_text(), "0");
        EXPECT_EQ(sheet.value(row, column_index("H")).to_text(), "Nem");
    }
    EXPECT_EQ(workbook.sheet("Mentési információ")->value("B1").to_text(), "123");
    // Four settlements and no payment rows went in, so the 4 shows that B4 counts settlements.
    EXPECT_EQ(workbook.sheet("Mentési információ")->value("B4").to_text(), "4");
}

TEST_F(PaymentWorkbook, SheetLayout)
{
    PaymentWorkbookRow row;
    row.rider_name = "Kovács Éva";
    export_payment_workbook(target(), "123", {row, row}, {}, clock);
    // The layout cannot be seen through cell values, so the test searches the XML text of the
    // parts.
    const auto entries = test::zip_entries(target());
    const std::string& payments = entries.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(payments.find("showGridLines=\"0\""), std::string::npos);
    EXPECT_NE(payments.find("topLeftCell=\"A2\""), std::string::npos);
    // Two riders below the heading row make the filter end at row 3, and 17 columns make it end at
    // Q.
    EXPECT_NE(payments.find("<autoFilter ref=\"A1:Q3\""), std::string::npos);
    // The quotation marks of the number format appear as &quot; because the format code is stored
    // in an XML attribute.
    EXPECT_NE(entries.at("xl/styles.xml").find("#,##0 &quot;Ft&quot;"), std::string::npos);
}

TEST_F(PaymentWorkbook, ValuesReadBackInLibreOffice)
{
    PaymentWorkbookRow row;
    row.rider_name = "Kovács Éva";
    row.license_no = "12345";
    row.payer = "Kovács Apa";
    row.horse_name = "Villám";
    row.horse_no = "H-001";
    row.club = "Lovas SE";
    row.box_fee = 15000;
    row.facility_fee = 2500.5;
    row.entry_fees = {{"110 cm", 8000}};
    row.starts = {{"1. versenyszám", 4000}, {"2. versenyszám", 4500}};
    row.extras = {{"Parkolás, 2 nap", 1500}};
    row.prize_total = 20000;
    row.total = 15500.5;
    row.paid = true;
    row.payment_method = "Kártya";
    row.paid_at = "2025-06-01 14:05:09";
    row.payment_note = "Megjegyzés \"idézettel\"";
    const std::vector<Json> settlements = {{{"saved_at", "2025-06-01T14:00:00"},
                                            {"billing_name", "Kovács Apa"},
                                            {"payment_method", "Készpénz"},
                                            {"receipt_number", "NY-1"},
                                            {"competitor_pays", 15500.5},
                                            {"organizer_pays", 0},
                                            {"paid", true},
                                            {"operator", "Anna"},
                                            {"machine", "iroda-1"},
                                            {"note", "rendben"}}};
    // The file already at the target is plain text and no workbook, so the export has to replace
    // it without needing to read it.
    vyx::test::write_text_file(target().parent_path() / "fizetesek.xlsx", "former");
    export_payment_workbook(target(), "123", {row}, settlements, clock);

    const auto sheets = test::libreoffice_csv(target());
    // The export above has already run without throwing by the time the test is skipped.
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the round trip through it is not checked";
    const auto& payments = sheets->at("Fizetések");
    // Amounts in cells of their own keep their fraction, such as 2500.5, while amounts inside the
    // joined lists are rounded text.
    const std::vector<std::string> expected = {"Kovács Éva",
                                               "12345",
                                               "Kovács Apa",
                                               "Villám",
                                               "H-001",
                                               "Lovas SE",
                                               "15000",
                                               "2500.5",
                                               "110 cm: 8 000 Ft",
                                               "1. versenyszám: 4 000 Ft; 2. versenyszám: 4 500 Ft",
                                               "Parkolás, 2 nap: 1 500 Ft",
                                               "20000",
                                               "15500.5",
                                               "Igen",
                                               "Kártya",
                                               "2025-06-01 14:05:09",
                                               "Megjegyzés \"idézettel\""};
    // One heading row and one rider. The check is fatal because the cell lookups below rely on row
    // 2.
    ASSERT_EQ(payments.size(), 2U);
    // Column numbers start at 1, so i = 0 reads A2 and i = 16 reads Q2.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(test::csv_cell(payments, column_letters(static_cast<int>(i) + 1) + "2"), expected[i]) << i;
    EXPECT_EQ(test::csv_cell(payments, "G1"), "Boxdíj");
    const auto& saved = sheets->at("Elszámolások");
    // The settlement names no issuer, which accounts for the last two cells: the fallback text in
    // L and an empty tax number in M.
    const std::vector<std::string> settlement_row = {"2025-06-01T14:00:00",
                                                     "Kovács Apa",
                                                     "Készpénz",
                                                     "Nyugta",
                                                     "NY-1",
                                                     "15500.5",
                                                     "0",
                                                     "Igen",
                                                     "Anna",
                                                     "iroda-1",
                                                     "rendben",
                                                     "Korábbi / cég nélkül",
                                                     ""};
    for (std::size_t i = 0; i < settlement_row.size(); ++i)
        EXPECT_EQ(test::csv_cell(saved, column_letters(static_cast<int>(i) + 1) + "2"), settlement_row[i])
            << i;
    const auto& info = sheets->at("Mentési információ");
    EXPECT_EQ(test::csv_cell(info, "B1"), "123");
    EXPECT_EQ(test::csv_cell(info, "B3"), "1");
    EXPECT_EQ(test::csv_cell(info, "B4"), "1");
}

// The folder that takes the temporary name has a folder inside it, so a plain remove, which
// refuses a directory with content, cannot clear the way.
TEST_F(PaymentWorkbook, AFailedSaveKeepsTheFormerWorkbook)
{
    export_payment_workbook(target(), "123", {}, {}, clock);
    // The contents of all entries are kept, so the comparison at the end would notice the new
    // rider in any part.
    const auto before = test::zip_entries(target());
    // The temporary name is taken by a folder, so the new workbook cannot be written.
    std::filesystem::create_directories(target().parent_path() / ".fizetesek.tmp.xlsx" / "x");
    PaymentWorkbookRow row;
    row.rider_name = "Új";
    EXPECT_ANY_THROW(export_payment_workbook(target(), "123", {row}, {}, clock));
    EXPECT_EQ(test::zip_entries(target()), before);
}

} // namespace
} // namespace vyx::excel
