/*
 * Checks two text readers for the practical REV exam: one recognises the category, the other turns
 * a published outcome into one of two fixed texts or an empty one.
 */
#include "web/official/rev_exam.h"

#include <gtest/gtest.h>

namespace vyx::web
{
namespace
{

TEST(RevExam, RecognisesPracticalExamCategories)
{
    // Case, accents and repeated spaces do not matter, and a hyphen or underscore separates words
    // like a space; a slash or brackets do not. "gyakorlati" needs "vizsga" after it, while
    // "gyakorlat" stands alone.
    const struct
    {
        const char* category;
        bool exam;
    } cases[] = {
        {"REV gyakorlati vizsga", true}, {"rev_gyakorlat", true},
        {"REV-gyakorlat", true},         {"Rév  GYAKORLATI   vizsga", true},
        {"REV elméleti vizsga", false},  {"REV gyakorlati", false},
        {"Révész gyakorlat", false},     {"REV/gyakorlat", false},
        {"(REV) (gyakorlat)", false},    {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(is_rev_practical_exam(c.category), c.exam);
    }
}

TEST(RevExam, ReadsTheOutcomeOfAPublishedText)
{
    // A negative phrase wins when both occur. Anything unrecognised gives an empty text, not a
    // failed exam.
    const struct
    {
        nlohmann::json value;
        const char* outcome;
    } cases[] = {
        {true, "Megfelelt"},
        {false, "Nem felelt meg"},
        {"Megfelelt", "Megfelelt"},
        {"NEM   FELELT  MEG", "Nem felelt meg"},
        {"megfelelt, nem felelt meg", "Nem felelt meg"},
        {"nem_felelt-meg", "Nem felelt meg"},
        {"false", "Nem felelt meg"},
        {"TRUE", "Megfelelt"},
        {"nemfelelt meg", ""},
        {"passed", ""},
        {"failed", ""},
        {nullptr, ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(exam_result(c.value), c.outcome);
    }
}

} // namespace
} // namespace vyx::web
