#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.h"

namespace vyx::competition
{

// A wall-clock date and time without a zone, to the microsecond.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// The machine's local wall-clock time of an instant, and its offset from UTC.
LocalDateTime to_local_time(common::UtcTime time);
std::chrono::seconds local_utc_offset(common::UtcTime time);

LocalDateTime current_local_time(const common::Clock& clock = common::SystemClock::instance());

// "2026-05-01T10:15:00" with ".123456" when the microseconds are not zero.
std::string format_local_iso(LocalDateTime time);

// "2026-05-01T12:15:00+02:00": local time to the second with the offset written out.
std::string local_iso_with_offset(common::UtcTime time);

// "20260501-101500-123456".
std::string local_file_stamp(LocalDateTime time);

// Reads "YYYY-MM-DDTHH:MM[:SS[.ffffff]]" (a blank for the "T" too); a trailing offset is ignored,
// the wall-clock reading is kept. No value when it does not parse.
std::optional<LocalDateTime> parse_local_iso(const std::string& text);

LocalDateTime make_local_time(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                              int second = 0, int microsecond = 0);

} // namespace vyx::competition
