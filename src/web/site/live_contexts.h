#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "web/record.h"
#include "web/session.h"

namespace vyx::web
{

// One event whose live view is running now.
struct LiveContext
{
    std::string event_id;
    common::UtcTime updated_at{};
};

// False for no event, before online_from or after online_until (each only when set).
bool event_access_window_open(const std::optional<Record>& event, common::UtcTime now);
// The event exists, its live view is enabled and its access window is open.
bool live_event_window_open(const std::optional<Record>& event, common::UtcTime now);

// The running live contexts, newest first: public, live-enabled events inside their window with a
// stored live state of one of their competitions. Reads only.
std::vector<LiveContext> active_event_contexts(Session& session);

} // namespace vyx::web
