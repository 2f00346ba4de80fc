/*
 * Checks two things the protocol grid relies on: the column layout, and the ranks shown for riders
 * tied in a championship. A ProtocolColumns is built once from a mode, a category flag, the
 * obstacle labels of both courses, a championship flag and a tie-break kind, and is then asked for
 * headers, positions and editability by string key. The rank tests feed riders and a JSON
 * standings context to free functions that match riders to rows by name and horse. Nothing here
 * opens a window, and the two halves share no state.
 */
#include "gui/protocol/protocol_columns.h"

#include <gtest/gtest.h>

#include "gui/protocol/championship_ranks.h"
#include "models/rider.h"

namespace vyx::gui::protocol
{
namespace
{

using Texts = std::vector<std::string>;

// Joins the parts in the order given, so an expected header row can be spelled as identity
// columns, obstacle labels and result columns.
Texts concat(std::initializer_list<Texts> parts)
{
    Texts out;
    for (const Texts& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Sets the mode and leaves the other inputs at their defaults. That is enough for questions that
// depend on the mode alone, such as editability.
ColumnLayoutInput plain(const char* mode)
{
    ColumnLayoutInput input;
    input.mode = mode;
    return input;
}

const Texts IDENTITY = {"Sor", "Igszám", "Lovas", "Rszám", "Ló", "Egyesület"};

struct HeaderCase
{
    const char* mode;
    Texts jump_off_labels;
    Texts after_obstacles; // headers from the first base result column on
};

// Base labels "1", "2"; second-course label "1" where the mode has a second course.
const HeaderCase HEADER_CASES[] = {
    {"faults_time", {}, {"Ihp", "HP", "Idő", "Hely"}},
    {"time_allowed_only", {}, {"Ihp", "HP", "Idő", "Hely"}},
    {"winning_round", {}, {"Ihp", "HP", "Idő", "Hely"}},
    {"two_round", {"1"}, {"Ihp", "HP", "Idő", "1", "HP", "Idő", "Hely"}},
    {"faults_time_jump_off", {"1"}, {"HP", "Idő", "1", "HP", "Idő", "Hely"}},
    {"two_phase", {"1"}, {"HP", "Idő", "1", "HP", "Idő", "Össz. hp", "Hely"}},
    {"two_phase_continuous", {"1"}, {"HP", "Idő", "1", "HP", "Idő", "Össz. hp", "Hely"}},
    {"ideal_time", {}, {"Ihp", "HP", "Idő", "Eltérés", "Hely"}},
    {"table_c", {}, {"HP", "Idő", "IHp", "Öidő", "Hely"}},
    {"progressive_score", {}, {"Ihp", "ÖHP", "Össz. pont", "Idő", "Hely"}},
    {"style_competition", {}, {"Idő", "ST", "LEV.", "Össz.", "Hely"}},
    {"style_jump_off", {"1"}, {"Idő", "ST", "LEV.", "Össz.", "1", "HP", "Idő", "Hely"}},
};

// Positions follow from the six identity columns. Without a category the first obstacle is column
// 6, with one it is column 7, and the two labels "1" and "2" put the first base result column at 8
// or 9.
TEST(ProtocolColumnsTest, HeadersOfEveryModeWithAndWithoutCategory)
{
    for (const HeaderCase& c : HEADER_CASES) {
        for (const bool category : {false, true}) {
            SCOPED_TRACE(std::string(c.mode) + (category ? " with category" : ""));
            const ProtocolColumns columns({c.mode, category, {"1", "2"}, c.jump_off_labels, false, ""});
            const Texts identity = category ? concat({IDENTITY, {"Kategória"}}) : IDENTITY;
            EXPECT_EQ(columns.headers(), concat({identity, {"1", "2"}, c.after_obstacles}));
            EXPECT_EQ(columns.jump_start_col(), category ? 7 : 6);
            EXPECT_EQ(columns.base_result_start_col(), columns.jump_start_col() + 2);
            EXPECT_TRUE(columns.is_base_jump_column(columns.jump_start_col()));
            EXPECT_FALSE(columns.is_base_jump_column(columns.base_result_start_col()));
            if (c.jump_off_labels.empty()) {
                // -1 means there is no second course to separate, so a caller must test for it
                // before using the value as a column index.
                EXPECT_EQ(columns.base_course_separator_col(), -1);
            } else {
                EXPECT_EQ(columns.col("jump_off:1"), columns.jump_off_start_col());
                // The separator is the last column of the base course. For faults_time_jump_off
                // without a category, the second course starts at column 10 and the separator is
                // column 9, the base "Idő".
                EXPECT_EQ(columns.base_course_separator_col(), columns.jump_off_start_col() - 1);
                EXPECT_TRUE(columns.is_jump_off_column(columns.jump_off_start_col()));
                // There is one second-course label here, so the next column already belongs to the
                // results of that course.
                EXPECT_FALSE(columns.is_jump_off_column(columns.jump_off_start_col() + 1));
            }
        }
    }
}

TEST(ProtocolColumnsTest, ChampionshipJumpOffAddsBaseRankAndChampionshipRank)
{
    // The championship flag gives faults_time a second course it does not have by itself. The base
    // "Hely" then goes by the key base_rank, and "Bajnoki hely" closes the row.
    const ProtocolColumns columns({"faults_time", false, {"1", "2"}, {"1", "2A"}, true, ""});
    EXPECT_EQ(
        columns.headers(),
        concat({IDENTITY, {"1", "2", "Ihp", "HP", "Idő", "Hely", "1", "2A", "HP", "Idő", "Bajnoki hely"}}));
    EXPECT_EQ(columns.jump_off_start_col(), columns.col("base_rank") + 1);
    EXPECT_EQ(columns.base_course_separator_col(), columns.col("base_rank"));
    EXPECT_FALSE(columns.has_col("rank"));
    // An absent key throws instead of returning -1, so code that handles several layouts has to
    // ask has_col first.
    EXPECT_THROW(columns.col("rank"), std::out_of_range);

    // With the style tie-break the key jump_off_total_faults stays the same and just its header
    // changes to "ST". Code must therefore look the column up by key and not by its visible text.
    const ProtocolColumns style({"style_jump_off", true, {"1"}, {"1"}, true, "jump_off_style"});
    EXPECT_EQ(style.headers().at(static_cast<std::size_t>(style.col("jump_off_total_faults"))), "ST");
    const ProtocolColumns ideal({"ideal_time", false, {"1"}, {"1"}, true, ""});
    EXPECT_EQ(ideal.headers().back(), "Bajnoki hely");
}

TEST(ProtocolColumnsTest, ResultColumnsAndEntries)
{
    const ProtocolColumns columns({"two_phase", false, {"1"}, {"2"}, false, ""});
    EXPECT_TRUE(columns.is_time_column(columns.col("time")));
    EXPECT_TRUE(columns.is_time_column(columns.col("jump_off_time")));
    EXPECT_FALSE(columns.is_time_column(columns.col("total_faults")));
    EXPECT_EQ(columns.field_for_result_col(columns.col("jump_off_total_faults")), "jump_off_total_faults");
    // The combined total maps to no rider field, so the lookup gives std::nullopt where the second
    // course's own faults give a field name.
    EXPECT_EQ(columns.field_for_result_col(columns.col("combined_total_faults")), std::nullopt);
    // The count covers the second course's results without the closing rank: "HP", "Idő" and
    // "Össz. hp" make 3 for two_phase, while faults_time_jump_off has just the first two.
    EXPECT_EQ(columns.secondary_result_count(), 3);
    EXPECT_EQ(ProtocolColumns(plain("faults_time_jump_off")).secondary_result_count(), 2);
    // The same key can be typed into in one mode and be locked in another, so editability is a
    // question for the layout and not for the key alone.
    EXPECT_FALSE(ProtocolColumns(plain("progressive_score")).is_editable_key("total_faults"));
    EXPECT_TRUE(ProtocolColumns(plain("faults_time")).is_editable_key("total_faults"));
    EXPECT_FALSE(columns.is_editable_key("order"));
    EXPECT_TRUE(columns.is_editable_key("jump_off:2"));
}

// Fills in what the tie-break reads: faults or style points, time and status of the second course.
// The horse is named after the rider, because both names must match a standings row.
models::RiderPtr finalist(const char* name, double faults, double time, const char* status = "FINISHED")
{
    models::RiderPtr rider = models::make_rider(1, "", name, "", std::string("Ló ") + name, "", "");
    rider->jump_off_total_faults = faults;
    rider->jump_off_time = time;
    rider->jump_off_status = status;
    return rider;
}

// One rider holds rank 1 and three share rank 2, so the tie-break has the places 2, 3 and 4 to
// give out. The rows differ from the riders in letter case and spacing on purpose, for example " a
// " with "LÓ  a" against "A" with "Ló A".
nlohmann::json standings_context(const char* kind)
{
    nlohmann::json rows = nlohmann::json::array();
    rows.push_back({{"rider", "  x  "}, {"horse", "Ló X"}, {"rank", 1}});
    for (const char* name : {"a", "B", "c"}) {
        rows.push_back(
            {{"rider", std::string(" ") + name + " "}, {"horse", std::string("LÓ  ") + name}, {"rank", 2}});
    }
    return {{"tie_break_enabled", true},
            {"tie_break_kind", kind},
            {"standings", {{"categories", nlohmann::json::array({{{"name", "Ifi"}, {"rows", rows}}})}}}};
}

TEST(ChampionshipRanksTest, TieBreakOrdersTheTiedRiders)
{
    struct Case
    {
        const char* kind;
        double a, b, c;
        std::vector<int> expected; // A, B, C
    };
    // In the first case B's 4 faults put it last in spite of the best time, 38.0. In the second,
    // 8.0, 7.5 and 6.0 points give B, A and C the places 2, 3 and 4, and the times play no part.
    const Case cases[] = {
        {"jump_off", 0, 4, 0, {3, 4, 2}},             // C and A clear: C faster
        {"jump_off_style", 7.5, 8.0, 6.0, {3, 2, 4}}, // more style points first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const models::RiderList riders = {finalist("A", c.a, 40.1), finalist("b", c.b, 38.0),
                                          finalist("C", c.c, 39.5)};
        const nlohmann::json context = standings_context(c.kind);
        for (std::size_t i = 0; i < riders.size(); ++i) {
            EXPECT_EQ(championship_final_rank_for(context, riders, *riders[i]), c.expected[i]) << i;
        }
        // One rider of the tied group without a finished jump-off holds back the whole tie-break,
        // so the three fall back to the shared rank 2.
        riders[1]->jump_off_status = "finished"; // only exactly FINISHED counts
        for (const models::RiderPtr& rider : riders) {
            EXPECT_EQ(championship_final_rank_for(context, riders, *rider), 2);
        }
    }
    // A rider missing from the standings gets no row and no rank, not a default place.
    const models::RiderPtr stranger = finalist("Z", 0, 1);
    EXPECT_EQ(championship_row_for(standings_context("jump_off"), *stranger), nullptr);
    EXPECT_EQ(championship_final_rank_for(standings_context("jump_off"), {stranger}, *stranger),
              std::nullopt);
    // The key is trimmed, a run of spaces or tabs becomes one space, and lower-casing covers
    // accented letters as well.
    EXPECT_EQ(championship_pair_key("  Kovács \t Anna ", "ÁRPÁD"),
              std::make_pair(std::string("kovács anna"), std::string("árpád")));
}

TEST(ChampionshipRanksTest, StyleJumpOffShowsTheQualifiedQuarterTiedFirst)
{
    const models::RiderList riders = {finalist("A", 0, 0, "NOT_STARTED"), finalist("B", 0, 0, "NOT_STARTED"),
                                      finalist("C", 0, 0, "NOT_STARTED")};
    riders[0]->rank = 1;
    riders[1]->rank = 2;
    riders[2]->rank = 3;
    const models::RiderList candidates = {riders[0], riders[1]};
    // A candidate with stored rank 2 is shown as first, while the rider outside the candidates
    // keeps 3. The next three calls change one argument at a time, the percentage, the flag or the
    // mode, and each brings the stored rank back.
    EXPECT_EQ(protocol_display_rank(*riders[1], "style_jump_off", 25.0, true, candidates), 1);
    EXPECT_EQ(protocol_display_rank(*riders[2], "style_jump_off", 25.0, true, candidates), 3);
    EXPECT_EQ(protocol_display_rank(*riders[1], "style_jump_off", 30.0, true, candidates), 2);
    EXPECT_EQ(protocol_display_rank(*riders[1], "style_jump_off", 25.0, false, candidates), 2);
    EXPECT_EQ(protocol_display_rank(*riders[1], "faults_time_jump_off", 25.0, true, candidates), 2);
    // The shared first place lasts until a candidate finishes the jump-off. A's result is enough
    // to bring back the stored rank of B, who has not started.
    riders[0]->jump_off_status = "FINISHED";
    EXPECT_EQ(protocol_display_rank(*riders[1], "style_jump_off", 25.0, true, candidates), 2);
}

} // namespace
} // namespace vyx::gui::protocol
