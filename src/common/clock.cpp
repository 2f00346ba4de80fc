/*
 * Converts between instants and text, and supplies a real and a hand-driven clock behind one
 * interface. Parsing is built from small readers that share a cursor: they move the position past
 * what they accepted, and the public parser checks at the end that the whole text was used up.
 * Times are combined in nanoseconds and cut to the system clock's tick in the last step. Budapest
 * conversions use the date library's zone database, while local_iso_seconds asks the C library for
 * the machine's zone.
 */
#include "common/clock.h"

#include <ctime>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace vyx::common
{

namespace
{

using namespace std::chrono;

// The zone is looked up on the first call and the pointer reused after that. locate_zone throws
// when the name is not in the database; the static then stays uninitialised and the next call
// tries again.
const date::time_zone& budapest_zone()
{
    static const date::time_zone* zone = date::locate_zone("Europe/Budapest");
    return *zone;
}

// Reads exactly `count` ASCII digits at text[pos].
bool read_digits(const std::string& text, std::size_t& pos, std::size_t count, int& value)
{
    // Tested before any character is read, so the loop can index without further checks.
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // The cursor moves only on success. "2x" read with count 2 leaves pos where it was, though
    // value already holds 2.
    pos += count;
    return true;
}

// Consumes the character only on a match, so it serves both for required separators and as a test
// for optional parts.
bool read_char(const std::string& text, std::size_t& pos, char expected)
{
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

// Leaves whatever follows the day unread: parse_iso goes on with the time, budapest_to_utc demands
// that nothing is left.
std::optional<date::year_month_day> parse_date(const std::string& text, std::size_t& pos)
{
    int year = 0;
    int month = 0;
    int day = 0;
    if (!read_digits(text, pos, 4, year) || !read_char(text, pos, '-') || !read_digits(text, pos, 2, month) ||
        !read_char(text, pos, '-') || !read_digits(text, pos, 2, day)) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // The date types hold impossible values without complaint; this is what turns away month 13 or
    // 2026-02-30.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return ymd;
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff..." (any number of fraction digits, nanoseconds kept).
std::optional<nanoseconds> parse_time_of_day(const std::string& text, std::size_t& pos, bool allow_fraction)
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!read_digits(text, pos, 2, hour) || !read_char(text, pos, ':') ||
        !read_digits(text, pos, 2, minute)) {
        return std::nullopt;
    }
    long long fraction = 0;
    if (read_char(text, pos, ':')) {
        if (!read_digits(text, pos, 2, second)) {
            return std::nullopt;
        }
        // Without allow_fraction the dot stays unread, and the caller's check for leftover text
        // then rejects it.
        if (allow_fraction && (read_char(text, pos, '.') || read_char(text, pos, ','))) {
            int digits = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                // Digits after the ninth are skipped, which truncates instead of rounding and
                // keeps fraction from overflowing.
                if (digits < 9) {
                    fraction = fraction * 10 + (text[pos] - '0');
                }
                ++digits;
                ++pos;
            }
            if (digits == 0) {
                return std::nullopt;
            }
            // Scales a short fraction to nanoseconds: ".5" gives 5, multiplied by ten eight times
            // to 500000000.
            for (int i = digits; i < 9; ++i) {
                fraction *= 10;
            }
        }
    }
    // Refuses "24:00" as well as a leap second written as 60.
    if (hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return hours(hour) + minutes(minute) + seconds(second) + nanoseconds(fraction);
}

} // namespace

SystemClock& SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

// The monotonic reading starts one hour past its epoch, so up to an hour can be subtracted without
// going below it.
FakeClock::FakeClock(UtcTime start) : m_utc(start), m_monotonic(MonotonicTime{} + hours(1)) {}

UtcTime FakeClock::now_utc() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_utc;
}

MonotonicTime FakeClock::monotonic() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monotonic;
}

// Both readings move under one lock. The getters lock separately, so two calls in a row may still
// see an advance in between.
void FakeClock::advance(nanoseconds step)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_utc += duration_cast<system_clock::duration>(step);
    m_monotonic += duration_cast<steady_clock::duration>(step);
}

// Moves the wall clock alone, as when a system clock is reset; measured intervals are unaffected.
void FakeClock::set_utc(UtcTime value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_utc = value;
}

std::string utc_iso(UtcTime time)
{
    // Written by hand on the common range: every live answer carries a time, and the library's
    // formatter goes through a locale-bound stream. Before 1970 and past the year 9999 it still writes.
    const auto stamp = floor<milliseconds>(time);
    // floor rounds towards the past, so the remainder used for the time of day lies between zero
    // and one day.
    const auto day = floor<date::days>(stamp);
    const date::year_month_day ymd{day};
    const int year = static_cast<int>(ymd.year());
    if (stamp.time_since_epoch().count() < 0 || year > 9999)
        return date::format("%FT%T", stamp) + "+00:00";
    const date::hh_mm_ss<milliseconds> clock_time{stamp - day};
    // The digits go straight into place: a formatter parsing its pattern was a tenth of a cached poll.
    std::string text = "0000-00-00T00:00:00.000+00:00";
    // Writes digits from right to left and pads with zeros: put(20, 3, 7) leaves "007". A value
    // wider than its field would lose its leading digits, hence the year limit above.
    const auto put = [&text](std::size_t at, std::size_t width, long long value) {
        for (std::size_t i = width; i-- > 0; value /= 10)
            text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, year);
    put(5, 2, static_cast<unsigned>(ymd.month()));
    put(8, 2, static_cast<unsigned>(ymd.day()));
    put(11, 2, clock_time.hours().count());
    put(14, 2, clock_time.minutes().count());
    put(17, 2, clock_time.seconds().count());
    put(20, 3, clock_time.subseconds().count());
    return text;
}

std::string utc_now(const Clock& clock)
{
    return utc_iso(clock.now_utc());
}

std::string local_iso_seconds(UtcTime time)
{
    // The machine's zone as the C library sees it, so TZ is honoured like everywhere else.
    const std::time_t seconds_since_epoch = system_clock::to_time_t(floor<seconds>(time));
    std::tm local{};
    // Fills a struct owned by this call, where localtime would share one static buffer between
    // threads.
    localtime_r(&seconds_since_epoch, &local);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::optional<UtcTime> parse_iso(const std::string& text)
{
    std::size_t pos = 0;
    const std::optional<date::year_month_day> ymd = parse_date(text, pos);
    if (!ymd) {
        return std::nullopt;
    }
    nanoseconds time_of_day{0};
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ')) {
        ++pos;
        const std::optional<nanoseconds> parsed = parse_time_of_day(text, pos, true);
        if (!parsed) {
            return std::nullopt;
        }
        time_of_day = *parsed;
    }
    minutes offset{0};
    // An offset is also accepted straight after a bare date, so "2026-05-01Z" is midnight UTC.
    if (pos < text.size()) {
        if (text[pos] == 'Z' || text[pos] == 'z') {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const bool negative = text[pos] == '-';
            ++pos;
            int offset_hours = 0;
            int offset_minutes = 0;
            if (!read_digits(text, pos, 2, offset_hours)) {
                return std::nullopt;
            }
            if (pos < text.size()) {
                // The result is ignored because the colon is optional: "+02:00", "+0200" and "+02"
                // all pass, while "+02:" fails on the missing digits.
                read_char(text, pos, ':');
                if (!read_digits(text, pos, 2, offset_minutes)) {
                    return std::nullopt;
                }
            }
            if (offset_hours > 23 || offset_minutes > 59) {
                return std::nullopt;
            }
            offset = hours(offset_hours) + minutes(offset_minutes);
            if (negative) {
                offset = -offset;
            }
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00 with +02:00 becomes
    // 10:00 UTC.
    const auto local = date::sys_days(*ymd) + time_of_day - offset;
    return time_point_cast<system_clock::duration>(local);
}

std::string budapest_date(UtcTime time)
{
    // Uses the offset in force at that instant: 22:30 UTC on 1 May is already 2 May in Budapest.
    const auto local = budapest_zone().to_local(floor<seconds>(time));
    return date::format("%F", local);
}

std::string budapest_time(UtcTime time)
{
    // Whole seconds keep %T from printing a fraction.
    const auto local = budapest_zone().to_local(floor<seconds>(time));
    return date::format("%T", local);
}

std::optional<UtcTime> budapest_to_utc(const std::string& date_text, const std::string& time_text)
{
    std::size_t pos = 0;
    const std::optional<date::year_month_day> ymd = parse_date(date_text, pos);
    if (!ymd || pos != date_text.size()) {
        return std::nullopt;
    }
    pos = 0;
    const std::optional<nanoseconds> time_of_day = parse_time_of_day(time_text, pos, false);
    if (!time_of_day || pos != time_text.size()) {
        return std::nullopt;
    }
    const date::local_time<nanoseconds> local = date::local_days(*ymd) + *time_of_day;
    // A wall time inside the autumn overlap takes its first occurrence; one inside the spring gap is
    // read with the offset before the gap (as Python's zoneinfo does with fold 0).
    const date::local_info info = budapest_zone().get_info(floor<seconds>(local));
    // 2026-10-25 02:30 occurs twice and takes +02:00, giving 00:30 UTC. 2026-03-29 02:30 does not
    // exist; with +01:00 it gives 01:30 UTC, which reads back as 03:30.
    const auto utc = date::sys_time<nanoseconds>(local.time_since_epoch() - info.first.offset);
    return time_point_cast<system_clock::duration>(utc);
}

// Negative when `to` lies before `from`.
double seconds_between(MonotonicTime from, MonotonicTime to)
{
    return duration<double>(to - from).count();
}

} // namespace vyx::common
