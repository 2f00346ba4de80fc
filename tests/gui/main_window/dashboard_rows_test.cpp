/*
 * Checks how official results replace local rows on the dashboard, along with the small helpers
 * around it. dashboard_rows merges the two rider lists and published_rider_for finds the official
 * counterpart of one local row; both are fed with riders made by row(), whose licence and horse
 * identify a pair. The other tests cover the ranking descriptions, the summary of a finished
 * round, the height key read from a class name and the check whether a snapshot holds course
 * values.
 */
#include <gtest/gtest.h>

#include "gui/event_session/course_data.h"
#include "gui/event_session/dashboard_rows.h"
#include "gui/venue_link/live_payload.h"
#include "models/rider.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::main_window
{
namespace
{

using event_session::dashboard_rows;
using event_session::published_rider_for;
using event_session::result_mode_description;

models::RiderPtr row(int order, const std::string& license, const std::string& horse,
                     const std::string& category, const std::string& status = "NOT_STARTED")
{
    auto rider =
        models::make_rider(order, license, "Lovas " + license, horse, "Ló " + horse, "Klub", category);
    rider->status = status;
    return rider;
}

// The status in the text tells the sources apart: rider 2 is NOT_STARTED locally and FINISHED
// officially, so 2/FINISHED can come from the official row alone.
std::vector<std::string> names(const models::RiderList& riders)
{
    std::vector<std::string> out;
    for (const auto& rider : riders)
        out.push_back(rider->license_no + "/" + rider->status);
    return out;
}

TEST(DashboardRows, OfficialResultsStandInForLocalRows)
{
    const models::RiderList local = {row(1, "1", "h1", "A", "FINISHED"), row(2, "2", "h2", "A"),
                                     row(3, "3", "h3", "A", "EL")};
    // Official: 2 has a result, 1 has none, 9 is not on the local list.
    const models::RiderList official = {row(1, "2", "h2", "A", "FINISHED"), row(2, "1", "h1", "A"),
                                        row(3, "9", "h9", "A", "RET")};
    struct Case
    {
        const char* name;
        std::optional<models::RiderList> published;
        // With true, the rows follow the official list, and rider 1 goes although finished
        // locally, as the official row has no result. With false, rider 1 keeps the local row and
        // rider 9 is appended.
        bool complete;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"no official list", std::nullopt, false, {"1/FINISHED", "2/NOT_STARTED", "3/EL"}},
        {"complete list hides everyone without an official result", official, true, {"2/FINISHED", "9/RET"}},
        {"partial list keeps local rows and appends the rest",
         official,
         false,
         {"1/FINISHED", "2/FINISHED", "3/EL", "9/RET"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(dashboard_rows(local, c.published, c.complete)), c.shown);
    }
    const auto shown = dashboard_rows(local, official, false);
    // Shared pointers are compared here, so the merged list has to hold the given rider objects
    // and not copies.
    EXPECT_EQ(shown[0], local[0]);
    EXPECT_EQ(shown[1], official[0]);
}

TEST(DashboardRows, ExcludedRowsWithoutProtocolDataAreLeftOut)
{
    auto excluded = row(1, "1", "h1", "A");
    excluded->excluded_from_main_by_official = true;
    auto kept = row(2, "2", "h2", "A", "FINISHED");
    // Both riders carry the exclusion flag; this one stays because it has a finished status and a
    // time. Official rider 5 has no result and is not appended either.
    kept->excluded_from_main_by_official = true;
    kept->time = 61.0;
    const models::RiderList official = {row(1, "5", "h5", "A")};
    EXPECT_EQ(names(dashboard_rows({excluded, kept}, official, false)),
              std::vector<std::string>{"2/FINISHED"});
}

TEST(DashboardRows, CounterpartsPairPositionThenOccurrenceThenAnyCategory)
{
    const models::RiderList local = {row(1, "1", "h1", "A"), row(2, "1", "h1", "A"), row(3, "1", "h1", "A"),
                                     row(4, "4", "h4", "Kezdő"), row(5, "5", "h5", "X")};
    // Local row 0 meets another pair at its position, so it takes the first 1/h1 of its category;
    // case and outer spaces do not count, which makes that index 1. Local row 4 finds no 5/h5 in X
    // and takes the one in Y. Rows 0 and 1 share index 1, so the pairing is not one to one.
    const models::RiderList official = {row(1, "7", "h7", "A"), row(2, "1", "h1", " a "),
                                        row(3, "1", "h1", "A"), row(4, "4", "h4", "Amatőr"),
                                        row(5, "8", "h8", "X"), row(6, "5", "h5", "Y")};
    struct Case
    {
        int local_index;
        int official_index; // -1: none
    };
    // First start: the first official pair of its category; second: the same position; third: the last match.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_index);
        const auto found = published_rider_for(local[c.local_index], local, official);
        EXPECT_EQ(found, c.official_index < 0 ? nullptr : official[c.official_index]);
    }
    EXPECT_EQ(published_rider_for(row(1, "6", "h6", "A"), local, official), nullptr);
    EXPECT_EQ(published_rider_for(local[0], local, std::nullopt), nullptr);
}

TEST(DashboardRows, ModeTextsAndFinishedSummaries)
{
    EXPECT_EQ(result_mode_description("table_c"), "C szabály: korrigált idő");
    EXPECT_EQ(result_mode_description("faults_time"), "Hibapont + idő szerinti rangsor");
    EXPECT_EQ(result_mode_description("unknown"), "Aktuális elbírálás szerinti rangsor");

    auto rider = row(1, "1", "h1", "A", "FINISHED");
    // Chosen to show the rounding: 1.254 becomes 1.25, while the score 36.0 appears as 36 without
    // decimals.
    rider->ideal_time_delta = 1.254;
    rider->style_total_score = 72.5;
    rider->progressive_score = 36.0;
    struct Case
    {
        const char* mode;
        const char* text;
    };
    const Case cases[] = {{"ideal_time", "Eltérés 1.25 mp"},
                          {"style_competition", "Összpont 72.5"},
                          {"style_jump_off", "Összpont 72.5"},
                          {"progressive_score", "Össz. pont 36"},
                          {"faults_time", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(venue_link::completed_result_summary(c.mode, rider.get()), c.text);
    }
    // An infinite delta gives an empty text instead of a number, the same as no rider.
    rider->ideal_time_delta = std::numeric_limits<double>::infinity();
    EXPECT_EQ(venue_link::completed_result_summary("ideal_time", rider.get()), "");
    EXPECT_EQ(venue_link::completed_result_summary("ideal_time", nullptr), "");
}

TEST(CourseData, HeightKeysFindTheClassHeight)
{
    struct Case
    {
        const char* class_name;
        const char* event_id;
        std::optional<std::pair<std::string, int>> key;
    };
    // The whole number in front of cm counts, and cm has to end the word: 1200 is not cut to 200,
    // 8 is passed over for 95, and cmx gives nothing. An empty event id becomes local.
    const Case cases[] = {
        {"3.) 110 cm Nyitott", "42", std::pair<std::string, int>{"42", 110}},
        {"Kezdő 90CM", "", std::pair<std::string, int>{"local", 90}},
        {"A 1200 cm pálya", "1", std::nullopt},
        {"110cmx", "1", std::nullopt},
        {"Póni 8 cm, majd 95 cm", "1", std::pair<std::string, int>{"1", 95}},
        {"Díjlovaglás", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.class_name);
        EXPECT_EQ(event_session::class_height_key(c.class_name, c.event_id), c.key);
    }
}

TEST(CourseData, OnlySpeedLengthTimeAllowedAndIdealTimeAreCourseValues)
{
    EXPECT_FALSE(event_session::course_data_snapshot_has_values(
        {{"course_time_limit", "90"}, {"qualification_percent", 25}}));
    // A text with spaces around the number counts as a value. A time limit or a percentage does
    // not, and a snapshot that is an array yields false.
    EXPECT_TRUE(event_session::course_data_snapshot_has_values({{"jump_off_course_length", " 300 "}}));
    EXPECT_FALSE(event_session::course_data_snapshot_has_values(nlohmann::json::array()));
}

} // namespace
} // namespace vyx::gui::main_window
