#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyx::portal
{

// One class of a portal event, an open key/value record that travels into caches and the live
// schedule: id, title, day, court, state, entries, starts, results, and, once the event download
// filled them, event_name, venue, event_information, prize_schedule and the agenda keys.
using PortalCompetition = nlohmann::json;
// A JSON array of PortalCompetition in the order of the competition tree.
using PortalCompetitionList = nlohmann::json;

// The JSON of a portal answer (the competition tree) without its optional byte-order mark; nothing
// when it is no JSON.
std::optional<nlohmann::json> parse_portal_json(std::string_view text);

// The classes of an Event/CompetitionTree answer (a node or a list of nodes), depth first, with the
// labels of their day and court nodes and the repaired titles.
PortalCompetitionList competition_list(const nlohmann::json& tree);

// The official start count of a class node: the tooltip's "Startok száma: N", else the results of a
// finished class, else the entries.
int competition_start_count(const nlohmann::json& metadata, const nlohmann::json& data);

// Splits a title whose class number and height ran together ("5120 cm" -> "5.) 120 cm").
std::string repair_competition_title(std::string_view title);

// A whole number from a JSON number or a text of digits; fallback otherwise.
long long json_whole_number(const nlohmann::json& value, long long fallback = 0);

} // namespace vyx::portal
