#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyx::hardware
{

// Display text of each gate role.
inline const std::map<std::string, std::string, std::less<>> ROLE_LABELS = {
    {"start", "START"},
    {"split", "KÖZTES"},
    {"finish", "CÉL"},
    {"monitor", "FIGYEL"},
};

// The battery pack: the factor from the gate's reported millivolts to the battery's own voltage, and
// the pack's empty and full voltages in volts. Callers never pass equal voltages.
struct BatteryScale
{
    double voltage_factor = 1.0;
    double empty_voltage = 3.3;
    double full_voltage = 4.2;
};

// Whole-number charge 0 to 100 (halves to even); no value for a reading that is not a whole number
// or is 0 and below after the factor. Numbers, numeric texts and JSON values are accepted as readings.
std::optional<int> battery_percent(const nlohmann::json& millivolts, const BatteryScale& scale = {});

// 4 from -70 dBm, 3 from -85, 2 from -100, 1 below; 0 for a missing or non-numeric reading.
int signal_level(std::optional<double> rssi);
// Four-character bar text of signal_level.
std::string signal_pictogram(std::optional<double> rssi);

// The obstacle number at the start of a label ("5a" -> 5, " 12" -> 12).
std::optional<int> jump_number(std::string_view label);

// "finish" or "split" once the rider is close enough to that gate's obstacle; a gate obstacle of 0
// disables that role; negative leads count as 0.
std::optional<std::string> automatic_role_for_progress(std::optional<std::int64_t> current_jump,
                                                       std::optional<std::int64_t> split_after,
                                                       std::optional<std::int64_t> finish_after,
                                                       std::optional<std::int64_t> finish_arm_before = 2,
                                                       std::optional<std::int64_t> split_arm_before = 2);

} // namespace vyx::hardware
