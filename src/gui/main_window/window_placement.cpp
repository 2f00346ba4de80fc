/*
 * Computes sizes and positions for the main window and its parts from plain numbers, touching no
 * widget, so applying the results is left to the caller. Sizes are mostly a share of the available
 * space held between fixed pixel bounds.
 */
#include "gui/main_window/window_placement.h"

#include <algorithm>
#include <cmath>

namespace vyx::gui::main_window
{

QRect fitted_window_rect(const QRect& available)
{
    const int w = available.width();
    const int h = available.height();
    // The 24 px margin wins over the 900 px floor: a width of 1920 gives 1766, capped to 1480,
    // while 800 gives min(900, 776), so 776.
    const int width = std::min({1480, std::max(900, static_cast<int>(std::floor(w * 0.92))), w - 24});
    const int height = std::min({920, std::max(650, static_cast<int>(std::floor(h * 0.9))), h - 24});
    const int x = available.x() + std::max(0, (w - width) / 2);
    const int y = available.y() + std::max(0, (h - height) / 2);
    return QRect(x, y, width, height);
}

int hero_card_height(int window_height)
{
    // A window height of 900 gives 360; up to 675 the floor of 270 holds, and from 950 the cap of
    // 380.
    return std::max(270, std::min(380, static_cast<int>(std::floor(window_height * 0.4))));
}

int competition_selector_minimum_width(int window_width)
{
    return std::max(220, std::min(320, static_cast<int>(std::floor(window_width * 0.22))));
}

QPoint web_request_notice_position(const QSize& dashboard, const QSize& notice)
{
    return QPoint(std::max(22, dashboard.width() - notice.width() - 22),
                  std::max(22, dashboard.height() - notice.height() - 22));
}

PopupPlacement competition_popup_placement(int popup_width, const QList<int>& entry_heights,
                                           const QRect& available, int combo_right)
{
    PopupPlacement placement;
    placement.width = std::min(popup_width, std::max(320, available.width() - 32));
    // Starts with 8 px and adds at least 24 per entry: heights 20 and 30 make 8 + 24 + 30 = 62.
    int content = 8;
    for (int height : entry_heights)
        content += std::max(24, height);
    placement.height =
        std::min(content, std::max(80, static_cast<int>(std::floor(available.height() * 0.72))));
    const int left = std::max(available.left() + 8, combo_right - placement.width);
    // QRect::right() is x + width - 1, hence the + 1. This limit comes last, so it overrides the 8
    // px left margin when both cannot hold.
    placement.x = std::min(left, available.right() - placement.width + 1);
    return placement;
}

} // namespace vyx::gui::main_window
