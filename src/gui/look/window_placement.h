#pragma once

#include <QPoint>
#include <QRect>

namespace vyx::gui::look
{

// The shift along one axis that brings [frame_start, frame_end] into [area_start, area_end] (inclusive
// ends); the start edge is tested first.
int axis_shift(int frame_start, int frame_end, int area_start, int area_end);

// The shift that brings a frame into the available area, per axis; left and top edges are tested first.
QPoint frame_position_correction(const QRect& frame, const QRect& available);

} // namespace vyx::gui::look
