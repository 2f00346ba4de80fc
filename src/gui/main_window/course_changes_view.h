#pragma once

#include <memory>

#include "gui/event_session/course_changes.h"

namespace vyx::gui::main_window
{

class MainWindow;

// A course change over the window: its course cards, the open protocol, the lists, the timer card, the
// overview and the publication.
std::unique_ptr<event_session::CourseChangesView> make_course_changes_view(MainWindow& window);

} // namespace vyx::gui::main_window
