#pragma once

#include <Qt>

namespace vyx::gui::protocol
{

// Background of every cell in a jump-off candidate's row (dark, under the light text of the look), and
// the cell mark the grid paints.
inline constexpr const char* JUMP_OFF_CANDIDATE_BACKGROUND = "#12506b";
inline constexpr int JUMP_OFF_CANDIDATE_ROLE = Qt::UserRole + 37;

} // namespace vyx::gui::protocol
