/*
 * Folds the publication requests of one event-loop turn into a single deferred call, and drops
 * that call when ticks alone asked for it and the clock's whole second is the one last recorded.
 */
#include "gui/venue_link/live_publish_queue.h"

#include <utility>

#include <QTimer>

namespace vyx::gui::venue_link
{

void LivePublishQueue::queue(bool clock_tick, QObject* context, const ClockSecond& clock_second,
                             std::function<void()> publish)
{
    // A tick within the second already handed over has nothing to send.
    if (clock_tick && !m_queued) {
        const std::optional<long long> second = clock_second();
        if (second && m_clock_second == *second)
            return;
    }
    m_changed = m_changed || !clock_tick;
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, context, [this, clock_second, publish = std::move(publish)] {
        m_queued = false;
        const bool changed = std::exchange(m_changed, false);
        const std::optional<long long> second = clock_second();
        // With no running clock this is false, so even a turn with ticks alone publishes.
        const bool same_second = second && second == m_clock_second;
        m_clock_second = second;
        if (changed || !same_second)
            publish();
    });
}

} // namespace vyx::gui::venue_link
