#pragma once

#include <optional>
#include <string>

#include "hardware/lora_protocol.h"
#include "models/rider.h"

namespace vyx::gui::protocol
{

// Where a split or finish beam crossed: its role, the rider timed then and the crossing instant
// (monotonic seconds, the transport delay already taken off).
struct FallbackBoundary
{
    std::string role;
    models::RiderPtr rider;
    double captured_at = 0.0;
};

// A split or finish beam that could not be timed exactly yet, with the role it had.
struct PendingFallbackFinish
{
    hardware::GateEvent event;
    std::string role;
};

// The stand-by stopwatch of the photocell bar. It is idle (no start instant, not frozen; it may
// still hold the last value handed over), running (a start instant, not frozen) or frozen (showing a
// captured boundary value). Instants are monotonic seconds given by the caller.
class PhotocellFallbackClock
{
public:
    enum class State
    {
        Idle,
        Running,
        Frozen,
    };

    State state() const;
    bool running() const { return state() == State::Running; }
    bool frozen() const { return m_frozen; }
    bool idle() const { return state() == State::Idle; }
    const std::optional<double>& started_at() const { return m_started_at; }
    // Running: the value plus the time since the start instant; otherwise the value shown.
    double reading(double now) const;
    // The value at the start instant while running, the value shown otherwise.
    double value() const { return m_value; }

    // Runs from `value` as of `now`; the display is no longer frozen.
    void run_from(double value, double now);
    // Shows `value` and stops following time; the start instant stays for the crossing it belongs to.
    void freeze(double value);
    // Idle, holding `value` (a hand-over), with no events and no boundary.
    void settle(double value);
    // Idle at 0 with no events and no boundary.
    void clear();
    // Only for an idle clock that is being frozen at a beam: the start instant it would have had.
    void set_started_at(std::optional<double> instant) { m_started_at = instant; }

    const std::optional<hardware::GateEvent>& start_event() const { return m_start_event; }
    void set_start_event(std::optional<hardware::GateEvent> event) { m_start_event = std::move(event); }
    const std::optional<PendingFallbackFinish>& finish_event() const { return m_finish_event; }
    void set_finish_event(std::optional<PendingFallbackFinish> pending)
    {
        m_finish_event = std::move(pending);
    }
    const std::optional<FallbackBoundary>& boundary() const { return m_boundary; }
    void set_boundary(std::optional<FallbackBoundary> boundary) { m_boundary = std::move(boundary); }

private:
    std::optional<double> m_started_at;
    double m_value = 0.0;
    bool m_frozen = false;
    std::optional<hardware::GateEvent> m_start_event;
    std::optional<PendingFallbackFinish> m_finish_event;
    std::optional<FallbackBoundary> m_boundary;
};

} // namespace vyx::gui::protocol
