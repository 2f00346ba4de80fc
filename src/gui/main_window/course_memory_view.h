#pragma once

#include <memory>

#include "gui/event_session/course_memory_keeper.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The course memory over the window: its event and class, and the dashboard's course cards.
std::unique_ptr<event_session::CourseMemoryView> make_course_memory_view(MainWindow& window);

} // namespace vyx::gui::main_window
