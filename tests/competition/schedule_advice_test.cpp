/*
 * Checks how schedule texts become local times, how a rider's early or late start turns into new
 * start times for later classes, and which class start comes next. The tests build their days as
 * JSON from shared helpers and change their own copy, so no state passes between them. The current
 * time is an argument in each call, which keeps the results independent of the clock. An advice
 * compares the planned start of a rider with now minus the elapsed seconds, then moves the end of
 * the class and the later starts by the same whole minutes.
 */
#include <gtest/gtest.h>

#include "competition/schedule_advice.h"

namespace vyx::competition
{
namespace
{

using nlohmann::json;
using std::chrono::year_month_day;

// The day defaults to the one the helper classes are held on; the test that crosses midnight
// passes 2 to reach the next date.
LocalDateTime at(int hour, int minute, unsigned day = 1)
{
    return make_local_time(2026, 5, day, hour, minute);
}

// The default day text carries a weekday in brackets, so the tests built on it also depend on the
// day parser ignoring what follows the date.
json competition(const std::string& id, const std::string& start, const std::string& end,
                 const std::string& ring = "A", const std::string& day = "2026.05.01. (péntek)")
{
    return json{{"id", id},      {"title", "Class " + id}, {"day", day},
                {"court", ring}, {"start_time", start},    {"end_time", end},
                {"starts", 24}};
}

// The worked example: 10:00-12:00, 24 starts, then two later classes on the same ring.
json example_day()
{
    return json::array({competition("1", "10:00", "12:00"), competition("2", "12:30", "14:00"),
                        competition("3", "14:00", "15:00")});
}

TEST(ScheduleTexts, DaysAndTimes)
{
    const year_month_day may_first{std::chrono::year{2026}, std::chrono::month{5}, std::chrono::day{1}};
    EXPECT_EQ(parse_schedule_day("2026.05.01. (péntek)"), may_first);
    EXPECT_EQ(parse_schedule_day("2026-5-1"), may_first);
    // Text before the date is skipped, and dots, dashes and slashes all separate its parts; a
    // month written as a word is not understood.
    EXPECT_EQ(parse_schedule_day("Nap: 2026/05/01"), may_first);
    EXPECT_FALSE(parse_schedule_day("2026. május 1.").has_value());
    // The text has the right form, but February has no 30th day, so the calendar check has to
    // reject it.
    EXPECT_FALSE(parse_schedule_day("2026.02.30.").has_value());
    EXPECT_FALSE(parse_schedule_day("").has_value());

    EXPECT_EQ(schedule_datetime(may_first, " 9:05"), at(9, 5));
    EXPECT_EQ(schedule_datetime(may_first, "10:32:30"), at(10, 32) + std::chrono::seconds(30));
    EXPECT_FALSE(schedule_datetime(may_first, "25:00").has_value());
    // Leading words are refused here, though the day parser accepts them; only blank space, as in
    // " 9:05" above, may come first.
    EXPECT_FALSE(schedule_datetime(may_first, "kb. 10:00").has_value());
    EXPECT_FALSE(schedule_datetime(may_first, "").has_value());
}

TEST(ScheduleAdviceTest, WorkedExample)
{
    // Two hours over 24 starts give 5 minutes each, and position 6 counts from zero: 10:00 + 6 * 5
    // minutes = 10:30. The rider has been going for 60 seconds at 10:38, so it started at 10:37, 7
    // minutes late. The class end and both later starts move by those 7 minutes.
    const auto advice = analyze_schedule_delay(example_day(), "1", 6, "", 60.0, at(10, 38));
    ASSERT_TRUE(advice.has_value());
    EXPECT_EQ(advice->direction, "delay");
    EXPECT_EQ(advice->difference_minutes, 7);
    EXPECT_EQ(advice->planned_rider_start, at(10, 30));
    EXPECT_EQ(advice->actual_rider_start, at(10, 37));
    EXPECT_EQ(advice->projected_current_end, at(12, 7));
    ASSERT_EQ(advice->suggestions.size(), 2u);
    EXPECT_EQ(advice->suggestions[0].competition_id, "2");
    EXPECT_EQ(advice->suggestions[0].title, "Class 2");
    EXPECT_EQ(advice->suggestions[0].original_start, at(12, 30));
    EXPECT_EQ(advice->suggestions[0].suggested_start, at(12, 37));
    // The break is the planned gap to the class before, 12:00 to 12:30; class 3 starts just as
    // class 2 ends, hence 0 below.
    EXPECT_EQ(advice->suggestions[0].break_before_minutes, 30);
    EXPECT_EQ(advice->suggestions[1].suggested_start, at(14, 7));
    EXPECT_EQ(advice->suggestions[1].break_before_minutes, 0);
}

// The start is now minus elapsed_seconds: 180 seconds before 10:38 is 10:35, five minutes late. An
// empty direction means no advice is expected, and minutes is then not looked at.
struct ThresholdCase
{
    std::string name;
    double elapsed_seconds; // with now 10:38 and the rider planned at 10:30
    std::optional<std::string> direction;
    long long minutes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ThresholdCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ThresholdCase& value, std::ostream* out)
{
    *out << value.name;
}

class ScheduleThreshold : public testing::TestWithParam<ThresholdCase>
{};

TEST_P(ScheduleThreshold, AdvisesFromFiveMinutes)
{
    const ThresholdCase& test = GetParam();
    const auto advice = analyze_schedule_delay(example_day(), "1", 6, "", test.elapsed_seconds, at(10, 38));
    // Stops the test when only one side has a value, so the dereference of direction below happens
    // only when it is set.
    ASSERT_EQ(advice.has_value(), test.direction.has_value());
    if (advice) {
        EXPECT_EQ(advice->direction, *test.direction);
        EXPECT_EQ(advice->difference_minutes, test.minutes);
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. A difference of 4.5 minutes gives no advice, while 5.5 is reported as 6. An elapsed
// time of -5 counts as 0, which puts the start at 10:38, 8 minutes late.
INSTANTIATE_TEST_SUITE_P(Differences, ScheduleThreshold,
                         testing::Values(ThresholdCase{"four", 240.0, std::nullopt, 0},
                                         ThresholdCase{"fourAndAHalf", 210.0, std::nullopt, 0},
                                         ThresholdCase{"fiveAndAHalfRoundsToSix", 150.0, "delay", 6},
                                         ThresholdCase{"five", 180.0, "delay", 5},
                                         ThresholdCase{"earlyFive", 780.0, "early", 5},
                                         ThresholdCase{"negativeElapsedIsZero", -5.0, "delay", 8}),
                         [](const testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

TEST(ScheduleAdviceTest, EarlyClassesMoveEarlierToo)
{
    // The rider planned for 10:30 starts at 10:20, so class 2 moves from 12:30 to 12:20.
    const auto advice = analyze_schedule_delay(example_day(), "1", 6, "", 0.0, at(10, 20));
    ASSERT_TRUE(advice.has_value());
    EXPECT_EQ(advice->direction, "early");
    EXPECT_EQ(advice->difference_minutes, 10);
    EXPECT_EQ(advice->suggestions[0].suggested_start, at(12, 20));
}

TEST(ScheduleAdviceTest, PlannedStartTextOverridesTheComputedOne)
{
    // The actual start is still 10:37, but measured against 10:32 the delay is 5 minutes instead
    // of 7.
    const auto advice = analyze_schedule_delay(example_day(), "1", 6, "10:32", 60.0, at(10, 38));
    ASSERT_TRUE(advice.has_value());
    EXPECT_EQ(advice->planned_rider_start, at(10, 32));
    EXPECT_EQ(advice->difference_minutes, 5);
}

TEST(ScheduleAdviceTest, ClassEndingAfterMidnight)
{
    // An end before the start belongs to the next day: 22:00 to 01:00 is 180 minutes, or 5 for
    // each of 36 starts. Position 35, the last, is planned 175 minutes after 22:00, at 00:55 on
    // the 2nd.
    json day = json::array({competition("1", "22:00", "01:00")});
    day[0]["starts"] = 36; // five minutes each
    // At 00:59 the rider is only 4 minutes late, below the limit for advice.
    EXPECT_FALSE(analyze_schedule_delay(day, "1", 35, "", 0.0, at(0, 59, 2)).has_value());
    const auto advice = analyze_schedule_delay(day, "1", 35, "", 0.0, at(1, 5, 2));
    ASSERT_TRUE(advice.has_value());
    EXPECT_EQ(advice->planned_rider_start, at(0, 55, 2));
    EXPECT_EQ(advice->difference_minutes, 10);
    EXPECT_EQ(advice->projected_current_end, at(1, 10, 2));
}

TEST(ScheduleAdviceTest, OnlyLaterClassesOfTheDayAndRing)
{
    json day = example_day();
    day.push_back(competition("other-ring", "13:00", "14:00", "B"));
    day.push_back(competition("other-day", "13:00", "14:00", "A", "2026.05.02."));
    day.push_back(competition("no-times", "", "", "A"));
    day.push_back(competition("earlier", "08:00", "09:00", "A"));
    // A class with an empty ring is not ruled out by the ring check, unlike the one on ring B.
    json no_ring = competition("no-ring", "16:00", "16:30", "");
    no_ring.erase("title");
    no_ring["name"] = "Fallback name";
    day.push_back(no_ring);
    json untitled = competition("untitled", "17:00", "17:30");
    untitled.erase("title");
    day.push_back(untitled);

    const auto advice = analyze_schedule_delay(day, "1", 6, "", 60.0, at(10, 38));
    ASSERT_TRUE(advice.has_value());
    std::vector<std::string> ids;
    for (const auto& suggestion : advice->suggestions) {
        ids.push_back(suggestion.competition_id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "no-ring", "untitled"}));
    EXPECT_EQ(advice->suggestions[2].title, "Fallback name");
    // The fixed title used when a class has neither a title nor a name.
    EXPECT_EQ(advice->suggestions[3].title, "Versenyszám");
}

TEST(ScheduleAdviceTest, NothingToAdvise)
{
    json day = example_day();
    EXPECT_FALSE(analyze_schedule_delay(day, "missing", 6, "", 60.0, at(10, 38)).has_value());
    day[0]["day"] = "2026. május 1.";
    EXPECT_FALSE(analyze_schedule_delay(day, "1", 6, "", 60.0, at(10, 38)).has_value());
    day = example_day();
    day[0]["end_time"] = "";
    EXPECT_FALSE(analyze_schedule_delay(day, "1", 6, "", 60.0, at(10, 38)).has_value());
    day = example_day();
    // A count that is not a number leaves no time per start, so there is no advice rather than a
    // guess.
    day[0]["starts"] = "sok";
    EXPECT_FALSE(analyze_schedule_delay(day, "1", 6, "", 60.0, at(10, 38)).has_value());
    EXPECT_FALSE(
        analyze_schedule_delay(example_day(), "1", json("x"), "", json(60.0), at(10, 38)).has_value());

    // Without starts the entries count; a position past the end is clamped.
    day = example_day();
    day[0].erase("starts");
    day[0]["entries"] = "24";
    // Numbers may arrive as text, as "24" and "60" do here. Position 99 becomes 23, the last of
    // 24, planned at 10:00 + 115 minutes = 11:55. The start at 12:00 is 5 minutes late, which
    // moves the end to 12:05.
    const auto clamped = analyze_schedule_delay(day, "1", json(99), "", json("60"), at(12, 1));
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->planned_rider_start, at(11, 55));
    EXPECT_EQ(clamped->projected_current_end, at(12, 5));
}

TEST(NextScheduledStart, CurrentClassFirstThenLaterOnes)
{
    json day = example_day();
    // The current class keeps its own start although 10:00 has passed, as long as it is not
    // finished.
    EXPECT_EQ(next_scheduled_competition_start(day, "1", at(11, 0)), at(10, 0));
    // State 4 marks the class as finished, as a number or as text, so the search goes on to the
    // later classes.
    day[0]["state"] = 4;
    EXPECT_EQ(next_scheduled_competition_start(day, "1", at(11, 0)), at(12, 30));
    day[0]["state"] = "4";
    // A class whose day cannot be read is passed over, which leaves 14:00 as the next start.
    day[1]["day"] = "2026. május 1.";
    EXPECT_EQ(next_scheduled_competition_start(day, "1", at(11, 0)), at(14, 0));
    day[0]["state"] = "kész"; // not a number: not finished
    EXPECT_EQ(next_scheduled_competition_start(day, "1", at(11, 0)), at(10, 0));

    // Not the current class: the first later one at or after now.
    EXPECT_EQ(next_scheduled_competition_start(example_day(), "unknown", at(12, 30)), at(12, 30));
    EXPECT_EQ(next_scheduled_competition_start(example_day(), "2", at(15, 0)), at(12, 30));
    // The last class starts at 14:00, so a minute later nothing is left to find.
    EXPECT_FALSE(next_scheduled_competition_start(example_day(), "unknown", at(14, 1)).has_value());
}

} // namespace
} // namespace vyx::competition
