#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "led/led_frame.h"

namespace vyx::led
{

enum class LedPhase
{
    IDLE,
    COUNTDOWN,
    RUNNING,
    FINISHED,
    RIDER,
    TITLE,
    BLANK,
    TOP_SIX,
};

// "idle", "countdown", ...
std::string_view to_text(LedPhase phase);

// Which frame the scoreboard shows. It has no clock: every timing event carries the caller's monotonic
// `now` in seconds, and frame_at(now) follows from those values alone.
class LedDisplayState
{
public:
    static constexpr double SWITCH_SECONDS = 3.0;
    static constexpr double RESULT_WINDOW_SECONDS = 30.0;
    // How long the rider's name is up at the start of a countdown.
    static constexpr double COUNTDOWN_NAME_SECONDS = 6.0;

    explicit LedDisplayState(double switch_seconds = SWITCH_SECONDS,
                             double result_window_seconds = RESULT_WINDOW_SECONDS,
                             bool show_start_order = true);

    // Only the given values change; the rider, phase and clocks stay.
    void configure(std::optional<double> switch_seconds = std::nullopt,
                   std::optional<double> result_window_seconds = std::nullopt,
                   std::optional<bool> show_start_order = std::nullopt);

    void reset(double now = 0.0, std::optional<int> start_order = std::nullopt);
    void begin_countdown(std::optional<int> start_order, double seconds, double now,
                         std::string_view rider_name = {});
    void update_countdown(double seconds);
    void begin_running(double seconds = 0.0, double now = 0.0);
    void update_running(double seconds);
    void finish(double seconds, double faults, double now);
    void show_rider(std::string_view rider_name, double now = 0.0,
                    std::optional<int> start_order = std::nullopt);
    void show_title(double now = 0.0);
    void begin_blank(double now = 0.0);
    void begin_top_six(std::string_view text, double now = 0.0);
    // A given `now` restarts the cycle.
    void set_result_frames(LedFrames frames, std::optional<double> now = std::nullopt);

    LedFrame frame_at(double now) const;

    LedPhase phase() const { return m_phase; }
    double seconds() const { return m_seconds; }
    double faults() const { return m_faults; }
    std::optional<int> start_order() const { return m_start_order; }
    const std::string& rider_name() const { return m_rider_name; }
    const std::string& top_six_text() const { return m_top_six_text; }
    double phase_started_at() const { return m_phase_started_at; }
    std::optional<double> result_started_at() const { return m_result_started_at; }
    // Clearing it holds the plain final time of a finished phase.
    void set_result_started_at(std::optional<double> value) { m_result_started_at = value; }
    const std::optional<LedFrames>& result_frames() const { return m_result_frames; }
    double switch_seconds() const { return m_switch_seconds; }
    double result_window_seconds() const { return m_result_window_seconds; }
    bool show_start_order() const { return m_show_start_order; }

private:
    void enter(LedPhase phase, double now);

    LedPhase m_phase = LedPhase::IDLE;
    double m_seconds = 0.0;
    double m_faults = 0.0;
    std::optional<int> m_start_order;
    std::string m_rider_name;
    std::string m_top_six_text;
    double m_phase_started_at = 0.0;
    std::optional<double> m_result_started_at;
    std::optional<LedFrames> m_result_frames;
    double m_switch_seconds = SWITCH_SECONDS;
    double m_result_window_seconds = RESULT_WINDOW_SECONDS;
    bool m_show_start_order = true;
};

} // namespace vyx::led
