#pragma once

#include <nlohmann/json.hpp>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::live
{
class LiveMemory;
}

namespace vyx::web
{

// The public answer of an event: EventOut with its logo URL, venue server id and, with a session,
// the venue server's display name.
nlohmann::ordered_json public_event_payload(const Record& event, Session* session = nullptr);

// One event as the event administration lists it (AdminLiveEventView).
// memory: the application's live documents; none counts only the stored live states.
nlohmann::ordered_json admin_live_event_payload(Session& session, const Record& event,
                                                const live::LiveMemory* memory = nullptr);

// An optional time stamp as ISO 8601 text, or null.
nlohmann::ordered_json iso_or_null(const std::optional<common::UtcTime>& time);

} // namespace vyx::web
