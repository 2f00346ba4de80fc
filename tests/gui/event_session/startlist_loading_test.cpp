#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "../../support/excel_fixtures.h"
#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "common/files.h"
#include "gui/event_session/startlist_loading.h"
#include "models/rider.h"
#include "portal/prize_sync.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

rules::RuleEngine faults_time()
{
    const auto* profile = rules::RULE_PROFILES.find("238.2.1");
    return rules::RuleEngine("238.2.1", profile ? std::optional(*profile) : std::nullopt);
}

models::RiderPtr finished(int order, const std::string& license, const std::string& horse, double faults,
                          double time, const std::string& category = "")
{
    auto rider = excel::test::rider(order, license, "Lovas " + license, horse, category, "FINISHED");
    rider->total_faults = faults;
    rider->time = time;
    return rider;
}

TEST(StartlistLoading, QuarantineNameKeepsStemAndSuffixAroundAMicrosecondStamp)
{
    const common::UtcTime at =
        common::UtcTime{std::chrono::seconds(1777629600)} + std::chrono::microseconds(42);
    const fs::path moved = quarantine_path("/r/3.) 110 cm_result.xlsx", at);
    EXPECT_EQ(moved.parent_path(), fs::path("/r"));
    EXPECT_TRUE(std::regex_match(moved.filename().string(),
                                 std::regex(R"(3\.\) 110 cm_result\.corrupt-\d{8}-\d{6}-000042\.xlsx)")))
        << moved;
}

class ResultWorkbookReading : public vyx::test::TempDataDirTest
{
protected:
    fs::path folder() const { return data_dir(); }
    common::FakeClock clock;
};

TEST_F(ResultWorkbookReading, MissingReadableAndUnreadableWorkbooks)
{
    fs::create_directories(folder());
    const fs::path good = folder() / "good_result.xlsx";
    excel::test::StartlistFixture fixture;
    fixture.rows = {{std::string("09:00"), 1.0, std::string("1001"), std::string("Lovas 1"),
                     std::string("201"), std::string("Ló 1"), std::string("Klub"), std::string(""), 0.0}};
    excel::test::write_startlist_fixture(good, fixture);
    const fs::path broken = folder() / "broken_result.xlsx";
    std::ofstream(broken) << "no workbook at all";

    const auto engine = faults_time();
    models::RiderList riders = {excel::test::rider(1, "1001", "Lovas 1", "201")};

    const auto missing = read_results_or_quarantine(folder() / "none.xlsx", riders, &engine, clock);
    EXPECT_EQ(missing.restored, 0);
    EXPECT_FALSE(missing.read);
    EXPECT_FALSE(missing.quarantined);
    EXPECT_FALSE(missing.error);

    const auto readable = read_results_or_quarantine(good, riders, &engine, clock);
    EXPECT_TRUE(readable.read);
    EXPECT_FALSE(readable.error);
    EXPECT_TRUE(fs::exists(good));

    const auto unreadable = read_results_or_quarantine(broken, riders, &engine, clock);
    EXPECT_FALSE(unreadable.read);
    ASSERT_TRUE(unreadable.error);
    ASSERT_TRUE(unreadable.quarantined);
    EXPECT_FALSE(fs::exists(broken));
    EXPECT_EQ(unreadable.quarantined->parent_path(), folder());
    EXPECT_EQ(unreadable.quarantined->extension(), ".xlsx");
    EXPECT_EQ(common::read_file(*unreadable.quarantined), "no workbook at all");
}

TEST(StartlistLoading, CompetitionsWhoseNamesCollideGetTheirIdInTheFileName)
{
    const json competitions = json::array({{{"id", "501"}, {"title", "3.) 110 cm"}},
                                           {{"id", 502}, {"title", "3.) 110 cm"}},
                                           {{"id", "503"}, {"title", "Nagydíj 130 cm"}},
                                           {{"id", "504"}, {"title", "A/B 120"}}});
    struct Case
    {
        const char* class_name;
        const char* title;
        const char* id;
        const char* stem;
    };
    const Case cases[] = {
        {"3.) 110 cm", "3.) 110 cm", "501", "3.) 110 cm (501)"},
        {"", "3.) 110 cm", "502", "3.) 110 cm (502)"},
        // A unique name stays as it was, so the files already written stay in use.
        {"Nagydíj 130 cm", "Nagydíj 130 cm", "503", "Nagydíj 130 cm"},
        {"  ", "A/B 120", "504", "A_B 120"},
        // The class name decides before the title.
        {"Kezdő 90 cm", "3.) 110 cm", "501", "Kezdő 90 cm"},
        {"", "", "", "versenyszam"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(competition_file_stem(c.class_name, c.title, c.id, competitions), c.stem);
    }
    EXPECT_EQ(competition_file_stem("3.) 110 cm", "", "501", json::array()), "3.) 110 cm");
}

TEST(StartlistLoading, SnapshotKeysRowsByRosterKeyOrByTheirIdentity)
{
    auto keyed = excel::test::rider(1, "1001", "Lovas 1", "201", "Nyitott");
    keyed->online_roster_key = " 1001|201|1 ";
    auto plain = excel::test::rider(2, " 1002 ", "Lovas 2", "202", "  Amatőr   Kupa ");
    plain->start_fee = 5000;
    plain->planned_start_time = "10:02:00";
    const json snapshot = startlist_snapshot({keyed, nullptr, plain});
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot["1001|201|1"]["rider_name"], "Lovas 1");
    // Position counts from 0 over the whole list.
    const json& row = snapshot["1002|202|amatőr kupa|2"];
    EXPECT_EQ(row["order"], 2);
    EXPECT_EQ(row["start_fee"], 5000.0);
    EXPECT_EQ(row["planned_start_time"], "10:02:00");
    EXPECT_EQ(row["second_start"], false);

    // Results are not part of it.
    plain->status = "FINISHED";
    plain->time = 61.0;
    EXPECT_EQ(startlist_snapshot({keyed, nullptr, plain}), snapshot);
}

TEST(StartlistLoading, PrizeLinesReplaceTheCompetitionsOwnAndKeepTheOthers)
{
    const json before = {
        // This competition's old line of a rider who now wins nothing: it goes with its entry.
        {"9|99",
         {{"total", 5000.0}, {"details", {{"501", {{"name", "régi"}, {"amount", 5000.0}, {"rank", 1}}}}}}},
        // Another competition's line stays, a bare number counting in its total.
        {"1001|201", {{"total", 1.0}, {"details", {{"400", 3000}}}}},
    };
    const json schedule = {
        {"id", "501"}, {"title", "A1 100 cm"}, {"prize_schedule", {{"1", 20000}, {"2", 10000}}}};
    const models::RiderList riders = {finished(1, "1001", "201", 4, 60.0),
                                      finished(2, "1002", "202", 0, 62.0),
                                      finished(3, "1003", "203", 8, 58.0)};
    const json after = with_competition_prizes(before, schedule, riders, faults_time());

    EXPECT_FALSE(after.contains("9|99"));
    EXPECT_FALSE(after.contains("1003|203"));
    EXPECT_EQ(after["1002|202"]["details"]["501"]["rank"], 1);
    EXPECT_DOUBLE_EQ(after["1002|202"]["total"].get<double>(), 20000.0);
    EXPECT_EQ(after["1001|201"]["details"]["400"], 3000);
    EXPECT_EQ(after["1001|201"]["details"]["501"]["rank"], 2);
    EXPECT_DOUBLE_EQ(after["1001|201"]["total"].get<double>(), 13000.0);
    EXPECT_NE(after["1001|201"]["details"]["501"]["name"].get<std::string>().find("(2. hely)"),
              std::string::npos);
}

TEST(StartlistLoading, TwoStartsOfOnePairShareAKeyAndTheLaterRankedWins)
{
    const json schedule = {
        {"id", "7"}, {"title", "7.) 120 cm"}, {"prize_schedule", {{"1", 20000}, {"2", 10000}}}};
    // Keys are trimmed: " 1001 " and "1001" are one pair.
    auto second = finished(2, " 1001 ", "201 ", 4, 61.0);
    const json prizes = with_competition_prizes(json::object(), schedule,
                                                {finished(1, "1001", "201", 0, 60.0), second}, faults_time());
    ASSERT_EQ(prizes.size(), 1u);
    EXPECT_EQ(prizes["1001|201"]["details"]["7"]["rank"], 2);
    EXPECT_DOUBLE_EQ(prizes["1001|201"]["total"].get<double>(), 10000.0);
}

TEST(StartlistLoading, UnfinishedRowsAndEmptyAmountsGiveNoLines)
{
    const json schedule = {{"id", "8"}, {"title", "8.) 90 cm"}, {"prize_schedule", {{"1", ""}, {"2", 0}}}};
    auto running = finished(3, "1003", "203", 0, 50.0);
    running->status = "RUNNING";
    const json prizes = with_competition_prizes(
        json{{"5|5", {{"details", {{"8", 100.0}}}}}}, schedule,
        {finished(1, "1001", "201", 0, 60.0), finished(2, "1002", "202", 4, 61.0), running}, faults_time());
    EXPECT_EQ(prizes, json::object());
}

TEST_F(ResultWorkbookReading, ThePrizeFileIsWrittenWholeAndAnUnreadableOneReadsAsEmpty)
{
    fs::create_directories(folder());
    const fs::path file = folder() / "prizes.json";
    std::ofstream(file) << "{ not json";
    EXPECT_EQ(portal::read_prize_cache(file), json::object());
    portal::write_prize_cache(file, {{"1|2", {{"total", 1.5}, {"details", {{"3", {{"name", "Díj ő"}}}}}}}});
    const auto text = common::read_file(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Díj ő"), std::string::npos);
    EXPECT_NE(text->find("\n  \"1|2\": {"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace vyx::gui::event_session
