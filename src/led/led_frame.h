#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::led
{

// What one scoreboard frame shows; the renderer decides how it looks.
enum class LedFrameKind
{
    TITLE,
    TIME,
    FAULTS,
    START_ORDER,
    RIDER_NAME,
    PLACE,
    METRIC,
    BLANK,
    TOP_SIX,
};

// "title", "time", ... as the members are named in stored and logged texts.
std::string_view to_text(LedFrameKind kind);
std::optional<LedFrameKind> led_frame_kind_from_text(std::string_view text);

struct LedFrame
{
    LedFrameKind kind = LedFrameKind::BLANK;
    double seconds = 0.0;
    double faults = 0.0;
    std::optional<int> start_order;
    std::string rider_name;
    std::optional<int> place;
    // The metric's label; on other kinds a free tag by which a caller tells frames apart.
    std::string label;
    double value = 0.0;
    // The metric value is a signed time difference.
    bool is_signed = false;
    std::string text;
    // Position of a moving text in its cycle, 0 up to 1.
    double scroll_progress = 0.0;
    int decimals = 2;
    bool bold = false;

    bool operator==(const LedFrame&) const = default;
};

using LedFrames = std::vector<LedFrame>;

// Not-a-number and infinities become the fallback.
double finite_or(double value, double fallback = 0.0);
// 0 or less becomes no value.
std::optional<int> positive_whole(std::optional<int> value);
std::optional<int> positive_whole(std::optional<double> value);

// The only way a time frame is built: seconds finite, start order positive, decimals 0..2.
LedFrame build_time_frame(double seconds, std::optional<int> start_order = std::nullopt, int decimals = 2);

struct LedResultValues
{
    std::string mode;
    double seconds = 0.0;
    double faults = 0.0;
    std::optional<int> place;
    std::optional<double> ideal_delta;
    std::optional<double> style_total;
    std::optional<double> progressive_score;
    std::optional<double> table_c_penalty;
};

// The result cycle of one finished rider; it always starts with the exact time.
LedFrames build_result_frames(const LedResultValues& values);

// "127,21 mp": halves away from zero on the shortest decimal text, exactly `decimals` places.
std::string format_led_seconds(double seconds, int decimals = 2);
// "4,25", "8", "0": two places at most, trailing zeros dropped.
std::string format_led_faults(double faults);
// "+1,50 mp", "-2,35 mp"; a value that rounds to zero is "+".
std::string format_led_signed_seconds(double seconds);

} // namespace vyx::led
