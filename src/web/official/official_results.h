#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vyx::web
{

// The start-list rows (a JSON array) with the published results of a result list's one-line text
// laid over them. complete: the published rows alone, in text order. Throws std::runtime_error on
// a number that cannot be read.
nlohmann::json apply_official_result_text(const nlohmann::json& startlist, std::string_view text,
                                          const std::string& mode = "faults_time", bool complete = false);

// (start-list rows, prizes complete) after a prize list's one-line text.
std::pair<nlohmann::json, bool> apply_official_prize_text(const nlohmann::json& startlist,
                                                          std::string_view text);

} // namespace vyx::web
