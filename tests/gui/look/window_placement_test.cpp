#include "gui/look/window_placement.h"

#include <gtest/gtest.h>

namespace vyx::gui::look
{
namespace
{

TEST(WindowPlacement, FrameCorrectionMovesTheFrameBackIntoTheArea)
{
    const QRect area(0, 0, 1920, 1040);
    struct Case
    {
        QRect frame;
        QPoint shift;
    };
    const Case cases[] = {
        {{-10, 5, 1200, 800}, {10, 0}},
        {{1000, 100, 1000, 500}, {-80, 0}},
        {{100, 100, 800, 600}, {0, 0}},
        // Right and bottom edges are inclusive: a frame ending on the last pixel stays.
        {{720, 40, 1200, 1000}, {0, 0}},
        {{720, 41, 1200, 1000}, {0, -1}},
        // Wider than the area: the left edge meets the area's left edge.
        {{-50, -20, 2100, 900}, {50, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.x());
        EXPECT_EQ(frame_position_correction(c.frame, area), c.shift);
    }
}

} // namespace
} // namespace vyx::gui::look
