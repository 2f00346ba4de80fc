#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vyx::gui::main_window
{

// The keys of both course cards as the protocol setup carries them.
inline constexpr const char* COURSE_TEXT_KEYS[] = {"speed", "length", "time_allowed", "time_limit",
                                                   "ideal_time"};

// (event id, or "local"; the height in cm) from the first "<2 or 3 digits> cm" of a class name that no
// digit precedes; nothing without such a height.
std::optional<std::pair<std::string, int>> class_height_key(const std::string& class_name,
                                                            const std::string& event_id);

// Whether one of the base or second course's speed, length, time allowed or ideal time holds a text.
bool course_data_snapshot_has_values(const nlohmann::json& state);

} // namespace vyx::gui::main_window
