/*
 * Turns doubles into their shortest round-trip digits and into the text Python's repr gives.
 * std::to_chars supplies the digits in scientific form, shortest_decimal splits them into sign,
 * digits and exponent, and python_float_repr lays these parts out with or without an exponent.
 */
#include "common/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace vyx::common
{

ShortestDecimal shortest_decimal(double value)
{
    ShortestDecimal result;
    // The sign bit is read instead of comparing with zero, so -0.0 counts as negative.
    result.negative = std::signbit(value);
    if (value == 0.0) {
        result.digits.push_back('0');
        return result;
    }
    char buffer[64];
    const auto converted =
        std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(converted.ptr - buffer));
    const std::size_t e_pos = text.find('e');
    for (std::size_t i = 0; i < e_pos; ++i) {
        if (text[i] != '.') {
            result.digits.push_back(text[i]);
        }
    }
    while (result.digits.size() > 1 && result.digits.back() == '0') {
        result.digits.pop_back();
    }
    std::string_view exponent = text.substr(e_pos + 1);
    // std::from_chars takes no leading plus sign, so the one in e+16 has to go first.
    if (!exponent.empty() && exponent.front() == '+') {
        exponent.remove_prefix(1);
    }
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.exponent);
    return result;
}

std::string python_float_repr(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // Whole amounts are most of what is written; their shortest digits are the integer's own.
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        // Negative zero is kept out of this branch, as the cast would drop its sign; the general
        // path writes -0.0.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        std::string whole(buffer, result.ptr);
        whole.append(".0");
        return whole;
    }
    const ShortestDecimal parts = shortest_decimal(value);
    std::string out;
    if (parts.negative) {
        out.push_back('-');
    }
    const std::string& digits = parts.digits;
    const int exponent = parts.exponent;
    // The exponent has at least two digits: 1.5e-7 has digits 15 and exponent -7 and is written
    // 1.5e-07.
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            out.push_back('0');
        }
        out.append(std::to_string(magnitude));
        return out;
    }
    if (exponent < 0) {
        out.append("0.");
        // One zero fewer than the exponent's size: 0.00125 has exponent -3, so two zeros stand
        // between the point and 125.
        for (int i = exponent + 1; i < 0; ++i) {
            out.push_back('0');
        }
        out.append(digits);
        return out;
    }
    // The number of digits before the point: 1234.5 has exponent 3, so four go before it and one
    // after. With fewer digits than that, zeros fill the gap, as in 1200.0 from digits 12.
    const auto whole = static_cast<std::size_t>(exponent + 1);
    if (digits.size() <= whole) {
        out.append(digits);
        for (std::size_t i = digits.size(); i < whole; ++i) {
            out.push_back('0');
        }
        out.append(".0");
    } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole, std::string::npos);
    }
    return out;
}

} // namespace vyx::common
