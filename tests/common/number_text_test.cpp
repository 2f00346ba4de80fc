/*
 * Pins down how typed results become numbers and how numbers become text. The parsing table pairs
 * each input with a value or with nothing, while the formatting test compares exact strings.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

struct ParseCase
{
    const char* text;
    std::optional<CellNumber> expected;
};

// The results view and the protocol window read a typed result with the same rules.
TEST(NumberTextTest, ParseNumberOfTypedResults)
{
    // A comma works as the decimal sign once, so " 12,50 " is trimmed and read as 12.5, but
    // "1,2,3" is refused.
    const ParseCase cases[] = {
        {"", std::nullopt},          {"   ", std::nullopt},
        {"-", std::nullopt},         {"abc", std::nullopt},
        {"4x", std::nullopt},        {"1,2,3", std::nullopt},
        {"nan", std::nullopt},       {"inf", std::nullopt},
        {"1e999", std::nullopt},     {"4", CellNumber{4LL}},
        {" -3 ", CellNumber{-3LL}},  {"+2", CellNumber{2LL}},
        {"13,0", CellNumber{13LL}}, // a whole value is an integer, however written
        {"1e3", CellNumber{1000LL}}, {" 12,50 ", CellNumber{12.5}},
        {"0.25", CellNumber{0.25}},  {"61.456", CellNumber{61.456}},
        {".5", CellNumber{0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_number(c.text), c.expected);
    }
}

TEST(NumberTextTest, PrintfFormats)
{
    EXPECT_EQ(format_general(4.0), "4");
    EXPECT_EQ(format_general(0.25), "0.25");
    EXPECT_EQ(format_general(1234567.0), "1.23457e+06");
    EXPECT_EQ(format_fixed(61.456, 2), "61.46");
    EXPECT_EQ(format_fixed(61.456, 1), "61.5");
    // Asking for 5 decimals still gives two, and -1 gives none.
    EXPECT_EQ(format_fixed(61.456, 5), "61.46");
    EXPECT_EQ(format_fixed(61.456, -1), "61");
}

} // namespace
} // namespace vyx::common
