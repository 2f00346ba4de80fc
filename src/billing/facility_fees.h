#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "excel/charges_workbook.h"

namespace vyx::billing
{

using excel::ChargeRow;

// The first date-like run of the text as YYYY-MM-DD, or empty when it is no calendar date.
std::string normalized_day(std::string_view text);
// YYYYMMDD from digits, a numeric date or a Hungarian month name; empty when none is found.
std::string date_key(std::string_view text);
// The date key written YYYY.MM.DD, or empty.
std::string display_date(std::string_view text);

// Days of the row's non-zero entry fees; the folded undated labels when no fee carries a day.
std::set<std::string> registration_fee_days(const ChargeRow& row);
int facility_day_count(const ChargeRow& row);
// The numeric override (at least 0) when set, else the automatic count.
int effective_facility_day_count(const ChargeRow& row);

struct HorseKey
{
    bool by_number = true;
    std::string value;
    auto operator<=>(const HorseKey&) const = default;
};
std::optional<HorseKey> horse_key(const ChargeRow& row);

// Charges each horse-day once across the horse's rows; a horse with a box pays no facility days.
void prepare_facility_assessments(std::vector<ChargeRow>& rows, bool automatic = true);
int assessed_facility_day_count(const ChargeRow& row, bool automatic = true);

} // namespace vyx::billing
