/*
 * Works out how many facility days each charge row pays, from the days named in its entry fee
 * labels or from a numeric override. Rows are grouped by horse, and prepare_facility_assessments
 * stores each row's share in facility_assessed_days. assessed_facility_day_count then reads that
 * stored share, so the preparation has to run first and again after fees, overrides or horses
 * change; without it the row is counted alone. The date helpers at the top turn free text into
 * comparable day keys.
 */
#include "billing/facility_fees.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <regex>

#include "common/text.h"

namespace vyx::billing
{
namespace
{

using SvMatch = std::match_results<std::string_view::const_iterator>;

bool valid_date(int year, int month, int day)
{
    // The month is checked before it indexes the table of lengths.
    if (month < 1 || month > 12 || day < 1 || year < 1)
        return false;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int length = lengths[month - 1];
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        length = 29;
    return day <= length;
}

std::string pad2(const std::string& digits)
{
    return digits.size() == 1 ? "0" + digits : digits;
}

// The whole text must be a finite number: "2.7" gives 2, while "3 nap", "inf" and blank text give
// nullopt.
std::optional<long long> whole_number(std::string_view text)
{
    const std::string trimmed = common::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return static_cast<long long>(std::trunc(value));
}

} // namespace

// At most one separator byte may stand between the parts, and month and day need two digits:
// "20250614" and "2025-06-14" match, "2025.6.14" does not. Only the first match is tried.
std::string normalized_day(std::string_view text)
{
    static const std::regex pattern(R"((\d{4})\D?(\d{2})\D?(\d{2}))");
    SvMatch match;
    if (!std::regex_search(text.begin(), text.end(), match, pattern))
        return {};
    const int year = std::stoi(match[1].str());
    const int month = std::stoi(match[2].str());
    const int day = std::stoi(match[3].str());
    if (!valid_date(year, month, day))
        return {};
    return match[1].str() + "-" + match[2].str() + "-" + match[3].str();
}

// Tries three readings in turn: exactly eight digits in the text, then a numeric date with short
// parts, then a month name. The digits are not checked against the calendar, unlike in
// normalized_day.
std::string date_key(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    if (digits.size() == 8 && (digits.starts_with("19") || digits.starts_with("20")))
        return digits;
    static const std::regex numeric(R"((\d{4})\D+(\d{1,2})\D+(\d{1,2}))");
    SvMatch match;
    // Single digits are padded so that keys compare by text: "2025. 6. 4." becomes "20250604".
    if (std::regex_search(text.begin(), text.end(), match, numeric))
        return match[1].str() + pad2(match[2].str()) + pad2(match[3].str());
    // Month names: accents dropped, folded, e.g. "2025. június 14."
    std::string ascii;
    // Decomposition splits an accented letter into its base letter and a non-ASCII mark, and
    // dropping the mark leaves "junius" from "június".
    for (char c : common::nfkd(text))
        if (static_cast<unsigned char>(c) < 0x80)
            ascii += c;
    ascii = common::ascii_lower(ascii);
    static const char* const months[] = {"januar",     "februar", "marcius",  "aprilis",
                                         "majus",      "junius",  "julius",   "augusztus",
                                         "szeptember", "oktober", "november", "december"};
    static const std::regex named(R"((\d{4})[. ]+([a-z]+)[. ]+(\d{1,2}))");
    for (auto it = std::sregex_iterator(ascii.begin(), ascii.end(), named); it != std::sregex_iterator();
         ++it) {
        const std::string word = (*it)[2].str();
        for (int month = 0; month < 12; ++month)
            if (word == months[month])
                return (*it)[1].str() + pad2(std::to_string(month + 1)) + pad2((*it)[3].str());
    }
    return {};
}

std::string display_date(std::string_view text)
{
    const std::string key = date_key(text);
    if (key.size() != 8)
        return {};
    return key.substr(0, 4) + "." + key.substr(4, 2) + "." + key.substr(6, 2);
}

// Once one label carries a date, undated labels no longer count. Folding makes spellings of one
// undated label a single entry, and a negative amount still counts as a day.
std::set<std::string> registration_fee_days(const ChargeRow& row)
{
    std::set<std::string> days;
    std::set<std::string> undated;
    for (const auto& [label, amount] : row.entry_fees) {
        if (amount == 0.0)
            continue;
        const std::string day = normalized_day(label);
        if (!day.empty())
            days.insert(day);
        else
            undated.insert(common::fold_text(common::trim(label)));
    }
    return days.empty() ? undated : days;
}

int facility_day_count(const ChargeRow& row)
{
    return static_cast<int>(registration_fee_days(row).size());
}

// An override that is not a number is treated as if none were set, so the row falls back to its
// automatic count.
static std::optional<long long> numeric_override(const ChargeRow& row)
{
    if (!row.facility_days_override)
        return std::nullopt;
    return whole_number(*row.facility_days_override);
}

int effective_facility_day_count(const ChargeRow& row)
{
    // The clamp also keeps the value within int for the cast.
    if (const auto value = numeric_override(row))
        return static_cast<int>(std::clamp<long long>(*value, 0, 100000));
    return facility_day_count(row);
}

// The horse number wins over the name. by_number is part of the key, so a horse numbered "12" and
// one named "12" stay apart, and placeholder names give no key.
std::optional<HorseKey> horse_key(const ChargeRow& row)
{
    const std::string number = common::trim(row.horse_no);
    if (!number.empty())
        return HorseKey{true, number};
    const std::string name = common::fold_text(common::trim(row.horse_name));
    if (name.empty() || name == "-" || name == "\u2014" || name == "nincs ló")
        return std::nullopt;
    return HorseKey{false, name};
}

// Example: with days 14 and 15 on the first row and 15 and 16 on the second, the first is assessed
// 2 days and the second 1.
void prepare_facility_assessments(std::vector<ChargeRow>& rows, bool automatic)
{
    std::map<HorseKey, std::vector<ChargeRow*>> groups;
    for (auto& row : rows) {
        // The zero is stored for every row first, so rows without a horse or with a box end up as
        // assessed at 0 instead of unassessed.
        row.facility_assessed_days = 0;
        if (auto key = horse_key(row))
            groups[*key].push_back(&row);
    }
    for (auto& [key, group] : groups) {
        // One row with a stable fee frees all rows of that horse, overrides included.
        if (std::any_of(group.begin(), group.end(), [](const ChargeRow* row) { return row->stable_fee > 0; }))
            continue;
        // Override rows go first so that their days are already marked when the automatic rows are
        // counted. The licence number then settles which row pays for a shared day.
        std::stable_sort(group.begin(), group.end(), [](const ChargeRow* a, const ChargeRow* b) {
            const bool a_override = numeric_override(*a).has_value();
            const bool b_override = numeric_override(*b).has_value();
            if (a_override != b_override)
                return a_override;
            return a->license_no < b->license_no;
        });
        std::set<std::string> charged;
        for (ChargeRow* row : group) {
            const auto days = registration_fee_days(*row);
            if (numeric_override(*row)) {
                row->facility_assessed_days = effective_facility_day_count(*row);
                // The override row's days count as charged whatever its number says, so even an
                // override of 0 keeps the horse's other automatic rows from paying for them.
                charged.insert(days.begin(), days.end());
            } else if (automatic) {
                int fresh = 0;
                for (const auto& day : days)
                    if (charged.insert(day).second)
                        ++fresh;
                row->facility_assessed_days = fresh;
            }
        }
    }
}

int assessed_facility_day_count(const ChargeRow& row, bool automatic)
{
    const bool has_override = numeric_override(row).has_value();
    if (!automatic && !has_override)
        return 0;
    if (!horse_key(row))
        return 0;
    // A stored 0 is a result as well and is returned. Only a row that was never prepared reaches
    // the count below.
    if (row.facility_assessed_days)
        return *row.facility_assessed_days;
    return effective_facility_day_count(row);
}

} // namespace vyx::billing
