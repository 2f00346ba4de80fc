#pragma once

#include <memory>

#include "gui/event_session/jump_off.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The jump-off over the window: its course card, the small scoreboard, the LED wall, the live state and
// the dashboard's lists.
std::unique_ptr<event_session::JumpOffView> make_jump_off_view(MainWindow& window);

} // namespace vyx::gui::main_window
