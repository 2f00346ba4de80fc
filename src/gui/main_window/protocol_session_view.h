#pragma once

#include <memory>

#include "gui/event_session/protocol_session.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The protocol session over the window: its dialogs and timers, the venue link's lock and publishing,
// the displays, the course cards and the dashboard's lists.
std::unique_ptr<event_session::ProtocolSessionView> make_protocol_session_view(MainWindow& window);

} // namespace vyx::gui::main_window
