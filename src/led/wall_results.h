#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vyx::led
{

using Json = nlohmann::json;

inline constexpr const char* FINAL_RESULTS_LAYER_ID = "__vyx-final-results__";
inline constexpr const char* FINAL_RESULTS_TITLE = "VÉGEREDMÉNY";
inline constexpr const char* NO_FINAL_RESULT_ROWS = "A végeredményben nincs megjeleníthető sor.";

// The compact result text of one live result row in a result mode ("4 / 65.12", "Kizárva", ...).
std::string competition_result_score(const Json& row, const std::string& mode);

// The championship layer that shows the final results on the wall: one table per category, the
// "nyitott" categories first. vyx::UserError when no row is left to show.
Json competition_results_layer(const Json& results, const std::string& mode,
                               const std::string& title = FINAL_RESULTS_TITLE,
                               const std::string& adjudication = {},
                               const Json& category_duration_seconds = 6);

} // namespace vyx::led
