/*
 * Checks that elapsed time is the held time plus what the injected clock has counted since the
 * start, and that the Qt timer merely announces it. The tests move a fake clock by hand, so they
 * compare exact values without sleeping, and the fixture collects each announced value in emitted.
 * Only the last test runs the event loop and waits for a real tick.
 */
#include "timer/live_timer.h"

#include <vector>

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace vyx::timer
{
namespace
{

using namespace std::chrono_literals;

class LiveTimerTest : public testing::Test
{
protected:
    LiveTimerTest()
    {
        // Connected without a context object, the lambda runs directly inside the emit, so emitted
        // is up to date as soon as a timer method returns.
        QObject::connect(&clock_timer, &LiveTimer::time_changed,
                         [this](double seconds) { emitted.push_back(seconds); });
    }

    // Declared before the timer that receives it, so it is built first and destroyed last.
    common::FakeClock clock;
    LiveTimer clock_timer{clock};
    std::vector<double> emitted;
};

TEST_F(LiveTimerTest, StartsStoppedAtZeroWithAPreciseTwentyMillisecondTick)
{
    EXPECT_FALSE(clock_timer.running);
    EXPECT_FALSE(clock_timer.start_time.has_value());
    EXPECT_EQ(clock_timer.elapsed(), 0.0);
    EXPECT_EQ(clock_timer.timer->interval(), 20);
    // Qt's default coarse timer may be off by about five percent of the interval.
    EXPECT_EQ(clock_timer.timer->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(clock_timer.timer->isActive());
}

TEST_F(LiveTimerTest, ElapsedComesFromTheCounterNotFromTicks)
{
    clock_timer.start();
    ASSERT_EQ(emitted, std::vector<double>{0.0});
    EXPECT_TRUE(clock_timer.timer->isActive());
    clock.advance(3750ms);
    // No tick has run; the time is still exact.
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 3.75);
    clock_timer.update();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_DOUBLE_EQ(emitted.back(), 3.75);
}

TEST_F(LiveTimerTest, SecondStartKeepsTheFirstStartTime)
{
    clock_timer.start();
    const auto first = clock_timer.start_time;
    clock.advance(2s);
    clock_timer.start();
    EXPECT_EQ(clock_timer.start_time, first);
    // Still the single 0.0 of the first start: the second call announces nothing.
    EXPECT_EQ(emitted.size(), 1u);
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 2.0);
}

TEST_F(LiveTimerTest, StopHoldsTheTimeAndStartResumesFromIt)
{
    clock_timer.start();
    clock.advance(10s);
    clock_timer.stop();
    EXPECT_FALSE(clock_timer.running);
    EXPECT_FALSE(clock_timer.start_time.has_value());
    EXPECT_FALSE(clock_timer.timer->isActive());
    EXPECT_DOUBLE_EQ(emitted.back(), 10.0);

    clock.advance(30s); // paused time does not count
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 10.0);
    clock_timer.start();
    clock.advance(5s);
    // The held 10 s plus 5 s since the second start; counting the pause would give 45.
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 15.0);
}

TEST_F(LiveTimerTest, StopOnAStoppedClockEmitsNothingAndKeepsTheHeldTime)
{
    clock_timer.synchronize(7.5, false);
    // synchronize announces its value too, so the list is emptied to leave only what stop might
    // add.
    emitted.clear();
    clock_timer.stop();
    EXPECT_TRUE(emitted.empty());
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 7.5);
}

TEST_F(LiveTimerTest, ResetWhileRunningStopsTheTicksAndEmitsZero)
{
    clock_timer.start();
    clock.advance(4s);
    clock_timer.reset();
    EXPECT_FALSE(clock_timer.running);
    EXPECT_FALSE(clock_timer.timer->isActive());
    EXPECT_EQ(clock_timer.elapsed_before_start, 0.0);
    EXPECT_EQ(emitted.back(), 0.0);
    // The clock moves on after the reset to show that a stopped timer no longer follows it.
    clock.advance(4s);
    EXPECT_EQ(clock_timer.elapsed(), 0.0);
}

TEST_F(LiveTimerTest, SynchronizeAdoptsTheGivenState)
{
    clock_timer.synchronize(12.5, true);
    EXPECT_TRUE(clock_timer.running);
    EXPECT_TRUE(clock_timer.timer->isActive());
    EXPECT_DOUBLE_EQ(emitted.back(), 12.5);
    clock.advance(1s);
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 13.5);

    struct Case
    {
        std::optional<double> seconds;
        double held;
    };
    // A negative time and a missing one both become 0, while 42.25 is kept. The timer is still
    // running when the first case arrives, so that case also checks that synchronize can stop it.
    for (const Case& c : {Case{-3.0, 0.0}, Case{std::nullopt, 0.0}, Case{42.25, 42.25}}) {
        clock_timer.synchronize(c.seconds, false);
        EXPECT_FALSE(clock_timer.running);
        EXPECT_FALSE(clock_timer.start_time.has_value());
        EXPECT_FALSE(clock_timer.timer->isActive());
        EXPECT_EQ(clock_timer.elapsed(), c.held);
        EXPECT_EQ(emitted.back(), c.held);
    }
}

TEST_F(LiveTimerTest, ShiftingTheHeldTimeMovesARunningClock)
{
    clock_timer.start();
    clock.advance(2s);
    // The start time is left alone, so the sum is 0.125 held plus 2 s counted.
    clock_timer.elapsed_before_start += 0.125; // radio transport delay added by the owner
    EXPECT_DOUBLE_EQ(clock_timer.elapsed(), 2.125);
}

TEST_F(LiveTimerTest, TicksReachTheSignalThroughTheEventLoop)
{
    clock_timer.start();
    clock.advance(1500ms);
    // Created after start, the spy misses the 0.0 announced there, so its first entry is a tick.
    // The fake clock stands at 1.5 s however long the wait really takes.
    QSignalSpy spy(&clock_timer, &LiveTimer::time_changed);
    ASSERT_TRUE(spy.wait());
    EXPECT_DOUBLE_EQ(spy.takeFirst().at(0).toDouble(), 1.5);
    clock_timer.stop();
}

} // namespace
} // namespace vyx::timer
