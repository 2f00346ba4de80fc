#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"

namespace vyx::web
{

// Stores StartlistPackage documents into the event's competitions and entries; answers the number
// applied. Official results are kept against provisional lists, a result follows its rider and
// horse to a new start order, and prizes come only from prize-complete lists. Works in the caller's
// transaction and does not commit, except that a completed two-round final's second round is
// frozen (and committed) at the end.
int upsert_event_startlists(Session& session, const std::string& event_id, const nlohmann::json& startlists);

// Whether a package of the list may reach the second-round check: the caller then holds the round
// lock (taken before any row lock) until it commits.
bool startlists_may_freeze_round(const nlohmann::json& startlists);

} // namespace vyx::web
