/*
 * Table-driven checks of how an exam outcome, given as text or as a boolean, becomes a fixed code
 * and a Hungarian label, and of which categories count as a REV practical exam. Both value calls
 * run on each table row, so code and label cannot drift apart; an outcome that is not recognised
 * gives two empty strings.
 */
#include "competition/exam_results.h"

#include <gtest/gtest.h>

namespace vyx::competition
{
namespace
{

TEST(ExamResults, NormalizesOutcomeTexts)
{
    struct Case
    {
        const char* value;
        const char* outcome;
        const char* label;
    };
    // Case, repeated blanks and closing punctuation do not matter, but words must match whole:
    // "truely" and "megfeleltek" give nothing.
    const Case cases[] = {
        {"nem felelt meg", "failed", "Nem felelt meg"},
        {"Nem  felelt\tMEG!", "failed", "Nem felelt meg"},
        {"MEGFELELT", "passed", "Megfelelt"},
        {"Megfelelt.", "passed", "Megfelelt"},
        {"passed", "passed", "Megfelelt"},
        {" Failed ", "failed", "Nem felelt meg"},
        {"true", "passed", "Megfelelt"},
        {"False", "failed", "Nem felelt meg"},
        {"vizsga: true", "passed", "Megfelelt"},
        {"not_passed", "", ""},
        {"truely", "", ""},
        {"felelt meg", "", ""},
        {"nemfelelt meg", "", ""},
        {"megfeleltek", "", ""},
        {"", "", ""},
        {"   ", "", ""},
        {"kiváló", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_exam_result(c.value), c.outcome) << c.value;
        EXPECT_EQ(exam_result_label(c.value), c.label) << c.value;
    }
    EXPECT_EQ(normalize_exam_result(true), "passed");
    EXPECT_EQ(normalize_exam_result(false), "failed");
    EXPECT_EQ(exam_result_label(true), "Megfelelt");
    EXPECT_EQ(exam_result_label(false), "Nem felelt meg");
    EXPECT_EQ(normalize_exam_result(std::string("Megfelelt")), "passed");
}

TEST(ExamResults, RecognisesRevPracticalExams)
{
    struct Case
    {
        const char* category;
        bool exam;
    };
    // Blank, hyphen and underscore separate words alike. "rev-gyakorlat" is enough by itself,
    // while "REV gyakorlati" needs "vizsga" after it and "revgyakorlat" has no separator.
    const Case cases[] = {
        {"REV gyakorlati vizsga", true}, {"rev-gyakorlat", true},        {"REV_GYAKORLATI_VIZSGA", true},
        {"Rév gyakorlat", true},         {"REV elméleti vizsga", false}, {"REV gyakorlati", false},
        {"REV felkészítő", false},       {"revgyakorlat", false},        {"Gyakorlati vizsga", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_rev_practical_exam(c.category), c.exam) << c.category;
        EXPECT_EQ(is_rev_practical_exam(models::Rider(1, "", "", "", "", "", c.category)), c.exam)
            << c.category;
    }
}

} // namespace
} // namespace vyx::competition
