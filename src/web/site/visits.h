#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "http/request.h"
#include "web/platform/database.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{

class App;

// What counts about a visitor's browser.
bool is_robot_user_agent(std::string_view user_agent);
bool is_mobile_user_agent(std::string_view user_agent);
// The host of a Referer address in lower case (at most 240 characters); empty when unreadable.
std::string referrer_host(std::string_view referer);
// The public site's own host names: its domain with the www and admin sub-hosts.
std::set<std::string> own_host_names(const Settings& settings);

// Records one view of a public page in its own committed session, or nothing for a robot, an empty
// user agent or an unknown address. The visitor is a keyed hash of address and browser.
void record_public_visit(Database& database, const Settings& settings, const http::Request& request);

// Views and visitors of the last `days` (clamped to 1..400) days, by Europe/Budapest date.
nlohmann::ordered_json traffic_statistics(Session& session, std::int64_t days);

// GET /api/admin/traffic for the developer.
void register_traffic_routes(App& app);

} // namespace vyx::web
