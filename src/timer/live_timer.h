#pragma once

#include <optional>

#include <QObject>
#include <QTimer>

#include "common/clock.h"

namespace vyx::timer
{

// The competition clock: a stopwatch that reports the elapsed seconds every 20 ms while it runs.
// The time is read from the monotonic counter at every read, so late or missed ticks never add up.
// The state is public because the owner reads `running` and shifts `elapsed_before_start` itself.
class LiveTimer : public QObject
{
    Q_OBJECT

public:
    static constexpr int TICK_INTERVAL_MS = 20;

    explicit LiveTimer(const common::Clock& clock, QObject* parent = nullptr);

    bool running = false;
    // Reading of the monotonic counter, in seconds, when the current run began.
    std::optional<double> start_time;
    // Seconds accumulated before the current run (the held time while paused or stopped).
    double elapsed_before_start = 0.0;
    // Precise repeating tick; owned by this object.
    QTimer* const timer;

    double elapsed() const;
    void start();
    void stop();
    void reset();
    // Adopts an authoritative clock state; the caller has already added any transport delay.
    void synchronize(std::optional<double> elapsed_seconds, bool running);

    // The monotonic counter in seconds.
    double counter_now() const;

public slots:
    void update();

signals:
    void time_changed(double seconds);

private:
    const common::Clock& m_clock;
};

} // namespace vyx::timer
