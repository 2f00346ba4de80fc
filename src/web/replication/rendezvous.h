#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/platform/record.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::replication
{

// A registration counts as fresh this long.
inline constexpr double RENDEZVOUS_FRESH_SECONDS = 180.0;

// The normal forms ("http://10.0.0.5:8765") of private IPv4 venue-server addresses, without repeats;
// HttpError 400 for any other address or an empty result.
std::vector<std::string> normalized_rendezvous_urls(const std::vector<std::string>& values);

// One venue server as the lists show it (without event_ids); addresses only when available and wanted.
nlohmann::json server_node_payload(const Record& node, bool include_lan, common::UtcTime now);

// Registration, the organiser's server list and the public lookup.
void register_rendezvous_routes(App& app);

} // namespace vyx::web::replication
