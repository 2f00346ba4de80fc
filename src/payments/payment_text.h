#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/json.h"

namespace vyx::payments
{

struct PaymentRow;

// HTML escape of "&", "<" and ">" only: inserted texts go into element content, never attributes.
std::string escape(std::string_view value);
inline std::string escape(const std::string& value)
{
    return escape(std::string_view(value));
}
inline std::string escape(const char* value)
{
    return escape(std::string_view(value));
}
// Any JSON value as its text first (a string as itself, null as empty).
std::string escape(const common::Json& value);

// "3.) 120 cm" -> "3. 120 cm".
std::string start_class_name(std::string_view name);

// "2× " when the row's start count for the label is above 1, else empty.
std::string start_count_prefix(const PaymentRow& row, std::string_view label);

// (first number in the name or 10000, the name in lower case): numbered classes first, in order.
using StartSortKey = std::pair<long long, std::string>;
StartSortKey start_sort_key(std::string_view name);

// (0, date, folded label) for a label with a date like "2025.05.02", else (1, the largest date, label).
using CalendarDay = std::tuple<int, unsigned, unsigned>;
using EntryDaySortKey = std::tuple<int, CalendarDay, std::string>;
EntryDaySortKey entry_day_sort_key(std::string_view label);

// Comparison form of names: full case folding, NFKD, combining marks dropped, white space collapsed.
std::string normalized_search_text(std::string_view value);

// A birth year from the workbook's age column: a year from 1900 to current-5 as itself, an age of 5
// to 119 subtracted from the current year, anything else nothing.
std::optional<int> birth_year_from_age(std::string_view value,
                                       std::optional<int> current_year = std::nullopt);

} // namespace vyx::payments
