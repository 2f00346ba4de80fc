/*
 * Pins down how short cell texts such as 4x or - turn into faults, refusals and penalty seconds.
 * Table A, style, Table C and progressive scoring read the same characters by different rules, so
 * each has its own functions. The three parsers return a normalised text with the counts and throw
 * InvalidMarker on other input, whereas the totals and penalty functions take raw cells and count
 * an unreadable one as nothing. The progressive tests also cover the course labels, which
 * calculate_progressive_score needs along with the cells.
 */
#include "rules/cell_markers.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace vyx::rules
{
namespace
{

// Names std::string so that the cell holds text; whole-number cells are written with the LL suffix
// instead. Both forms must parse alike.
CellValue text(const char* value)
{
    return std::string(value);
}

// Normalising drops spaces and leading zeros and lowers the X: "004." becomes "4." and " 4 X "
// becomes "4x". A zero turns into empty text, but a dash stays a dash. Each x costs 6 seconds only
// where there are faults, so 4xx gives 12 while 0x gives 0 in spite of its x.
TEST(TableAMarker, ParsesCanonicalTextFaultsAndTime)
{
    struct Case
    {
        CellValue value;
        const char* text;
        double faults;
        int x_count;
        double seconds;
    };
    const Case cases[] = {
        {text(""), "", 0, 0, 0},        {text("0"), "", 0, 0, 0},        {0LL, "", 0, 0, 0},
        {text("-"), "-", 0, 0, 0},      {text("4"), "4", 4, 0, 0},       {4LL, "4", 4, 0, 0},
        {text("04"), "4", 4, 0, 0},     {text("4x"), "4x", 4, 1, 6},     {text("4xx"), "4xx", 4, 2, 12},
        {text("0x"), "0x", 0, 1, 0},    {text("4."), "4.", 4, 0, 0},     {text("004."), "4.", 4, 0, 0},
        {text("12X"), "12x", 12, 1, 6}, {text("12 x"), "12x", 12, 1, 6}, {text(" 4 X "), "4x", 4, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(models::cell_text(c.value));
        const FaultMarker marker = parse_fault_marker(c.value);
        EXPECT_EQ(marker.text, c.text);
        EXPECT_EQ(marker.faults, c.faults);
        EXPECT_EQ(marker.x_count, c.x_count);
        // The penalty function gets the raw cell, not the parsed marker, so it has to reach the
        // same reading by itself.
        EXPECT_EQ(marker_time_penalty_seconds(c.value), c.seconds);
    }
}

// An x needs a number in front of it, a dot cannot be combined with an x, and negative values are
// refused both as text and as a number.
TEST(TableAMarker, RejectsOtherTextsAndScoresThemNoTime)
{
    const CellValue invalid[] = {text("x"),  text("xx"), text("4.x"),     text("4x."), text("."),
                                 text("-4"), text("a"),  text("Kizárva"), -4LL};
    for (const CellValue& value : invalid) {
        SCOPED_TRACE(models::cell_text(value));
        // Written as try and catch because EXPECT_THROW would check the type but not the message.
        // The ADD_FAILURE is reached only if nothing was thrown.
        try {
            parse_fault_marker(value);
            ADD_FAILURE() << "parsed";
        } catch (const InvalidMarker& error) {
            EXPECT_STREQ(error.what(), "Invalid fault marker");
        }
        // The same cell that makes the parser throw costs no time here, so one bad cell cannot
        // stop a total.
        EXPECT_EQ(marker_time_penalty_seconds(value), 0.0);
    }
}

// The keyed cells give 6 + 12 + 0 + 0 + 0 = 18: the lone x is unreadable and 0x has no faults. The
// plain vector gives 6 for 8x and nothing for "4.".
TEST(TableAMarker, TotalsTheTimeOfEveryCell)
{
    const ProtocolCells cells = {
        {"1", text("4x")}, {"2", text("4xx")}, {"3", text("x")}, {"4", 0LL}, {"5", text("0x")}};
    EXPECT_EQ(marker_time_penalty_total(cells), 18.0);
    EXPECT_EQ(marker_time_penalty_total(std::vector<CellValue>{text("8x"), text("4.")}), 6.0);
    EXPECT_EQ(marker_time_penalty_total(ProtocolCells{}), 0.0);
}

// Faults are raised to at least 4 per refusal, and the text is rewritten to match: 2x becomes 4x,
// xx becomes 8xx, while 12x already has enough and stays. Empty, zero and dash all become "-",
// where Table A keeps them apart.
TEST(StyleMarker, CountsAtLeastFourFaultsPerRefusal)
{
    struct Case
    {
        CellValue value;
        const char* text;
        double faults;
        int refusals;
    };
    const Case cases[] = {
        {text(""), "-", 0, 0},    {text("-"), "-", 0, 0},   {text("0"), "-", 0, 0},
        {0LL, "-", 0, 0},         {text("x"), "4x", 4, 1},  {text("xx"), "8xx", 8, 2},
        {text("0x"), "4x", 4, 1}, {text("2x"), "4x", 4, 1}, {text("12x"), "12x", 12, 1},
        {text("04"), "4", 4, 0},  {8LL, "8", 8, 0},         {text("12 XX"), "12xx", 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(models::cell_text(c.value));
        const StyleFaultMarker marker = parse_style_fault_marker(c.value);
        EXPECT_EQ(marker.text, c.text);
        EXPECT_EQ(marker.faults, c.faults);
        EXPECT_EQ(marker.refusals, c.refusals);
    }
    // "4." is valid in Table A but not here, so cells cannot be passed from one parser to the
    // other.
    for (const char* invalid : {"4.", "-x", "x4", "abc"}) {
        SCOPED_TRACE(invalid);
        try {
            parse_style_fault_marker(text(invalid));
            ADD_FAILURE() << "parsed";
        } catch (const InvalidMarker& error) {
            EXPECT_STREQ(error.what(), "Invalid style fault marker");
        }
    }
}

// x adds 4, the number 4 adds 4 and 12xx adds 12, which makes 20; "4." is skipped and the dash
// adds nothing. Refusals are 1 + 2 = 3.
TEST(StyleMarker, TotalsSkipCellsThatDoNotParse)
{
    const ProtocolCells cells = {
        {"1", text("x")}, {"2", 4LL}, {"3", text("4.")}, {"4", text("12xx")}, {"5", text("-")}};
    const StyleFaultTotals totals = style_fault_totals(cells);
    EXPECT_EQ(totals.faults, 20.0);
    EXPECT_EQ(totals.refusals, 3);
}

// Refusals add no faults in this table, so x stays at 0. A cell counts as a refusal with knock
// when its x comes with 4 or more faults: 4x does, 3x does not, and 4xx does so once, not twice.
TEST(TableCMarker, SeparatesKnockDownsRefusalsAndRefusalsWithKnock)
{
    struct Case
    {
        CellValue value;
        const char* text;
        double faults;
        int refusals;
        int with_knock;
    };
    const Case cases[] = {
        {text(""), "", 0, 0, 0},     {text("0"), "", 0, 0, 0},    {text("-"), "-", 0, 0, 0},
        {text("x"), "x", 0, 1, 0},   {text("0x"), "x", 0, 1, 0},  {text("00"), "", 0, 0, 0},
        {text("4x"), "4x", 4, 1, 1}, {text("3x"), "3x", 3, 1, 0}, {text("4xx"), "4xx", 4, 2, 1},
        {text("8"), "8", 8, 0, 0},   {8LL, "8", 8, 0, 0},         {text("04X"), "4x", 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(models::cell_text(c.value));
        const TableCMarker marker = parse_table_c_marker(c.value);
        EXPECT_EQ(marker.text, c.text);
        EXPECT_EQ(marker.faults, c.faults);
        EXPECT_EQ(marker.refusals, c.refusals);
        EXPECT_EQ(marker.refusal_with_knock, c.with_knock);
    }
    for (const char* invalid : {"4.", "y", "x-"}) {
        SCOPED_TRACE(invalid);
        try {
            parse_table_c_marker(text(invalid));
            ADD_FAILURE() << "parsed";
        } catch (const InvalidMarker& error) {
            EXPECT_STREQ(error.what(), "Invalid Table C marker");
        }
    }
    // Faults are 4 + 8 + 0 + 12 = 24, with "4." skipped. 4x, x and 12x hold the three refusals,
    // and only 4x and 12x have the knock-down with them.
    const TableCFaultTotals totals = table_c_fault_totals(
        std::vector<CellValue>{text("4x"), text("8"), text("x"), text("4."), text("12x")});
    EXPECT_EQ(totals.faults, 24.0);
    EXPECT_EQ(totals.refusals, 3);
    EXPECT_EQ(totals.refusals_with_knock, 2);
}

// Guards against merging the parsers. The same x is an error in Table A, nothing at all in
// progressive scoring, 4 faults and a refusal in style, and a refusal without faults in Table C.
TEST(CellMarkers, LoneXMeansSomethingDifferentInEveryGrammar)
{
    const CellValue x = text("x");
    EXPECT_THROW(parse_fault_marker(x), InvalidMarker);
    EXPECT_EQ(progressive_refusal_faults(x), 0.0);
    EXPECT_EQ(progressive_marker_time_penalty_seconds(x), 0.0);

    const StyleFaultMarker style = parse_style_fault_marker(x);
    EXPECT_EQ(style.text, "4x");
    EXPECT_EQ(style.faults, 4.0);
    EXPECT_EQ(style.refusals, 1);

    const TableCMarker table_c = parse_table_c_marker(x);
    EXPECT_EQ(table_c.text, "x");
    EXPECT_EQ(table_c.faults, 0.0);
    EXPECT_EQ(table_c.refusals, 1);
    EXPECT_EQ(table_c.refusal_with_knock, 0);
}

// The joker is an extra label after the last obstacle, so a course of 8 has 9 labels and one of 10
// has 11.
TEST(ProgressiveCourse, LabelsForEightOrTenObstacles)
{
    EXPECT_EQ(progressive_jump_labels(8),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "8J"}));
    EXPECT_EQ(progressive_jump_labels(10).back(), "10J");
    EXPECT_EQ(progressive_jump_labels(10).size(), 11u);
    for (int count : {0, 7, 9, 12}) {
        SCOPED_TRACE(count);
        try {
            progressive_jump_labels(count);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "A fokozatos nehézségű pálya 8 vagy 10 akadályos lehet.");
        }
    }
}

// The two readings differ on purpose-made spacing: " 8j " is recognised as a joker but gives
// number 0, because the digit is not the first character. A joker without digits also has number
// 0.
TEST(ProgressiveCourse, ObstacleNumbersAndJokers)
{
    struct Case
    {
        const char* label;
        long long number;
        bool joker;
    };
    const Case cases[] = {
        {"8", 8, false},    {"8J", 8, true},      {"10J", 10, true}, {" 8j ", 0, true},
        {"Joker", 0, true}, {"5 joker", 5, true}, {"J", 0, true},    {"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(progressive_obstacle_number(c.label), c.number);
        EXPECT_EQ(is_progressive_joker(c.label), c.joker);
    }
}

// Faults are the number times the count of x, so 4xx gives 8; "4." gives 4 faults but no time. The
// seconds fit 6 for each x or each whole 4 faults, whichever is more: 8x gives 12, 0x gives 6. A
// bare 4 is a knock-down and counts as neither.
TEST(ProgressiveMarker, RefusalFaultsAndTime)
{
    struct Case
    {
        CellValue value;
        double faults;
        double seconds;
    };
    const Case cases[] = {
        {text("4."), 4, 0},   {text("4x"), 4, 6},    {text("8x"), 8, 12}, {text("0x"), 0, 6},
        {text("4xx"), 8, 12}, {text("12x"), 12, 18}, {text("2x"), 2, 6},  {text("4"), 0, 0},
        {4LL, 0, 0},          {text("-"), 0, 0},     {text(""), 0, 0},    {text("Kizárva"), 0, 0},
        {text("8 X"), 8, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(models::cell_text(c.value));
        EXPECT_EQ(progressive_refusal_faults(c.value), c.faults);
        EXPECT_EQ(progressive_marker_time_penalty_seconds(c.value), c.seconds);
    }
    // 12 for 8x, 6 for 0x and 0 for "4." make 18.
    const ProtocolCells cells = {{"1", text("8x")}, {"2", text("0x")}, {"3", text("4.")}};
    EXPECT_EQ(progressive_marker_time_penalty_total(cells), 18.0);
}

// A clear obstacle earns its own number and the joker twice its number. The last obstacle and the
// joker are alternatives, so 8 and 8J both clear give 16, not 24. Refusal faults and time faults
// are then taken off, and the score may fall below zero. A dash or a 0 means clear; empty text
// means not attempted.
TEST(ProgressiveScore, ScoresClearObstaclesAndTheBestFinalAlternative)
{
    const std::vector<std::string> labels = progressive_jump_labels(8);
    struct Case
    {
        const char* name;
        ProtocolCells cells;
        std::optional<double> time_faults;
        double score;
    };
    // Worked through, the clean course is 1 + 2 + ... + 7 = 28, plus 16 for the joker, less 2 time
    // faults: 42. Refusals count in cells outside the labels as well: 1 for obstacle 1 less 8 for
    // label 99 is -7.
    const Case cases[] = {
        {"both final alternatives clear count once", {{"8", 0LL}, {"8J", text("-")}}, 0.0, 16},
        {"final knocked, joker clear", {{"8", 4LL}, {"8J", text("0")}}, 0.0, 16},
        {"only the joker, knocked", {{"8J", 4LL}}, 0.0, 0},
        {"only the final obstacle clear", {{"8", text("-")}}, 0.0, 8},
        {"every cell empty less the time faults", {}, 3.0, -3},
        {"empty texts are not attempted", {{"1", text("")}, {"8J", text("")}}, 0.0, 0},
        {"absent time faults count as 0", {{"1", text("-")}}, std::nullopt, 1},
        {"knock-downs earn nothing and cost nothing", {{"1", text("-")}, {"2", 0LL}, {"3", 4LL}}, 0.0, 3},
        {"refusals are deducted",
         {{"1", text("-")}, {"2", text("4.")}, {"3", text("4xx")}},
         1.0,
         1 - 4 - 8 - 1},
        {"refusals outside the course count", {{"1", text("-")}, {"99", text("8x")}}, 0.0, -7},
        {"a clean course",
         {{"1", 0LL},
          {"2", 0LL},
          {"3", 0LL},
          {"4", 0LL},
          {"5", 0LL},
          {"6", 0LL},
          {"7", 0LL},
          {"8", 0LL},
          {"8J", 0LL}},
         2.0,
         28 + 16 - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calculate_progressive_score(c.cells, labels, c.time_faults), c.score);
    }
    // Without labels there are no obstacles to earn points on, so even a clear cell scores 0.
    EXPECT_EQ(calculate_progressive_score({{"1", text("-")}}, {}), 0.0);
}

} // namespace
} // namespace vyx::rules
