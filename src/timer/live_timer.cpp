/*
 * Measures elapsed seconds as a stored base plus the monotonic time since the last start. The
 * QTimer only triggers time_changed signals, so late ticks delay the display without distorting
 * the measurement.
 */
#include "timer/live_timer.h"

#include <algorithm>

namespace vyx::timer
{

LiveTimer::LiveTimer(const common::Clock& clock, QObject* parent)
    : QObject(parent), timer(new QTimer(this)), m_clock(clock)
{
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(TICK_INTERVAL_MS);
    connect(timer, &QTimer::timeout, this, &LiveTimer::update);
}

double LiveTimer::counter_now() const
{
    return std::chrono::duration<double>(m_clock.monotonic().time_since_epoch()).count();
}

double LiveTimer::elapsed() const
{
    // With a base of 12.5, a start at 100.0 and the counter at 103.0, this gives 15.5.
    if (running && start_time) {
        return elapsed_before_start + (counter_now() - *start_time);
    }
    return elapsed_before_start;
}

void LiveTimer::start()
{
    // Starting again would overwrite start_time and lose the seconds already running.
    if (running) {
        return;
    }
    start_time = counter_now();
    running = true;
    timer->start();
    emit time_changed(elapsed());
}

void LiveTimer::stop()
{
    if (!running) {
        timer->stop();
        return;
    }
    // Must be read before running is cleared, since elapsed() would then leave out the current
    // stretch.
    elapsed_before_start = elapsed();
    running = false;
    start_time.reset();
    timer->stop();
    emit time_changed(elapsed_before_start);
}

void LiveTimer::reset()
{
    running = false;
    start_time.reset();
    elapsed_before_start = 0.0;
    timer->stop();
    emit time_changed(0.0);
}

void LiveTimer::synchronize(std::optional<double> elapsed_seconds, bool run)
{
    // std::max puts a NaN from a damaged payload to 0 as well.
    elapsed_before_start = std::max(0.0, elapsed_seconds.value_or(0.0));
    // A running timer is rebased too: counting continues from the given value as of now.
    running = run;
    if (run) {
        start_time = counter_now();
        timer->start();
    } else {
        start_time.reset();
        timer->stop();
    }
    emit time_changed(elapsed_before_start);
}

void LiveTimer::update()
{
    emit time_changed(elapsed());
}

} // namespace vyx::timer
