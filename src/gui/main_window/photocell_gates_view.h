#pragma once

#include <memory>

#include "gui/event_session/photocell_gates.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The photocell gates over the window: the dashboard's photocell panel, the status line and the system
// overview.
std::unique_ptr<event_session::GatesView> make_gates_view(MainWindow& window);
// The panel's arming, role, mode and gate-test choices go to the window's gates.
void connect_photocell_panel(MainWindow& window);

} // namespace vyx::gui::main_window
