/*
 * Checks how single cells are quoted, how rows are joined into a semicolon-separated document, and
 * how text that a spreadsheet would take for a formula is marked.
 */
#include "common/csv.h"

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    struct Case
    {
        std::string value;
        std::string expected;
    };
    // The separator is the semicolon, so a comma needs no quotes. Quotes inside a quoted field are
    // doubled.
    const std::vector<Case> cases = {
        {"plain, with comma", "plain, with comma"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"", ""},
        {"ékezetes Ő", "ékezetes Ő"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(csv_field(c.value), c.expected);
    }
}

TEST(Csv, DocumentHasBomAndCrLfAfterEveryLine)
{
    EXPECT_EQ(csv_document({{"a", "b"}, {"1;2", ""}}), "\xEF\xBB\xBF"
                                                       "a;b\r\n\"1;2\";\r\n");
    // Even without rows the document carries the byte order mark.
    EXPECT_EQ(csv_document({}), "\xEF\xBB\xBF");
}

TEST(Csv, FormulaLikeTextsGetAnApostrophe)
{
    struct Case
    {
        std::string value;
        std::string expected;
    };
    // Only the first character decides: "a=1" and " =1" stay as they are, and so does text that
    // already starts with an apostrophe.
    const std::vector<Case> cases = {
        {"=1+1", "'=1+1"}, {"+36", "'+36"}, {"-2", "'-2"},  {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},   {"\rx", "'\rx"}, {"a=1", "a=1"}, {"", ""},
        {" =1", " =1"},    {"'=1", "'=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(csv_text_cell(c.value), c.expected);
    }
}

} // namespace
} // namespace vyx::common
