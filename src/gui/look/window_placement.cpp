/*
 * Works out, one axis at a time, how far a frame must move to lie inside the available area, with
 * 0 for an axis that already fits. A frame from 1200 to 1999 against an area from 0 to 1919 gives
 * -80.
 */
#include "gui/look/window_placement.h"

namespace vyx::gui::look
{

int axis_shift(int frame_start, int frame_end, int area_start, int area_end)
{
    if (frame_start < area_start)
        return area_start - frame_start;
    if (frame_end > area_end)
        return area_end - frame_end;
    return 0;
}

QPoint frame_position_correction(const QRect& frame, const QRect& available)
{
    // QRect's right() and bottom() are the inclusive edges.
    return QPoint(axis_shift(frame.left(), frame.right(), available.left(), available.right()),
                  axis_shift(frame.top(), frame.bottom(), available.top(), available.bottom()));
}

} // namespace vyx::gui::look
