#pragma once

#include <optional>

#include "web/accounts/admin_access.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{

// What a desktop route does when an organiser desktop names an event that has no owner yet.
enum class UnownedEvent
{
    claim,  // a write makes the caller's organiser the owner, in the route's own transaction
    refuse, // 403: the route serves owned events only
    pass,   // the route goes on and the event stays without owner
};

// The one event owner rule of the desktop routes that name an event. Admin-type callers (the developer
// session, the admin token, the sync token) pass. An organiser desktop passes on its own organiser's
// event and is refused (403) on another organiser's; an event without owner is claimed, refused or
// passed as the route's rule says. A claim sets the owner on the given record too, so that a route
// writing the whole record back keeps it; the route commits it with its own writes. An absent event
// passes: each route answers its own 404 or creates the event.
void require_event_owner(Session& session, std::optional<Record>& event, const SyncIdentity& identity,
                         UnownedEvent unowned);
void require_event_owner(Session& session, Record& event, const SyncIdentity& identity, UnownedEvent unowned);

// Access to an event's finance data: 404 "A verseny nem található" without the event; the
// developer session, the admin token and the sync token pass; an organiser desktop only for an
// event that its own organiser owns, else 403 (the rule's refusal of an event without owner).
void require_finance_event_access(const std::optional<Record>& event, const SyncIdentity& identity);

// The refusing rule for a read that names an existing event (a billing document of its payments).
void require_event_owner_if_present(const std::optional<Record>& event, const SyncIdentity& identity);

} // namespace vyx::web
