#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vyx::web
{

struct Settings;

// The web's own read of an event's official start lists from the federation portal: one
// StartlistPackage per competition of the tree (competition_external_id, event_name, competition,
// day, kavro, adjudication, result_mode, startlist, ...). include_results false reads no results.
// Throws std::runtime_error with the failure's text.
nlohmann::json fetch_official_startlists(const Settings& settings, const std::string& event_id,
                                         bool include_results = true);

} // namespace vyx::web
