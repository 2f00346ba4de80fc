/*
 * Checks how a rider's category text is folded, compared, ordered and used to decide who is placed
 * in the whole field. Comparisons work on the folded text, and the block rules look for whole
 * words in its compacted form, so case, blanks and dots don't matter. The status counts as well:
 * "VK" there has the same effect as the category of that name.
 */
#include "competition/categories.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vyx::competition
{
namespace
{

// The other rider fields stay empty, so a result can depend only on the category and the status.
Rider rider_in(std::string category, std::string status = "FINISHED")
{
    Rider rider(1, "", "", "", "", "", std::move(category));
    rider.status = std::move(status);
    return rider;
}

TEST(Categories, FoldAndCompact)
{
    EXPECT_EQ(normalized_category(rider_in("  I.   Osztályú ")), "i. osztályú");
    EXPECT_EQ(compact_category(normalized_category(rider_in("I. osztályú"))), "i osztályú");
    EXPECT_EQ(compact_category(normalized_category(rider_in("2. Start"))), "2 start");
    // A run of dots, underscores, hyphens and blanks turns into one blank, and none is left at the
    // ends.
    EXPECT_EQ(compact_category("rev_--.felkészítő"), "rev felkészítő");
    EXPECT_EQ(compact_category(". vk -"), "vk");
    EXPECT_EQ(normalized_category(rider_in("")), "");
}

TEST(Categories, OutOfCompetitionAndNumericResults)
{
    EXPECT_TRUE(is_out_of_competition(rider_in(" VK ")));
    EXPECT_TRUE(is_out_of_competition(rider_in("Nyitott", "vk")));
    // The category must be exactly "vk" after folding. Sorting and whole-field placing are looser
    // and also take "vk" followed by another word.
    EXPECT_FALSE(is_out_of_competition(rider_in("VK 2")));
    EXPECT_FALSE(is_out_of_competition(rider_in("Nyitott")));

    EXPECT_TRUE(has_numeric_result(rider_in("", "FINISHED")));
    EXPECT_TRUE(has_numeric_result(rider_in("", "finished")));
    EXPECT_TRUE(has_numeric_result(rider_in("", "VK")));
    for (const char* status : {"EL", "RET", "WD", "DNS", "RUNNING", "NOT_STARTED"}) {
        EXPECT_FALSE(has_numeric_result(rider_in("", status))) << status;
    }
}

TEST(Categories, MultipleCategoriesFoldTogether)
{
    const auto list = [](std::initializer_list<const char*> categories) {
        RiderList riders;
        for (const char* category : categories) {
            riders.push_back(models::make_rider(1, "", "", "", "", "", category));
        }
        return riders;
    };
    EXPECT_FALSE(has_multiple_categories(list({})));
    EXPECT_FALSE(has_multiple_categories(list({"Nyitott", " NYITOTT ", "nyitott"})));
    EXPECT_TRUE(has_multiple_categories(list({"Nyitott", "I. osztályú"})));
    // An empty category is a category of its own, so a list that mixes it with a named one has
    // two.
    EXPECT_TRUE(has_multiple_categories(list({"", "Nyitott"})));
}

TEST(Categories, SortInPublishedBlockOrder)
{
    // The list is in blocks, with unrecognised names last. "Nyitottak" lands among those because
    // the word must match whole. Within a block the compacted text decides, so "i osztalyu" comes
    // before "i osztályú".
    const std::vector<const char*> expected = {
        "Nyitott",    "Nyitott B",   "REV felkészítő", "Rev gyakorlati vizsga",
        "I osztalyu", "I. osztályú", "2. Start",       "Junior 2start",
        "VK",         "vk lovasok",  "Amatőr",         "Gyermek",
        "Nyitottak",  "Ötödik",
    };
    std::vector<Rider> riders;
    // Filled backwards so that the stable sort can't pass by leaving equal or unsorted riders
    // where they were.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        riders.push_back(rider_in(*it));
    }
    std::stable_sort(riders.begin(), riders.end(), [](const Rider& a, const Rider& b) {
        return category_sort_key(a) < category_sort_key(b);
    });
    std::vector<std::string> sorted;
    for (const Rider& rider : riders) {
        sorted.push_back(rider.category);
    }
    EXPECT_EQ(sorted, std::vector<std::string>(expected.begin(), expected.end()));

    EXPECT_EQ(category_sort_key(rider_in("I. osztályú")), (CategorySortKey{2, "i osztályú"}));
    // The number has to stand alone: "12 start" ends in "2 start" but belongs to the last block.
    EXPECT_EQ(category_sort_key(rider_in("12 start")).first, 5);
    EXPECT_EQ(category_sort_key(rider_in("2 startolók")).first, 5);
    EXPECT_EQ(category_sort_key(rider_in("vkx")).first, 5);
}

TEST(Categories, WholeFieldPlace)
{
    struct Case
    {
        const char* category;
        const char* status;
        bool overall;
    };
    const Case cases[] = {
        {"I. osztályú", "FINISHED", true},
        {"I osztalyu", "FINISHED", true},
        {"i.osztályú lovasok", "FINISHED", true},
        {"I. osztályúak", "FINISHED", false},
        {"2. Start", "FINISHED", true},
        {"Nyitott 2 start", "FINISHED", true},
        {"vk", "FINISHED", true},
        {"VK lovas", "FINISHED", true},
        {"Nyitott", "VK", true},
        {"Nyitott", "FINISHED", false},
        {"II. osztályú", "FINISHED", false},
        {"REV", "FINISHED", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uses_overall_field_rank(rider_in(c.category, c.status)), c.overall) << c.category;
    }
}

} // namespace
} // namespace vyx::competition
