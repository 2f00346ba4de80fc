#pragma once

#include <optional>

#include "web/accounts/admin_access.h"
#include "web/platform/record.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// The event owner rule of the desktop's writing routes: an organiser desktop is refused (403) on an
// event that another organiser owns; admin-type callers and events without an owner pass.
void require_event_owner(const Record& event, const SyncIdentity& identity);

// PUT /api/admin/events/{event_id}/startlists and /rider-demographics.
void register_startlist_routes(App& app);

} // namespace vyx::web
