/*
 * Checks the number texts and the frames that the LED board is fed with. Numbers go through the
 * formatters to text with a decimal comma, single values through build_time_frame and
 * positive_whole to normalised members, and build_result_frames turns a mode and its values into
 * an ordered list of frames. On these paths NaN counts as 0, or as absent where a positive whole
 * number is required.
 */
#include "led/led_frame.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vyx::led
{
namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(LedNumberFormats, SecondsRoundHalvesAwayFromZeroOnTheShortestDecimal)
{
    struct Case
    {
        double seconds;
        int decimals;
        const char* expected;
    };
    // 1.005 is held in binary as slightly less, so plain two-digit output would print 1.00;
    // rounding starts from the shortest text that reads back as the same double, and its last 5
    // goes up. Decimals are limited to 0..2: 5 gives two and -1 gives none. Long times stay in
    // seconds, without minutes.
    const Case cases[] = {
        {127.21, 2, "127,21 mp"}, {127.215, 2, "127,22 mp"}, {59.995, 2, "60,00 mp"}, {12.25, 1, "12,3 mp"},
        {44.5, 0, "45 mp"},       {-45.0, 0, "-45 mp"},      {1.005, 2, "1,01 mp"},   {2.675, 2, "2,68 mp"},
        {72.5, 2, "72,50 mp"},    {3.14159, 5, "3,14 mp"},   {3.6, -1, "4 mp"},       {NaN, 2, "0,00 mp"},
        {INF, 1, "0,0 mp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_led_seconds(c.seconds, c.decimals), c.expected);
    }
}

TEST(LedNumberFormats, FaultsAreCompact)
{
    // At most two decimals, with trailing zeros dropped after the comma only: 4.50 becomes 4,5,
    // while 10 keeps its zero. No unit is added.
    const std::pair<double, const char*> cases[] = {
        {8.0, "8"}, {10.0, "10"}, {4.5, "4,5"}, {4.25, "4,25"}, {12.345, "12,35"}, {0.004, "0"},
        {0.0, "0"}, {NaN, "0"},   {-INF, "0"},  {-4.0, "-4"},   {100.1, "100,1"},
    };
    for (const auto& [faults, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(format_led_faults(faults), expected);
    }
}

TEST(LedNumberFormats, SignedSecondsArePlusFromZeroOn)
{
    // The sign comes from the rounded value: -0.004 rounds to 0,00 and gets a plus, -0.005 rounds
    // away from zero to -0,01 and keeps its minus.
    const std::pair<double, const char*> cases[] = {
        {1.5, "+1,50 mp"},    {-2.345, "-2,35 mp"}, {-0.004, "+0,00 mp"}, {0.0, "+0,00 mp"},
        {-0.005, "-0,01 mp"}, {NaN, "+0,00 mp"},    {-1.25, "-1,25 mp"},
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(format_led_signed_seconds(seconds), expected);
    }
}

TEST(LedFrames, TimeFrameNormalisesItsValues)
{
    EXPECT_EQ(build_time_frame(NaN).seconds, 0.0);
    EXPECT_EQ(build_time_frame(12.5, 0).start_order, std::nullopt);
    EXPECT_EQ(build_time_frame(12.5, -3).start_order, std::nullopt);
    EXPECT_EQ(build_time_frame(12.5, 7).start_order, 7);
    EXPECT_EQ(build_time_frame(12.5, 7, 5).decimals, 2);
    EXPECT_EQ(build_time_frame(12.5, 7, -1).decimals, 0);
    EXPECT_EQ(build_time_frame(12.5).kind, LedFrameKind::TIME);
    EXPECT_EQ(build_time_frame(12.5).decimals, 2);

    // A fraction is cut toward zero before the sign is judged.
    EXPECT_EQ(positive_whole(std::optional<double>(3.9)), 3);
    // 0.5 is cut to 0, which is not positive, so the result is none.
    EXPECT_EQ(positive_whole(std::optional<double>(0.5)), std::nullopt);
    EXPECT_EQ(positive_whole(std::optional<double>(NaN)), std::nullopt);
    EXPECT_EQ(positive_whole(std::optional<double>()), std::nullopt);
}

TEST(LedFrames, KindTextsRoundTrip)
{
    // The list is written by hand, so a new kind is only covered once it is added here.
    for (const LedFrameKind kind : {LedFrameKind::TITLE, LedFrameKind::TIME, LedFrameKind::FAULTS,
                                    LedFrameKind::START_ORDER, LedFrameKind::RIDER_NAME, LedFrameKind::PLACE,
                                    LedFrameKind::METRIC, LedFrameKind::BLANK, LedFrameKind::TOP_SIX}) {
        EXPECT_EQ(led_frame_kind_from_text(to_text(kind)), kind);
    }
    EXPECT_EQ(to_text(LedFrameKind::START_ORDER), "start_order");
    // Matching respects case, so the enumerator's own spelling is not accepted.
    EXPECT_EQ(led_frame_kind_from_text("TIME"), std::nullopt);
}

// Members not set here keep their defaults, and the frames built by the code under test have to
// match that.
LedFrame faults_frame(double faults)
{
    LedFrame frame;
    frame.kind = LedFrameKind::FAULTS;
    frame.faults = faults;
    return frame;
}

LedFrame place_frame(int place)
{
    LedFrame frame;
    frame.kind = LedFrameKind::PLACE;
    frame.place = place;
    return frame;
}

LedFrame metric_frame(const char* label, double value, bool is_signed = false)
{
    LedFrame frame;
    frame.kind = LedFrameKind::METRIC;
    frame.label = label;
    frame.value = value;
    frame.is_signed = is_signed;
    return frame;
}

TEST(LedFrames, ResultCycleFollowsTheMode)
{
    struct Case
    {
        const char* name;
        // Filled by position: the last four optionals feed the metrics ELT, ST, OSSZ PONT and
        // BUNT, in that order.
        LedResultValues values;
        LedFrames expected;
    };
    const LedFrame time = build_time_frame(72.5);
    // The time comes first in each expected list. Ideal time puts its metric after the place, the
    // style modes put theirs before it, and progressive score and table C show a metric instead of
    // the faults. A missing style total or a NaN penalty is shown as 0, while a place of 0 or none
    // drops its frame.
    const Case cases[] = {
        {"ideal time",
         {"ideal_time", 72.5, 4.0, 2, -1.25, std::nullopt, std::nullopt, std::nullopt},
         {time, faults_frame(4), place_frame(2), metric_frame("ELT:", -1.25, true)}},
        {"style competition",
         {"style_competition", 72.5, 4.0, 1, std::nullopt, 7.5, std::nullopt, std::nullopt},
         {time, faults_frame(4), metric_frame("ST:", 7.5), place_frame(1)}},
        {"style jump-off without a style total shows 0",
         {"style_jump_off", 72.5, 0.0, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {time, faults_frame(0), metric_frame("ST:", 0.0), place_frame(3)}},
        {"progressive score",
         {"progressive_score", 72.5, 4.0, 5, std::nullopt, std::nullopt, 34.0, std::nullopt},
         {time, metric_frame("OSSZ PONT:", 34.0), place_frame(5)}},
        {"table C",
         {"table_c", 72.5, 4.0, 1, std::nullopt, std::nullopt, std::nullopt, 4.0},
         {time, metric_frame("BUNT:", 4.0), place_frame(1)}},
        {"jump-off",
         {"jump_off", 72.5, 8.0, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {time, faults_frame(8), place_frame(2)}},
        {"another mode",
         {"faults_time", 72.5, NaN, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {time, faults_frame(0), place_frame(2)}},
        {"place 0 is left out",
         {"ideal_time", 72.5, 4.0, 0, 0.5, std::nullopt, std::nullopt, std::nullopt},
         {time, faults_frame(4), metric_frame("ELT:", 0.5, true)}},
        {"no place is left out",
         {"table_c", 72.5, 4.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, NaN},
         {time, metric_frame("BUNT:", 0.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_result_frames(c.values), c.expected);
    }
}

} // namespace
} // namespace vyx::led
