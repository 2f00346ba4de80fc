/*
 * Checks how two beam events become a running time and how one event's radio delay is found. Both
 * tests walk a table of named cases and compare an optional number of seconds, where empty means
 * the times cannot be used. The cases differ in gate, boot, sync flag and distance, because those
 * decide which clock may be trusted and how large a result is accepted.
 */
#include "hardware/gate_timing.h"

#include <gtest/gtest.h>

namespace vyx::hardware
{
namespace
{

// The three times are microseconds: the gate's own clock, the base's time for the beam break, and
// the base's time of arrival. Fields not set here keep their defaults.
GateEvent beam(std::int64_t node, std::int64_t boot, std::int64_t node_us, std::int64_t base_us,
               std::int64_t receive_us, std::int64_t flags)
{
    GateEvent event;
    event.node_id = node;
    event.boot_id = boot;
    event.node_time_us = node_us;
    event.base_time_us = base_us;
    event.base_receive_us = receive_us;
    event.flags = flags;
    return event;
}

TEST(GateTiming, RadioRunningTimeUsesAClockBothBeamsShare)
{
    struct Case
    {
        const char* name;
        GateEvent start;
        GateEvent finish;
        // Seconds already ridden before this start, copied into the start event in the loop and
        // added to the measured difference.
        double carried;
        std::optional<double> expected;
    };
    // On one gate and boot, 72,234,000 - 1,000,000 us gives 71.234 s. Across gates the base times
    // are used, 62.5 - 2.0 = 60.5 s, and both events must carry the sync flag. The total has to
    // stay below 3600 s, carried time included: 3590 + 10 is refused.
    const Case cases[] = {
        // The gate's own clock wins even when the base times disagree.
        {"same gate and boot", beam(1, 7, 1'000'000, 9'000'000, 0, 0), beam(1, 7, 72'234'000, 1, 0, 0), 0.0,
         71.234},
        {"same gate, carried pause time", beam(1, 7, 1'000'000, 0, 0, 0), beam(1, 7, 11'000'000, 0, 0, 0),
         2.5, 12.5},
        {"other boot of the gate needs the synced clock", beam(1, 7, 1'000'000, 0, 0, 0),
         beam(1, 8, 5'000'000, 0, 0, 0), 0.0, std::nullopt},
        {"two gates, both synced", beam(1, 7, 50, 2'000'000, 0, FLAG_TIME_SYNCED),
         beam(2, 3, 10, 62'500'000, 0, FLAG_TIME_SYNCED | FLAG_REPLAYED), 0.0, 60.5},
        {"two gates, finish not synced", beam(1, 7, 50, 2'000'000, 0, FLAG_TIME_SYNCED),
         beam(2, 3, 10, 62'500'000, 0, 0), 0.0, std::nullopt},
        {"two gates, start not synced", beam(1, 7, 50, 2'000'000, 0, 0),
         beam(2, 3, 10, 62'500'000, 0, FLAG_TIME_SYNCED), 0.0, std::nullopt},
        {"start time zero", beam(1, 7, 0, 0, 0, 0), beam(1, 7, 5'000'000, 0, 0, 0), 0.0, std::nullopt},
        {"finish not later", beam(1, 7, 5'000'000, 0, 0, 0), beam(1, 7, 5'000'000, 0, 0, 0), 0.0,
         std::nullopt},
        {"finish before start", beam(1, 7, 5'000'000, 0, 0, 0), beam(1, 7, 4'000'000, 0, 0, 0), 0.0,
         std::nullopt},
        {"just under an hour", beam(1, 7, 1'000'000, 0, 0, 0), beam(1, 7, 3'600'999'999, 0, 0, 0), 0.0,
         3599.999999},
        {"an hour", beam(1, 7, 1'000'000, 0, 0, 0), beam(1, 7, 3'601'000'000, 0, 0, 0), 0.0, std::nullopt},
        {"an hour with the carried time", beam(1, 7, 1'000'000, 0, 0, 0), beam(1, 7, 3'591'000'000, 0, 0, 0),
         10.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateEvent start = c.start;
        start.elapsed_before_start = c.carried;
        const std::optional<double> elapsed = hardware_event_elapsed(start, c.finish);
        // Compares presence first, so that neither optional is dereferenced while empty. A
        // mismatch ends the whole test, and the trace names the case.
        ASSERT_EQ(elapsed.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_NEAR(*elapsed, *c.expected, 1e-9);
        }
    }
}

TEST(GateTiming, TransportDelayIsTheSyncedGapUpToItsLimit)
{
    struct Case
    {
        const char* name;
        GateEvent event;
        std::optional<double> expected;
    };
    // The delay is arrival minus break time, here 10,150,000 - 10,000,000 us = 0.15 s. Both limits
    // are inclusive: 2 s for a live event and 3600 s for a replayed one, so one microsecond more
    // gives no delay.
    const Case cases[] = {
        {"0.15 s late", beam(1, 7, 0, 10'000'000, 10'150'000, FLAG_TIME_SYNCED), 0.15},
        {"not synced", beam(1, 7, 0, 10'000'000, 10'150'000, 0), std::nullopt},
        {"no break time", beam(1, 7, 0, 0, 150'000, FLAG_TIME_SYNCED), std::nullopt},
        {"arrival not later", beam(1, 7, 0, 10'000'000, 10'000'000, FLAG_TIME_SYNCED), std::nullopt},
        {"live at the limit", beam(1, 7, 0, 10'000'000, 12'000'000, FLAG_TIME_SYNCED), 2.0},
        {"live 2.5 s late", beam(1, 7, 0, 10'000'000, 12'500'000, FLAG_TIME_SYNCED), std::nullopt},
        {"replayed 2.5 s late", beam(1, 7, 0, 10'000'000, 12'500'000, FLAG_TIME_SYNCED | FLAG_REPLAYED), 2.5},
        {"replayed an hour late", beam(1, 7, 0, 10'000'000, 3'610'000'000, FLAG_TIME_SYNCED | FLAG_REPLAYED),
         3600.0},
        {"replayed past an hour", beam(1, 7, 0, 10'000'000, 3'610'000'001, FLAG_TIME_SYNCED | FLAG_REPLAYED),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> delay = event_transport_delay(c.event);
        ASSERT_EQ(delay.has_value(), c.expected.has_value());
        if (c.expected) {
            // The tolerance is a thousandth of a microsecond, so it absorbs floating-point error
            // but not a wrong clock tick.
            EXPECT_NEAR(*delay, *c.expected, 1e-9);
        }
    }
}

} // namespace
} // namespace vyx::hardware
