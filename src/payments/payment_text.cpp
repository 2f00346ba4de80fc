/*
 * Turns payment texts into forms for HTML display, sorting, name comparison and reading a birth
 * year. Both sort keys put a rank first and the lower-cased or folded text last, so entries with
 * equal numbers or dates are ordered by their text. Text without a usable number or date gets a
 * fallback rank, or no year at all. The functions keep no state between calls, so their order
 * doesn't matter.
 */
#include "payments/payment_text.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <regex>

#include "common/text.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

namespace
{

std::string json_text(const common::Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text; otherwise replacing "&" with "&amp;" would find
    // its own ampersand again and never end. The sought text must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool valid_date(int year, unsigned month, unsigned day)
{
    using namespace std::chrono;
    return year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}.ok();
}

int current_calendar_year()
{
    using namespace std::chrono;
    // The system clock counts in UTC, so around New Year the result can differ from the local
    // year.
    const auto today = floor<days>(system_clock::now());
    return static_cast<int>(year_month_day{today}.year());
}

} // namespace

std::string escape(std::string_view value)
{
    std::string text(value);
    // The ampersand has to go first: done later, it would turn a fresh "&lt;" into "&amp;lt;".
    replace_all(text, "&", "&amp;");
    replace_all(text, "<", "&lt;");
    replace_all(text, ">", "&gt;");
    return text;
}

std::string escape(const common::Json& value)
{
    return escape(json_text(value));
}

std::string start_class_name(std::string_view name)
{
    std::string text(name);
    replace_all(text, ".)", ".");
    return common::trim(text);
}

std::string start_count_prefix(const PaymentRow& row, std::string_view label)
{
    const int* stored = row.start_counts.find(label);
    // A missing count and a stored 0 both mean one start, which gets no prefix.
    const int count = stored && *stored != 0 ? *stored : 1;
    return count > 1 ? std::to_string(count) + "\u00d7 " : std::string{};
}

StartSortKey start_sort_key(std::string_view name)
{
    const std::string trimmed = common::trim(name);
    long long number = 10000;
    const auto digit = std::find_if(trimmed.begin(), trimmed.end(),
                                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (digit != trimmed.end()) {
        number = 0;
        // The cap is applied at each digit, so a long run of digits stops at 10^12 instead of
        // overflowing. "3. 120 cm" gives 3, as only the first run counts.
        for (auto it = digit; it != trimmed.end() && std::isdigit(static_cast<unsigned char>(*it)); ++it)
            number = std::min<long long>(number * 10 + (*it - '0'), 1'000'000'000'000LL);
    }
    return {number, common::to_lower(trimmed)};
}

EntryDaySortKey entry_day_sort_key(std::string_view label)
{
    const std::string trimmed = common::trim(label);
    // The year must be exactly four digits, and the final lookahead stops a longer number from
    // passing as a day: "2025.05.123" doesn't match.
    static const std::regex date_like(
        R"((?:^|[^0-9])([0-9]{4})[^0-9]+([0-9]{1,2})[^0-9]+([0-9]{1,2})(?![0-9]))");
    std::smatch match;
    if (std::regex_search(trimmed, match, date_like)) {
        const int year = std::stoi(match[1].str());
        const auto month = static_cast<unsigned>(std::stoi(match[2].str()));
        const auto day = static_cast<unsigned>(std::stoi(match[3].str()));
        // An impossible date such as 2025.02.30 matches the pattern but is ranked with the undated
        // labels.
        if (valid_date(year, month, day))
            return {0, CalendarDay{year, month, day}, common::fold_text(trimmed)};
    }
    return {1, CalendarDay{9999, 12, 31}, common::fold_text(trimmed)};
}

std::string normalized_search_text(std::string_view value)
{
    return common::collapse_spaces(common::strip_accents(common::fold_text(value)));
}

std::optional<int> birth_year_from_age(std::string_view value, std::optional<int> current_year)
{
    std::string text = common::trim(value);
    std::replace(text.begin(), text.end(), ',', '.');
    // from_chars accepts no leading plus sign, so one is removed here.
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    if (text.empty())
        return std::nullopt;
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number: "12 x" gives nothing, while "12,5" is read as 12.5 and
    // cut to 12 below.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    const double whole = std::trunc(number);
    const int year = current_year.value_or(current_calendar_year());
    // With 2025 as the current year, 2010 is kept as a year and 15 also becomes 2010; 3, 150 and
    // 2021 give nothing.
    if (whole >= 1900 && whole <= year - 5)
        return static_cast<int>(whole);
    if (whole >= 5 && whole <= 119)
        return year - static_cast<int>(whole);
    return std::nullopt;
}

} // namespace vyx::payments
