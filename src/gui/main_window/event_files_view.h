#pragma once

#include <memory>

#include "gui/event_session/event_files.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The event's files over the window: its event, class and result rows, the "Online Excel" box, the status
// line and the two single-shot timers.
std::unique_ptr<event_session::EventFilesView> make_event_files_view(MainWindow& window);

} // namespace vyx::gui::main_window
