/*
 * Checks the rules that turn typed protocol cells into a rider's result, and the undo history that
 * stores such states. The first tests cover reading status words and obstacle entries. The result
 * tests then fill a rider's cells, store a time with apply_result_entry and run the Recompute
 * helper, often twice on the same rider to show that a corrected cell also takes back its
 * consequences. The remaining tests cover reading stored cells back, clearing results and
 * comparing or restoring snapshots.
 */
#include "gui/protocol/protocol_result.h"

#include <gtest/gtest.h>

#include "gui/protocol/cell_entry.h"
#include "gui/protocol/protocol_history.h"
#include "gui/protocol/status_words.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"

namespace vyx::gui::protocol
{
namespace
{

using models::CellValue;

// Everything in the profile except the mode keeps its default, so the expected numbers below rest
// on the default rules of that mode.
rules::RuleEngine engine_for(std::string_view mode)
{
    models::RuleProfile profile;
    profile.mode = std::string(mode);
    return rules::RuleEngine(std::string("test"), profile);
}

// One rider's recomputation with fixed course times and a scripted time-limit answer.
struct Recompute
{
    explicit Recompute(std::string_view mode) : engine(engine_for(mode)) {}

    // Builds a new context for each call. The lambdas read the members at the moment they are
    // called, so a test may change a time or the answer between two recomputations of the same
    // rider. The context points into this object and lives no longer than the call.
    bool operator()(models::Rider& rider)
    {
        ProtocolResultContext context;
        context.engine = &engine;
        context.jump_labels = &labels;
        context.time_allowed = [this] { return time_allowed; };
        context.ideal_time = [this] { return ideal_time; };
        context.time_limit = [this] { return time_limit; };
        context.jump_off_time_allowed = [this] { return jump_off_time_allowed; };
        context.jump_off_time_limit = [this] { return jump_off_time_limit; };
        context.ask_time_limit = [this](models::Rider& asked, bool jump_off) {
            // Counts each call of the callback, including those that merely return a decision
            // already stored on the rider.
            ++questions;
            std::string& decision = jump_off ? asked.jump_off_time_limit_decision : asked.time_limit_decision;
            // The first answer is written into the rider and wins from then on; changing the
            // scripted answer later has no effect on that rider until the decision is emptied.
            if (decision.empty()) {
                decision = answer;
            }
            return decision;
        };
        return recompute_protocol_result(rider, context);
    }

    rules::RuleEngine engine;
    // Stays empty except in the progressive test, which needs the joker's label.
    std::vector<std::string> labels;
    // This and the four times below are empty unless a test sets them, which tells the rules that
    // no such time is given.
    std::optional<double> time_allowed;
    std::optional<double> ideal_time;
    std::optional<double> time_limit;
    std::optional<double> jump_off_time_allowed;
    std::optional<double> jump_off_time_limit;
    std::string answer = "exclude";
    int questions = 0;
};

TEST(StatusWords, RecogniseLooselyTypedStatuses)
{
    struct Case
    {
        const char* typed;
        std::optional<std::string_view> status;
    };
    // Case, accents and small typing slips are forgiven, but bare status codes such as EL, WD or
    // VK are not words a user may type. "feladat" is one letter swap away from "feladta" and must
    // still be refused, with or without punctuation, while the equally close "fealdta" is
    // accepted.
    const Case cases[] = {
        {"K", models::STATUS_EL},
        {"Kizárva", models::STATUS_EL},
        {"kizár", models::STATUS_EL},
        {"kizarvaa", models::STATUS_EL},
        {"f", models::STATUS_RET},
        {"felad", models::STATUS_RET},
        {"fealdta", models::STATUS_RET},
        {"feladva", models::STATUS_RET},
        {"v", models::STATUS_WD},
        {"visszalep", models::STATUS_WD},
        {"VISSZALÉPETT", models::STATUS_WD},
        {"nem indul", models::STATUS_DNS},
        {"nemindlt", models::STATUS_DNS},
        {"Nem indult", models::STATUS_DNS},
        {"KIZ", std::nullopt},
        {"vissza", std::nullopt},
        {"feladat", std::nullopt},
        {"Feladat!", std::nullopt},
        {"Kiesett", std::nullopt},
        {"EL", std::nullopt},
        {"WD", std::nullopt},
        {"VK", std::nullopt},
        {"4x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(recognized_status_input(c.typed), c.status);
    }
    // Normalizing removes spaces and accents and lowers the case, so the comparison with the known
    // words works on plain letters.
    EXPECT_EQ(normalized_status_input("Nem indult"), "nemindult");
    EXPECT_EQ(normalized_status_input("VISSZALÉPETT"), "visszalepett");
    // A swap of two letters is one edit: "fealdta" is within the allowance of 2 only so.
    EXPECT_EQ(status_edit_distance("fealdta", "feladta"), 1);
}

TEST(ObstacleGrammar, GivesCanonicalTextsAndStoredValues)
{
    struct Case
    {
        std::string_view mode;
        bool jump_off;
        const char* typed;
        // No value means that the entry is refused; the shown text is not compared then.
        std::optional<CellValue> stored;
        const char* shown;
    };
    // Spaces and leading zeros vanish, so "04" is stored as the number 4, while "4." and the x
    // markers stay text. The same typing depends on the mode: a lone "x" is refused in the faults
    // mode, becomes "4x" in style and stays "x" in Table C. In style "4xx" is raised to "8xx", but
    // "12x" is left as it is.
    const Case cases[] = {
        {models::MODE_FAULTS_TIME, false, "4 X", CellValue(std::string("4x")), "4x"},
        {models::MODE_FAULTS_TIME, false, "04", CellValue(4LL), "4"},
        {models::MODE_FAULTS_TIME, false, "4.", CellValue(std::string("4.")), "4."},
        {models::MODE_FAULTS_TIME, false, "x", std::nullopt, ""},
        {models::MODE_FAULTS_TIME, false, "abc", std::nullopt, ""},
        {models::MODE_STYLE_COMPETITION, false, "x", CellValue(std::string("4x")), "4x"},
        {models::MODE_STYLE_COMPETITION, false, "4xx", CellValue(std::string("8xx")), "8xx"},
        {models::MODE_STYLE_COMPETITION, false, "12x", CellValue(std::string("12x")), "12x"},
        {models::MODE_STYLE_COMPETITION, false, "4.", std::nullopt, ""},
        // The second course of a style mode is judged on Table A.
        {models::MODE_STYLE_JUMP_OFF, true, "x", std::nullopt, ""},
        {models::MODE_TABLE_C, false, "0x", CellValue(std::string("x")), "x"},
        {models::MODE_TABLE_C, false, "xx", CellValue(std::string("xx")), "xx"},
        {models::MODE_TABLE_C, false, "4 x", CellValue(std::string("4x")), "4x"},
        {models::MODE_TABLE_C, true, "8", CellValue(8LL), "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.typed);
        const std::optional<ObstacleEntry> entry = read_obstacle_entry(c.mode, c.jump_off, c.typed);
        // Stops the test on a mismatch, because the lines below read the entry.
        ASSERT_EQ(entry.has_value(), c.stored.has_value());
        if (entry.has_value()) {
            EXPECT_EQ(entry->stored, *c.stored);
            EXPECT_EQ(entry->shown, c.shown);
        }
    }
}

// Follows one marker through the whole sum. The cells 4 and "4x" give 8 jumping faults, and the x
// adds 6 seconds to the measured 81.3, making 87.3. That is 7.3 seconds over the allowed 80,
// counted as 8 started seconds, so the total is 8 + 8 = 16.
TEST(ProtocolResult, TableAMarkersAddFaultsAndTimePenalty)
{
    Recompute recompute(models::MODE_FAULTS_TIME);
    recompute.time_allowed = 80.0;
    models::Rider rider;
    rider.protocol_faults = {{"1", 4LL}, {"2", std::string("4x")}, {"3", 0LL}};
    apply_result_entry(rider, "time", 81.3, false, models::MODE_FAULTS_TIME);
    recompute(rider);
    EXPECT_DOUBLE_EQ(rider.jumping_faults, 8.0);
    EXPECT_DOUBLE_EQ(rider.protocol_time_penalty_seconds, 6.0);
    EXPECT_DOUBLE_EQ(*rider.measured_time, 81.3);
    EXPECT_DOUBLE_EQ(*rider.time, 87.3);
    EXPECT_DOUBLE_EQ(rider.time_faults, 8.0);
    EXPECT_DOUBLE_EQ(rider.total_faults, 16.0);
    EXPECT_EQ(rider.status, models::STATUS_FINISHED);

    // With the marker gone, the time has to be worked out again from the measured 81.3. Starting
    // from the earlier 87.3 would keep the 6 seconds for good. Now 1.3 seconds over give 2 time
    // faults, and 4 + 2 = 6.
    rider.protocol_faults["2"] = std::string();
    recompute(rider);
    EXPECT_DOUBLE_EQ(*rider.time, 81.3);
    EXPECT_DOUBLE_EQ(rider.time_faults, 2.0);
    EXPECT_DOUBLE_EQ(rider.total_faults, 6.0);
}

TEST(ProtocolResult, RefusalEliminationsComeAndLift)
{
    struct Case
    {
        std::string_view mode;
        std::vector<std::string> markers;
        std::string_view reason;
    };
    // The style mode eliminates at three refusals and Table C at two. Each list holds exactly that
    // many, so emptying one cell brings the rider back below the threshold.
    const Case cases[] = {
        {models::MODE_STYLE_COMPETITION, {"4x", "4x", "4x"}, STYLE_REFUSAL_ELIMINATION},
        {models::MODE_TABLE_C, {"x", "x"}, TABLE_C_REFUSAL_ELIMINATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode));
        // Runs once with a time and a style score and once with neither, because lifting the
        // elimination ends differently in the two cases.
        for (const bool timed : {true, false}) {
            Recompute recompute(c.mode);
            recompute.time_allowed = 80.0;
            models::Rider rider;
            for (std::size_t i = 0; i < c.markers.size(); ++i) {
                // Obstacle keys count from 1 while the list counts from 0.
                rider.protocol_faults[std::to_string(i + 1)] = c.markers[i];
            }
            if (timed) {
                apply_result_entry(rider, "time", 70.0, false, c.mode);
                rider.style_score = 7.5;
            }
            recompute(rider);
            EXPECT_EQ(rider.status, models::STATUS_EL);
            EXPECT_EQ(rider.elimination_reason, c.reason);

            rider.protocol_faults["1"] = std::string();
            recompute(rider);
            EXPECT_EQ(rider.elimination_reason, "");
            // The reason is cleared in both cases, but just the rider with a time returns to
            // finished; the one without a time keeps the eliminated status.
            EXPECT_EQ(rider.status, timed ? models::STATUS_FINISHED : models::STATUS_EL) << timed;
        }
    }
}

TEST(ProtocolResult, TableCTimeAddsTheLargerPenalty)
{
    struct Case
    {
        CellValue cell;
        double adjusted;
    };
    // Starting from 70 seconds, "4x" adds the larger of 4 and 6, giving 76 and not 80. A plain 4
    // adds 4 seconds, and a lone x adds nothing.
    const Case cases[] = {
        {std::string("4x"), 76.0},
        {4LL, 74.0},
        {std::string("x"), 70.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(models::cell_text(c.cell));
        Recompute recompute(models::MODE_TABLE_C);
        // Well above the tested times, so that no overtime mixes into the adjusted time.
        recompute.time_allowed = 90.0;
        models::Rider rider;
        rider.protocol_faults["1"] = c.cell;
        apply_result_entry(rider, "time", 70.0, false, models::MODE_TABLE_C);
        recompute(rider);
        ASSERT_TRUE(rider.adjusted_time.has_value());
        EXPECT_DOUBLE_EQ(*rider.adjusted_time, c.adjusted);
    }
}

TEST(ProtocolResult, ProgressiveScoreCountsJokerAndRefusals)
{
    Recompute recompute(models::MODE_PROGRESSIVE_SCORE);
    // The list has to be set before the first recomputation, since the context hands it to the
    // rules as the course.
    recompute.labels = rules::progressive_jump_labels(10);
    recompute.time_allowed = 80.0;
    models::Rider rider;
    for (int i = 1; i <= 9; ++i) {
        rider.protocol_faults[std::to_string(i)] = 0LL;
    }
    // The joker is jumped in place of the plain tenth obstacle. Obstacles 1 to 9 bring 45 points
    // and the joker 20, which makes 65.
    rider.protocol_faults["10J"] = 0LL;
    apply_result_entry(rider, "time", 60.0, false, models::MODE_PROGRESSIVE_SCORE);
    recompute(rider);
    EXPECT_DOUBLE_EQ(*rider.progressive_score, 65.0);
    EXPECT_DOUBLE_EQ(*rider.time, 60.0);

    // A knockdown with a refusal at obstacle 3 loses its 3 points and costs 4 more, so 65 - 3 - 4
    // = 58. The refusal also lengthens the time from 60 to 66 seconds.
    rider.protocol_faults["3"] = std::string("4x");
    recompute(rider);
    EXPECT_DOUBLE_EQ(*rider.progressive_score, 58.0);
    EXPECT_DOUBLE_EQ(*rider.time, 66.0);
}

// The category decides the status even when a time is present, and spaces around it do not matter.
// A rider who is on the course at the moment keeps the running status.
TEST(ProtocolResult, VkCategoryBecomesVkUnlessRunning)
{
    Recompute recompute(models::MODE_FAULTS_TIME);
    models::Rider rider;
    rider.category = " VK ";
    rider.time = 60.0;
    recompute(rider);
    EXPECT_EQ(rider.status, models::STATUS_VK);

    models::Rider running;
    running.category = "vk";
    running.status = std::string(models::STATUS_RUNNING);
    recompute(running);
    EXPECT_EQ(running.status, models::STATUS_RUNNING);
}

// 41.2 seconds against 40 allowed is 1.2 over, which counts as 2 started seconds. With no obstacle
// faults the total is the same 2, and the result lands in the jump-off fields.
TEST(ProtocolResult, JumpOffOvertimeCountsStartedSeconds)
{
    Recompute recompute(models::MODE_STYLE_JUMP_OFF);
    recompute.jump_off_time_allowed = 40.0;
    models::Rider rider;
    apply_result_entry(rider, "jump_off_time", 41.2, false, models::MODE_STYLE_JUMP_OFF);
    recompute(rider);
    EXPECT_EQ(rider.jump_off_status, models::STATUS_FINISHED);
    EXPECT_DOUBLE_EQ(rider.jump_off_time_faults, 2.0);
    EXPECT_DOUBLE_EQ(rider.jump_off_total_faults, 2.0);
}

TEST(ProtocolResult, TimeLimitIsAskedAtTheLimitOnce)
{
    struct Case
    {
        double time;
        std::string answer;
        int questions;
        std::string_view status;
        std::string reason;
    };
    // The limit is inclusive: exactly 160 seconds raises the question, 159.99 does not. The answer
    // "continue" lets the rider finish in spite of the limit.
    const Case cases[] = {
        {160.0, "exclude", 1, models::STATUS_EL, "Kizárva időhatár miatt"},
        {160.0, "continue", 1, models::STATUS_FINISHED, ""},
        {159.99, "exclude", 0, models::STATUS_FINISHED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " " + c.answer);
        Recompute recompute(models::MODE_FAULTS_TIME);
        recompute.time_allowed = 80.0;
        recompute.time_limit = 160.0;
        recompute.answer = c.answer;
        models::Rider rider;
        apply_result_entry(rider, "time", c.time, false, models::MODE_FAULTS_TIME);
        recompute(rider);
        EXPECT_EQ(recompute.questions, c.questions);
        EXPECT_EQ(rider.status, c.status);
        EXPECT_EQ(rider.elimination_reason, c.reason);
        // The stored decision is reused: the judge is not asked again.
        recompute.answer = c.answer == "exclude" ? "continue" : "exclude";
        // The scripted answer has just been reversed, so a status that followed it instead of the
        // rider's own decision would flip here. The third case never reaches the limit and needs
        // no decision at all.
        recompute(rider);
        EXPECT_EQ(rider.status, c.status);
    }
}

// A zero, as number or as text, and an empty cell do not count as a result, but a dash does. The
// two scopes are judged apart, so the dash in the first course leaves the jump-off without a
// result. For an override it matters that it is set, not what it holds: 0.0 counts.
TEST(ProtocolResult, ResultPresenceIgnoresNumericDefaults)
{
    models::Rider rider;
    rider.protocol_faults = {{"1", 0LL}, {"2", std::string("0")}, {"3", std::string()}};
    EXPECT_FALSE(has_protocol_result(rider, false));
    rider.protocol_faults["4"] = std::string("-");
    EXPECT_TRUE(has_protocol_result(rider, false));
    EXPECT_FALSE(has_protocol_result(rider, true));
    rider.protocol_jump_off_total_faults_override = 0.0;
    EXPECT_TRUE(has_protocol_result(rider, true));
}

TEST(ResultEntry, StoresTypedNumbersByColumn)
{
    models::Rider rider;
    rider.status = std::string(models::STATUS_FINISHED);
    rider.time = 70.0;
    rider.measured_time = 70.0;
    rider.time_faults = 3.0;
    rider.total_faults = 7.0;
    rider.rank = 2;
    // Time faults are whole numbers, so 2.7 is cut to 2 and not rounded up to 3.
    apply_result_entry(rider, "time_faults", 2.7, false, models::MODE_FAULTS_TIME);
    EXPECT_EQ(rider.protocol_time_faults_override, 2.0);

    // The reset of a time result keeps the time faults and freezes the total.
    models::Rider reset = rider;
    // The true flag marks a reset, as opposed to an emptied cell. The copy taken above lets both
    // ways start from the same state.
    apply_result_entry(reset, "time", std::nullopt, true, models::MODE_FAULTS_TIME);
    EXPECT_FALSE(reset.time.has_value());
    // This is the 2 entered above, not the 3 the rider started with.
    EXPECT_DOUBLE_EQ(reset.time_faults, 2.0);
    EXPECT_EQ(reset.protocol_total_faults_override, 7.0);
    EXPECT_EQ(reset.status, models::STATUS_NOT_STARTED);

    // Emptying the cell without the reset flag goes further: the time faults drop to 0, the rank
    // goes too, and no total is frozen.
    apply_result_entry(rider, "time", std::nullopt, false, models::MODE_FAULTS_TIME);
    EXPECT_DOUBLE_EQ(rider.time_faults, 0.0);
    EXPECT_FALSE(rider.rank.has_value());
    EXPECT_FALSE(rider.protocol_total_faults_override.has_value());

    // Style points of a championship tie-break keep their decimals.
    apply_result_entry(rider, "jump_off_total_faults", 7.5, false, models::MODE_FAULTS_TIME, true);
    EXPECT_EQ(rider.protocol_jump_off_total_faults_override, 7.5);
    // The last argument alone makes the difference: without it the same 7.5 is cut to 7.
    apply_result_entry(rider, "jump_off_total_faults", 7.5, false, models::MODE_FAULTS_TIME, false);
    EXPECT_EQ(rider.protocol_jump_off_total_faults_override, 7.0);
}

TEST(MigrateFaultStatus, ReadsStoredCellsBack)
{
    struct Case
    {
        std::string_view mode;
        std::string_view status;
        CellValue stored;
        const char* shown;
        CellValue stored_after;
        std::string_view status_after;
    };
    // A status word found in a cell moves to the rider's status and leaves 0 behind, but does not
    // replace a status such as WD that is already set. Unreadable text like "zz" also becomes 0.
    // For a finished rider 0 is shown as a dash, and an empty cell is filled with 0. For one who
    // has not started, 0 is emptied instead. "0x" in Table C is rewritten to its canonical "x".
    const Case cases[] = {
        {models::MODE_FAULTS_TIME, models::STATUS_EL, std::string("4x"), "4x", std::string("4x"),
         models::STATUS_EL},
        {models::MODE_FAULTS_TIME, models::STATUS_NOT_STARTED, std::string("Feladta"), "", 0LL,
         models::STATUS_RET},
        {models::MODE_FAULTS_TIME, models::STATUS_WD, std::string("Feladta"), "", 0LL, models::STATUS_WD},
        {models::MODE_FAULTS_TIME, models::STATUS_EL, std::string("zz"), "", 0LL, models::STATUS_EL},
        {models::MODE_FAULTS_TIME, models::STATUS_NOT_STARTED, std::string("-"), "-", std::string("-"),
         models::STATUS_NOT_STARTED},
        {models::MODE_FAULTS_TIME, models::STATUS_NOT_STARTED, 0LL, "", std::string(),
         models::STATUS_NOT_STARTED},
        {models::MODE_FAULTS_TIME, models::STATUS_FINISHED, 0LL, "-", 0LL, models::STATUS_FINISHED},
        {models::MODE_TABLE_C, models::STATUS_FINISHED, std::string("0x"), "x", std::string("x"),
         models::STATUS_FINISHED},
        {models::MODE_STYLE_COMPETITION, models::STATUS_FINISHED, std::string(""), "-", 0LL,
         models::STATUS_FINISHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + models::cell_text(c.stored) + " " + std::string(c.status));
        models::Rider rider;
        rider.status = std::string(c.status);
        rider.protocol_faults["1"] = c.stored;
        // One call has three effects: it returns the text to show, rewrites the cell in the map it
        // is given, and may change the status. The map is the rider's own, so all of them can be
        // checked on the same record.
        EXPECT_EQ(migrate_fault_status(rider, rider.protocol_faults, "1", c.mode, false), c.shown);
        EXPECT_EQ(rider.protocol_faults.at("1"), c.stored_after);
        EXPECT_EQ(rider.status, c.status_after);
    }
}

// Clearing takes back the status, its reason and the cells that hold a status word, while real
// fault entries such as "4x" survive. VK is not an ending status, so the second call reports false
// and changes nothing.
TEST(ClearScopeStatus, ClearsOnlyEndingStatuses)
{
    models::Rider rider;
    rider.status = std::string(models::STATUS_EL);
    rider.elimination_reason = "Kizárva";
    rider.protocol_faults = {{"1", std::string("Kizárva")}, {"2", std::string("4x")}};
    EXPECT_TRUE(clear_scope_status(rider, false));
    EXPECT_EQ(rider.status, models::STATUS_NOT_STARTED);
    EXPECT_EQ(rider.elimination_reason, "");
    EXPECT_EQ(rider.protocol_faults.at("1"), CellValue(std::string()));
    EXPECT_EQ(rider.protocol_faults.at("2"), CellValue(std::string("4x")));

    rider.status = std::string(models::STATUS_VK);
    EXPECT_FALSE(clear_scope_status(rider, false));
    EXPECT_EQ(rider.status, models::STATUS_VK);
}

TEST(ResultClears, FullClearEmptiesTheTimeLimitDecision)
{
    models::Rider rider;
    rider.time = 170.0;
    rider.time_limit_decision = "exclude";
    rider.jump_off_time_limit_decision = "continue";
    rider.status = std::string(models::STATUS_EL);
    rider.protocol_result_mismatch = true;
    rider.club = "Lovas SE";
    // Copied before the first clear, so that both kinds of clearing start from the same filled
    // record.
    models::Rider jump_off_only = rider;
    clear_rider_result_data(rider);
    // A decision left behind would answer for the next time over the limit without the judge being
    // asked.
    EXPECT_EQ(rider.time_limit_decision, "");
    EXPECT_EQ(rider.jump_off_time_limit_decision, "");
    EXPECT_EQ(rider.status, models::STATUS_NOT_STARTED);
    EXPECT_FALSE(rider.protocol_result_mismatch);
    EXPECT_EQ(rider.club, "Lovas SE");

    clear_rider_jump_off_result_data(jump_off_only);
    // Clearing the jump-off alone must leave the first course as it was, its decision and status
    // included.
    EXPECT_EQ(jump_off_only.time_limit_decision, "exclude");
    EXPECT_EQ(jump_off_only.jump_off_time_limit_decision, "");
    EXPECT_EQ(jump_off_only.status, models::STATUS_EL);
}

TEST(UndoHistory, KeepsAHundredDistinctStates)
{
    models::RiderList riders{models::make_rider(1, "L1", "Lovas", "H1", "Ló", "", "")};
    UndoHistory history;
    for (int i = 0; i < 101; ++i) {
        // Changing the order makes each round a distinct state, which is what the history needs to
        // accept it.
        riders[0]->order = i;
        EXPECT_TRUE(history.record(take_history_snapshot(riders, {0, 0}, history.present())));
        // An unchanged state adds nothing, whatever the cell.
        EXPECT_FALSE(history.record(take_history_snapshot(riders, {1, 1}, history.present())));
    }
    // The 101st state pushes out the oldest one. What remains starts at order 1, and the current
    // position is the last index, 99.
    EXPECT_EQ(history.size(), 100);
    EXPECT_EQ(history.index(), 99);
    EXPECT_EQ(history.at(0)->states[0].rider().order, 1);
}

TEST(UndoHistory, SnapshotsCompareRecordsAndFields)
{
    const models::RiderPtr first = models::make_rider(1, "L1", "Egy", "H1", "Ló", "", "");
    const models::RiderPtr second = models::make_rider(2, "L2", "Kettő", "H2", "Ló", "", "");
    const HistorySnapshot base = take_history_snapshot({first, second}, {0, 0});
    EXPECT_TRUE(history_snapshots_equal(&base, &base));
    EXPECT_FALSE(history_snapshots_equal(&base, nullptr));
    const HistorySnapshot swapped = take_history_snapshot({second, first}, {0, 0});
    // The order of the riders is part of the state, so the same two records swapped do not compare
    // equal.
    EXPECT_FALSE(history_snapshots_equal(&base, &swapped));
    // An equal copy is not the same record.
    const models::RiderPtr twin = std::make_shared<models::Rider>(*second);
    const HistorySnapshot with_twin = take_history_snapshot({first, twin}, {0, 0});
    EXPECT_FALSE(history_snapshots_equal(&base, &with_twin));
    second->protocol_faults["1"] = 4LL;
    // Passing the earlier snapshot lets the new one reuse whatever has not changed since. Here
    // just the second rider's faults differ.
    const HistorySnapshot changed = take_history_snapshot({first, second}, {0, 0}, &base);
    EXPECT_FALSE(history_snapshots_equal(&base, &changed));
    // The unchanged parts are shared, the changed cells are new.
    EXPECT_EQ(changed.states[0].fields, base.states[0].fields);
    EXPECT_EQ(changed.states[0].faults, base.states[0].faults);
    EXPECT_EQ(changed.states[1].fields, base.states[1].fields);
    EXPECT_NE(changed.states[1].faults, base.states[1].faults);
    EXPECT_TRUE(second->protocol_faults.count("1") == 1u) << "taking a snapshot leaves the record whole";

    models::RiderList riders{first};
    // Restoring brings back the rider missing from the list and writes the old values into the
    // original record, not into a copy. Code that still holds the pointer therefore sees the
    // restored state, with the fault entered above gone.
    restore_history_riders(riders, base);
    ASSERT_EQ(riders.size(), 2u);
    EXPECT_EQ(riders[1], second);
    EXPECT_TRUE(second->protocol_faults.empty());
}

} // namespace
} // namespace vyx::gui::protocol
