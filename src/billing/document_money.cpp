/*
 * Reads amounts, VAT codes and exchange rates from JSON or text as Decimal, calculates with them
 * as scaled integers and writes them back as text. The decimal readers answer unusable input with
 * nullopt, while the division throws on overflow or a zero divisor, so a caller meets two kinds of
 * failure. Splitting a gross amount runs through vat_percent and divide_half_up, whose 128-bit
 * intermediates leave room for scaling before the quotient is narrowed to 64 bits.
 */
#include "billing/document_money.h"

#include <cstdint>
#include <stdexcept>

#include "common/text.h"

namespace vyx::billing
{

using common::Decimal;

namespace
{

__int128 checked_mul128(__int128 a, __int128 b)
{
    __int128 out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        throw std::overflow_error("Decimal overflow");
    return out;
}

__int128 pow10_128(int exponent)
{
    // 10^36 still fits a signed 128-bit integer, so the loop below needs no overflow check of its
    // own.
    if (exponent < 0 || exponent > 36)
        throw std::overflow_error("Decimal overflow");
    __int128 out = 1;
    for (int i = 0; i < exponent; ++i)
        out *= 10;
    return out;
}

} // namespace

const common::Json& document_field(const common::Json& object, const char* key)
{
    // A static null lets the absent case return a reference too. A found member is referenced
    // inside object, so object must outlive the result.
    static const common::Json null_value;
    if (!object.is_object())
        return null_value;
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

bool document_value_given(const common::Json& value)
{
    return !value.is_null() && !(value.is_string() && common::trim(value.get<std::string>()).empty());
}

std::string document_text(const common::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float()) {
        const auto decimal = decimal_from_json(value);
        return decimal ? decimal->to_string() : value.dump();
    }
    return {};
}

std::optional<Decimal> decimal_from_text(std::string_view text)
{
    const std::string trimmed = common::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    try {
        return Decimal::from_string(trimmed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Decimal> decimal_from_json(const common::Json& value)
{
    try {
        if (value.is_number_integer()) {
            // An unsigned value above INT64_MAX would turn negative in the signed read below, so
            // it is refused first.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)
                return std::nullopt;
            return Decimal::from_units(value.get<std::int64_t>(), 0);
        }
        if (value.is_number_float())
            return Decimal::from_double(value.get<double>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (value.is_string())
        return decimal_from_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::string fixed_text(const Decimal& value, int decimals)
{
    const Decimal rounded = value.round_half_up(decimals);
    const Decimal scaled = Decimal::from_units(0, decimals) + rounded; // brings the scale up to `decimals`
    const std::int64_t units = scaled.units();
    const bool negative = units < 0;
    // Through unsigned so that the smallest int64 still has an absolute value.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(units + 1)) + 1 : static_cast<std::uint64_t>(units);
    std::string digits = std::to_string(magnitude);
    if (decimals > 0) {
        // Zeros are added until one digit stands before the point: 5 units at two decimals become
        // "005", then "0.05".
        if (digits.size() <= static_cast<std::size_t>(decimals))
            digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    }
    return negative ? "-" + digits : digits;
}

// Example: 100.00 / 1.27 at two places gives top 10000 * 10^4 and bottom 127 * 10^2, so the
// quotient is 7874 with remainder 200, read as 78.74.
Decimal divide_half_up(const Decimal& numerator, const Decimal& denominator, int decimals)
{
    if (denominator.units() == 0)
        throw std::domain_error("division by zero");
    // a / b at `decimals` places = ua * 10^(sb + decimals) / (ub * 10^sa).
    __int128 top = checked_mul128(numerator.units(), pow10_128(denominator.scale() + decimals));
    __int128 bottom = checked_mul128(denominator.units(), pow10_128(numerator.scale()));
    // With the bottom positive, the sign of top is the sign of the result, which the rounding step
    // below relies on even when the quotient is 0.
    if (bottom < 0) {
        top = -top;
        bottom = -bottom;
    }
    __int128 quotient = top / bottom;
    const __int128 remainder = top % bottom;
    const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    // Integer division cuts toward zero, so a remainder of at least half the divisor moves the
    // quotient one step away from zero.
    if (twice >= bottom)
        quotient += top < 0 ? -1 : 1;
    if (quotient > INT64_MAX || quotient < INT64_MIN)
        throw std::overflow_error("Decimal overflow");
    return Decimal::from_units(static_cast<std::int64_t>(quotient), decimals);
}

Decimal vat_percent(std::string_view code)
{
    std::string text;
    for (const char c : code)
        if (c != '%')
            text.push_back(c);
    return decimal_from_text(text).value_or(Decimal{});
}

// Only the net is rounded. 10000 at "27" gives net 7874.02 and, by subtraction, VAT 2125.98. A
// code without a numeric rate leaves the net equal to the gross.
GrossAmounts amounts_from_gross(const Decimal& gross, std::string_view vat_code)
{
    const Decimal rate = vat_percent(vat_code);
    const Decimal hundred = Decimal::from_units(100, 0);
    // gross / (1 + rate/100) == gross * 100 / (100 + rate)
    const Decimal net = divide_half_up(gross * 100, hundred + rate, 2);
    return {net, gross - net, gross};
}

std::optional<Decimal> exchange_rate_from_text(std::string_view text)
{
    std::string value = common::trim(text);
    for (char& c : value)
        if (c == ',')
            c = '.';
    const auto rate = decimal_from_text(value);
    if (!rate)
        return std::nullopt;
    // Always four places, as the bank's rate is quoted: 395,12 is 395.1200.
    return Decimal::from_units(0, 4) + rate->round_half_even(4);
}

} // namespace vyx::billing
