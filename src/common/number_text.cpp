/*
 * Turns typed text into a number that is an integer when its value is whole, and numbers back into
 * text through printf formats. The functions share no state, and unusable input gives an empty
 * optional, not an exception.
 */
#include "common/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vyx::common
{

double cell_number_value(const CellNumber& number)
{
    return std::visit([](auto value) { return static_cast<double>(value); }, number);
}

std::optional<CellNumber> parse_number(std::string_view text)
{
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string number(text);
    std::replace(number.begin(), number.end(), ',', '.');
    std::size_t start = 0;
    if (!number.empty() && number.front() == '+') {
        start = 1; // from_chars takes a minus sign only
    }
    if (start == number.size() || (number[start] == '-' && start + 1 == number.size())) {
        return std::nullopt;
    }
    // Only digits, signs, points and exponents: from_chars alone would also read "inf" and "nan".
    if (!std::all_of(number.begin() + static_cast<std::ptrdiff_t>(start), number.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        })) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* first = number.data() + start;
    const char* last = number.data() + number.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Leftover characters reject the text: "1,234.5" has become "1.234.5", where reading stops at
    // the second point.
    if (error != std::errc() || end != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    // Below 9e15 a double holds every integer exactly and the cast cannot overflow, so "1e3" gives
    // the integer 1000 while "1e16" stays a double.
    if (value == std::trunc(value) && std::abs(value) < 9e15) {
        return CellNumber{static_cast<long long>(value)};
    }
    return CellNumber{value};
}

std::string format_general(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string format_fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, so sign, point and two decimals still
    // fit.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 2), value);
    return buffer;
}

} // namespace vyx::common
