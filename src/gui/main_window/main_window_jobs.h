#pragma once

#include "gui/event_session/event_import.h"

namespace vyx::gui::main_window
{

// The event import's work, as the window's code and its tests name it.
using event_session::EventImportResult;
using event_session::perform_event_import;

} // namespace vyx::gui::main_window
