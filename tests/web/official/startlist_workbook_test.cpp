/*
 * Covers the steps from the portal's data to a start list: choosing the result mode from the
 * judging rule, flattening the competition tree, finding the session key in a page and reading the
 * start-list workbook. The workbook tests write their own file, with optional columns added as
 * extra cells, so row and column numbers there must agree with the fixture's layout.
 */
#include "web/official/startlist_workbook.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "official_fixtures.h"
#include "web/official/official_portal.h"

namespace vyx::web
{
namespace
{

using test::StartRow;
using test::XlsxCell;

TEST(OfficialResultMode, FollowsTheJudgingRuleTable)
{
    // Several rules can match one text, so precedence matters: style with a jump-off comes before
    // plain style, and a single-round national championship comes before style. Text that matches
    // nothing, including an empty one, falls back to faults_time.
    const struct
    {
        const char* adjudication;
        const char* mode;
    } cases[] = {
        {"Elbírálás: 238.2.2", "faults_time_jump_off"},
        {"§ 238.2.2", "faults_time_jump_off"},
        {"Stílusugratás összevetéssel", "style_jump_off"},
        {"Stílusugratás", "style_competition"},
        {"Ideális idő", "ideal_time"},
        {"238.1.4", "ideal_time"},
        {"C szabály", "table_c"},
        {"Vadászugratás", "table_c"},
        {"Fokozatos nehézségű", "progressive_score"},
        {"§ 274.2.5", "two_phase_continuous"},
        {"§ 274.1.5.3", "two_phase"},
        {"Kétfázisú", "two_phase"},
        {"Kétfordulós", "two_round"},
        {"276.2", "winning_round"},
        {"Országos bajnokság, egyfordulós", "faults_time_jump_off"},
        {"Országos bajnokság, egyfordulós, stílus", "faults_time_jump_off"},
        {"A szabály", "faults_time"},
        {"", "faults_time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adjudication);
        EXPECT_EQ(result_mode(c.adjudication), c.mode);
    }
}

TEST(OfficialCompetitionTree, CarriesDayCourtAndTheTooltipStartCount)
{
    const auto tree = nlohmann::json::parse(R"([
      {"attr": {"id": "day_1"}, "data": {"title": " 2025.05.17. szombat "}, "children": [
        {"attr": {"id": "courtday_7"}, "data": "Főpálya", "children": [
          {"metadata": {"competitionId": 901, "entries": 40, "state": 4, "results": 38},
           "data": {"title": " 3.) 120 cm ", "attr": {"title": "Nevezések: 40, Startok szama :  42"}}},
          {"metadata": {"competitionId": "902", "entries": "x"}, "data": "Nyitott"}
        ]}
      ]},
      7,
      {"metadata": {"competitionId": 903, "entries": 5}, "data": {"title": "Vasárnap"}}
    ])");
    // A node's data may be a plain string or an object with a title, and ids may be numbers or
    // text. The bare 7 is skipped, while the competition outside any day is still listed.
    const auto list = competition_list(tree);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "901");
    EXPECT_EQ(list[0].title, "3.) 120 cm");
    EXPECT_EQ(list[0].day, "2025.05.17. szombat");
    EXPECT_EQ(list[0].court, "Főpálya");
    EXPECT_EQ(list[0].entries, 40);
    // The tooltip's 42 takes precedence over the 40 entries. Without a tooltip the entries count
    // as starts, as in the last competition with 5.
    EXPECT_EQ(list[0].starts, 42);
    EXPECT_EQ(list[0].state, 4);
    EXPECT_EQ(list[0].results, 38);
    EXPECT_EQ(list[1].id, "902");
    // An entries value that is not a number counts as 0.
    EXPECT_EQ(list[1].entries, 0);
    EXPECT_EQ(list[1].starts, 0);
    EXPECT_EQ(list[2].day, "");
    EXPECT_EQ(list[2].court, "");
    EXPECT_EQ(list[2].starts, 5);
}

TEST(OfficialSessionKey, IsTheThirdArgumentOfTheFirstInitialiseCall)
{
    // The "-" stands for no key found, so a missing key and a found one compare as plain text.
    EXPECT_EQ(find_portal_session_key(R"(x topsoft.initialize("/a/", "/b/",  "0A1B2C");y)").value_or("-"),
              "0A1B2C");
    EXPECT_EQ(find_portal_session_key(R"(topsoft.initialize("/","/","abc"))").value_or("-"), "-");
    EXPECT_EQ(find_portal_session_key("<html></html>").value_or("-"), "-");
}

TEST(OfficialStartlistWorkbook, ReadsRowsTimesAndOptionalColumns)
{
    // The first entry lands in sheet row 9, so L2 is row 10, L3 row 11 and L4 row 12; the extra
    // cells address them by these numbers.
    const std::vector<StartRow> rows = {
        {"09:05:00", 1, "L1", "Kovács Éva", "H1", "Bella", "Lovasklub", "Nyitott", "sp. k. 2015"},
        {"", 2, "L2", "Nagy Ödön", "H2", "Szellő", "", "Junior", ""},
        {"", 3, "L3", "", "H3", "Csillag", "", "", ""}, // no rider: skipped
        {"", 4, "L4", "Tóth Űrs", "H4", "Dió", "", "", ""},
    };
    // Rows 7 and 8 both carry headers. Columns 12 and 16 both name a trainer, and the first one
    // counts, so "nem ez" in column 16 must not show up for L4.
    const std::vector<XlsxCell> extra = {
        {7, 12, "Edző"},      {7, 13, "Lovas neme"}, {7, 14, "Szül. év"}, {8, 15, "Kor"},
        {8, 16, "Edző neve"}, {9, 12, "Kiss Anna"},  {9, 13, "nő"},       {9, 14, 2008.0},
        {10, 14, "1850"},     {10, 15, 16.0},        {12, 15, "kb. 200"}, {12, 1, "9:5"},
        {10, 1, "8:30"},      {12, 16, "nem ez"},
    };
    const auto workbook = parse_startlist_workbook(
        test::startlist_xlsx(" Tavaszi Kupa ", " 3.) 120 cm ", " Elbírálás: 238.2.2 ", rows, extra),
        "portal.test", 2025);
    EXPECT_EQ(workbook.event_name, "Tavaszi Kupa");
    EXPECT_EQ(workbook.competition, "3.) 120 cm");
    EXPECT_EQ(workbook.adjudication, "Elbírálás: 238.2.2");
    // Skipping L3 moves L4 up to index 2.
    ASSERT_EQ(workbook.startlist.size(), 3u);
    const auto& first = workbook.startlist[0];
    EXPECT_EQ(first["start_order"], 1);
    EXPECT_EQ(first["planned_start_time"], "09:05:00");
    EXPECT_EQ(first["license_no"], "L1");
    EXPECT_EQ(first["horse_details"], "sp. k. 2015");
    EXPECT_EQ(first["club"], "Lovasklub");
    EXPECT_EQ(first["status"], "not_started");
    EXPECT_EQ(first["trainer"], "Kiss Anna");
    EXPECT_EQ(first["gender"], "nő");
    EXPECT_EQ(first["birth_year"], 2008);
    // A birth year before 1900 gives way to the age column.
    EXPECT_EQ(workbook.startlist[1]["birth_year"], 2009);
    // Clock text is padded to the full form, while text that is no clock time is passed on as it
    // stands.
    EXPECT_EQ(workbook.startlist[1]["planned_start_time"], "08:30:00");
    // "200" from the age column is a year outside the range, and "9:5" is no clock text.
    EXPECT_TRUE(workbook.startlist[2]["birth_year"].is_null());
    EXPECT_EQ(workbook.startlist[2]["planned_start_time"], "9:5");
    EXPECT_EQ(workbook.startlist[2]["trainer"], "");
}

TEST(OfficialStartlistWorkbook, RefusesWorkbooksItCannotRead)
{
    // The first file is a valid workbook whose only sheet has another name; the second carries the
    // zip signature but no readable archive. Each has its own message.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"no start-list sheet", test::xlsx_bytes({{"Munka1", {{1, 1, "x"}}}}),
         "A portal.test fájlban nincs Startlista munkalap."},
        {"a damaged container", std::string("PK\x03\x04 nem munkafüzet"),
         "A portal.test hibás XLSX-fájlt adott vissza."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_startlist_workbook(c.bytes, "portal.test");
            ADD_FAILURE() << "no error";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

} // namespace
} // namespace vyx::web
