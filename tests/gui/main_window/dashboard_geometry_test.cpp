#include <gtest/gtest.h>

#include "gui/main_window/window_placement.h"

namespace vyx::gui::main_window
{
namespace
{

TEST(WindowPlacement, FitsAWindowWithoutStoredGeometryIntoTheAvailableArea)
{
    struct Case
    {
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {220, 60, 1480, 920}},
        {{0, 0, 1024, 738}, {41, 37, 942, 664}},
        {{0, 0, 800, 600}, {12, 12, 776, 576}},
        // A second monitor: the area's origin is kept.
        {{1920, 30, 1920, 1040}, {2140, 90, 1480, 920}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available.width());
        EXPECT_EQ(fitted_window_rect(c.available), c.expected);
    }
}

TEST(DashboardGeometry, HeroCardsAndSelectorFollowTheWindow)
{
    for (const auto& [height, expected] :
         {std::pair{880, 352}, {600, 270}, {1200, 380}, {675, 270}, {951, 380}})
        EXPECT_EQ(hero_card_height(height), expected) << height;
    for (const auto& [width, expected] : {std::pair{1360, 299}, {800, 220}, {1600, 320}})
        EXPECT_EQ(competition_selector_minimum_width(width), expected) << width;
}

TEST(DashboardGeometry, WebRequestNoticeKeepsItsCornerDistance)
{
    EXPECT_EQ(web_request_notice_position({300, 100}, {390, 82}), QPoint(22, 22));
    EXPECT_EQ(web_request_notice_position({1340, 860}, {390, 82}), QPoint(928, 756));
}

TEST(DashboardGeometry, CompetitionPopupIsAnchoredRightAndCappedInHeight)
{
    const QList<int> forty(40, 30);
    const auto tall = competition_popup_placement(700, forty, QRect(0, 0, 1920, 1080), 1500);
    EXPECT_EQ(tall.height, 777); // content 40 × 30 + 8 = 1,208, capped at 72 % of 1,080
    EXPECT_EQ(tall.width, 700);
    EXPECT_EQ(tall.x, 800);

    // Small entries count 24 px; a combo near the left edge keeps the 8 px margin.
    const auto near_left = competition_popup_placement(700, {10, 10}, QRect(0, 0, 1920, 1080), 300);
    EXPECT_EQ(near_left.height, 56);
    EXPECT_EQ(near_left.x, 8);

    // A narrow screen: the popup shrinks and its right edge stays inside the area.
    const auto narrow = competition_popup_placement(900, {30}, QRect(0, 0, 600, 800), 2000);
    EXPECT_EQ(narrow.width, 568);
    EXPECT_EQ(narrow.x + narrow.width - 1, 599);
}

} // namespace
} // namespace vyx::gui::main_window
