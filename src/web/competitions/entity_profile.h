#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "web/competitions/horse_data.h"
#include "web/session.h"
#include "web/web_app.h"

namespace vyx::web
{

// The profile of one rider, horse, club or trainer of a public event: its starts with results, a
// summary, charts, the names seen with it and the details of its kind. A horse's official data comes
// from horse_data (none when empty). Throws HttpError.
nlohmann::json entity_profile(Session& session, const std::string& event_id, const std::string& entity_type,
                              const std::string& value,
                              const std::function<OfficialHorseData(const std::string&)>& horse_data = {});

// GET /api/events/{event_id}/entity-profile.
void register_entity_profile_routes(App& app);

} // namespace vyx::web
