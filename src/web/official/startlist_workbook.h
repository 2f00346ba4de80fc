#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::web
{

// One competition node of the portal's competition tree.
struct PortalCompetition
{
    std::string id;    // the portal's competition id, as text
    std::string title; // trimmed
    std::string day;   // title of the nearest enclosing day node
    std::string court; // title of the nearest enclosing court-of-the-day node
    long long entries = 0;
    long long starts = 0; // the tooltip's "Startok száma", else entries
    long long state = 0;  // 4: finished
    long long results = 0;
};

inline constexpr long long PORTAL_STATE_FINISHED = 4;

// The competitions of a parsed Event/CompetitionTree answer, depth first in document order.
std::vector<PortalCompetition> competition_list(const nlohmann::json& tree);

// What a start-list workbook (Event/EntryXls) holds.
struct OfficialStartlistWorkbook
{
    std::string event_name;   // A2
    std::string competition;  // A3
    std::string adjudication; // A5
    nlohmann::json startlist = nlohmann::json::array();
};

// Reads the sheet "Startlista" from the workbook's bytes; host names the portal in the error
// "A <host> fájlban nincs Startlista munkalap.". current_year bounds the birth years (0: this year).
OfficialStartlistWorkbook parse_startlist_workbook(std::string_view content, std::string_view host,
                                                   int current_year = 0);

// The result mode that a judging-rule text implies.
std::string result_mode(std::string_view adjudication);

// The year of now in UTC.
int current_utc_year();

} // namespace vyx::web
