#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::live
{

// The desktop live intake, the plain live route and the public live, active-event, directory and
// event routes.
void register_live_routes(App& app);

// GET /api/live without the cache: the live answer of the requested (or the newest) event.
nlohmann::json public_live_uncached(App& app, Session& session, const std::optional<std::string>& event_id,
                                    bool include_championship);

// "/api/events/{event_id}/logo" (id percent-encoded) when the event has a logo file name, else "".
std::string event_logo_url(const std::string& event_id, const std::string& logo_filename);

} // namespace vyx::web::live
