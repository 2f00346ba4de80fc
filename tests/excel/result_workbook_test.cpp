/*
 * Writes results into a copy of a start list workbook, or into the workbook itself, and checks
 * both what changed and what had to stay. Most tests build a small workbook with the fixture, call
 * export_results with fake rules for one result mode, and reopen the file. The table they look at
 * has its headings in rows 11 and 12 and one rider per row from row 13, in columns B to P. Other
 * tests compare the package entries byte by byte, read the results back through
 * read_existing_results or LibreOffice, or make the save fail on purpose.
 */
#include <set>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "competition/protocol_roster.h"
#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"
#include "excel/xlsx_reader.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel
{
namespace
{

// Each test gets a temporary folder of its own, so exports that overwrite their source cannot
// affect another test.
class ResultWorkbook : public testing::Test
{
protected:
    // Writes a start list with one rider and returns its path. The name is the same on each call,
    // so a later call within a test starts again from a new workbook at the same path.
    std::filesystem::path source(int styled_rows = 0, bool merged = false)
    {
        test::StartlistFixture fixture;
        fixture.rows = {{std::string(""), 1.0, 100.0, std::string("A"), 1.0, std::string("Ló")}};
        fixture.styled_rows = styled_rows;
        fixture.merge_h11_h12 = merged;
        const auto file = dir / "startlist.xlsx";
        test::write_startlist_fixture(file, fixture);
        return file;
    }

    // Derives the identity from the order, so a row can be traced to its rider: order 2 gives
    // licence "1002", the name "Lovas 2" and horse number "2".
    static models::RiderPtr finished(int order, double faults, double time, const std::string& category = "")
    {
        auto result = test::rider(order, std::to_string(1000 + order), "Lovas " + std::to_string(order),
                                  std::to_string(order), category, "FINISHED");
        result->total_faults = faults;
        result->time = time;
        return result;
    }

    // The reference points into the workbook, which therefore has to outlive it.
    const XlsxSheet& result_sheet(const XlsxWorkbook& workbook) { return *workbook.sheet("Eredmény"); }

    vyx::test::TempDir dir;
};

TEST_F(ResultWorkbook, EmptyStartListWritesHeadingsAndChangesNothingElse)
{
    // The 3 goes with rows 13 to 16 checked below: one row more than the number, just as 29 stands
    // for 30 rows in the next test.
    const auto file = source(3);
    const auto target = dir / "out.xlsx";
    export_results(file, target, {}, test::FakeRules());

    const XlsxWorkbook workbook(target);
    const XlsxSheet& sheet = result_sheet(workbook);
    EXPECT_EQ(sheet.value("H11").to_text(), "Minősítő pont");
    EXPECT_TRUE(sheet.value("H12").is_empty());
    EXPECT_EQ(sheet.value("I11").to_text(), "Hely");
    EXPECT_EQ(sheet.value("J11").to_text(), "Alappálya");
    EXPECT_EQ(sheet.value("J12").to_text(), "HP");
    EXPECT_EQ(sheet.value("K12").to_text(), "Idő");
    EXPECT_TRUE(sheet.value("L12").is_empty());
    EXPECT_EQ(sheet.value("N12").to_text(), "régi fejléc"); // not a heading of this mode
    // Columns 2 to 16 are B to P, the width of the result table.
    for (int row = 13; row <= 16; ++row)
        for (int column = 2; column <= 16; ++column)
            EXPECT_TRUE(sheet.value(row, column).is_empty()) << cell_ref(row, column);
    // R1 lies outside the table, and the export must not touch it.
    EXPECT_EQ(sheet.value("R1").to_text(), "megjegyzés");

    const auto before = test::zip_entries(file);
    const auto after = test::zip_entries(target);
    const std::string part = workbook.sheet_part("Eredmény");
    // Equal counts, together with the lookup of each former name below, show that no entry was
    // added or lost.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) {
        // Only the part of the result sheet may differ; the others must match byte for byte, which
        // a general load and rewrite of the workbook would hardly achieve.
        if (name != part) {
            EXPECT_EQ(after.at(name), bytes) << name;
        }
    }
}

TEST_F(ResultWorkbook, ShrinkingResultsKeepTheFormerRowsStyledButEmpty)
{
    const auto file = source(29); // rows 13 to 42 hold an old list of 30 results
    models::RiderList riders;
    // Faults go round 4, 8, 0 as i rises and the time is 60 + i, so rider 3 is the first without
    // faults, in 63 seconds.
    for (int i = 1; i <= 25; ++i)
        riders.push_back(finished(i, (i % 3) * 4.0, 60.0 + i));
    // Source and target are the same file, so the old list is replaced in place.
    export_results(file, file, riders, test::FakeRules());

    const XlsxWorkbook workbook(file);
    const XlsxSheet& sheet = result_sheet(workbook);
    const int template_style = sheet.cell(13, 2)->style;
    // Style 0 is the default. Without this check the style comparison below could pass on cells
    // that carry no formatting.
    EXPECT_NE(template_style, 0);
    for (int row = 13; row <= 42; ++row) {
        SCOPED_TRACE(row);
        for (int column = 2; column <= 16; ++column) {
            const XlsxCell* cell = sheet.cell(row, column);
            // A style belongs to a cell, so clearing a row must empty its cells and not remove
            // them. The check is fatal because the pointer is used next.
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->style, template_style);
        }
        // 25 riders fill rows 13 to 37; rows 38 to 42 are left over from the longer list.
        if (row <= 37) {
            EXPECT_EQ(sheet.value(row, 3).to_text(), "Lovas " + std::to_string(row - 12));
        } else {
            for (int column = 2; column <= 16; ++column)
                EXPECT_TRUE(sheet.value(row, column).is_empty()) << cell_ref(row, column);
        }
    }
    EXPECT_EQ(sheet.value("I15").to_text(), "1"); // order 3: no faults and the best time of the clear rounds
}

TEST_F(ResultWorkbook, RowsByStatusAndMode)
{
    struct Case
    {
        std::string mode;
        std::function<void(models::Rider&)> prepare;
        // Expected texts from column J on. The list may be shorter than the seven columns up to P,
        // and then only the columns it names are compared.
        std::vector<std::string> j_to_p;
        std::string place;
    };
    // The rider keeps 0 faults and 60 seconds in these four cases, yet only the status text in J
    // may appear, with no result beside it and no place.
    const Case cases[] = {
        {"table_c", [](models::Rider& r) { r.status = "WD"; }, {"Visszalépett", "", "", "", "", "", ""}, ""},
        {"faults_time", [](models::Rider& r) { r.status = "EL"; }, {"Kizárva", ""}, ""},
        {"faults_time", [](models::Rider& r) { r.status = "DNS"; }, {"Nem indult", ""}, ""},
        {"faults_time", [](models::Rider& r) { r.status = "RET"; }, {"Feladta", ""}, ""},
        {"table_c",
         [](models::Rider& r) {
             // The adjusted time 77.5 is the time 71.5 plus 6 penalty seconds. It is set by hand,
             // so the case checks the columns and not the sum.
             r.total_faults = 8;
             r.time = 71.5;
             r.table_c_penalty_seconds = 6;
             r.adjusted_time = 77.5;
         },
         {"8", "71.5", "6", "77.5", ""},
         "1"},
        {"ideal_time",
         [](models::Rider& r) {
             r.total_faults = 4;
             r.time = 61;
             r.ideal_time_delta = 1.25;
         },
         {"4", "61", "1.25", ""},
         "1"},
        {"progressive_score",
         [](models::Rider& r) {
             // The score takes the place of the faults in J, and no column shows the 0 faults the
             // rider still has.
             r.progressive_score = 55;
             r.time = 48.5;
         },
         {"55", "48.5", ""},
         "1"},
        {"style_jump_off",
         [](models::Rider& r) {
             // This mode fills the table up to P: faults, time, style, deduction, total and the
             // two jump-off values. J comes from jumping_faults, as total_faults is still 0 here.
             r.jumping_faults = 4;
             r.time = 70;
             r.style_score = 7.5;
             r.style_deduction = 0.5;
             r.style_total_score = 7;
             r.jump_off_total_faults = 0;
             r.jump_off_time = 35.5;
         },
         {"4", "70", "7.5", "0.5", "7", "0", "35.5"},
         "1"},
        {"two_phase",
         [](models::Rider& r) {
             // With a second-phase time present, K shows that 31.2 and not the rider's time of 50.
             r.total_faults = 4;
             r.jump_off_total_faults = 0;
             r.jump_off_time = 31.2;
             r.time = 50;
         },
         {"4", "31.2", ""},
         "1"},
        {"two_phase",
         [](models::Rider& r) {
             // The override of 8 wins over total_faults, which is still 0. Without a second-phase
             // time, K falls back to the rider's time.
             r.protocol_total_faults_override = 8;
             r.time = 52;
         },
         {"8", "52", ""},
         "1"},
        {"faults_time",
         [](models::Rider& r) {
             // For this category J shows the exam result in words, and the time of 70 is not
             // written although it is set.
             r.category = "REV gyakorlati vizsga";
             r.exam_result = "passed";
             r.time = 70;
         },
         {"Megfelelt", "", ""},
         "1"},
        {"table_c",
         [](models::Rider& r) {
             // The status is still FINISHED, but a failed exam gets no place. The mode is table_c
             // here and faults_time above, and both print the exam the same way.
             r.category = "REV gyakorlati vizsga";
             r.exam_result = "failed";
         },
         {"Nem felelt meg", "", ""},
         ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.mode + " " + item.j_to_p.front());
        // A new workbook for each case, so nothing written for the previous mode can remain in the
        // cells.
        const auto file = source(2);
        auto rider = finished(1, 0, 60);
        rider->qualification_points = 12.5;
        // Runs after the defaults are set, so a case only states what differs from a clear round
        // in 60 seconds. No case changes the points in H, which must show for each status and
        // mode.
        item.prepare(*rider);
        export_results(file, file, {rider}, test::FakeRules(item.mode));
        const XlsxWorkbook workbook(file);
        const XlsxSheet& sheet = result_sheet(workbook);
        EXPECT_EQ(sheet.value("B13").to_text(), "1001");
        EXPECT_EQ(sheet.value("C13").to_text(), "Lovas 1");
        EXPECT_EQ(sheet.value("H13").to_text(), "12.5");
        EXPECT_EQ(sheet.value("I13").to_text(), item.place);
        for (std::size_t i = 0; i < item.j_to_p.size(); ++i)
            EXPECT_EQ(sheet.value(13, 10 + static_cast<int>(i)).to_text(), item.j_to_p[i])
                << column_letters(10 + static_cast<int>(i));
        // Only one rider was exported, so the next styled row must be empty.
        EXPECT_TRUE(sheet.value("C14").is_empty());
    }
}

TEST_F(ResultWorkbook, HeadingsFollowTheModeAndTheJumpOff)
{
    const auto file = source();
    auto rider = finished(1, 0, 60);
    rider->jump_off_total_faults = 4;
    rider->jump_off_time = 40.5;
    // The last argument turns the jump-off columns off. They must be left out even though the mode
    // has a jump-off and the rider carries values for it.
    export_results(file, file, {rider}, test::FakeRules("faults_time_jump_off"), false);
    {
        const XlsxWorkbook workbook(file);
        const XlsxSheet& sheet = result_sheet(workbook);
        EXPECT_EQ(sheet.value("J12").to_text(), "HP");
        EXPECT_EQ(sheet.value("K12").to_text(), "Idő");
        EXPECT_TRUE(sheet.value("L12").is_empty());
        EXPECT_TRUE(sheet.value("M12").is_empty());
        EXPECT_TRUE(sheet.value("L13").is_empty());
    }
    // The same file is exported again, now with the jump-off columns, which adds the headings and
    // values in L and M.
    export_results(file, file, {rider}, test::FakeRules("faults_time_jump_off"), true);
    {
        const XlsxWorkbook workbook(file);
        const XlsxSheet& sheet = result_sheet(workbook);
        EXPECT_EQ(sheet.value("L12").to_text(), "ÖV HP");
        EXPECT_EQ(sheet.value("M12").to_text(), "ÖV idő");
        EXPECT_EQ(sheet.value("L13").to_text(), "4");
        EXPECT_EQ(sheet.value("M13").to_text(), "40.5");
    }
    // The third export changes the mode on the same file, so the jump-off headings in L12 and M12
    // must be overwritten by the style headings, and O and P must be blank.
    export_results(file, file, {rider}, test::FakeRules("style_competition"));
    const XlsxWorkbook workbook(file);
    const XlsxSheet& sheet = result_sheet(workbook);
    const std::vector<std::string> expected = {"Hiba", "Idő", "Stíluspont", "Levonás", "Összesen", "", ""};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sheet.value(12, 10 + static_cast<int>(i)).to_text(), expected[i]);
    // Style points, deduction and total carry the one-decimal format.
    const int style = sheet.cell(13, column_index("L"))->style;
    // A cell's style is an index into the workbook's cell formats, and this list gives the number
    // format id for each of them.
    const int format = workbook.cell_format_ids().at(static_cast<std::size_t>(style));
    // In the spreadsheet format, ids from 164 on are for custom number formats; lower ones are
    // built in.
    EXPECT_GE(format, 164);
}

// The one-decimal format has to be registered in the style sheet, so here a second part may change
// besides the result sheet.
TEST_F(ResultWorkbook, StyleModesChangeOnlyTheSheetAndTheStyleSheet)
{
    const auto file = source(2);
    const auto target = dir / "style.xlsx";
    auto rider = finished(1, 0, 60);
    rider->style_score = 7.5;
    rider->style_total_score = 7.5;
    export_results(file, target, {rider}, test::FakeRules("style_competition"));
    const XlsxWorkbook workbook(target);
    const auto before = test::zip_entries(file);
    const auto after = test::zip_entries(target);
    std::set<std::string> changed;
    // at() throws if an entry of the source is missing from the target, which fails the test as
    // well.
    for (const auto& [name, bytes] : before)
        if (after.at(name) != bytes)
            changed.insert(name);
    EXPECT_EQ(changed, (std::set<std::string>{workbook.sheet_part("Eredmény"), workbook.styles_part()}));
}

TEST_F(ResultWorkbook, ResultsAreListedInStartOrder)
{
    const auto file = source();
    // The riders are passed out of order, and the last one has no result yet, so it must get
    // neither a row nor a place.
    models::RiderList riders = {finished(10, 0, 61), finished(2, 4, 60),
                                test::rider(5, "5", "Nem indult még", "5")};
    export_results(file, file, riders, test::FakeRules());
    const XlsxWorkbook workbook(file);
    const XlsxSheet& sheet = result_sheet(workbook);
    EXPECT_EQ(sheet.value("C13").to_text(), "Lovas 2");
    // Start order sets the row and the result sets the place: order 2 comes first in the list but
    // has 4 faults and is second, behind the clear round of order 10.
    EXPECT_EQ(sheet.value("I13").to_text(), "2");
    EXPECT_EQ(sheet.value("C14").to_text(), "Lovas 10");
    EXPECT_EQ(sheet.value("I14").to_text(), "1");
    EXPECT_TRUE(sheet.value("C15").is_empty());
    EXPECT_FALSE(riders[2]->rank);

    // Numbers compare by value, so 2.5 comes before 10, and they stand before texts. Texts ignore
    // case: by plain character codes "R1" would precede "r0".
    const std::vector<std::string> orders = {"R1", "10", "2", "r0", "2.5"};
    std::vector<std::string> sorted = orders;
    std::stable_sort(sorted.begin(), sorted.end(), start_order_less);
    EXPECT_EQ(sorted, (std::vector<std::string>{"2", "2.5", "10", "r0", "R1"}));
}

TEST_F(ResultWorkbook, ATextStartOrderIsKeptReadAsItsPositionAndListedAfterTheNumbers)
{
    test::StartlistFixture fixture;
    // The first two rows are deliberately not in ascending order, so the order of the file and the
    // start order can be told apart.
    fixture.rows = {{std::string("10:00"), 10.0, std::string("L-10"), std::string("Tíz"), std::string("H-10"),
                     std::string("Ló")},
                    {std::string("10:02"), 2.0, std::string("L-2"), std::string("Kettő"), std::string("H-2"),
                     std::string("Ló")},
                    {std::string("10:04"), std::string("R1"), std::string("L-1"), std::string("Tartalék"),
                     std::string("H-1"), std::string("Ló")}};
    const auto file = dir / "text-orders.xlsx";
    test::write_startlist_fixture(file, fixture);
    auto [riders, info] = read_startlist_and_info(file);
    ASSERT_EQ(riders.size(), 3u);
    // Never 0: the cell without a number takes its row's position and keeps its text to be shown.
    EXPECT_EQ(riders[2]->order, 3);
    // The text is what is shown to people, as the display name below begins with "R1." and not
    // with the position 3.
    EXPECT_EQ(riders[2]->order_text, "R1");
    EXPECT_EQ(riders[2]->display_name(), "R1. Tartalék - Ló");
    EXPECT_EQ(riders[0]->order, 10);
    // A numeric order leaves the text empty.
    EXPECT_EQ(riders[0]->order_text, "");

    // All riders get the same time, so only the start order can explain the sequence of the rows.
    for (const auto& rider : riders) {
        rider->status = "FINISHED";
        rider->time = 60.0;
    }
    export_results(file, file, riders, test::FakeRules());
    const XlsxWorkbook workbook(file);
    const XlsxSheet& sheet = result_sheet(workbook);
    // "R1" has order 3, which lies between 2 and 10, yet it is listed last, because a text order
    // follows the numbers whatever its position.
    EXPECT_EQ(sheet.value("C13").to_text(), "Kettő");
    EXPECT_EQ(sheet.value("C14").to_text(), "Tíz");
    EXPECT_EQ(sheet.value("C15").to_text(), "Tartalék");

    // A renumbering makes every order a position again; the text goes.
    competition::renumber(riders);
    // The rider is third in the list, so the order is 3 as before; what changes is that the text
    // is dropped.
    EXPECT_EQ(riders[2]->order, 3);
    EXPECT_EQ(riders[2]->order_text, "");
    // The first rider had order 10 and is now labelled by position 1.
    EXPECT_EQ(models::start_order_label(*riders[0]), "1");
}

TEST_F(ResultWorkbook, MergedH12IsKept)
{
    const auto file = source(0, true);
    export_results(file, file, {finished(1, 0, 60)}, test::FakeRules());
    const XlsxWorkbook workbook(file);
    const XlsxSheet& sheet = result_sheet(workbook);
    EXPECT_EQ(sheet.value("H11").to_text(), "Minősítő pont");
    ASSERT_EQ(sheet.merged_ranges().size(), 1U);
    // Row 12, column 8 is H12, the lower half of the merged heading. The export must neither split
    // the range nor add another one.
    EXPECT_TRUE(sheet.is_covered_by_merge(12, 8));
}

TEST_F(ResultWorkbook, TwoPhaseUploadResult)
{
    // The pair is faults and time. The faults of both phases are added, 4 + 0 = 4, and the
    // second-phase time 31.2 is preferred to 50.
    models::Rider rider;
    rider.total_faults = 4;
    rider.jump_off_total_faults = 0;
    rider.jump_off_time = 31.2;
    rider.time = 50;
    EXPECT_EQ(two_phase_upload_result(rider),
              std::make_pair(std::optional<double>(4), std::optional<double>(31.2)));
    models::Rider overridden;
    // The override replaces the first-phase faults only, so the second phase still counts: 8 + 4 =
    // 12. No second-phase time is set, and the rider's time 52 is used.
    overridden.protocol_total_faults_override = 8;
    overridden.jump_off_total_faults = 4;
    overridden.time = 52;
    EXPECT_EQ(two_phase_upload_result(overridden),
              std::make_pair(std::optional<double>(12), std::optional<double>(52)));
}

TEST_F(ResultWorkbook, WrittenValuesReadBackInLibreOfficeAndInTheReader)
{
    const auto file = source(1);
    const auto target = dir / "eredmenyek" / "110_result.xlsx";
    std::filesystem::create_directories(target.parent_path());
    auto clear = finished(1, 0, 61.37, "Nyitott");
    clear->qualification_points = 3;
    auto faulted = finished(2, 4, 59.8, "Nyitott");
    // A rider who gave up has no time, so the 0 set by the helper is cleared; otherwise it would
    // be a real value.
    auto retired = finished(3, 0, 0, "Nyitott");
    retired->status = "RET";
    retired->time.reset();
    const models::RiderList riders = {clear, faulted, retired};
    export_results(file, target, riders, test::FakeRules());

    // The reader restores what the writer wrote.
    const models::RiderList copies = {test::rider(1, "1001", "x", "1", "Nyitott"),
                                      test::rider(2, "1002", "y", "2", "Nyitott"),
                                      test::rider(3, "1003", "z", "3", "Nyitott")};
    // The copies have other names than the written rows but the same order, licence and horse
    // number, so all three are found without a matching name.
    EXPECT_EQ(read_existing_results(target, copies, test::FakeRules()), 3);
    EXPECT_EQ(copies[0]->time, 61.37);
    EXPECT_EQ(copies[0]->rank, 1);
    EXPECT_EQ(copies[0]->qualification_points, 3.0);
    EXPECT_DOUBLE_EQ(copies[1]->total_faults, 4.0);
    // The sheet holds the word "Feladta", which the reader has to turn back into the status code.
    EXPECT_EQ(copies[2]->status, "RET");

    const auto sheets = test::libreoffice_csv(target);
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the round trip through it is not checked";
    const auto& sheet = sheets->at("Eredmény");
    EXPECT_EQ(test::csv_cell(sheet, "H11"), "Minősítő pont");
    EXPECT_EQ(test::csv_cell(sheet, "J12"), "HP");
    EXPECT_EQ(test::csv_cell(sheet, "B13"), "1001");
    EXPECT_EQ(test::csv_cell(sheet, "C13"), "Lovas 1");
    EXPECT_EQ(test::csv_cell(sheet, "G13"), "Nyitott");
    EXPECT_EQ(test::csv_cell(sheet, "H13"), "3");
    EXPECT_EQ(test::csv_cell(sheet, "I13"), "1");
    // No faults is a result and must be written as 0, not left blank.
    EXPECT_EQ(test::csv_cell(sheet, "J13"), "0");
    EXPECT_EQ(test::csv_cell(sheet, "K13"), "61.37");
    EXPECT_EQ(test::csv_cell(sheet, "I14"), "2");
    EXPECT_EQ(test::csv_cell(sheet, "K14"), "59.8");
    EXPECT_EQ(test::csv_cell(sheet, "J15"), "Feladta");
    EXPECT_EQ(test::csv_cell(sheet, "K15"), "");
    // The start list sheet must still hold its rider after the results were written.
    EXPECT_EQ(test::csv_cell(sheets->at("Startlista"), "D9"), "A");
}

TEST_F(ResultWorkbook, AFailedSaveKeepsTheLoadedWorkbook)
{
    const auto file = source();
    const auto before = test::zip_entries(file);
    // A folder in the target's place cannot be replaced by the finished workbook.
    const auto target = dir / "blocked.xlsx";
    // The inner folder makes the target a directory with content, which a renamed file cannot
    // replace.
    std::filesystem::create_directories(target / "inside");
    EXPECT_ANY_THROW(export_results(file, target, {finished(1, 0, 60)}, test::FakeRules()));
    EXPECT_EQ(test::zip_entries(file), before);
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    // rfind with position 0 tests only the start of the name, so any leftover whose name begins
    // with ".blocked" is reported.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".blocked", 0), 0U) << entry.path();
    // A source that does not exist must be reported as a runtime_error.
    EXPECT_THROW(export_results(dir / "missing.xlsx", target, {}, test::FakeRules()), std::runtime_error);
}

TEST_F(ResultWorkbook, AWorkbookWithoutResultSheetGetsOne)
{
    test::StartlistFixture fixture;
    fixture.result_sheet = false;
    const auto file = dir / "plain.xlsx";
    test::write_startlist_fixture(file, fixture);
    export_results(file, file, {finished(1, 0, 60)}, test::FakeRules());
    const XlsxWorkbook workbook(file);
    // The added sheet comes last and has a longer name than the result sheet of the other tests,
    // but riders start in row 13 there too.
    ASSERT_EQ(workbook.sheet_names(), (std::vector<std::string>{"Startlista", "Eredménylista"}));
    EXPECT_EQ(workbook.sheet("Eredménylista")->value("C13").to_text(), "Lovas 1");
}

} // namespace
} // namespace vyx::excel
