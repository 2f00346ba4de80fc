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

// The event owner rule of the desktop routes: an organiser desktop acts on an existing event only when
// its own organiser owns it, else 403 (an event without owner is the administrator's); admin-type
// callers pass, and so does anyone where the event does not exist yet.
void require_event_owner_if_present(const std::optional<Record>& event, const SyncIdentity& identity);

} // namespace vyx::web
