/*
 * Keeps a stopwatch as a base value plus a start instant, and derives the state from these and the
 * frozen flag.
 */
#include "gui/protocol/photocell_fallback_clock.h"

#include <algorithm>

namespace vyx::gui::protocol
{

PhotocellFallbackClock::State PhotocellFallbackClock::state() const
{
    // Tested first because freeze keeps the start instant, which would otherwise read as running.
    if (m_frozen) {
        return State::Frozen;
    }
    return m_started_at.has_value() ? State::Running : State::Idle;
}

double PhotocellFallbackClock::reading(double now) const
{
    if (state() == State::Running) {
        // Started from 12.5 at instant 100, it reads 15.5 at 103; a `now` before the start cannot
        // take it below 0.
        return std::max(0.0, m_value + (now - *m_started_at));
    }
    return m_value;
}

void PhotocellFallbackClock::run_from(double value, double now)
{
    m_value = std::max(0.0, value);
    m_started_at = now;
    m_frozen = false;
}

void PhotocellFallbackClock::freeze(double value)
{
    m_value = std::max(0.0, value);
    m_frozen = true;
}

void PhotocellFallbackClock::settle(double value)
{
    m_started_at.reset();
    m_value = std::max(0.0, value);
    m_frozen = false;
    m_start_event.reset();
    m_finish_event.reset();
    m_boundary.reset();
}

void PhotocellFallbackClock::clear()
{
    settle(0.0);
}

} // namespace vyx::gui::protocol
