#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "web/competitions/horse_data.h"
#include "web/platform/session.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// The profile of one rider, horse, club or trainer of a public event: its starts with results, a
// summary, charts, the names seen with it and the details of its kind; a horse's official data keys
// are left empty. Throws HttpError.
nlohmann::json entity_profile(Session& session, const std::string& event_id, const std::string& entity_type,
                              const std::string& value);

// Fills a horse profile's official data from the portal's horse page of its first horse number.
void add_official_horse_data(nlohmann::json& profile, const OfficialPortal& portal);

// GET /api/events/{event_id}/entity-profile.
void register_entity_profile_routes(App& app);

} // namespace vyx::web
