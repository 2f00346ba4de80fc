#pragma once

#include <optional>

#include "web/accounts/admin_access.h"
#include "web/platform/record.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// PUT /api/admin/events/{event_id}/startlists and /rider-demographics.
void register_startlist_routes(App& app);

} // namespace vyx::web
