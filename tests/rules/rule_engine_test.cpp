/*
 * Pins the scoring figures of the rule engine with worked numbers, from the free arithmetic
 * functions up to whole finished rounds. The round tests fill in a rider's faults and penalties,
 * pass the rider to an engine that writes time, faults, derived scores and status back into it,
 * and then read those fields. Live figures come from the same engine but are returned as a
 * separate value. What an engine does depends on the mode in its profile, so most tests build one
 * for a single mode, and the time limit cases run through both the first round and the jump-off.
 */
#include "rules/rule_engine.h"

#include <gtest/gtest.h>

#include "rules/cell_markers.h"
#include "rules/rule_profiles.h"

namespace vyx::rules
{
namespace
{

using models::Rider;

// Only the mode is set; the other profile fields keep their defaults. A test using this engine
// therefore shows what the mode alone decides, not what a table entry adds.
RuleEngine engine_for(std::string_view mode)
{
    RuleProfile profile;
    profile.mode = std::string(mode);
    return RuleEngine(std::string("test"), profile);
}

TEST(TimeFaultRule, RoundsOvertimeUpToWholeFaults)
{
    struct Case
    {
        double time;
        std::optional<double> time_allowed;
        double faults;
    };
    const Case cases[] = {
        {72.00, 72.0, 0},
        {72.01, 72.0, 1},
        {73.5, 72.0, 2},
        {71.0, 72.0, 0},
        {80.0, std::nullopt, 0},
        // A time allowed of 0 is a value: every started second counts.
        {0.0, 0.0, 0},
        {0.5, 0.0, 1},
        {12.0, 0.0, 12},
        // Decimal overtimes that are whole numbers stay whole (64.7 - 60.7 is 4, not 4.000000000000004).
        {64.7, 60.7, 4},
        {16.01, 1.01, 15},
        {75.1, 72.1, 3},
        {64.70001, 60.70001, 4},
    };
    // Overtime is rounded up to started seconds: 73.5 against 72.0 is 1.5 s over and costs 2. The
    // comparison is exact, so a floating point remainder in 64.7 - 60.7 would show up as a fifth
    // fault.
    for (const Case& c : cases) {
        // The -1 only labels a missing time allowed in the failure message; the call below still
        // gets the empty optional.
        SCOPED_TRACE(testing::Message() << c.time << " against " << c.time_allowed.value_or(-1));
        EXPECT_EQ(calculate_time_faults(c.time, c.time_allowed), c.faults);
    }
}

TEST(CourseArithmetic, ConvertsLengthSpeedAndTimeAllowed)
{
    // Time allowed rounds up to whole seconds: 450 / 350 * 60 is 77.14, which gives 78. Values
    // that are already whole, such as 60 and 20, must not gain a second.
    EXPECT_EQ(calculate_time_allowed(450.0, 350.0), 78.0);
    EXPECT_EQ(calculate_time_allowed(350.0, 350.0), 60.0);
    EXPECT_EQ(calculate_time_allowed(100.0, 300.0), 20.0);
    // 155 / 300 * 60 is 31.000000000000004 in floating point; the course is 31 s.
    EXPECT_EQ(calculate_time_allowed(155.0, 300.0), 31.0);
    EXPECT_EQ(calculate_course_length(78.0, 350.0), 455.0);
    // An exact half goes to the even number: 17.5 m -> 18, 52.5 m -> 52.
    EXPECT_EQ(calculate_course_length(3.0, 350.0), 18.0);
    EXPECT_EQ(calculate_course_length(9.0, 350.0), 52.0);
    // Speed goes to the nearest whole number, with halves to even: 450 / 78 * 60 is 346.15 and
    // gives 346, 100 / 96 * 60 is 62.5 and gives 62, and 1 / 40 * 60 is 1.5 and gives 2.
    EXPECT_EQ(calculate_speed(450.0, 78.0), 346.0);
    EXPECT_EQ(calculate_speed(1.0, 24.0), 2.0);
    EXPECT_EQ(calculate_speed(100.0, 96.0), 62.0);
    EXPECT_EQ(calculate_speed(1.0, 40.0), 2.0);
    // The seconds taken off depend on the course length: 450 m takes 4 off 78, while 99 m takes
    // nothing off 60. The result stops at 0, as 1250 m with 10 s shows.
    EXPECT_EQ(calculate_ideal_time(450.0, 78.0), 74.0);
    EXPECT_EQ(calculate_ideal_time(1250.0, 10.0), 0.0);
    EXPECT_EQ(calculate_ideal_time(99.0, 60.0), 60.0);
    EXPECT_EQ(calculate_ideal_time(450.0, 0.0), 0.0);
}

TEST(CourseArithmetic, AbsentOrZeroInputsGiveNoValue)
{
    EXPECT_EQ(calculate_time_allowed(0.0, 350.0), std::nullopt);
    EXPECT_EQ(calculate_time_allowed(450.0, 0.0), std::nullopt);
    EXPECT_EQ(calculate_time_allowed(std::nullopt, 350.0), std::nullopt);
    EXPECT_EQ(calculate_course_length(0.0, 350.0), std::nullopt);
    EXPECT_EQ(calculate_course_length(78.0, std::nullopt), std::nullopt);
    EXPECT_EQ(calculate_speed(450.0, 0.0), std::nullopt);
    EXPECT_EQ(calculate_speed(std::nullopt, 78.0), std::nullopt);
    // A zero length gives no value here, but a zero time allowed does give one: the previous test
    // expects 0.0 for 450 m and 0 s. Only an absent time allowed leaves the ideal time empty.
    EXPECT_EQ(calculate_ideal_time(0.0, 78.0), std::nullopt);
    EXPECT_EQ(calculate_ideal_time(std::nullopt, 78.0), std::nullopt);
    EXPECT_EQ(calculate_ideal_time(450.0, std::nullopt), std::nullopt);
}

TEST(RuleEngine, ModeComesFromTheProfileOrDefaultsToFaultsTime)
{
    EXPECT_EQ(RuleEngine().mode(), models::MODE_FAULTS_TIME);
    // A rule code passed without a profile does not select a mode here; the engine falls back to
    // the same mode as one built with no arguments.
    EXPECT_EQ(RuleEngine(std::string("238.2.1.5")).mode(), models::MODE_FAULTS_TIME);
    EXPECT_EQ(RuleEngine(std::string("239"), RULE_PROFILES.at("239")).mode(), models::MODE_TABLE_C);
    EXPECT_EQ(RuleEngine(std::string("229"), RULE_PROFILES.at("229")).rule_code(), "229");
}

TEST(RuleEngine, TimeFaultsOfEachMode)
{
    // Runs over the whole profile table, so a new profile whose mode charges no time faults fails
    // here until its mode joins the list below.
    for (const auto& entry : RULE_PROFILES) {
        const RuleEngine engine(entry.key, entry.profile);
        SCOPED_TRACE(entry.key);
        const bool no_time_faults = engine.mode() == models::MODE_TABLE_C ||
                                    engine.mode() == models::MODE_STYLE_COMPETITION ||
                                    engine.mode() == models::MODE_STYLE_JUMP_OFF;
        // The third argument must not change the result: 73.5 is 1.5 s over 72.0 and costs 2,
        // whereas counting from 70.0 would give 4.
        EXPECT_EQ(engine.calculate_time_faults(73.5, 72.0, 70.0), no_time_faults ? 0.0 : 2.0);
        // Jump-off time faults ignore the mode, so even the modes exempted above are charged 2.
        EXPECT_EQ(engine.calculate_jump_off_time_faults(73.5, 72.0), 2.0);
    }
}

TEST(RuleEngine, OvertimeAndIdealDelta)
{
    const RuleEngine engine;
    // Exact equality requires a rounded difference, because plain subtraction of 72.0 from 75.2
    // gives 3.2000000000000028.
    EXPECT_EQ(engine.calculate_overtime(75.2, 72.0), 3.2);
    EXPECT_EQ(engine.calculate_overtime(70.0, 72.0), 0.0);
    EXPECT_EQ(engine.calculate_overtime(70.0, std::nullopt), 0.0);
    // The delta is a distance without a sign: 72.3 and 75.7 both lie 1.7 from 74.0. With no ideal
    // time there is no delta, while overtime without a time allowed is 0.
    EXPECT_EQ(engine.calculate_ideal_time_delta(72.3, 74.0), 1.7);
    EXPECT_EQ(engine.calculate_ideal_time_delta(75.7, 74.0), 1.7);
    EXPECT_EQ(engine.calculate_ideal_time_delta(75.7, std::nullopt), std::nullopt);
}

TEST(RuleEngine, StyleDeduction)
{
    const RuleEngine engine = engine_for(models::MODE_STYLE_COMPETITION);
    struct Case
    {
        // Includes the faults for refusals. Each refusal takes 4 of them out before the rest cost
        // 0.125 each, so 8 faults with one refusal leave 4, or 0.5.
        double faults;
        std::optional<double> elapsed;
        std::optional<double> time_allowed;
        // Fractions are cut off, not rounded: 2.7 counts as 2 refusals and deducts 2.0. Negative
        // and absent counts are treated as none.
        std::optional<double> refusals;
        double deduction;
    };
    const Case cases[] = {
        // 4 knock-down faults 0.5, one refusal 1, 4.2 s over: 5 started seconds 0.5.
        {8, 76.2, 72.0, 1, 2.0},
        {4, 70.0, 72.0, 0, 0.5},
        {2, 70.0, 72.0, 0, 0.25},
        {0, 72.01, 72.0, 0, 0.1},
        {0, 75.0, 72.0, 0, 0.3},
        {0, 80.0, std::nullopt, 0, 0.0},
        {0, std::nullopt, 72.0, 0, 0.0},
        // Refusal counts are whole and never negative; faults never go below 0 after them.
        {4, 70.0, 72.0, 2.7, 2.0},
        {4, 70.0, 72.0, -1, 0.5},
        {4, 70.0, 72.0, std::nullopt, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.faults << " faults, " << c.refusals.value_or(-99) << " refusals");
        // Allows for a few units in the last place, since sums of tenths are not exact in binary:
        // 3 * 0.1 is 0.30000000000000004.
        EXPECT_DOUBLE_EQ(engine.calculate_style_deduction(c.faults, c.elapsed, c.time_allowed, c.refusals),
                         c.deduction);
    }
}

TEST(RuleEngine, TableCPenalty)
{
    const RuleEngine engine = engine_for(models::MODE_TABLE_C);
    // One refusal with a knock costs 6 s in place of the 4 s for its 4 faults: 8 faults become 4 +
    // 6 = 10, and 4 faults become 0 + 6 = 6.
    EXPECT_EQ(engine.calculate_table_c_penalty(8, 1), 10.0);
    EXPECT_EQ(engine.calculate_table_c_penalty(4, 1), 6.0);
    // Only full groups of 4 faults cost time: 7 faults hold one group and give 4 s, and 3 hold
    // none. A negative refusal count adds nothing.
    EXPECT_EQ(engine.calculate_table_c_penalty(7, 0), 4.0);
    EXPECT_EQ(engine.calculate_table_c_penalty(3, -2), 0.0);
    EXPECT_EQ(engine.calculate_table_c_penalty(8, std::nullopt), 8.0);
}

TEST(RuleEngine, TableCAdjustedTimeCountsTheMarkerPenaltyOnce)
{
    const RuleEngine engine = engine_for(models::MODE_TABLE_C);
    Rider rider;
    rider.jumping_faults = 8;
    rider.table_c_refusal_with_knock = 1;
    rider.protocol_time_penalty_seconds = 6;
    // The 6 s marker penalty enters the time first, 60.25 + 6 = 66.25. The rule penalty is 10 s,
    // of which 6 are already in that time, so only 4 more are added and the adjusted time is
    // 70.25. Adding all 10 would give 76.25.
    engine.finish_round(rider, 60.25, std::nullopt, std::nullopt, 120.0);
    EXPECT_EQ(rider.time, 66.25);
    EXPECT_EQ(rider.time_faults, 0.0);
    EXPECT_EQ(rider.table_c_penalty_seconds, 10.0);
    EXPECT_EQ(rider.adjusted_time, 70.25);
    EXPECT_EQ(rider.status, models::STATUS_FINISHED);

    // The marker penalty alone, larger than the rule penalty, is all inside the time.
    Rider markers_only;
    markers_only.jumping_faults = 0;
    markers_only.protocol_time_penalty_seconds = 12;
    engine.finish_round(markers_only, 50.1, std::nullopt, std::nullopt, std::nullopt);
    // The larger of the two penalties is reported: the rule gives 0 here and the markers 12. With
    // nothing left to add, the adjusted time equals 50.1 + 12.
    EXPECT_EQ(markers_only.table_c_penalty_seconds, 12.0);
    EXPECT_EQ(markers_only.adjusted_time, 62.1);
}

TEST(RuleEngine, FinishRoundWritesTheOfficialResult)
{
    const RuleEngine engine = engine_for(models::MODE_IDEAL_TIME);
    Rider rider(3, "1", "Kiss Anna", "H1", "Csillag", "SE", "Nyitott");
    rider.jumping_faults = 4;
    rider.protocol_time_penalty_seconds = 6;
    // Starts with a leftover time limit elimination, which finishing within the limit has to
    // clear.
    rider.elimination_reason = std::string(ELIMINATED_BY_TIME_LIMIT);
    // Everything is derived from the penalised time, 72.34 + 6 = 78.34, not from the measured one:
    // 6.34 s over 72.0 gives 7 time faults, and 4 jumping faults make 11. The measured time alone
    // would give a single time fault.
    Rider& returned = engine.finish_round(rider, 72.34, 72.0, 74.0, 120.0);
    // The engine updates the caller's rider in place and returns a reference to that same object,
    // not a copy.
    EXPECT_EQ(&returned, &rider);
    EXPECT_EQ(rider.measured_time, 72.34);
    EXPECT_EQ(rider.time, 78.34);
    EXPECT_EQ(rider.ideal_time, 74.0);
    EXPECT_EQ(rider.ideal_time_delta, 4.34);
    EXPECT_EQ(rider.time_faults, 7.0);
    EXPECT_EQ(rider.total_faults, 11.0);
    EXPECT_EQ(rider.status, models::STATUS_FINISHED);
    EXPECT_EQ(rider.elimination_reason, "");

    // A negative marker penalty adds nothing; no ideal time gives no delta.
    Rider other;
    other.protocol_time_penalty_seconds = -3;
    engine.finish_round(other, 70.0, 72.0, std::nullopt, std::nullopt);
    EXPECT_EQ(other.time, 70.0);
    EXPECT_EQ(other.ideal_time, std::nullopt);
    EXPECT_EQ(other.ideal_time_delta, std::nullopt);
    EXPECT_EQ(other.total_faults, 0.0);
}

TEST(RuleEngine, StyleRoundDropsTheHandEnteredDeductionWhenFinishedAgain)
{
    const RuleEngine engine = engine_for(models::MODE_STYLE_COMPETITION);
    Rider rider;
    rider.jumping_faults = 8;
    rider.style_refusals = 1;
    rider.style_score = 7.5;
    // The style mode charges no time faults; the overtime goes into the deduction instead. 8
    // faults with one refusal and 4.2 s over give 0.5 + 1.0 + 0.5 = 2.0, and 7.5 - 2.0 leaves 5.5.
    engine.finish_round(rider, 76.2, 72.0, std::nullopt, std::nullopt);
    EXPECT_EQ(rider.time_faults, 0.0);
    EXPECT_EQ(rider.style_deduction, 2.0);
    EXPECT_EQ(rider.style_total_score, 5.5);

    rider.style_deduction_override = 0.25;
    // Recalculating the scores respects the override, so 7.5 - 0.25 gives 7.25. Finishing the
    // round again, as below, is what discards it and returns to the calculated 2.0.
    engine.update_derived_scores(rider, 72.0);
    EXPECT_EQ(rider.style_deduction, 0.25);
    EXPECT_EQ(rider.style_total_score, 7.25);

    engine.finish_round(rider, 76.2, 72.0, std::nullopt, std::nullopt);
    EXPECT_EQ(rider.style_deduction_override, std::nullopt);
    EXPECT_EQ(rider.style_deduction, 2.0);
    EXPECT_EQ(rider.style_total_score, 5.5);

    // Without a style mark there is no total.
    rider.style_score.reset();
    // The total must be emptied, not left at the 5.5 from the previous calculation.
    engine.update_derived_scores(rider, 72.0);
    EXPECT_EQ(rider.style_total_score, std::nullopt);
}

TEST(RuleEngine, StyleJumpOffStillGetsJumpOffTimeFaults)
{
    const RuleEngine engine = engine_for(models::MODE_STYLE_JUMP_OFF);
    Rider rider;
    rider.jump_off_jumping_faults = 4;
    rider.protocol_jump_off_time_penalty_seconds = 6;
    // The jump-off has its own marker penalty: 40.5 + 6 = 46.5 is 1.5 s over 45.0 and costs 2
    // faults, where the measured 40.5 would cost none. With 4 jumping faults the total is 6.
    engine.finish_jump_off_round(rider, 40.5, 45.0, 90.0);
    EXPECT_EQ(rider.jump_off_measured_time, 40.5);
    EXPECT_EQ(rider.jump_off_time, 46.5);
    EXPECT_EQ(rider.jump_off_time_faults, 2.0);
    EXPECT_EQ(rider.jump_off_total_faults, 6.0);
    EXPECT_EQ(rider.jump_off_status, models::STATUS_FINISHED);
    // Finishing the jump-off sets the overall status too, although this rider never went through a
    // first round.
    EXPECT_EQ(rider.status, models::STATUS_FINISHED);
}

TEST(RuleEngine, ProgressiveScoreNeedsProtocolLabels)
{
    const RuleEngine engine(std::string("229"), RULE_PROFILES.at("229"));
    Rider rider;
    rider.protocol_jump_labels = progressive_jump_labels(8);
    for (int i = 1; i <= 8; ++i) {
        // A zero entry stands for a jump cleared without faults, which is what earns its points.
        rider.protocol_faults[std::to_string(i)] = 0LL;
    }
    engine.finish_round(rider, 73.5, 72.0, std::nullopt, std::nullopt);
    // 1 + ... + 7 = 28, the final 8, less 2 time faults.
    EXPECT_EQ(rider.progressive_score, 34.0);

    Rider without_labels;
    without_labels.progressive_score = 21.0;
    engine.finish_round(without_labels, 73.5, 72.0, std::nullopt, std::nullopt);
    // Without labels the score is left as it was; it is neither reset nor reduced by the 2 time
    // faults.
    EXPECT_EQ(without_labels.progressive_score, 21.0);
}

// One time limit situation, used for both the first round and the jump-off. The first fields are
// inputs; status and reason are what the rider must show afterwards.
struct TimeLimitCase
{
    // Also becomes the suffix of the generated test name, so it has to be unique and use only
    // letters, digits and underscores.
    const char* name;
    double time;
    std::optional<double> limit;
    const char* decision;
    const char* category;
    const char* reason_before;
    const char* status;
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it, a failing parameter is printed as raw bytes.
void PrintTo(const TimeLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeLimit : public testing::TestWithParam<TimeLimitCase>
{};

TEST_P(TimeLimit, FirstRound)
{
    const TimeLimitCase& c = GetParam();
    const RuleEngine engine;
    Rider rider;
    rider.category = c.category;
    rider.time_limit_decision = c.decision;
    rider.elimination_reason = c.reason_before;
    engine.finish_round(rider, c.time, 72.0, std::nullopt, c.limit);
    EXPECT_EQ(rider.status, c.status);
    EXPECT_EQ(rider.elimination_reason, c.reason);
    // An elimination in the first round must not spill over into the jump-off status.
    EXPECT_EQ(rider.jump_off_status, models::STATUS_NOT_STARTED);
}

TEST_P(TimeLimit, JumpOff)
{
    const TimeLimitCase& c = GetParam();
    const RuleEngine engine = engine_for(models::MODE_FAULTS_TIME_JUMP_OFF);
    Rider rider;
    rider.category = c.category;
    // The rider arrives with a finished first round, so the EL and VK cases prove that the
    // jump-off overwrites the overall status.
    rider.status = std::string(models::STATUS_FINISHED);
    // The first round's decision does not count for the jump-off.
    rider.time_limit_decision = std::string(TIME_LIMIT_CONTINUE);
    // If the engine read the first-round field instead, the cases over the limit with an empty,
    // "exclude" or unknown decision would end as FINISHED.
    rider.jump_off_time_limit_decision = c.decision;
    rider.elimination_reason = c.reason_before;
    engine.finish_jump_off_round(rider, c.time, 72.0, c.limit);
    EXPECT_EQ(rider.status, c.status);
    EXPECT_EQ(rider.elimination_reason, c.reason);
    // The view makes this a comparison of text, not of pointers. A VK rider still gets a finished
    // jump-off; only EL is carried into the jump-off status.
    const bool eliminated = std::string_view(c.status) == models::STATUS_EL;
    EXPECT_EQ(rider.jump_off_status, eliminated ? models::STATUS_EL : models::STATUS_FINISHED);
}

// Spelled out here rather than taken from the constant, so a change to the stored wording fails
// the test. Clearing an old reason depends on the same text.
const char* const LIMIT_REASON = "Kizárva időhatár miatt";

// The limit itself already eliminates: 120.0 against 120.0 is EL, 119.99 is not. Only the exact
// word "continue" lifts the elimination; an empty decision and "Continue" do not. The category is
// matched without regard to case or outer spaces, so "  VK " gives VK. Clearing touches only the
// time limit reason, and any other text in that field survives.
INSTANTIATE_TEST_SUITE_P(
    RuleEngine, TimeLimit,
    testing::Values(
        TimeLimitCase{"within", 119.99, 120.0, "", "", "", "FINISHED", ""},
        TimeLimitCase{"no_limit", 500.0, std::nullopt, "", "", "", "FINISHED", ""},
        TimeLimitCase{"exactly_at_limit_no_decision", 120.0, 120.0, "", "", "", "EL", LIMIT_REASON},
        TimeLimitCase{"over_limit_exclude", 130.0, 120.0, "exclude", "", "", "EL", LIMIT_REASON},
        TimeLimitCase{"over_limit_unknown_decision", 130.0, 120.0, "Continue", "", "", "EL", LIMIT_REASON},
        TimeLimitCase{"over_limit_continue", 130.0, 120.0, "continue", "", LIMIT_REASON, "FINISHED", ""},
        TimeLimitCase{"over_limit_continue_vk", 130.0, 120.0, "continue", "vk", "", "VK", ""},
        TimeLimitCase{"within_vk_spaced_capitals", 100.0, 120.0, "", "  VK ", "", "VK", ""},
        TimeLimitCase{"within_clears_limit_reason", 100.0, 120.0, "", "", LIMIT_REASON, "FINISHED", ""},
        TimeLimitCase{"within_keeps_other_reason", 100.0, 120.0, "", "", "Kizárva", "FINISHED", "Kizárva"},
        TimeLimitCase{"continue_keeps_other_reason", 130.0, 120.0, "continue", "", "Kizárva (3. megállás)",
                      "FINISHED", "Kizárva (3. megállás)"}),
    [](const testing::TestParamInfo<TimeLimitCase>& info) { return std::string(info.param.name); });

TEST(RuleEngine, ApplyTimeLimitUsesTheTimeGiven)
{
    const RuleEngine engine;
    Rider rider;
    // Deliberately within the limit: an engine that read this field instead of the 125.0 argument
    // would not eliminate the rider.
    rider.time = 50.0;
    engine.apply_time_limit(rider, 125.0, 120.0);
    EXPECT_EQ(rider.status, models::STATUS_EL);
    EXPECT_EQ(rider.elimination_reason, LIMIT_REASON);
    EXPECT_EQ(rider.jump_off_status, models::STATUS_NOT_STARTED);
}

TEST(LiveMetrics, RunningRoundAddsTheWholeTableCPenalty)
{
    const RuleEngine engine = engine_for(models::MODE_TABLE_C);
    Rider rider;
    rider.jumping_faults = 8;
    rider.table_c_refusal_with_knock = 1;
    rider.protocol_time_penalty_seconds = 6;
    // While the round runs, the clock does not contain the marker penalty, so all 10 s are added:
    // 40.5 + 10 = 50.5. Total faults stay at the 8 jumping faults because this mode has no time
    // faults.
    const LiveMetrics running = engine.live_metrics(&rider, 40.5, 72.0, std::nullopt);
    EXPECT_EQ(running.elapsed, 40.5);
    EXPECT_EQ(running.table_c_penalty_seconds, 10.0);
    EXPECT_EQ(running.adjusted_time, 50.5);
    EXPECT_EQ(running.time_faults, 0.0);
    EXPECT_EQ(running.total_faults, 8.0);
    EXPECT_FALSE(running.is_overtime);

    // On the finished round's own time the marker penalty is already in it.
    engine.finish_round(rider, 60.25, std::nullopt, std::nullopt, std::nullopt);
    // The time is optional and is set by the call above, so the order matters for the dereference.
    // The elapsed value is now 66.25 and only 4 s are added, matching the rider's own adjusted
    // time.
    const LiveMetrics finished = engine.live_metrics(&rider, *rider.time, 72.0, std::nullopt);
    EXPECT_EQ(finished.adjusted_time, 70.25);
    EXPECT_EQ(finished.adjusted_time, rider.adjusted_time);
}

TEST(LiveMetrics, FiguresWithoutRiderAndWithOverride)
{
    const RuleEngine engine = engine_for(models::MODE_IDEAL_TIME);
    // A null rider is accepted and counts as one with no jumping faults and no penalties, so the
    // clock figures still work: 1.5 s over gives 2 faults, and the adjusted time equals the
    // elapsed time.
    const LiveMetrics empty = engine.live_metrics(nullptr, 73.5, 72.0, 74.0);
    EXPECT_EQ(empty.jumping_faults, 0.0);
    EXPECT_EQ(empty.time_faults, 2.0);
    EXPECT_EQ(empty.total_faults, 2.0);
    EXPECT_EQ(empty.overtime, 1.5);
    EXPECT_TRUE(empty.is_overtime);
    EXPECT_EQ(empty.time_allowed, 72.0);
    EXPECT_EQ(empty.ideal_time, 74.0);
    EXPECT_EQ(empty.ideal_delta, 0.5);
    EXPECT_EQ(empty.table_c_penalty_seconds, 0.0);
    EXPECT_EQ(empty.adjusted_time, 73.5);

    Rider rider;
    rider.jumping_faults = 4;
    rider.jump_off_jumping_faults = 8;
    // The fifth argument replaces the rider's own jumping faults, and the final flag marks a
    // jump-off. 8 replaces 4, and 5 s over 45.0 makes the total 13.
    const LiveMetrics jump_off =
        engine.live_metrics(&rider, 50.0, 45.0, std::nullopt, rider.jump_off_jumping_faults, true);
    EXPECT_EQ(jump_off.jumping_faults, 8.0);
    EXPECT_EQ(jump_off.time_faults, 5.0);
    EXPECT_EQ(jump_off.total_faults, 13.0);
    EXPECT_EQ(jump_off.ideal_delta, std::nullopt);
    // With the optional arguments left out, the rider's first-round 4 faults apply and no time
    // allowed means no overtime.
    EXPECT_EQ(engine.live_metrics(&rider, 50.0).total_faults, 4.0);
    EXPECT_FALSE(engine.live_metrics(&rider, 50.0).is_overtime);
}

TEST(LiveMetrics, StyleModesCountJumpOffTimeFaultsOnly)
{
    const RuleEngine engine = engine_for(models::MODE_STYLE_JUMP_OFF);
    EXPECT_EQ(engine.live_metrics(nullptr, 73.5, 72.0).time_faults, 0.0);
    // Same clock and limits as the line above; only the jump-off flag turns the 1.5 s of overtime
    // into 2 faults.
    EXPECT_EQ(engine.live_metrics(nullptr, 73.5, 72.0, std::nullopt, std::nullopt, true).time_faults, 2.0);
}

TEST(RuleEngine, ResultIsComplete)
{
    Rider plain;
    Rider second_phase;
    second_phase.jump_off_time = 30.0;
    Rider styled;
    styled.style_score = 7.0;
    styled.style_total_score = 6.5;
    // Copied from the styled rider, and copied again below, so each stage differs from the one
    // before by a single field.
    Rider style_jump_off_finished = styled;
    style_jump_off_finished.jump_off_status = std::string(models::STATUS_FINISHED);
    Rider style_jump_off_timed = style_jump_off_finished;
    style_jump_off_timed.jump_off_time = 40.0;

    // Both two-phase modes wait for the second time, which is kept in the jump-off field; having
    // that time is enough, without any status.
    for (std::string_view mode : {models::MODE_TWO_PHASE, models::MODE_TWO_PHASE_CONTINUOUS}) {
        EXPECT_FALSE(engine_for(mode).result_is_complete(plain)) << mode;
        EXPECT_TRUE(engine_for(mode).result_is_complete(second_phase)) << mode;
    }
    EXPECT_FALSE(engine_for(models::MODE_STYLE_COMPETITION).result_is_complete(plain));
    EXPECT_TRUE(engine_for(models::MODE_STYLE_COMPETITION).result_is_complete(styled));
    // A style mark is enough as long as the jump-off has not been ridden. Once its status is
    // finished, the jump-off time is required as well.
    EXPECT_TRUE(engine_for(models::MODE_STYLE_JUMP_OFF).result_is_complete(styled));
    EXPECT_FALSE(engine_for(models::MODE_STYLE_JUMP_OFF).result_is_complete(style_jump_off_finished));
    EXPECT_TRUE(engine_for(models::MODE_STYLE_JUMP_OFF).result_is_complete(style_jump_off_timed));
    // These modes ask for nothing more, so even an untouched rider counts as complete.
    for (std::string_view mode : {models::MODE_FAULTS_TIME, models::MODE_TABLE_C, models::MODE_TWO_ROUND}) {
        EXPECT_TRUE(engine_for(mode).result_is_complete(plain)) << mode;
    }
}

} // namespace
} // namespace vyx::rules
