/*
 * Checks how the portal's JSON tree of days, courts and classes becomes a flat list of classes.
 * Titles are repaired and start counts chosen by two helpers that are tested alone first, and then
 * seen again in the fields of the list. The walk hands day and court labels down to nested
 * classes, and input that is not a tree gives an empty list instead of an error.
 */
#include "portal/competition_tree.h"

#include <gtest/gtest.h>

namespace vyx::portal
{
namespace
{

using nlohmann::json;

TEST(CompetitionTree, JoinedNumbersAndHeightsAreSplit)
{
    // The portal may run the class number and the height together, so 5120 means class 5 at 120
    // cm. 2160 is read as 21 and 60, not 2 and 160. 9950 and 105 give no acceptable pair and stay
    // as they are, as does a title that is already split. Outer blanks are trimmed.
    const struct
    {
        const char* title;
        const char* expected;
    } cases[] = {
        {"5120 cm", "5.) 120 cm"},
        {"12130cm", "12.) 130cm"},
        {"2160 cm", "21.) 60 cm"},
        {"160 cm", "1.) 60 cm"},
        {"1100 cm", "1.) 100 cm"},
        {"9950 cm", "9950 cm"},
        {"105 cm", "105 cm"},
        {"4.) 110 cm", "4.) 110 cm"},
        {"  3125 CM Nyitott ", "3.) 125 CM Nyitott"},
        {"Díjugrató verseny 120 cm", "Díjugrató verseny 120 cm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(repair_competition_title(c.title), c.expected);
    }
}

TEST(CompetitionTree, OfficialStartCount)
{
    // The order of preference is the tooltip's number, then results when state is 4, then entries,
    // then 0. The tooltip label matches without regard to case, accents or extra blanks, and a
    // count may arrive as text, like "25".
    const struct
    {
        const char* name;
        json metadata;
        json data;
        int expected;
    } cases[] = {
        {"tooltip beats entries",
         {{"entries", 40}},
         {{"title", "x"}, {"attr", {{"title", "Startok száma: 37"}}}},
         37},
        {"tooltip plain a, blanks",
         {{"entries", 40}},
         {{"attr", {{"title", "STARTOK   SZAMA :  12 db"}}}},
         12},
        {"finished class counts results", {{"entries", 40}, {"state", 4}, {"results", 33}}, "x", 33},
        {"running class counts entries", {{"entries", 40}, {"state", 2}, {"results", 33}}, "x", 40},
        {"finished without results", {{"entries", "25"}, {"state", 4}}, json(), 25},
        {"nothing known", json::object(), json(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(competition_start_count(c.metadata, c.data), c.expected);
    }
}

TEST(CompetitionTree, ClassesCarryTheirDayAndCourtLabels)
{
    // Class 102 sits under class 101, not directly under the court, and its id is text while 101
    // is a number. The bare 42 and "szöveg" have to be skipped without ending the walk.
    const json tree = json::parse(R"([
      {"data": "Szombat", "attr": {"id": "day_1"}, "children": [
        {"data": {"title": "Főpálya"}, "attr": {"id": "courtday_7"}, "children": [
          {"data": {"title": "5120 cm", "attr": {"title": "Startok száma: 37"}},
           "attr": {"id": "c1"}, "metadata": {"competitionId": 101, "entries": 40, "state": 4, "results": 30},
           "children": [
             {"data": "Kiegészítő", "metadata": {"competitionId": "102"}}
           ]}
        ]}
      ]},
      42, "szöveg",
      {"data": "Magányos", "metadata": {"competitionId": 103, "entries": 5}}
    ])");
    const json list = competition_list(tree);
    ASSERT_EQ(list.size(), 3u);
    // Starts is 37 from the tooltip although the class is finished with 30 results, and the title
    // has been split into number and height.
    EXPECT_EQ(list[0], json({{"id", "101"},
                             {"title", "5.) 120 cm"},
                             {"day", "Szombat"},
                             {"court", "Főpálya"},
                             {"state", 4},
                             {"entries", 40},
                             {"starts", 37},
                             {"results", 30}}));
    // The nested class inherits day and court from the ancestors of its parent; its missing state
    // reads as 0.
    EXPECT_EQ(list[1]["id"], "102");
    EXPECT_EQ(list[1]["day"], "Szombat");
    EXPECT_EQ(list[1]["court"], "Főpálya");
    EXPECT_EQ(list[1]["state"], 0);
    // A class outside any day node gets empty labels, so the labels of the earlier branch must not
    // linger.
    EXPECT_EQ(list[2]["id"], "103");
    EXPECT_EQ(list[2]["day"], "");
    EXPECT_EQ(list[2]["court"], "");
    EXPECT_EQ(list[2]["starts"], 5);
}

TEST(CompetitionTree, ASingleNodeRootIsWalkedToo)
{
    // The text starts with a UTF-8 byte order mark, which the parser has to drop, and the root is
    // an object instead of an array.
    const auto tree =
        parse_portal_json("\xEF\xBB\xBF{\"data\": \"Egy\", \"metadata\": {\"competitionId\": 9}}");
    ASSERT_TRUE(tree.has_value());
    ASSERT_EQ(competition_list(*tree).size(), 1u);
    EXPECT_FALSE(parse_portal_json("<html>").has_value());
    EXPECT_TRUE(competition_list(json("nem fa")).empty());
}

} // namespace
} // namespace vyx::portal
