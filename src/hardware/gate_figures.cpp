/*
 * Turns raw gate figures into values for display and control: battery percentage, signal strength,
 * an obstacle's number and the role that follows from course progress. The functions keep no
 * state, so they can be called in any order. Unusable input gives no value, except for the signal,
 * which has a level and a pictogram of its own for a missing reading.
 */
#include "hardware/gate_figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/rounding.h"

namespace vyx::hardware
{

namespace
{

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The whole text must be one number: " +42 " gives 42, while "42 mV", "3.5" and anything beyond 64
// bits give nothing. The blanks and the plus are removed first because from_chars accepts neither.
std::optional<std::int64_t> whole_number_of_text(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> whole_number(const nlohmann::json& value)
{
    if (value.is_number_integer()) {
        // Unsigned values are read as unsigned, since one above the signed range would otherwise
        // turn negative.
        return value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                          : static_cast<double>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        // The fraction is cut toward zero: 3700.9 gives 3700, though the same figure as text is
        // refused.
        return std::trunc(number);
    }
    if (value.is_string()) {
        if (const auto number = whole_number_of_text(value.get_ref<const std::string&>())) {
            return static_cast<double>(*number);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<int> battery_percent(const nlohmann::json& millivolts, const BatteryScale& scale)
{
    const auto reading = whole_number(millivolts);
    const double empty = scale.empty_voltage * 1000.0;
    const double full = scale.full_voltage * 1000.0;
    if (!reading || !std::isfinite(scale.voltage_factor) || !std::isfinite(empty) || !std::isfinite(full)) {
        return std::nullopt;
    }
    const double product = *reading * scale.voltage_factor;
    // Zero or less means no reading, not an empty battery; a positive product below the empty
    // voltage gives 0 percent.
    if (!(product > 0.0)) {
        return std::nullopt;
    }
    // With factor 2, empty 3.3 V and full 4.2 V, a reading of 1875 becomes 3750 mV, and 450 of 900
    // gives 50. Clamping before the cast keeps the result within int.
    const double percent = common::round_half_even((product - empty) * 100.0 / (full - empty));
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

int signal_level(std::optional<double> rssi)
{
    // NaN fails every comparison below and would pass for the weakest signal, level 1.
    if (!rssi || std::isnan(*rssi)) {
        return 0;
    }
    // The limits are inclusive and tested from the strongest down: -70 gives 4, -70.5 gives 3,
    // -100 gives 2 and -101 gives 1.
    if (*rssi >= -70.0) {
        return 4;
    }
    if (*rssi >= -85.0) {
        return 3;
    }
    if (*rssi >= -100.0) {
        return 2;
    }
    return 1;
}

std::string signal_pictogram(std::optional<double> rssi)
{
    switch (signal_level(rssi)) {
    case 4:
        return "▁▃▅▇";
    case 3:
        return "▁▃▅·";
    case 2:
        return "▁▃··";
    case 1:
        return "▁···";
    default:
        return "×···";
    }
}

std::optional<int> jump_number(std::string_view label)
{
    while (!label.empty() && is_blank(label.front())) {
        label.remove_prefix(1);
    }
    int value = 0;
    // Only the leading digits count and the rest is ignored: "7a" gives 7, "A3" gives nothing.
    const auto [ptr, ec] = std::from_chars(label.data(), label.data() + label.size(), value);
    // from_chars takes a leading minus; an obstacle label never starts with one.
    if (label.empty() || label.front() == '-' || ec != std::errc() || ptr == label.data()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> automatic_role_for_progress(std::optional<std::int64_t> current_jump,
                                                       std::optional<std::int64_t> split_after,
                                                       std::optional<std::int64_t> finish_after,
                                                       std::optional<std::int64_t> finish_arm_before,
                                                       std::optional<std::int64_t> split_arm_before)
{
    // One missing figure leaves both roles undecided, even if the other figures would settle one.
    if (!current_jump || !split_after || !finish_after || !finish_arm_before || !split_arm_before) {
        return std::nullopt;
    }
    const std::int64_t finish_lead = std::max<std::int64_t>(0, *finish_arm_before);
    const std::int64_t split_lead = std::max<std::int64_t>(0, *split_arm_before);
    // Finish is tested first, so it wins where both ranges overlap. With finish after 12 and a
    // lead of 2 it holds from jump 10; with split after 6 and a lead of 1, split holds from 5 to
    // 9. A lead larger than the jump number starts the role at 0, and a jump number of 0 or less
    // switches that role off.
    if (*finish_after > 0 && *current_jump >= std::max<std::int64_t>(0, *finish_after - finish_lead)) {
        return "finish";
    }
    if (*split_after > 0 && *current_jump >= std::max<std::int64_t>(0, *split_after - split_lead)) {
        return "split";
    }
    return std::nullopt;
}

} // namespace vyx::hardware
