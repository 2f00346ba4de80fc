/*
 * Pins down the conversions between instants and text: ISO output in UTC and its parser, Budapest
 * wall-clock dates and times in both directions, and output in the machine's own zone. Nearly all
 * instants come from fixed epoch numbers or fixed texts, so no result depends on when the tests
 * run. A clock that is moved by hand stands in for real time. The last test changes the
 * process-wide time zone setting, so it has to put that back before it ends.
 */
#include "common/clock.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::common
{
namespace
{

using namespace std::chrono;

// UtcTime is also built from microseconds below, so milliseconds convert to it without loss.
UtcTime at(long long epoch_ms)
{
    return UtcTime{milliseconds(epoch_ms)};
}

TEST(ClockTest, UtcIsoToTheMillisecondWithOffset)
{
    EXPECT_EQ(utc_iso(at(1777629600123)), "2026-05-01T10:00:00.123+00:00");
    EXPECT_EQ(utc_iso(at(1777629600000)), "2026-05-01T10:00:00.000+00:00");
    // The fraction is cut, not rounded: 999999 microseconds print as .999, where rounding would
    // carry into 10:00:01.000.
    EXPECT_EQ(utc_iso(UtcTime{microseconds(1777629600999999)}), "2026-05-01T10:00:00.999+00:00");
    // Every field at its widest, and the first moment written by hand.
    EXPECT_EQ(utc_iso(at(1798761599007)), "2026-12-31T23:59:59.007+00:00");
    EXPECT_EQ(utc_iso(at(0)), "1970-01-01T00:00:00.000+00:00");
    FakeClock clock;
    // A fresh FakeClock already stands at this instant, epoch millisecond 1777629600000, so tests
    // can rely on it without calling set_utc.
    EXPECT_EQ(utc_now(clock), "2026-05-01T10:00:00.000+00:00");
}

TEST(ClockTest, FakeClockMovesOnlyWhenTold)
{
    FakeClock clock;
    const UtcTime start = clock.now_utc();
    const MonotonicTime mono = clock.monotonic();
    EXPECT_EQ(clock.now_utc(), start);
    clock.advance(milliseconds(1500));
    EXPECT_EQ(clock.now_utc() - start, milliseconds(1500));
    // One advance moves both clocks, so the 1500 ms also show up as 1.5 seconds of monotonic time.
    EXPECT_DOUBLE_EQ(seconds_between(mono, clock.monotonic()), 1.5);
    clock.set_utc(at(0));
    EXPECT_EQ(clock.now_utc(), at(0));
    EXPECT_DOUBLE_EQ(seconds_between(mono, clock.monotonic()), 1.5); // wall clock jumps don't move it
}

TEST(ClockTest, ParseIsoWithAndWithoutOffset)
{
    struct Case
    {
        const char* text;
        long long epoch_ms;
    };
    // A text without an offset is read as UTC. An offset is subtracted to reach UTC: 12:00 at
    // +02:00 and 08:30 at -01:30 both mean 10:00. A date alone means its midnight, here 36000000
    // ms (ten hours) before the other cases.
    const Case cases[] = {
        {"2026-05-01T10:00:00.123+00:00", 1777629600123},
        {"2026-05-01T10:00:00Z", 1777629600000},
        {"2026-05-01T10:00:00", 1777629600000},
        {"2026-05-01 10:00:00", 1777629600000},
        {"2026-05-01T12:00:00+02:00", 1777629600000},
        {"2026-05-01T12:00:00+0200", 1777629600000},
        {"2026-05-01T08:30:00-01:30", 1777629600000},
        {"2026-05-01T10:00", 1777629600000},
        {"2026-05-01T10:00:00.5", 1777629600500},
        {"2026-05-01T10:00:00.123456+00:00", 1777629600123},
        {"2026-05-01", 1777593600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_iso(c.text);
        ASSERT_TRUE(parsed.has_value());
        // The parser may keep digits finer than a millisecond, as with .123456, so the result is
        // floored before the comparison.
        EXPECT_EQ(floor<milliseconds>(*parsed), at(c.epoch_ms));
    }
    // Dates must exist and fields must be zero-padded. A sign without digits or leftover text
    // makes the whole input fail instead of being ignored.
    for (const char* bad :
         {"", "2026-13-01T00:00:00", "2026-02-30", "2026-05-01T25:00:00", "2026-05-01T10:00:00+", "yesterday",
          "2026-05-01T10:00:00 trailing", "2026-5-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_iso(bad).has_value());
    }
    EXPECT_EQ(parse_iso(utc_iso(at(1777629600123))), at(1777629600123));
}

TEST(ClockTest, BudapestDaysFollowSummerAndWinterTime)
{
    struct Case
    {
        const char* utc;
        const char* date;
        const char* time;
    };
    // Budapest is two hours ahead of UTC in summer and one in winter. On 29 March 2026 the change
    // comes at 01:00 UTC, so one second takes the local time from 01:59:59 to 03:00:00. Late
    // evening in UTC can already be the next local day or year.
    const Case cases[] = {
        {"2026-05-01T10:00:00Z", "2026-05-01", "12:00:00"}, // CEST
        {"2026-01-15T23:30:00Z", "2026-01-16", "00:30:00"}, // CET, already the next day
        {"2026-03-29T00:59:59Z", "2026-03-29", "01:59:59"}, // just before the spring change
        {"2026-03-29T01:00:00Z", "2026-03-29", "03:00:00"},
        {"2026-10-24T22:00:00Z", "2026-10-25", "00:00:00"},
        {"2026-12-31T23:00:00Z", "2027-01-01", "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utc);
        const UtcTime time = *parse_iso(c.utc);
        EXPECT_EQ(budapest_date(time), c.date);
        EXPECT_EQ(budapest_time(time), c.time);
    }
}

TEST(ClockTest, BudapestWallClockToUtc)
{
    struct Case
    {
        const char* date;
        const char* time;
        const char* utc;
    };
    // At the autumn change 02:30 happens twice; the first is still at +02:00, which gives 00:30
    // UTC. In spring 02:30 does not exist; taking the earlier +01:00 gives 01:30 UTC.
    const Case cases[] = {
        {"2026-05-01", "12:00", "2026-05-01T10:00:00Z"},
        {"2026-05-01", "12:00:30", "2026-05-01T10:00:30Z"},
        {"2026-01-15", "08:00", "2026-01-15T07:00:00Z"},
        {"2026-10-25", "02:30", "2026-10-25T00:30:00Z"}, // repeated hour: its first occurrence
        {"2026-03-29", "02:30", "2026-03-29T01:30:00Z"}, // skipped hour: offset before the change
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        // Both sides are optionals, so a refusal on one side alone also fails the check.
        EXPECT_EQ(budapest_to_utc(c.date, c.time), parse_iso(c.utc));
    }
    EXPECT_FALSE(budapest_to_utc("2026-02-30", "10:00").has_value());
    EXPECT_FALSE(budapest_to_utc("2026-05-01", "24:00").has_value());
    EXPECT_FALSE(budapest_to_utc("2026-05-01", "10").has_value());
}

TEST(ClockTest, LocalIsoSecondsUsesTheMachineZone)
{
    struct Case
    {
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {"Europe/Budapest", "2026-05-01T12:00:00"},
        {"UTC", "2026-05-01T10:00:00"},
        {"America/New_York", "2026-05-01T06:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        {
            // The C library caches the zone, so tzset must follow each change of TZ. The inner
            // block ends the variable's lifetime before the second tzset, which then reads the
            // environment as it is after the block.
            test::ScopedEnv zone("TZ", c.zone);
            ::tzset();
            // The 999 ms are dropped, not rounded up to the next second.
            EXPECT_EQ(local_iso_seconds(at(1777629600999)), c.expected);
        }
        ::tzset();
    }
}

} // namespace
} // namespace vyx::common
