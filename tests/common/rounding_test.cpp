/*
 * Fixes the exact results of the four rounding functions, including negative inputs, ties and tiny
 * values. Tables of input, decimals and answer run through one shared helper, and a last test
 * covers what equality cannot show. Ties are judged on the shortest decimal text of a double, not
 * on its binary value.
 */
#include "common/rounding.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

struct RoundCase
{
    double input;
    int decimals;
    double expected;
};

// A function pointer carries no default arguments, so each row states its decimals. EXPECT_EQ also
// holds for 0.0 against -0.0, so the sign of zero is tested separately.
void expect_table(double (*round)(double, int), const std::vector<RoundCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input << " to " << c.decimals << " decimals");
        // Exact equality: the result must be the double nearest to the decimal answer.
        EXPECT_EQ(round(c.input, c.decimals), c.expected);
    }
}

TEST(RoundingTest, HalfEvenDecidesOnTheShortestText)
{
    // In 2.675 the digit before the tie is 7, which is odd, so it rises to 2.68, while 2.665 stays
    // at 2.66. With -1 decimals the tens are kept: 1235 is a tie and goes to 1240, but 1234.5 is
    // below one.
    expect_table(round_half_even,
                 {
                     {0.5, 0, 0.0},         {1.5, 0, 2.0},
                     {2.5, 0, 2.0},         {3.5, 0, 4.0},
                     {-0.5, 0, 0.0},        {-1.5, 0, -2.0},
                     {-2.5, 0, -2.0},       {2.675, 2, 2.68}, // binary 2.67499999... but written 2.675
                     {2.665, 2, 2.66},      {0.125, 2, 0.12},
                     {0.135, 2, 0.14},      {1000.5, 0, 1000.0},
                     {1001.5, 0, 1002.0},   {0.005, 2, 0.0},
                     {0.015, 2, 0.02},      {72.01, 2, 72.01},
                     {72.014999, 2, 72.01}, {12345.6789, 2, 12345.68},
                     {9.995, 2, 10.0},      {0.0001, 2, 0.0},
                     {0.004, 2, 0.0},       {1e20, 2, 1e20},
                     {1234.5, -1, 1230.0},  {1235.0, -1, 1240.0},
                 });
}

TEST(RoundingTest, HalfUpGoesAwayFromZero)
{
    // Adding 0.5 and taking the floor would fail on 0.49999999999999994, because that sum rounds
    // to 1.0 in double arithmetic.
    expect_table(round_half_up, {
                                    {1000.5, 0, 1001.0},
                                    {-2.5, 0, -3.0},
                                    {2.5, 0, 3.0},
                                    {0.5, 0, 1.0},
                                    {-0.5, 0, -1.0},
                                    {0.125, 2, 0.13},
                                    {2.675, 2, 2.68},
                                    {1.005, 2, 1.01}, // binary 1.00499999...
                                    {0.005, 2, 0.01},
                                    {-0.005, 2, -0.01},
                                    {72.01, 2, 72.01},
                                    {0.49999999999999994, 0, 0.0},
                                    {99.995, 2, 100.0},
                                    {1234.5678, 1, 1234.6},
                                });
}

TEST(RoundingTest, CeilingForTimeFaultsAndTimeAllowed)
{
    // Any excess counts, however small, so even 1e-300 becomes 1, while 72.1 at one decimal is
    // already exact and must stay. Negative values move toward zero: -1.5 gives -1.
    expect_table(round_ceiling, {
                                    {72.0001, 0, 73.0},
                                    {72.0, 0, 72.0},
                                    {72.01, 1, 72.1},
                                    {72.1, 1, 72.1},
                                    {0.0001, 0, 1.0},
                                    {0.0001, 2, 0.01},
                                    {-1.5, 0, -1.0},
                                    {-0.5, 0, 0.0},
                                    {61.000000001, 0, 62.0},
                                    {1e-300, 0, 1.0},
                                });
    // The mirror image: negative values move away from zero, so -72.0001 gives -73.
    expect_table(round_floor, {
                                  {72.9999, 0, 72.0},
                                  {-72.0001, 0, -73.0},
                                  {2.675, 2, 2.67},
                                  {5.0, 0, 5.0},
                              });
}

TEST(RoundingTest, ZeroResultsAreNotNegativeAndSpecialValuesPass)
{
    // Rounding -0.4 could leave -0.0, which compares equal to 0.0 but prints with a minus sign.
    EXPECT_FALSE(std::signbit(round_half_even(-0.4)));
    EXPECT_FALSE(std::signbit(round_half_up(-0.001, 2)));
    // NaN is unequal even to itself, so EXPECT_EQ could not be used here.
    EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN(), 2)));
    EXPECT_EQ(round_half_up(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(round_ceiling(0.0), 0.0);
}

} // namespace
} // namespace vyx::common
