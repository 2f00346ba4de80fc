/*
 * Checks the protocol export from its text helpers up to the finished sheet. The plain tests cover
 * how a fault marker becomes a cell value and how the course data line is put together for each
 * result mode. The fixture tests build riders in memory, export them and read the sheet back,
 * where rows 1 to 3 hold the title, the judging and the course data, row 5 the headings, and
 * riders start in row 6. The fence columns depend on the labels found, so the letters of the later
 * columns move from test to test.
 */
#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "excel/protocol_workbook.h"
#include "excel/xlsx_reader.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel
{
namespace
{

using Json = nlohmann::json;

class ProtocolWorkbook : public testing::Test
{
protected:
    // The folders do not exist beforehand, so the export has to create them.
    std::filesystem::path target() const { return dir / "jegyzokonyvek" / "local" / "110_jegyzokonyv.xlsx"; }

    // Reads row 5 up to the sheet's last used column, so a surplus column at the end makes a
    // comparison fail as surely as a missing one. An empty cell inside the range counts as an
    // empty text.
    std::vector<std::string> headings(const XlsxSheet& sheet)
    {
        std::vector<std::string> result;
        for (int column = 1; column <= sheet.max_column(); ++column)
            result.push_back(sheet.value(5, column).to_text());
        return result;
    }

    vyx::test::TempDir dir;
};

TEST(ProtocolFaultValue, MarkersBecomeFaults)
{
    struct Case
    {
        models::CellValue marker;
        const char* mode;
        Json expected;
    };
    const Case cases[] = {
        {std::string("4"), "faults_time", 4.0},   {std::string("x"), "faults_time", 4.0},
        {std::string("x"), "table_c", 0.0},       {std::string("4x"), "table_c", 4.0},
        {std::string("0"), "faults_time", "-"},   {0LL, "faults_time", "-"},
        {std::string("-"), "table_c", "-"},       {std::string(""), "faults_time", ""},
        {std::string("??"), "faults_time", "??"}, {8LL, "faults_time", 8.0},
    };
    // The JSON library compares integers and floating-point numbers by value, so 8 and 8.0 would
    // both match.
    for (const auto& item : cases)
        EXPECT_EQ(protocol_fault_value(item.marker, item.mode), item.expected)
            << models::cell_text(item.marker) << " " << item.mode;
}

TEST(ProtocolCourseData, LinesByMode)
{
    // The setup mixes texts and numbers on purpose, since both must print alike. The empty time
    // limit and the keys that are absent for the jump-off course must appear as "-".
    const Json base = {{"course_speed", "350"},         {"course_length", 420},
                       {"course_time_allowed", "72"},   {"course_time_limit", ""},
                       {"course_ideal_time", "68"},     {"qualification_percent", 25},
                       {"jump_off_course_speed", "375"}};
    struct Case
    {
        const char* mode;
        const char* prefix;
        const char* line;
    };
    // In table_c the 72 of course_time_allowed is printed as the time limit, and no allowed time
    // is shown. The two-phase modes leave out length and limit, and the second course is
    // introduced as a second phase or as a jump-off depending on the mode.
    const Case cases[] = {
        {"faults_time", "course",
         "Pályaadatok: Iram 350 m/perc | Pálya 420 m | Alapidő 72 mp | Időhatár - mp"},
        {"table_c", "course", "Pályaadatok: Iram 350 m/perc | Pálya 420 m | Időhatár 72 mp"},
        {"ideal_time", "course",
         "Pályaadatok: Iram 350 m/perc | Pálya 420 m | Alapidő 72 mp | Időhatár - mp | Ideális idő 68 mp"},
        {"style_jump_off", "course",
         "Pályaadatok: Iram 350 m/perc | Pálya 420 m | Alapidő 72 mp | Időhatár - mp | Továbbjut 25%"},
        {"two_phase", "course", "Pályaadatok: Iram 350 m/perc | Alapidő 72 mp"},
        {"two_phase_continuous", "jump_off_course",
         "Második fázis pályaadatok: Iram 375 m/perc | Alapidő - mp"},
        {"faults_time_jump_off", "jump_off_course",
         "Összevetés pályaadatok: Iram 375 m/perc | Pálya - m | Alapidő - mp | Időhatár - mp"},
    };
    for (const auto& item : cases) {
        // base is shared by the cases, so the mode is set on a copy.
        Json setup = base;
        setup["result_mode"] = item.mode;
        EXPECT_EQ(protocol_course_data_text(setup, item.prefix), item.line) << item.mode;
    }
}

// The first rider carries no protocol data, so the fence columns have to come from the second one.
TEST_F(ProtocolWorkbook, LabelsFromTheFirstRiderWithProtocolData)
{
    auto idle = test::rider(1, "100", "Még nem indult", "1");
    auto judged = test::rider(2, "200", "Lovas Kettő", "2", "", "FINISHED");
    judged->protocol_jump_labels = {"1", "2", "3a"};
    // Fence "4" has a fault but is missing from the labels above; it still gets a column, placed
    // after the labelled ones.
    judged->protocol_faults = {
        {"1", std::string("-")}, {"2", std::string("4")}, {"3a", std::string("x")}, {"4", std::string("0")}};
    judged->total_faults = 8;
    judged->time = 65.4;
    judged->rank = 1;
    export_protocol_excel(target(), {idle, judged}, "110 cm Nyitott", "238.2.1 - Hiba-idő",
                          Json{{"result_mode", "faults_time"}, {"course_speed", "350"}});
    const XlsxWorkbook workbook(target());
    ASSERT_EQ(workbook.sheet_names(), std::vector<std::string>{"Jegyzőkönyv"});
    const XlsxSheet& sheet = *workbook.sheet("Jegyzőkönyv");
    EXPECT_EQ(sheet.value("A1").to_text(), "110 cm Nyitott");
    EXPECT_EQ(sheet.value("A2").to_text(), "Elbírálás: 238.2.1 - Hiba-idő");
    EXPECT_EQ(sheet.value("A3").to_text(),
              "Pályaadatok: Iram 350 m/perc | Pálya - m | Alapidő - mp | Időhatár - mp");
    // Seven identity columns, A to G, are followed by the four fences in H to K and then by
    // faults, time, place and status in L to O.
    EXPECT_EQ(headings(sheet),
              (std::vector<std::string>{"Sor", "Igsz", "Lovas", "Rsz.", "Ló", "Egyesület", "Kat.", "1", "2",
                                        "3a", "4", "HP", "Idő", "Hely", "Állapot"}));
    // The rider who has not started: identity only, no place, "NOT_STARTED".
    EXPECT_EQ(sheet.value("C6").to_text(), "Még nem indult");
    // H to N are the fences, the faults, the time and the place, which must be truly empty and not
    // 0 for this rider.
    for (int column = column_index("H"); column <= column_index("N"); ++column)
        EXPECT_TRUE(sheet.value(6, column).is_empty()) << column_letters(column);
    EXPECT_EQ(sheet.value("O6").to_text(), "NOT_STARTED");
    // The markers have gone through the fault conversion: "x" at 3a reads 4 and "0" at fence 4
    // reads "-".
    const std::vector<std::string> judged_row = {"2",         "200", "Lovas Kettő", "2", "Ló 2",
                                                 "Egylet SE", "",    "-",           "4", "4",
                                                 "-",         "8",   "65.4",        "1", "FINISHED"};
    for (std::size_t i = 0; i < judged_row.size(); ++i)
        EXPECT_EQ(sheet.value(7, static_cast<int>(i) + 1).to_text(), judged_row[i]) << i;
}

// Empty title and judging texts are replaced by a default title and a "-", and with no labels the
// faults follow the identity columns directly.
TEST_F(ProtocolWorkbook, WithoutAnyLabelsOnlyIdentityResultPlaceAndStatus)
{
    export_protocol_excel(target(), {test::rider(1, "100", "A", "1")}, "", "", Json::object());
    const XlsxWorkbook workbook(target());
    const XlsxSheet& sheet = *workbook.sheet("Jegyzőkönyv");
    EXPECT_EQ(sheet.value("A1").to_text(), "Verseny jegyzőkönyv");
    EXPECT_EQ(sheet.value("A2").to_text(), "Elbírálás: -");
    EXPECT_EQ(headings(sheet), (std::vector<std::string>{"Sor", "Igsz", "Lovas", "Rsz.", "Ló", "Egyesület",
                                                         "Kat.", "HP", "Idő", "Hely", "Állapot"}));
}

TEST_F(ProtocolWorkbook, JumpOffColumnsAndTwoCourseLines)
{
    auto judged = test::rider(1, "100", "A", "1", "", "FINISHED");
    // Fence 2 has no marker on the first course, unlike in the jump-off. Its cell must stay empty,
    // because "-" stands for a fence recorded without faults.
    judged->protocol_faults = {{"1", std::string("4")}};
    judged->protocol_jump_off_faults = {{"1", std::string("-")}, {"2", std::string("4")}};
    judged->jump_off_status = "FINISHED";
    judged->jump_off_total_faults = 4;
    judged->jump_off_time = 38.25;
    // Label "1" occurs twice in the setup but must give only one column on the first course.
    const Json setup = {{"result_mode", "faults_time_jump_off"},
                        {"jump_labels", {"1", "2", "1"}},
                        {"course_speed", "350"},
                        {"jump_off_course_speed", "375"}};
    export_protocol_excel(target(), {judged}, "A", "R", setup);
    const XlsxWorkbook workbook(target());
    const XlsxSheet& sheet = *workbook.sheet("Jegyzőkönyv");
    // Both course lines share cell A3, separated by a line break.
    EXPECT_EQ(sheet.value("A3").to_text(),
              "Pályaadatok: Iram 350 m/perc | Pálya - m | Alapidő - mp | Időhatár - mp\n"
              "Összevetés pályaadatok: Iram 375 m/perc | Pálya - m | Alapidő - mp | Időhatár - mp");
    EXPECT_EQ(headings(sheet),
              (std::vector<std::string>{"Sor", "Igsz", "Lovas", "Rsz.", "Ló", "Egyesület", "Kat.", "1", "2",
                                        "HP", "Idő", "1", "2", "Össz. HP", "Össz. idő", "Hely", "Állapot"}));
    EXPECT_EQ(sheet.value("H6").to_text(), "4");
    EXPECT_TRUE(sheet.value("I6").is_empty());
    EXPECT_EQ(sheet.value("L6").to_text(), "-");
    EXPECT_EQ(sheet.value("M6").to_text(), "4");
    EXPECT_EQ(sheet.value("N6").to_text(), "4");
    EXPECT_EQ(sheet.value("O6").to_text(), "38.25");
}

TEST_F(ProtocolWorkbook, ProgressiveColumns)
{
    // The four values all differ, so two swapped columns would show up. There are no fence labels,
    // and the results therefore start in H.
    auto judged = test::rider(1, "100", "A", "1", "", "FINISHED");
    judged->time_faults = 1;
    judged->total_faults = 5;
    judged->progressive_score = 42;
    judged->time = 50.5;
    export_protocol_excel(target(), {judged}, "A", "R", Json{{"result_mode", "progressive_score"}});
    const XlsxWorkbook workbook(target());
    const XlsxSheet& sheet = *workbook.sheet("Jegyzőkönyv");
    EXPECT_EQ(sheet.value("H5").to_text(), "Ihp");
    EXPECT_EQ(sheet.value("K5").to_text(), "Idő");
    EXPECT_EQ(sheet.value("H6").to_text(), "1");
    EXPECT_EQ(sheet.value("I6").to_text(), "5");
    EXPECT_EQ(sheet.value("J6").to_text(), "42");
    EXPECT_EQ(sheet.value("K6").to_text(), "50.5");
}

// The rider's own fields hold the published result, 0 faults in 60.0, while
// protocol_original_result holds the local one, 4 faults in 61.5. The protocol must show the local
// values, including its place 3 instead of 1.
TEST_F(ProtocolWorkbook, LocalResultsStandWhenAPublishedResultReplacedThem)
{
    auto rider = test::rider(1, "100", "A", "1", "", "FINISHED");
    rider->total_faults = 0; // the published result
    rider->time = 60.0;
    rider->rank = 1;
    models::ResultSnapshot published;
    published.set("status", std::string("FINISHED"));
    rider->published_result_snapshot = published;
    models::ResultSnapshot local;
    local.set("status", std::string("FINISHED"));
    local.set("total_faults", 4.0);
    local.set("time", 61.5);
    local.set("rank", 3.0);
    rider->protocol_original_result = local;
    export_protocol_excel(target(), {rider}, "A", "R", Json::object());

    // The conversion runs early, but the skip comes only after the checks with the project's own
    // reader, so those count even without LibreOffice.
    const auto sheets = test::libreoffice_csv(target());
    const XlsxWorkbook workbook(target());
    const XlsxSheet& sheet = *workbook.sheet("Jegyzőkönyv");
    EXPECT_EQ(sheet.value("H6").to_text(), "4");
    EXPECT_EQ(sheet.value("I6").to_text(), "61.5");
    EXPECT_EQ(sheet.value("J6").to_text(), "3");
    // The temporary file is named after the target with ".tmp" added and must be gone after a
    // successful export.
    EXPECT_FALSE(std::filesystem::exists(target().string() + ".tmp"));
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the round trip through it is not checked";
    const auto& csv = sheets->at("Jegyzőkönyv");
    EXPECT_EQ(test::csv_cell(csv, "A1"), "A");
    EXPECT_EQ(test::csv_cell(csv, "C5"), "Lovas");
    EXPECT_EQ(test::csv_cell(csv, "A6"), "1");
    EXPECT_EQ(test::csv_cell(csv, "C6"), "A");
    EXPECT_EQ(test::csv_cell(csv, "H6"), "4");
    EXPECT_EQ(test::csv_cell(csv, "I6"), "61.5");
    EXPECT_EQ(test::csv_cell(csv, "J6"), "3");
    EXPECT_EQ(test::csv_cell(csv, "K6"), "FINISHED");
}

TEST_F(ProtocolWorkbook, SheetLayout)
{
    export_protocol_excel(target(), {test::rider(1, "100", "A", "1"), test::rider(2, "200", "B", "2")}, "A",
                          "R", Json::object());
    const auto entries = test::zip_entries(target());
    const std::string& sheet = entries.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("showGridLines=\"0\""), std::string::npos);
    // The scrolling part starts at row 6, which keeps the five rows of title and headings in view.
    EXPECT_NE(sheet.find("topLeftCell=\"A6\""), std::string::npos);
    // The filter starts at the heading row and not at row 1; two riders end it at row 7, and
    // eleven columns at K.
    EXPECT_NE(sheet.find("<autoFilter ref=\"A5:K7\""), std::string::npos);
}

} // namespace
} // namespace vyx::excel
