#pragma once

#include <functional>
#include <optional>

class QObject;

namespace vyx::gui::venue_link
{

// When the live state goes out next: the publications asked for in one turn of the event loop share one,
// and a running clock's tick alone asks only when the clock has reached another whole second, the only
// thing a tick changes in the document. It also keeps when a document was last handed over.
class LivePublishQueue
{
public:
    // The running clock's whole second; none while the clock stands.
    using ClockSecond = std::function<std::optional<long long>()>;

    // A publication on the next turn of the event loop (while the context lives); whatever else a tick
    // changes goes out with the next publication asked for.
    void queue(bool clock_tick, QObject* context, const ClockSecond& clock_second,
               std::function<void()> publish);

    // Monotonic seconds of the last hand-over to a publication (or of a remembered remote state).
    double last_started_at = 0.0;

private:
    bool m_queued = false;
    // Something besides the clock changed since the queued publication was asked for.
    bool m_changed = false;
    // The running clock's whole second of the last queued publication.
    std::optional<long long> m_clock_second;
};

} // namespace vyx::gui::venue_link
