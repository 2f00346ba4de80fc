#pragma once

#include <memory>

#include "gui/event_session/result_deletion.h"

namespace vyx::gui::main_window
{

class MainWindow;

// Result deletion and the event reset over the window: its event and selector, the five deletion controls
// and the dashboard's part of the reset.
std::unique_ptr<event_session::ResultDeletionView> make_result_deletion_view(MainWindow& window);

} // namespace vyx::gui::main_window
