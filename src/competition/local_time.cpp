/*
 * Turns UTC instants into the machine's wall-clock time and converts that reading to and from
 * text. An instant enters through to_local_time, which adds the offset that local_utc_offset gets
 * from the system; from then on a LocalDateTime carries no zone. The formatters share split, which
 * cuts a reading into calendar date and time of day. parse_local_iso goes the other way and checks
 * the ranges before make_local_time, which checks none, puts the value together.
 */
#include "competition/local_time.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace vyx::competition
{

namespace
{

using namespace std::chrono;

struct Parts
{
    year_month_day date;
    hh_mm_ss<microseconds> clock;
};

Parts split(LocalDateTime time)
{
    // floor rounds towards the past, so the time of day stays non-negative before 1970 too: one
    // hour before the epoch gives 1969-12-31 and 23:00, not a negative hour.
    const local_days day = floor<days>(time);
    return Parts{year_month_day(day), hh_mm_ss<microseconds>(time - day)};
}

} // namespace

std::chrono::seconds local_utc_offset(common::UtcTime time)
{
    const std::time_t seconds_since_epoch = system_clock::to_time_t(time);
    std::tm local{};
    // The offset belongs to this very instant, daylight saving included, so it can differ over the
    // year. An instant the system cannot convert gets offset 0, as if local time were UTC.
    if (::localtime_r(&seconds_since_epoch, &local) == nullptr) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(local.tm_gmtoff);
}

LocalDateTime to_local_time(common::UtcTime time)
{
    const auto micros = time_point_cast<microseconds>(time);
    return LocalDateTime(micros.time_since_epoch() + local_utc_offset(time));
}

LocalDateTime current_local_time(const common::Clock& clock)
{
    return to_local_time(clock.now_utc());
}

std::string format_local_iso(LocalDateTime time)
{
    const Parts parts = split(time);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02uT%02ld:%02ld:%02ld",
                  static_cast<int>(parts.date.year()), static_cast<unsigned>(parts.date.month()),
                  static_cast<unsigned>(parts.date.day()), static_cast<long>(parts.clock.hours().count()),
                  static_cast<long>(parts.clock.minutes().count()),
                  static_cast<long>(parts.clock.seconds().count()));
    std::string text = buffer;
    const long long micros = parts.clock.subseconds().count();
    if (micros != 0) {
        std::snprintf(buffer, sizeof(buffer), ".%06lld", micros);
        text += buffer;
    }
    return text;
}

std::string local_iso_with_offset(common::UtcTime time)
{
    // Dropping the fraction here keeps format_local_iso from adding its microsecond part.
    const LocalDateTime local = floor<seconds>(to_local_time(time));
    const long long offset = local_utc_offset(time).count();
    // The sign is written apart so that the divisions work on a positive number: -12600 seconds
    // gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, hence "-03:30".
    const long long magnitude = offset < 0 ? -offset : offset;
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%c%02lld:%02lld", offset < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return format_local_iso(local) + buffer;
}

std::string local_file_stamp(LocalDateTime time)
{
    const Parts parts = split(time);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04d%02u%02u-%02ld%02ld%02ld-%06lld",
                  static_cast<int>(parts.date.year()), static_cast<unsigned>(parts.date.month()),
                  static_cast<unsigned>(parts.date.day()), static_cast<long>(parts.clock.hours().count()),
                  static_cast<long>(parts.clock.minutes().count()),
                  static_cast<long>(parts.clock.seconds().count()),
                  static_cast<long long>(parts.clock.subseconds().count()));
    return buffer;
}

std::optional<LocalDateTime> parse_local_iso(const std::string& text)
{
    static const std::regex pattern(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6})\d*)?)?)");
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) {
        return std::nullopt;
    }
    const int year_value = std::stoi(match[1].str());
    const unsigned month_value = static_cast<unsigned>(std::stoi(match[2].str()));
    const unsigned day_value = static_cast<unsigned>(std::stoi(match[3].str()));
    const int hour = std::stoi(match[4].str());
    const int minute = std::stoi(match[5].str());
    const int second = match[6].matched ? std::stoi(match[6].str()) : 0;
    int micros = 0;
    if (match[7].matched) {
        std::string digits = match[7].str();
        // Pads on the right because the digits are a fraction: "5" becomes "500000", half a
        // second, where a plain 5 would mean five microseconds.
        digits.resize(6, '0');
        micros = std::stoi(digits);
    }
    const year_month_day date{year{year_value}, month{month_value}, day{day_value}};
    // The pattern only counts digits, so impossible readings such as 2026-02-30 or 24:00 are
    // turned away here, and so is a leap second written as 60.
    if (!date.ok() || year_value < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return make_local_time(year_value, month_value, day_value, hour, minute, second, micros);
}

LocalDateTime make_local_time(int year_value, unsigned month_value, unsigned day_value, int hour, int minute,
                              int second, int microsecond)
{
    const local_days date = local_days(year_month_day{year{year_value}, month{month_value}, day{day_value}});
    return LocalDateTime(date) + hours(hour) + minutes(minute) + seconds(second) + microseconds(microsecond);
}

} // namespace vyx::competition
