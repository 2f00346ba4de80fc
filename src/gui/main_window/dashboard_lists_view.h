#pragma once

#include <memory>

#include "gui/event_session/dashboard_lists.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The dashboard's lists over the window: the course cards, the rule selector and badge, the summary line,
// the competition selector's finished mark, the start-list and results views and the current-rider card.
std::unique_ptr<event_session::DashboardListsView> make_dashboard_lists_view(MainWindow& window);

} // namespace vyx::gui::main_window
