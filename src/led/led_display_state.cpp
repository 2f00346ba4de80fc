/*
 * Keeps the scoreboard's current phase with its values and derives from them the one frame to show
 * at a given moment. The event methods overwrite this shared state, while frame_at() merely reads
 * it and may be polled at any rate. A phase change goes through enter(), which wipes the result
 * clock and result frames; begin_countdown() does that by hand because it may keep its start time.
 * Result frames therefore have to be handed over after finish(), not before it. Nothing here
 * locks, so callers on several threads must serialise their calls.
 */
#include "led/led_display_state.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace vyx::led
{

namespace
{

// The modulo result always lies in 0 up to the period, also before the phase start.
double cycle_progress(double elapsed, double period)
{
    // std::fmod keeps the sign of its first argument: one second before the start of an 8 second
    // period it gives -1, which becomes 7 and a progress of 0.875.
    double position = std::fmod(elapsed, period);
    if (position < 0.0) {
        position += period;
    }
    // Adding the period to a tiny negative remainder can round up to the period itself; starting
    // over at 0 keeps the progress below 1.
    if (position >= period) {
        position = 0.0;
    }
    return position / period;
}

// Counts UTF-8 characters by leaving out continuation bytes (binary 10xxxxxx), so an accented
// letter of two bytes counts once and does not lengthen the scroll time.
std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::string_view to_text(LedPhase phase)
{
    switch (phase) {
    case LedPhase::IDLE:
        return "idle";
    case LedPhase::COUNTDOWN:
        return "countdown";
    case LedPhase::RUNNING:
        return "running";
    case LedPhase::FINISHED:
        return "finished";
    case LedPhase::RIDER:
        return "rider";
    case LedPhase::TITLE:
        return "title";
    case LedPhase::BLANK:
        return "blank";
    case LedPhase::TOP_SIX:
        return "top_six";
    }
    return "idle";
}

LedDisplayState::LedDisplayState(double switch_seconds, double result_window_seconds, bool show_start_order)
{
    configure(switch_seconds, result_window_seconds, show_start_order);
}

// A non-finite number selects the class default, not the value set before.
void LedDisplayState::configure(std::optional<double> switch_seconds,
                                std::optional<double> result_window_seconds,
                                std::optional<bool> show_start_order)
{
    if (switch_seconds) {
        // The lower bound also protects frame_at(), which divides by this value and takes a
        // remainder by a sum of such durations.
        m_switch_seconds = std::max(0.25, finite_or(*switch_seconds, SWITCH_SECONDS));
    }
    if (result_window_seconds) {
        m_result_window_seconds = std::max(0.0, finite_or(*result_window_seconds, RESULT_WINDOW_SECONDS));
    }
    if (show_start_order) {
        m_show_start_order = *show_start_order;
    }
}

// Seconds, faults, start order and texts survive the change, so a running phase still knows the
// start order its countdown set.
void LedDisplayState::enter(LedPhase phase, double now)
{
    m_phase = phase;
    m_phase_started_at = finite_or(now);
    m_result_started_at.reset();
    m_result_frames.reset();
}

void LedDisplayState::reset(double now, std::optional<int> start_order)
{
    enter(LedPhase::IDLE, now);
    m_seconds = 0.0;
    m_faults = 0.0;
    m_start_order = start_order;
}

void LedDisplayState::begin_countdown(std::optional<int> start_order, double seconds, double now,
                                      std::string_view rider_name)
{
    // The order is normalised before the comparison below; otherwise a repeated 0 would differ
    // from the stored empty value and restart the name. The comparison must also come before the
    // phase and order are overwritten.
    const std::optional<int> order = positive_whole(start_order);
    // A repeated countdown of the same rider keeps its first start, so the name is not announced again.
    if (m_phase != LedPhase::COUNTDOWN || order != m_start_order) {
        m_phase_started_at = finite_or(now);
    }
    m_phase = LedPhase::COUNTDOWN;
    m_start_order = order;
    m_rider_name = common::trim(rider_name);
    m_seconds = finite_or(seconds);
    m_result_started_at.reset();
    m_result_frames.reset();
}

void LedDisplayState::update_countdown(double seconds)
{
    m_seconds = finite_or(seconds);
}

void LedDisplayState::begin_running(double seconds, double now)
{
    enter(LedPhase::RUNNING, now);
    m_seconds = finite_or(seconds);
}

void LedDisplayState::update_running(double seconds)
{
    m_seconds = finite_or(seconds);
}

void LedDisplayState::finish(double seconds, double faults, double now)
{
    enter(LedPhase::FINISHED, now);
    m_seconds = finite_or(seconds);
    m_faults = finite_or(faults);
    // Has to follow enter(), which has just cleared the result clock. Copying the phase start
    // gives both the same cleaned-up time.
    m_result_started_at = m_phase_started_at;
}

void LedDisplayState::show_rider(std::string_view rider_name, double now, std::optional<int> start_order)
{
    enter(LedPhase::RIDER, now);
    m_rider_name = common::trim(rider_name);
    m_start_order = positive_whole(start_order);
}

void LedDisplayState::show_title(double now)
{
    enter(LedPhase::TITLE, now);
}

void LedDisplayState::begin_blank(double now)
{
    enter(LedPhase::BLANK, now);
}

void LedDisplayState::begin_top_six(std::string_view text, double now)
{
    enter(LedPhase::TOP_SIX, now);
    m_top_six_text = common::trim(text);
}

// Without a new time the cycle runs on from the existing clock, so frames can be replaced without
// jumping back to the first.
void LedDisplayState::set_result_frames(LedFrames frames, std::optional<double> now)
{
    m_result_frames = std::move(frames);
    if (now) {
        m_result_started_at = finite_or(*now);
    }
}

LedFrame LedDisplayState::frame_at(double now) const
{
    now = finite_or(now);
    LedFrame frame;
    switch (m_phase) {
    case LedPhase::BLANK:
        frame.kind = LedFrameKind::BLANK;
        return frame;
    case LedPhase::TITLE:
        frame.kind = LedFrameKind::TITLE;
        return frame;
    case LedPhase::RIDER: {
        // Long names get 0.6 seconds per character: 20 characters take 12 seconds, while 10 would
        // take 6 and are raised to 8.
        const double period = std::max(8.0, 0.6 * static_cast<double>(code_points(m_rider_name)));
        frame.kind = LedFrameKind::RIDER_NAME;
        frame.rider_name = m_rider_name;
        frame.start_order = m_start_order;
        frame.scroll_progress = cycle_progress(now - m_phase_started_at, period);
        return frame;
    }
    case LedPhase::TOP_SIX:
        frame.kind = LedFrameKind::TOP_SIX;
        frame.text = m_top_six_text;
        frame.scroll_progress = cycle_progress(now - m_phase_started_at, 24.0);
        return frame;
    case LedPhase::COUNTDOWN:
        // A time before the phase start counts as zero elapsed, so the name is shown then too.
        // Without a name the countdown is visible at once.
        if (!m_rider_name.empty() && std::max(0.0, now - m_phase_started_at) < COUNTDOWN_NAME_SECONDS) {
            frame.kind = LedFrameKind::RIDER_NAME;
            frame.rider_name = m_rider_name;
            frame.start_order = m_start_order;
            return frame;
        }
        return build_time_frame(m_seconds, std::nullopt, 0);
    case LedPhase::FINISHED:
        if (m_result_started_at) {
            const double elapsed = std::max(0.0, now - *m_result_started_at);
            if (m_result_frames && !m_result_frames->empty()) {
                // A place stays up one second longer than the other frames.
                const auto duration = [this](const LedFrame& item) {
                    return item.kind == LedFrameKind::PLACE ? m_switch_seconds + 1.0 : m_switch_seconds;
                };
                double total = 0.0;
                for (const LedFrame& item : *m_result_frames) {
                    total += duration(item);
                }
                // With 3 second switching, time, faults and place last 3, 3 and 4 seconds, 10 in
                // total. At 17 seconds the position is 7; taking off 3 and 3 leaves 1, which falls
                // within the place.
                double position = std::fmod(elapsed, total);
                for (const LedFrame& item : *m_result_frames) {
                    const double length = duration(item);
                    if (length > position) {
                        return item;
                    }
                    position -= length;
                }
                // Reached when rounding in the subtractions leaves the position at or past the
                // last length.
                return m_result_frames->back();
            }
            // Without result frames, faults take every third slot of the window. With the default
            // values they show from 0 to 3, 9 to 12, 18 to 21 and 27 to 30 seconds, and afterwards
            // the final time stays.
            if (elapsed < m_result_window_seconds &&
                static_cast<long long>(std::floor(elapsed / m_switch_seconds)) % 3 == 0) {
                frame.kind = LedFrameKind::FAULTS;
                frame.faults = m_faults;
                return frame;
            }
        }
        return build_time_frame(m_seconds, std::nullopt, 2);
    case LedPhase::RUNNING:
        return build_time_frame(m_seconds, m_start_order, 1);
    case LedPhase::IDLE:
        break;
    }
    return build_time_frame(m_seconds, std::nullopt, 2);
}

} // namespace vyx::led
