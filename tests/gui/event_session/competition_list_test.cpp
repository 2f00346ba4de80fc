/*
 * Checks how a JSON list of competitions turns into the texts of a chooser. Each competition has a
 * selector label with its day and a popup label without it; the selector rows reuse the first kind
 * and put a heading before each run of a day. The popup's width is checked on its own, from plain
 * numbers.
 */
#include "gui/event_session/competition_list.h"

#include <gtest/gtest.h>

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;

TEST(CompetitionList, LabelsShowTheStartTimeAsTypedOrShortened)
{
    struct Case
    {
        json competition;
        const char* selector;
        const char* popup;
    };
    // Seconds are cut, so 09:30:00 shows as 09:30, while 9:30 gets no leading zero and a word such
    // as délután stays as typed. State 4 adds the tick. Without day and time the selector label
    // keeps its separator and the popup label drops it.
    const Case cases[] = {
        {{{"day", "Péntek"}, {"start_time", "09:30:00"}, {"title", "A1 110 cm"}},
         "Péntek 09:30 | A1 110 cm",
         "09:30 | A1 110 cm"},
        {{{"day", "Péntek"}, {"start_time", "9:30"}, {"title", "A2"}}, "Péntek 9:30 | A2", "9:30 | A2"},
        {{{"day", "Szombat"}, {"start_time", " 14:05 "}, {"title", "GP"}, {"state", 4}},
         "✓ Szombat 14:05 | GP",
         "✓ 14:05 | GP"},
        {{{"title", "Nyitott"}}, " | Nyitott", "Nyitott"},
        {{{"day", "Vasárnap"}, {"start_time", "délután"}, {"title", "B"}},
         "Vasárnap délután | B",
         "délután | B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(competition_selector_label(c.competition), QString::fromUtf8(c.selector));
        EXPECT_EQ(competition_popup_label(c.competition), QString::fromUtf8(c.popup));
    }
}

TEST(CompetitionList, EachDaysHeadingCountsTheWholeListBeforeItsRun)
{
    // Péntek is split by Szombat, so its heading comes twice, with the whole list's count of 2
    // both times. The state "4" is text here and must still read as 4.
    const json competitions = json::array({{{"id", "1"}, {"day", "Péntek"}, {"title", "A"}},
                                           {{"id", "2"}, {"day", "Szombat"}, {"title", "B"}, {"state", "4"}},
                                           {{"id", "3"}, {"day", "Péntek"}, {"title", "C"}},
                                           {{"id", "4"}, {"title", "D"}}});
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& row : competition_selector_rows(competitions))
        shown.emplace_back(row.heading ? "heading" : row.id.toStdString() + " " + std::to_string(row.state),
                           row.label.toStdString());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"heading", "  PÉNTEK  ·  2 VERSENYSZÁM"},
        {"1 0", "Péntek | A"},
        {"heading", "  SZOMBAT  ·  1 VERSENYSZÁM"},
        {"2 4", "✓ Szombat | B"},
        {"heading", "  PÉNTEK  ·  2 VERSENYSZÁM"},
        {"3 0", "Péntek | C"},
        {"heading", "  VERSENYNAP NINCS MEGADVA  ·  1 VERSENYSZÁM"},
        {"4 0", " | D"},
    };
    EXPECT_EQ(shown, expected);
    // An object in place of an array gives no rows.
    EXPECT_TRUE(competition_selector_rows(json::object()).empty());
}

TEST(CompetitionList, PopupWidthFollowsTheWidestItemWithinTheScreen)
{
    // 620 is the floor, even on a 500 wide screen. In between, 900 gives 980, 80 more than the
    // item; on a 1366 screen the width stops at 1334, 32 short of the edge.
    EXPECT_EQ(competition_popup_width(300, 1920), 620);
    EXPECT_EQ(competition_popup_width(900, 1920), 980);
    EXPECT_EQ(competition_popup_width(2000, 1366), 1334);
    EXPECT_EQ(competition_popup_width(2000, 500), 620);
}

} // namespace
} // namespace vyx::gui::event_session
