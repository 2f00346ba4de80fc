#pragma once

#include <Qt>

namespace vyx::gui::protocol
{

// Background of every cell in a jump-off candidate's row, and the cell mark the grid paints.
inline constexpr const char* JUMP_OFF_CANDIDATE_BACKGROUND = "#c5edf8";
inline constexpr int JUMP_OFF_CANDIDATE_ROLE = Qt::UserRole + 37;

} // namespace vyx::gui::protocol
