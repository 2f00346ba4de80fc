#pragma once

#include <memory>

#include "gui/event_session/schedule_advisor.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The schedule advice over the window: its event and selector, the badge, the advice button and the
// details dialog.
std::unique_ptr<event_session::ScheduleAdvisorView> make_schedule_advisor_view(MainWindow& window);

} // namespace vyx::gui::main_window
