#pragma once

#include <memory>

#include "gui/event_session/course_card_fields.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The session's course card fields over the window's two course cards.
std::unique_ptr<event_session::CourseCardsView> make_course_cards_view(MainWindow& window);

} // namespace vyx::gui::main_window
