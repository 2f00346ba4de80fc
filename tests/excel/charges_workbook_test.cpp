/*
 * Writes small workbooks into a temporary directory and checks the rows that read_charges_file
 * makes of them, with and without a heading row. The helpers it can be judged by, for start
 * headings, cell values and header texts, are then tested directly on tables of inputs. The last
 * test works on a ChargeRow in memory and checks how its totals add up. In the workbook tests the
 * book is closed before the file is read.
 */
#include "excel/charges_workbook.h"

#include <fstream>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel
{
namespace
{

using test::FixtureBook;
using test::FixtureValue;

// Fills a row from column A onwards, one value per column, so a value's place in the list decides
// the heading it falls under.
void write_row(FixtureBook& book, const std::string& sheet, int row, const std::vector<FixtureValue>& values)
{
    for (std::size_t column = 0; column < values.size(); ++column) {
        // An empty text leaves its cell unwritten, which keeps the later values in their columns.
        // A number is written even when it is 0.0.
        if (const auto* text = std::get_if<std::string>(&values[column]); text && text->empty())
            continue;
        // The list counts from zero and the sheet's columns from one.
        book.set(sheet, cell_ref(row, static_cast<int>(column) + 1), values[column]);
    }
}

// Row 1 holds a title and row 2 nothing, so the headings have to be found in row 3 and the columns
// mapped by their texts.
TEST(ChargesWorkbook, HeadingsInRowThreeMapFeesStartsAndTotal)
{
    vyx::test::TempDir dir;
    const auto file = dir / "charges.xlsx";
    {
        FixtureBook book(file);
        // This sheet is made first and stays without data, so the reader must pick "Fizetés" by
        // itself and not take the first sheet.
        book.sheet("Egyéb");
        book.set("Fizetés", "A1", std::string("Nevezési lista"));
        write_row(book, "Fizetés", 3,
                  {std::string("Igszám"), std::string("Lovas neve"), std::string("Kor"),
                   std::string("Nevező"), std::string("Sportorvosi"), std::string("Startszám"),
                   std::string("Ló neve"), std::string("Egyesület"), std::string("Boxdíj"),
                   std::string("Nevezési díj (1. nap)"), std::string("1.) 100 cm"), std::string("2) 110 cm"),
                   std::string("1120cm Nyitott"), std::string("Összesen")});
        // The stored total is 12000 + 1.5 + 4000 = 16001.5, with two of the amounts given as text.
        // The 0.0 under "2) 110 cm" and the blank after it must not become starts.
        write_row(book, "Fizetés", 4,
                  {std::string(" 12345 "), std::string("Kovács Ödön"), std::string("Ifjúsági"),
                   std::string("Győri LK"), std::string("2026.12.31"), std::string("H-77"),
                   std::string("Szellő"), std::string("Győri LK"), std::string("12 000"), std::string("1,5"),
                   4000.0, 0.0, std::string(""), test::Formula{"SUM(I4:M4)", 16001.5}});
        // "nincs" is no number and must read as a stable fee of 0. The two starts give the total,
        // 5000 + 3000 = 8000.
        write_row(book, "Fizetés", 5,
                  {std::string(""), std::string("Szűcs Erzsébet"), std::string(""), std::string(""),
                   std::string(""), std::string("H-88"), std::string("Főnix"), std::string(""),
                   std::string("nincs"), std::string(""), std::string(""), 5000.0, 3000.0, 8000.0});
        // A totals row without licence, rider and horse.
        write_row(book, "Fizetés", 6,
                  {std::string(""), std::string(""), std::string(""), std::string(""), std::string(""),
                   std::string(""), std::string(""), std::string(""), 12000.0, 1.5, 4000.0, 5000.0, 3000.0,
                   24001.5});
        // The workbook reaches the disk on closing, so this has to come before the read.
        book.close();
    }

    const auto rows = read_charges_file(file);
    // Three rows stand under the headings and two come back, as the totals row is dropped. The
    // check is fatal because both rows are indexed below.
    ASSERT_EQ(rows.size(), 2u);
    const ChargeRow& first = rows[0];
    EXPECT_EQ(first.license_no, "12345");
    EXPECT_EQ(first.rider_name, "Kovács Ödön");
    EXPECT_EQ(first.age, "Ifjúsági");
    EXPECT_EQ(first.payer, "Győri LK");
    EXPECT_EQ(first.medical, "2026.12.31");
    EXPECT_EQ(first.horse_no, "H-77");
    EXPECT_EQ(first.horse_name, "Szellő");
    EXPECT_EQ(first.club, "Győri LK");
    EXPECT_EQ(first.stable_fee, 12000.0);
    ASSERT_EQ(first.entry_fees.size(), 1u);
    EXPECT_EQ(first.entry_fees.entries()[0], (std::pair<std::string, double>{"Nevezési díj (1. nap)", 1.5}));
    ASSERT_EQ(first.starts.size(), 1u);
    EXPECT_EQ(*first.starts.find("1.) 100 cm"), 4000.0);
    EXPECT_EQ(*first.start_counts.find("1.) 100 cm"), 1);
    EXPECT_EQ(first.total, 16001.5);
    EXPECT_FALSE(first.manual_total.has_value());
    EXPECT_FALSE(first.selected);

    const ChargeRow& second = rows[1];
    EXPECT_EQ(second.license_no, "");
    EXPECT_EQ(second.stable_fee, 0.0);
    EXPECT_TRUE(second.entry_fees.empty());
    ASSERT_EQ(second.starts.size(), 2u);
    // The starts keep the order of their columns, under normalised keys: "2) 110 cm" gains its
    // dot, and "1120cm Nyitott" splits into competition 1 and 120cm.
    EXPECT_EQ(second.starts.entries()[0].first, "2.) 110 cm");
    EXPECT_EQ(second.starts.entries()[1].first, "1.) 120cm Nyitott");
    EXPECT_EQ(second.total, 8000.0);
}

TEST(ChargesWorkbook, ActiveSheetAndFallbackColumnsWithoutHeadings)
{
    vyx::test::TempDir dir;
    const auto file = dir / "other.xlsx";
    {
        FixtureBook book(file);
        book.sheet("Első");
        lxw_worksheet* second = book.sheet("Második");
        // Neither sheet is called "Fizetés", so the active one is read; the first sheet is empty
        // and would give no rows.
        worksheet_activate(second);
        // No row holds the headings: row 1 is taken as the heading row and the fixed columns apply.
        write_row(book, "Második", 1, {std::string("Fejléc nélkül")});
        // Ten values fill columns A to J. The "x" in the stable fee's column reads as 0, and 7000
        // counts as the total for being in the last column.
        write_row(book, "Második", 2,
                  {std::string("L-9"), std::string("Nagy Ádám"), std::string("12"), std::string("Apa"),
                   std::string("van"), std::string("H-9"), std::string("Betyár"), std::string("Tatai LK"),
                   std::string("x"), 7000.0});
        book.close();
    }
    const auto rows = read_charges_file(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].license_no, "L-9");
    EXPECT_EQ(rows[0].age, "12");
    EXPECT_EQ(rows[0].payer, "Apa");
    EXPECT_EQ(rows[0].medical, "van");
    EXPECT_EQ(rows[0].horse_no, "H-9");
    EXPECT_EQ(rows[0].horse_name, "Betyár");
    EXPECT_EQ(rows[0].club, "Tatai LK");
    EXPECT_EQ(rows[0].stable_fee, 0.0);
    EXPECT_EQ(rows[0].total, 7000.0) << "the last column holds the total";
}

TEST(ChargesWorkbook, NotAWorkbookFails)
{
    vyx::test::TempDir dir;
    const auto file = dir / "charges.xlsx";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // read. The name ends in .xlsx, so it is the content that must be refused.
    std::ofstream(file) << "<html>nem excel</html>";
    EXPECT_THROW(read_charges_file(file), std::runtime_error);
}

TEST(ChargesWorkbook, CompetitionHeadings)
{
    // Without a bracket, the three digits before "cm" are the height and those in front of them
    // the competition: "12110 cm" gives 12 and 110cm, "05100cm" gives 5 and 100cm. "120cm" leaves
    // no digit for the competition and is no start heading, and neither is "1120 cmx", where a
    // letter follows "cm" directly.
    const struct
    {
        const char* heading;
        std::optional<std::string> key;
    } cases[] = {
        {"12.) 120 cm", "12.) 120 cm"},
        {" 3a.) Nyitott ", "3a.) Nyitott"},
        {"2) 110 cm", "2.) 110 cm"},
        {"4b)Kezdő", "4b.) Kezdő"},
        {"1120cm Nyitott", "1.) 120cm Nyitott"},
        {"12110 cm", "12.) 110cm"},
        {"05100cm", "5.) 100cm"},
        {"3045cm", std::nullopt},
        {"120cm", std::nullopt},
        {"1120 cmx", std::nullopt},
        {"", std::nullopt},
        {"Összesen", std::nullopt},
        {"Nevezési díj (1. nap)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(normalize_start_header(c.heading), c.key);
    }
}

TEST(ChargesWorkbook, ValueReading)
{
    // The number reader accepts a decimal comma and spaces between digits, the non-breaking one
    // (C2 A0 in UTF-8) included, and gives 0 for what it cannot read. The text reader trims the
    // ends only. The literal is split after \xA0 because the zeros that follow would otherwise be
    // read as part of the escape.
    const struct
    {
        XlsxValue value;
        double number;
        std::string text;
    } cases[] = {
        {XlsxValue::empty(), 0.0, ""},
        {XlsxValue::of_text(""), 0.0, ""},
        {XlsxValue::of_number(1500.0), 1500.0, "1500"},
        {XlsxValue::of_text("12 000"), 12000.0, "12 000"},
        {XlsxValue::of_text(" 1,5 "), 1.5, "1,5"},
        {XlsxValue::of_text("12\xC2\xA0"
                            "000"),
         12000.0,
         "12\xC2\xA0"
         "000"},
        {XlsxValue::of_text("-250"), -250.0, "-250"},
        {XlsxValue::of_text("1,2,3"), 0.0, "1,2,3"},
        {XlsxValue::of_text("Ft"), 0.0, "Ft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_value(c.value), c.number);
        EXPECT_EQ(text_value(c.value), c.text);
    }
    // Case, outer spaces and Hungarian accents are all dropped, so differently typed headings
    // compare equal.
    EXPECT_EQ(normalize_header("  Ló NEVE "), "lo neve");
    EXPECT_EQ(normalize_header("Egyesület"), "egyesulet");
    EXPECT_EQ(normalize_header("ŐSSZESÉN"), "osszesen");
}

TEST(ChargeRowTotals, RecalculatedTotalLeavesPrizesOut)
{
    ChargeRow row;
    row.stable_fee = 500;
    row.entry_fees.set("Nevezési díj", 800);
    row.starts.set("1.) 100 cm", 400);
    row.extras.set("Parkolás", 100);
    row.extras.set("Áram", 50);
    row.prizes.set("1.) 100 cm (1. hely)", 2000);
    EXPECT_EQ(row.entry_total(), 800.0);
    EXPECT_EQ(row.start_total(), 400.0);
    EXPECT_EQ(row.extras_total(), 150.0);
    EXPECT_EQ(row.prize_total(), 2000.0);
    // 500 + 800 + 400 + 150 = 1850; the prize of 2000 is not part of it.
    EXPECT_EQ(row.recalculated_total(), 1850.0);
    // A manual total takes the place of the sum, whatever the parts add up to.
    row.manual_total = 1000.0;
    EXPECT_EQ(row.recalculated_total(), 1000.0);
    // Setting a known key replaces its value in place.
    row.extras.set("Parkolás", 300);
    // The key keeps its first place, and the sum is 300 + 50 = 350; a second entry beside the old
    // one would give 450.
    EXPECT_EQ(row.extras.entries()[0].first, "Parkolás");
    EXPECT_EQ(row.extras_total(), 350.0);
}

} // namespace
} // namespace vyx::excel
