#pragma once

#include <optional>

#include "web/accounts/admin_access.h"
#include "web/platform/record.h"

namespace vyx::web
{

// Access to an event's finance data: 404 "A verseny nem található" without the event; the
// developer session, the admin token and the sync token pass; an organiser desktop only for an
// event that its own organiser owns, else 403.
void require_finance_event_access(const std::optional<Record>& event, const SyncIdentity& identity);

// The event owner rule of the desktop routes: an organiser desktop acts only on an event without
// owner or owned by its own organiser, else 403; admin-type callers pass.
void require_event_owner_or_unowned(const std::optional<Record>& event, const SyncIdentity& identity);

} // namespace vyx::web
