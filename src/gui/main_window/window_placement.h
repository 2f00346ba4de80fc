#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vyx::gui::main_window
{

// The size and centred place of a window without a stored geometry in a screen's available area.
QRect fitted_window_rect(const QRect& available);

// The fixed height of the hero and overview cards for a window height.
int hero_card_height(int window_height);

// The competition selector's minimum width for a window width.
int competition_selector_minimum_width(int window_width);

// Where the web request notice sits: 22 px from the dashboard's lower right corner.
QPoint web_request_notice_position(const QSize& dashboard, const QSize& notice);

// The competition popup's size and left edge in an available area: anchored to the combo's right edge.
struct PopupPlacement
{
    int width = 0;
    int height = 0;
    int x = 0;
};
PopupPlacement competition_popup_placement(int popup_width, const QList<int>& entry_heights,
                                           const QRect& available, int combo_right);

} // namespace vyx::gui::main_window
