/*
 * Builds the frames a scoreboard can show and formats their numbers as text with a decimal comma.
 * Numbers pass through finite_or() and positive_whole() on their way into a frame, so a renderer
 * does not meet a non-finite time or a place of zero. The format functions round first and hand
 * the result to fixed_with_comma(), which relies on that order. There is no shared mutable state,
 * so the functions can be called in any order.
 */
#include "led/led_frame.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "common/rounding.h"

namespace vyx::led
{

namespace
{

// Serves both directions of the name lookup. The size is written out: removing an entry without
// lowering it leaves a last pair of TITLE and an empty text, which an empty name would then match.
constexpr std::array<std::pair<LedFrameKind, std::string_view>, 9> KIND_TEXTS = {{
    {LedFrameKind::TITLE, "title"},
    {LedFrameKind::TIME, "time"},
    {LedFrameKind::FAULTS, "faults"},
    {LedFrameKind::START_ORDER, "start_order"},
    {LedFrameKind::RIDER_NAME, "rider_name"},
    {LedFrameKind::PLACE, "place"},
    {LedFrameKind::METRIC, "metric"},
    {LedFrameKind::BLANK, "blank"},
    {LedFrameKind::TOP_SIX, "top_six"},
}};

// Fixed places with a decimal comma; a rounded zero loses its minus sign.
std::string fixed_with_comma(double value, int decimals)
{
    // Negative zero compares equal to 0.0, so this assignment drops its sign. It works on rounded
    // input alone: an unrounded -0.001 would still print as "-0,00".
    if (value == 0.0) {
        value = 0.0;
    }
    std::string text = fmt::format("{:.{}f}", value, decimals);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// A missing value is shown as 0; the frame is not left out.
LedFrame metric_frame(const char* label, std::optional<double> value, bool is_signed)
{
    LedFrame frame;
    frame.kind = LedFrameKind::METRIC;
    frame.label = label;
    frame.value = finite_or(value.value_or(0.0));
    frame.is_signed = is_signed;
    return frame;
}

} // namespace

std::string_view to_text(LedFrameKind kind)
{
    for (const auto& [member, text] : KIND_TEXTS) {
        if (member == kind) {
            return text;
        }
    }
    return "blank";
}

// The match is exact, including case.
std::optional<LedFrameKind> led_frame_kind_from_text(std::string_view text)
{
    for (const auto& [member, name] : KIND_TEXTS) {
        if (name == text) {
            return member;
        }
    }
    return std::nullopt;
}

double finite_or(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

std::optional<int> positive_whole(std::optional<int> value)
{
    if (!value || *value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> positive_whole(std::optional<double> value)
{
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    // The fraction is cut before the test, so 3.7 gives 3 and 0.9 gives no value. The upper bound
    // is checked first because casting a double outside the int range is undefined.
    const double cut = std::trunc(*value);
    if (cut <= 0.0 || cut > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<int>(cut);
}

LedFrame build_time_frame(double seconds, std::optional<int> start_order, int decimals)
{
    LedFrame frame;
    frame.kind = LedFrameKind::TIME;
    frame.seconds = finite_or(seconds);
    frame.start_order = positive_whole(start_order);
    frame.decimals = std::clamp(decimals, 0, 2);
    return frame;
}

// The mode picks which frames follow the time, and their order is the order of display. Ideal time
// with place 2 gives time, faults, place and "ELT:"; without a place it gives three frames. An
// unknown mode falls back to time, faults and place.
LedFrames build_result_frames(const LedResultValues& values)
{
    const LedFrame time = build_time_frame(values.seconds);
    LedFrame faults;
    faults.kind = LedFrameKind::FAULTS;
    faults.faults = finite_or(values.faults);
    std::optional<LedFrame> place;
    if (const auto position = positive_whole(values.place)) {
        place = LedFrame{};
        place->kind = LedFrameKind::PLACE;
        place->place = position;
    }

    LedFrames frames;
    const auto add_place = [&] {
        if (place) {
            frames.push_back(*place);
        }
    };
    frames.push_back(time);
    const std::string& mode = values.mode;
    if (mode == "ideal_time") {
        frames.push_back(faults);
        add_place();
        frames.push_back(metric_frame("ELT:", values.ideal_delta, true));
    } else if (mode == "style_jump_off" || mode == "style_competition") {
        frames.push_back(faults);
        frames.push_back(metric_frame("ST:", values.style_total, false));
        add_place();
    } else if (mode == "progressive_score") {
        frames.push_back(metric_frame("OSSZ PONT:", values.progressive_score, false));
        add_place();
    } else if (mode == "table_c") {
        frames.push_back(metric_frame("BUNT:", values.table_c_penalty, false));
        add_place();
    } else {
        frames.push_back(faults);
        add_place();
    }
    return frames;
}

std::string format_led_seconds(double seconds, int decimals)
{
    const int places = std::clamp(decimals, 0, 2);
    // Rounding comes first because fixed formatting sends exact ties to the even digit: 0.125
    // would print as 0,12 instead of 0,13.
    return fixed_with_comma(common::round_half_up(finite_or(seconds), places), places) + " mp";
}

std::string format_led_faults(double faults)
{
    std::string text = fixed_with_comma(common::round_half_up(finite_or(faults), 2), 2);
    // Two places are always written, so the loop stops at the comma at the latest and 10 keeps its
    // own zero: "10,00" becomes "10," and then "10".
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == ',') {
        text.pop_back();
    }
    if (text.empty() || text == "-") {
        return "0";
    }
    return text;
}

std::string format_led_signed_seconds(double seconds)
{
    const double rounded = common::round_half_up(finite_or(seconds), 2);
    // The sign comes from the rounded value, so -0.001 gives "+0,00 mp". The absolute value
    // prevents a second minus sign.
    return (rounded >= 0.0 ? "+" : "-") + fixed_with_comma(std::fabs(rounded), 2) + " mp";
}

} // namespace vyx::led
