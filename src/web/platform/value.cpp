/*
 * Converts time stamps and dates to text and back without using the process's time zone or locale.
 * Writing goes through split(), which cuts a UTC time into calendar and clock parts; reading walks
 * over the text with one position that read_int() and expect() move forward only when they match.
 * The parsers answer malformed text with std::nullopt instead of throwing, and an offset in the
 * text is folded into the UTC result.
 */
#include "web/platform/value.h"

#include <charconv>

#include <fmt/format.h>

namespace vyx::web
{
namespace
{

using namespace std::chrono;

struct Parts
{
    Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long long micros = 0;
};

// Rounds down to the day, so times before 1970 work too: one microsecond before the epoch gives
// 1969-12-31 and 23:59:59.999999, not a negative clock time. Each unit is taken off the rest
// before the next smaller one is counted.
Parts split(common::UtcTime time)
{
    const auto micros_total = time_point_cast<microseconds>(time);
    const auto day = floor<days>(micros_total);
    Parts parts;
    parts.date = Date{day};
    auto rest = micros_total - day;
    parts.hour = static_cast<int>(duration_cast<hours>(rest).count());
    rest -= hours(parts.hour);
    parts.minute = static_cast<int>(duration_cast<minutes>(rest).count());
    rest -= minutes(parts.minute);
    parts.second = static_cast<int>(duration_cast<seconds>(rest).count());
    rest -= seconds(parts.second);
    parts.micros = rest.count();
    return parts;
}

// The number has to fill the whole width: two digits asked of "7:" fail, because the conversion
// stops at the colon. On failure pos stays where it was, though out may already be changed.
bool read_int(const std::string& text, std::size_t& pos, std::size_t digits, int& out)
{
    if (pos + digits > text.size()) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data() + pos, text.data() + pos + digits, out);
    if (error != std::errc() || end != text.data() + pos + digits) {
        return false;
    }
    pos += digits;
    return true;
}

// A mismatch leaves pos alone, so callers use it both for required separators and to ask whether
// an optional part follows.
bool expect(const std::string& text, std::size_t& pos, char ch)
{
    if (pos < text.size() && text[pos] == ch) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

// The fraction is written with six digits even when it is zero, so texts of one dialect with
// four-digit years have equal length and sort in time order.
std::string format_db_time(common::UtcTime time, Dialect dialect)
{
    const Parts p = split(time);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}{}", static_cast<int>(p.date.year()),
                       static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()), p.hour,
                       p.minute, p.second, p.micros, dialect == Dialect::postgresql ? "+00:00" : "");
}

std::string timestamp_text(common::UtcTime time)
{
    const Parts p = split(time);
    const int year = static_cast<int>(p.date.year());
    // Only these years fit the four places of the template; others may need a sign or a fifth
    // digit and take the formatted path further down, which yields the same layout.
    if (year >= 0 && year <= 9999) {
        // What the format below writes, digit by digit: a page of ten thousand rows writes as many.
        char text[33] = "0000-00-00 00:00:00.000000+00:00";
        // Fills the field from its right end, so short numbers keep leading zeros: 7 in width 2
        // writes '7', then '0'.
        const auto put = [&text](std::size_t at, long long value, int width) {
            for (int i = width - 1; i >= 0; --i) {
                text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
        };
        put(0, year, 4);
        put(5, static_cast<unsigned>(p.date.month()), 2);
        put(8, static_cast<unsigned>(p.date.day()), 2);
        put(11, p.hour, 2);
        put(14, p.minute, 2);
        put(17, p.second, 2);
        // The first 19 characters end at the seconds, so the point and the zero fraction are
        // dropped and the offset is added anew.
        if (p.micros == 0) {
            return std::string(text, 19) + "+00:00";
        }
        put(20, p.micros, 6);
        return std::string(text, 32);
    }
    std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(p.date.year()),
                                   static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()),
                                   p.hour, p.minute, p.second);
    if (p.micros != 0) {
        text += fmt::format(".{:06}", p.micros);
    }
    return text + "+00:00";
}

// The time, its seconds, its fraction and the offset are each optional; a bare date means midnight
// UTC.
std::optional<common::UtcTime> parse_db_time(const std::string& text)
{
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_int(text, pos, 4, year) || !expect(text, pos, '-') || !read_int(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_int(text, pos, 2, day)) {
        return std::nullopt;
    }
    const Date date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                    std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the calendar lacks, such as 2026-02-30, before the date is turned into a day
    // count.
    if (!date.ok()) {
        return std::nullopt;
    }
    long long micros = 0;
    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T') {
            return std::nullopt;
        }
        ++pos;
        if (!read_int(text, pos, 2, hour) || !expect(text, pos, ':') || !read_int(text, pos, 2, minute)) {
            return std::nullopt;
        }
        if (expect(text, pos, ':') && !read_int(text, pos, 2, second)) {
            return std::nullopt;
        }
        if (expect(text, pos, '.')) {
            int digits = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                // Digits past the sixth are read but cut off, not rounded: ".1234567" gives
                // 123456.
                if (digits < 6) {
                    micros = micros * 10 + (text[pos] - '0');
                }
                ++digits;
                ++pos;
            }
            if (digits == 0) {
                return std::nullopt;
            }
            // Scales a short fraction up to microseconds: ".5" is read as 5 and multiplied five
            // times to 500000.
            for (int i = digits; i < 6; ++i) {
                micros *= 10;
            }
        }
    }
    int offset_minutes = 0;
    if (pos < text.size()) {
        if (text[pos] == 'Z' || text[pos] == 'z') {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos] == '-' ? -1 : 1;
            ++pos;
            int oh = 0, om = 0;
            if (!read_int(text, pos, 2, oh)) {
                return std::nullopt;
            }
            // Takes "+02:00", "+0200" and "+02"; after a colon the minutes are required.
            if (expect(text, pos, ':')) {
                if (!read_int(text, pos, 2, om)) {
                    return std::nullopt;
                }
            } else if (pos < text.size() && !read_int(text, pos, 2, om)) {
                return std::nullopt;
            }
            // The sign covers hours and minutes alike: "-03:30" gives -210, not -150.
            offset_minutes = sign * (oh * 60 + om);
        }
    }
    // Anything left over makes the text invalid. Second 60 is let through and rolls over: 23:59:60
    // becomes midnight of the next day.
    if (pos != text.size() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const auto local =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
    // Local time minus its offset is UTC: 12:00 with "+02:00" gives 10:00.
    return time_point_cast<common::UtcTime::duration>(local - minutes(offset_minutes));
}

std::string format_date(Date date)
{
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Only the first ten characters decide the date; what follows a blank or 'T' is not checked, while
// "2026-05-01x" is refused.
std::optional<Date> parse_date(const std::string& text)
{
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    if (!read_int(text, pos, 4, year) || !expect(text, pos, '-') || !read_int(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_int(text, pos, 2, day)) {
        return std::nullopt;
    }
    const Date date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                    std::chrono::day(static_cast<unsigned>(day))};
    // A date column read through a time stamp text keeps only its day.
    if (!date.ok() || (pos != text.size() && text[pos] != ' ' && text[pos] != 'T')) {
        return std::nullopt;
    }
    return date;
}

} // namespace vyx::web
