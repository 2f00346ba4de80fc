#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "web/session.h"

namespace vyx::web
{

// Applies StartlistPackage documents to the event's competitions (found or created by
// competition_external_id) and their entries (by start order); answers the number applied. Works in
// the caller's transaction and does not commit.
//
// This is the least form the event import needs: title, result mode, ring, day and the start rows.
// The full upsert with official results kept and results following their rider replaces it.
int upsert_event_startlists(Session& session, const std::string& event_id, const nlohmann::json& startlists);

} // namespace vyx::web
