/*
 * Checks the layer that reads xlsx workbooks and patches them in place of rewriting them. Most
 * tests start from one sample workbook made by write_sample, read it through XlsxWorkbook or
 * change it through XlsxPatcher, and then look at the saved file again. Patched files are checked
 * from several sides: by comparing the raw zip entries, by reading the cells back, and by
 * converting them with LibreOffice when it is installed. Cell positions given as numbers are row
 * first, then column, both counted from 1.
 */
#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "excel/xlsx_patcher.h"
#include "excel/xlsx_reader.h"
#include "excel/zip_archive.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel
{
namespace
{

using test::FixtureBook;
using test::Formula;

class XlsxLayer : public testing::Test
{
protected:
    // Two sheets: values of every kind, a merged range, dates and a formula with its cached value.
    std::filesystem::path write_sample()
    {
        const auto file = dir / "sample.xlsx";
        FixtureBook book(file);
        lxw_format* date = book.format();
        // A date is stored as a plain number, so the number format is the one thing that lets the
        // reader tell it from an ordinary value.
        format_set_num_format(date, "yyyy.mm.dd");
        lxw_format* time = book.format();
        format_set_num_format(time, "hh:mm");
        lxw_format* money = book.format();
        format_set_num_format(money, "#,##0 \"Ft\"");
        book.set("Első", "A1", std::string("Kovács Éva"));
        book.set("Első", "B1", 15.0);
        book.set("Első", "C1", 71.25);
        book.set("Első", "D1", true);
        book.set("Első", "E1", Formula{"B1*2", 30.0});
        book.set("Első", "A2", 45424.0, date);  // 2024-05-12
        book.set("Első", "B2", 0.4375, time);   // 10:30
        book.set("Első", "C2", 45424.5, date);  // 2024-05-12 12:00
        book.set("Első", "D2", 12000.0, money); // a number format that is no date
        book.set("Első", "A3", std::string("  szóköz  "));
        book.merge("Első", "B5:C6", "egyesítve");
        book.set("Második", "A1", std::string("másik lap"));
        // The far cell makes the sheet 40 rows high with nothing between, which max_row and the
        // row insertion in the patch test rely on.
        book.set("Második", "C40", 1.0);
        book.close();
        return file;
    }

    vyx::test::TempDir dir;
};

TEST_F(XlsxLayer, ReadsValuesByKindAndStyle)
{
    const XlsxWorkbook workbook(write_sample(), FormulaReading::Text);
    ASSERT_EQ(workbook.sheet_names(), (std::vector<std::string>{"Első", "Második"}));
    const XlsxSheet& sheet = *workbook.sheet("Első");
    struct Case
    {
        const char* ref;
        XlsxValue::Kind kind;
        std::string text;
    };
    // Whole numbers print without decimals and booleans as "True". A serial below 1 with a time
    // format is a time of day, and one above it is a date with time. Z9 was never written and must
    // read as empty instead of failing.
    const Case cases[] = {
        {"A1", XlsxValue::Kind::Text, "Kovács Éva"}, {"B1", XlsxValue::Kind::Number, "15"},
        {"C1", XlsxValue::Kind::Number, "71.25"},    {"D1", XlsxValue::Kind::Bool, "True"},
        {"E1", XlsxValue::Kind::Text, "=B1*2"},      {"A2", XlsxValue::Kind::DateTime, "2024-05-12 00:00:00"},
        {"B2", XlsxValue::Kind::Time, "10:30:00"},   {"C2", XlsxValue::Kind::DateTime, "2024-05-12 12:00:00"},
        {"D2", XlsxValue::Kind::Number, "12000"},    {"A3", XlsxValue::Kind::Text, "  szóköz  "},
        {"Z9", XlsxValue::Kind::Empty, ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.ref);
        const XlsxValue value = sheet.value(item.ref);
        EXPECT_EQ(value.kind, item.kind);
        EXPECT_EQ(value.to_text(), item.text);
    }
    EXPECT_EQ(workbook.sheet("Második")->max_row(), 40);
    // An unknown sheet name gives a null pointer, not an exception, so callers have to check it.
    EXPECT_EQ(workbook.sheet("Hiányzó"), nullptr);
}

TEST_F(XlsxLayer, FormulaCellsGiveTheCachedValueWhenAsked)
{
    // The same cell E1 read as text above gives "=B1*2"; here the stored result 30 comes back as a
    // number.
    const XlsxWorkbook workbook(write_sample(), FormulaReading::CachedValue);
    const XlsxValue value = workbook.sheet("Első")->value("E1");
    EXPECT_EQ(value.kind, XlsxValue::Kind::Number);
    EXPECT_EQ(value.number, 30.0);
}

TEST_F(XlsxLayer, MergedRangesCoverAllButTheirFirstCell)
{
    const XlsxWorkbook workbook(write_sample());
    const XlsxSheet& sheet = *workbook.sheet("Első");
    ASSERT_EQ(sheet.merged_ranges().size(), 1U);
    // The range is B5:C6. Its first cell holds the value and is not covered, B6 and C5 are
    // covered, and B7 lies just below the range.
    EXPECT_FALSE(sheet.is_covered_by_merge(5, 2));
    EXPECT_TRUE(sheet.is_covered_by_merge(6, 2));
    EXPECT_TRUE(sheet.is_covered_by_merge(5, 3));
    EXPECT_FALSE(sheet.is_covered_by_merge(7, 2));
    EXPECT_EQ(sheet.value("B5").to_text(), "egyesítve");
}

TEST_F(XlsxLayer, RefusesFilesThatAreNotWorkbooks)
{
    vyx::test::write_text_file(dir / "not.xlsx", "this is no zip");
    EXPECT_THROW(XlsxWorkbook(dir / "not.xlsx"), std::runtime_error);
    EXPECT_THROW(XlsxWorkbook(dir / "missing.xlsx"), std::runtime_error);
}

TEST(CellReferences, ConvertBetweenLettersAndNumbers)
{
    // The values sit on the edges: Z to AA is the step to two letters, and XFD is the last column
    // of an xlsx sheet, 24 * 676 + 6 * 26 + 4 = 16384.
    const std::pair<const char*, int> columns[] = {
        {"A", 1}, {"P", 16}, {"Z", 26}, {"AA", 27}, {"XFD", 16384}};
    for (const auto& [letters, index] : columns) {
        EXPECT_EQ(column_index(letters), index);
        EXPECT_EQ(column_letters(index), letters);
    }
    // Dollar signs are ignored and the pair is row then column, so B13 gives (13, 2).
    EXPECT_EQ(parse_cell_ref("$B$13"), std::make_pair(13, 2));
    EXPECT_FALSE(parse_cell_ref("13B"));
    // Rows count from 1, so a row number of 0 is refused.
    EXPECT_FALSE(parse_cell_ref("B0"));
    const auto range = parse_range("H11:H12");
    ASSERT_TRUE(range);
    EXPECT_TRUE(range->contains(12, 8));
}

TEST(DateFormats, TellDatesFromOtherNumberFormats)
{
    // Id 14 is a built-in date format and is recognised without any format code; ids from 164 up
    // are custom and are judged by their code.
    EXPECT_TRUE(is_date_format(14, ""));
    EXPECT_TRUE(is_date_format(164, "yyyy.mm.dd"));
    // Square brackets need care: [h] means elapsed hours and makes a time format, while [Red]
    // below is a colour whose letter d must not be taken for a day.
    EXPECT_TRUE(is_date_format(165, "[h]:mm"));
    EXPECT_FALSE(is_date_format(166, "#,##0 \"Ft\""));
    EXPECT_FALSE(is_date_format(167, "0.0"));
    EXPECT_FALSE(is_date_format(168, "[Red]0.00"));
    EXPECT_FALSE(is_date_format(0, ""));
}

TEST_F(XlsxLayer, PatchedWorkbookDiffersOnlyInTheRewrittenSheet)
{
    const auto source = write_sample();
    const auto target = dir / "patched.xlsx";
    std::string part;
    {
        XlsxPatcher patcher(source);
        XlsxSheetXml* sheet = patcher.edit_sheet("Második");
        ASSERT_NE(sheet, nullptr);
        // The name is copied while the patcher is alive, because the comparison runs after this
        // block has ended.
        part = sheet->part_name();
        // The text holds characters that XML reserves, so it reads back unchanged only if they are
        // escaped on writing.
        sheet->set_text(2, 2, "új <szöveg> & \"idézet\"");
        sheet->set_number(1, 1, 71.5); // replaces a shared string
        sheet->set_number(50, 3, 4);   // a new row after the last one
        // Row 20 falls between the existing rows 1 and 40, so it has to be inserted in order. The
        // outer spaces must survive as well.
        sheet->set_text(20, 1, " két szóköz ");
        sheet->clear_value(40, 3);
        patcher.save_as(target);
    }
    const auto before = test::zip_entries(source);
    const auto after = test::zip_entries(target);
    // Equal counts, together with finding each old name in the new package, prove that no part was
    // added or lost.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        ASSERT_EQ(after.count(name), 1U);
        // Only the edited sheet may change. The shared string table must stay byte for byte the
        // same, so new texts have to be stored in the sheet itself.
        if (name == part)
            EXPECT_NE(after.at(name), bytes);
        else
            EXPECT_EQ(after.at(name), bytes);
    }

    const XlsxWorkbook workbook(target);
    const XlsxSheet& sheet = *workbook.sheet("Második");
    EXPECT_EQ(sheet.value("B2").to_text(), "új <szöveg> & \"idézet\"");
    EXPECT_EQ(sheet.value("A1").to_text(), "71.5");
    EXPECT_EQ(sheet.value("C50").to_text(), "4");
    EXPECT_EQ(sheet.value("A20").to_text(), " két szóköz ");
    EXPECT_TRUE(sheet.value("C40").is_empty());
    EXPECT_EQ(workbook.sheet("Első")->value("A1").to_text(), "Kovács Éva");
}

TEST_F(XlsxLayer, PatchedWorkbookOpensInLibreOffice)
{
    const auto source = write_sample();
    const auto target = dir / "patched.xlsx";
    {
        XlsxPatcher patcher(source);
        XlsxSheetXml* sheet = patcher.edit_sheet("Második");
        sheet->set_text(2, 2, "Új érték");
        sheet->set_number(3, 3, 8);
        sheet->set_style(3, 3, patcher.style_with_number_format(0, "0.0"));
        // A sheet can be added to the package as well as edited; it goes to the end of the sheet
        // list, as the last check shows.
        patcher.add_sheet("Eredménylista").set_text(1, 1, "hozzáadva");
        patcher.save_as(target);
    }
    const auto sheets = test::libreoffice_csv(target);
    // Without LibreOffice the test is skipped from here, including the checks below that do not
    // need it.
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the round trip through it is not checked";
    ASSERT_EQ(sheets->count("Második"), 1U);
    EXPECT_EQ(test::csv_cell(sheets->at("Második"), "B2"), "Új érték");
    EXPECT_EQ(test::csv_cell(sheets->at("Második"), "C3"), "8");
    EXPECT_EQ(test::csv_cell(sheets->at("Második"), "A1"), "másik lap");
    EXPECT_EQ(test::csv_cell(sheets->at("Első"), "A1"), "Kovács Éva");
    ASSERT_EQ(sheets->count("Eredménylista"), 1U);
    EXPECT_EQ(test::csv_cell(sheets->at("Eredménylista"), "A1"), "hozzáadva");

    const XlsxWorkbook workbook(target);
    EXPECT_EQ(workbook.sheet_names().back(), "Eredménylista");
}

TEST_F(XlsxLayer, ReplacingAFormulaDropsTheCalculationChain)
{
    // The sample with a calculation chain naming its formula cell, as spreadsheet programs save it.
    const auto plain = write_sample();
    // A calculation chain takes three matching pieces: the part itself, a relationship pointing to
    // it and a content type entry. The two existing parts are extended just before their closing
    // tags.
    const auto entries = test::zip_entries(plain);
    std::string rels = entries.at("xl/_rels/workbook.xml.rels");
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId99\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/calcChain\" Target=\"calcChain.xml\"/>");
    std::string types = entries.at("[Content_Types].xml");
    types.insert(types.find("</Types>"), "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                                         "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
    const auto source = dir / "chained.xlsx";
    // Two entries replace parts already in the package, and the chain is a new part.
    replace_zip_entries(
        vyx::test::read_text_file(plain), source,
        {{"xl/_rels/workbook.xml.rels", rels},
         {"[Content_Types].xml", types},
         {"xl/calcChain.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                              "<calcChain xmlns=\"http://schemas.openxmlformats.org/"
                              "spreadsheetml/2006/main\"><c r=\"E1\" i=\"1\"/></calcChain>"}});

    const auto kept = dir / "kept.xlsx";
    {
        XlsxPatcher patcher(source);
        // A9 holds no formula, so the chain is still correct and must be kept.
        patcher.edit_sheet("Első")->set_text(9, 1, "no formula touched");
        patcher.save_as(kept);
    }
    EXPECT_EQ(test::zip_entries(kept).count("xl/calcChain.xml"), 1U);

    const auto dropped = dir / "dropped.xlsx";
    {
        XlsxPatcher patcher(source);
        // Row 1, column 5 is E1, the formula cell. Once it holds a plain number, the chain would
        // name a cell without a formula.
        patcher.edit_sheet("Első")->set_number(1, 5, 30);
        patcher.save_as(dropped);
    }
    const auto after = test::zip_entries(dropped);
    EXPECT_EQ(after.count("xl/calcChain.xml"), 0U);
    // Removing the part alone would leave a relationship and a content type that point to nothing,
    // so both have to go too.
    EXPECT_EQ(after.at("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_EQ(after.at("[Content_Types].xml").find("calcChain"), std::string::npos);
    EXPECT_EQ(XlsxWorkbook(dropped).sheet("Első")->value("E1").to_text(), "30");
}

TEST_F(XlsxLayer, NumberFormatStylesAreReusedOnceAdded)
{
    const auto source = write_sample();
    XlsxPatcher patcher(source);
    const int first = patcher.style_with_number_format(0, "0.0");
    EXPECT_NE(first, 0);
    // Asking again for the same base and format must return the same index, and a style that
    // already has the format is returned as it is. Otherwise repeated edits would keep adding
    // styles.
    EXPECT_EQ(patcher.style_with_number_format(0, "0.0"), first);
    EXPECT_EQ(patcher.style_with_number_format(first, "0.0"), first);
}

TEST_F(XlsxLayer, FailedSaveLeavesTheTargetAlone)
{
    const auto source = write_sample();
    const auto before = test::zip_entries(source);
    XlsxPatcher patcher(source);
    patcher.edit_sheet("Első")->set_text(1, 1, "x");
    // A folder in the target's place cannot be replaced by the finished package.
    const auto target = dir / "target.xlsx";
    // The folder is given content so that it cannot be swapped for a file as an empty one might
    // be.
    std::filesystem::create_directories(target / "inside");
    EXPECT_ANY_THROW(patcher.save_as(target));
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    // The source changed on disk after it was opened: the patch is made of what was read.
    vyx::test::write_text_file(source, "replaced meanwhile");
    // The same patcher is used again after the failed save, so a failure must leave its contents
    // usable.
    patcher.save_as(dir / "patched.xlsx");
    // The edit was made in the first sheet, so the second one must match the bytes read before the
    // source was overwritten.
    EXPECT_EQ(test::zip_entries(dir / "patched.xlsx").at("xl/worksheets/sheet2.xml"),
              before.at("xl/worksheets/sheet2.xml"));
    // Neither the failed save nor the later one may leave a file behind whose name starts with
    // ".target"; rfind with position 0 tests just the beginning of the name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".target", 0), 0U) << entry.path();
}

} // namespace
} // namespace vyx::excel
