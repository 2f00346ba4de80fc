#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/clock.h"
#include "common/crypto.h"
#include "web/platform/schema.h"

namespace vyx::web
{

using Date = std::chrono::year_month_day;

// One column value; std::monostate is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, double, bool, std::string, common::Bytes,
                           common::UtcTime, Date>;

inline bool is_null(const Value& value)
{
    return std::holds_alternative<std::monostate>(value);
}

// Time stamps as the databases keep them, to the microsecond: "2026-05-01 10:00:00.123456" on SQLite
// (which keeps no zone) and with "+00:00" on PostgreSQL.
std::string format_db_time(common::UtcTime time, Dialect dialect);

// Reads both forms back, with or without zone, "T" or blank between date and time; no zone means UTC.
std::optional<common::UtcTime> parse_db_time(const std::string& text);

// The plain text form of a time stamp where a document needs one: "2026-05-01 10:00:00.123000+00:00",
// the fraction left out when it is zero.
std::string timestamp_text(common::UtcTime time);

std::string format_date(Date date);
std::optional<Date> parse_date(const std::string& text);

} // namespace vyx::web
