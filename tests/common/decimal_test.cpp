/*
 * Checks a decimal number type: conversion from doubles and text, exact arithmetic, two rounding
 * rules and the refusal of bad or oversized input. Most results are compared as text, because
 * equality ignores trailing zeros and would hide a change in the number of decimals.
 */
#include "common/decimal.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

TEST(DecimalTest, FromDoubleIsTheShortestText)
{
    struct Case
    {
        double input;
        const char* text;
    };
    // The text is the shortest one that reads back as the same double, written without an
    // exponent. The sum 0.1 + 0.2 is a different double from 0.3, so its long form is correct
    // here.
    const Case cases[] = {
        {0.1, "0.1"},
        {2.675, "2.675"},
        {1000.5, "1000.5"},
        {-72.01, "-72.01"},
        {0.0, "0"},
        {12.0, "12"},
        {1e-5, "0.00001"},
        {1e16, "10000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Decimal::from_double(c.input).to_string(), c.text);
    }
}

TEST(DecimalTest, ExactArithmetic)
{
    const Decimal tenth = Decimal::from_double(0.1);
    EXPECT_EQ((tenth + Decimal::from_double(0.2)).to_string(), "0.3");
    EXPECT_EQ(tenth + Decimal::from_double(0.2), Decimal::from_string("0.3"));
    EXPECT_EQ((Decimal::from_string("10") - Decimal::from_string("0.01")).to_string(), "9.99");
    EXPECT_EQ((Decimal::from_string("1.25") * 3).to_string(), "3.75");
    // The decimals of the factors add up: one and two give the three of -0.375.
    EXPECT_EQ((Decimal::from_string("1.5") * Decimal::from_string("-0.25")).to_string(), "-0.375");
    EXPECT_EQ((-Decimal::from_string("2.50")).to_string(), "-2.50");
    // The first argument counts the smallest units and the second is the number of decimals: 12345
    // at 2 is 123.45.
    EXPECT_EQ(Decimal::from_units(12345, 2).to_string(), "123.45");
    EXPECT_EQ(Decimal::from_units(-5, 3).to_string(), "-0.005");
    EXPECT_DOUBLE_EQ(Decimal::from_string("2.68").to_double(), 2.68);
    EXPECT_EQ(Decimal::from_string("1.0"), Decimal::from_string("1.000"));
    EXPECT_LT(Decimal::from_string("-0.01"), Decimal::from_string("0"));
    EXPECT_GT(Decimal::from_string("72.01"), Decimal::from_string("72.009"));
}

TEST(DecimalTest, Rounding)
{
    struct Case
    {
        const char* input;
        int decimals;
        const char* half_even;
        const char* half_up;
    };
    // The rules differ only on exact ties: 2.665 goes to the even 2.66 or up to 2.67. Half up
    // means away from zero, so -2.5 gives -3. Asking for more decimals adds no zeros, and a
    // negative value that rounds to zero loses its sign.
    const Case cases[] = {
        {"2.675", 2, "2.68", "2.68"},   {"2.665", 2, "2.66", "2.67"},   {"0.125", 2, "0.12", "0.13"},
        {"-2.5", 0, "-2", "-3"},        {"1000.5", 0, "1000", "1001"},  {"0.005", 2, "0.00", "0.01"},
        {"72.01", 2, "72.01", "72.01"}, {"72.01", 4, "72.01", "72.01"}, {"-0.0049", 2, "0.00", "0.00"},
        {"9.995", 2, "10.00", "10.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Read from text, 2.675 is an exact tie; the double of that name lies slightly below it.
        const Decimal value = Decimal::from_string(c.input);
        EXPECT_EQ(value.round_half_even(c.decimals).to_string(), c.half_even);
        EXPECT_EQ(value.round_half_up(c.decimals).to_string(), c.half_up);
    }
}

TEST(DecimalTest, RefusesMalformedTextAndOverflow)
{
    for (const char* text : {"", "abc", "1.2.3", "1e", "--1", ".", "12a"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Decimal::from_string(text), std::invalid_argument);
    }
    EXPECT_EQ(Decimal::from_string(" 1.5e2 ").to_string(), "150");
    EXPECT_EQ(Decimal::from_string("-.5").to_string(), "-0.5");
    // Zero fits with any exponent, while 1e40 is beyond the range.
    EXPECT_EQ(Decimal::from_string("0e40").to_string(), "0");
    EXPECT_EQ(Decimal::from_string("0.000").to_string(), "0.000");
    EXPECT_THROW(Decimal::from_string("1e40"), std::invalid_argument);
    // This is the largest signed 64-bit number; doubling it must throw, not wrap around.
    EXPECT_THROW(Decimal::from_string("9223372036854775807") * 2, std::overflow_error);
}

} // namespace
} // namespace vyx::common
