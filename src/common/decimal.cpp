/*
 * Exact decimal arithmetic on a 64-bit count of units and a scale from 0 to 18, where a result
 * that does not fit throws instead of wrapping. Text and doubles are both reduced to a digit
 * string and a power of ten, which from_digits turns into units; computed values then pass through
 * from_units, which checks the scale and sets both members. Addition and comparison first bring
 * the two sides to the larger scale, while rounding divides down to a smaller one. Equal values
 * may differ in scale: 1.50 keeps scale 2 yet compares equal to 1.5.
 */
#include "common/decimal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "common/float_text.h"

namespace vyx::common
{

namespace
{

// 10^18 is the largest power of ten a signed 64-bit integer holds, so power_of_ten needs no
// overflow check up to this exponent.
constexpr int MAX_SCALE = 18;

std::int64_t checked_mul(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) {
        throw std::overflow_error("Decimal overflow");
    }
    return out;
}

std::int64_t checked_add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        throw std::overflow_error("Decimal overflow");
    }
    return out;
}

std::int64_t power_of_ten(int exponent)
{
    if (exponent < 0 || exponent > MAX_SCALE) {
        throw std::overflow_error("Decimal overflow");
    }
    std::int64_t out = 1;
    for (int i = 0; i < exponent; ++i) {
        out *= 10;
    }
    return out;
}

// Expresses the same value at a finer scale: 15 at scale 1 becomes 1500 at scale 3. A target at or
// below the current scale gives the units back unchanged, so callers pass the larger of two
// scales.
std::int64_t rescale(std::int64_t units, int from, int to)
{
    return to <= from ? units : checked_mul(units, power_of_ten(to - from));
}

// Builds units and scale from a digit string times 10^exponent10 (value = digits * 10^exponent10).
Decimal from_digits(bool negative, const std::string& digits, long long exponent10)
{
    // The magnitude is gathered first and negated at the end, so the negation itself cannot
    // overflow.
    std::int64_t units = 0;
    for (char c : digits) {
        units = checked_add(checked_mul(units, 10), c - '0');
    }
    int scale = 0;
    // A positive exponent is folded into the units, a negative one becomes the scale: digits 12
    // with exponent 3 give 12000 at scale 0, digits 125 with exponent -2 give 1.25.
    if (exponent10 > 0) {
        if (exponent10 > MAX_SCALE) {
            throw std::overflow_error("Decimal overflow");
        }
        units = checked_mul(units, power_of_ten(static_cast<int>(exponent10)));
    } else if (exponent10 < 0) {
        if (-exponent10 > MAX_SCALE) {
            throw std::overflow_error("Decimal overflow");
        }
        scale = static_cast<int>(-exponent10);
    }
    return Decimal::from_units(negative ? -units : units, scale);
}

enum class Half
{
    Even,
    AwayFromZero,
};

// Divides the surplus digits away, then decides from the remainder whether to step one unit away
// from zero. For 2.345 to two decimals, 2345 / 10 leaves 234 and remainder 5; twice 5 equals the
// divisor, so Even keeps 2.34 and AwayFromZero gives 2.35.
Decimal round_to(const Decimal& value, int decimals, Half rule)
{
    if (decimals < 0) {
        throw std::invalid_argument("Decimal rounding needs decimals >= 0");
    }
    // Nothing to cut, and no zeros are added: 1.5 rounded to three decimals keeps scale 1.
    if (value.scale() <= decimals) {
        return value;
    }
    const std::int64_t divisor = power_of_ten(value.scale() - decimals);
    std::int64_t quotient = value.units() / divisor;
    const std::int64_t remainder = value.units() % divisor;
    const std::int64_t twice = std::llabs(remainder) * 2; // divisor <= 10^18, so no overflow
    bool away = false;
    if (twice > divisor) {
        away = true;
    } else if (twice == divisor) {
        away = rule == Half::AwayFromZero || (quotient % 2) != 0;
    }
    if (away) {
        // The sign comes from the units because the quotient may be 0: -0.7 to no decimals has
        // quotient 0 and must become -1.
        quotient += value.units() < 0 ? -1 : 1;
    }
    return Decimal::from_units(quotient, decimals);
}

} // namespace

Decimal Decimal::from_double(double value)
{
    if (!std::isfinite(value)) {
        throw std::invalid_argument("Decimal from a value that is not finite");
    }
    if (value == 0.0) {
        return {};
    }
    const ShortestDecimal parts = shortest_decimal(value);
    // The exponent belongs to the first digit; this moves it to the last, which makes the digits
    // an integer. 12.5 has digits 125 and exponent 1, so 1 + 1 - 3 = -1 gives 125 at scale 1.
    return from_digits(parts.negative, parts.digits,
                       static_cast<long long>(parts.exponent) + 1 -
                           static_cast<long long>(parts.digits.size()));
}

Decimal Decimal::from_string(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Digits from both sides of the point go into one string while exponent10 counts the fraction
    // places down: 12.50e1 gives 1250 and -2 + 1 = -1, which is 125.0.
    std::string digits;
    long long exponent10 = 0;
    bool any_digit = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        digits.push_back(text[i++]);
        any_digit = true;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            digits.push_back(text[i++]);
            --exponent10;
            any_digit = true;
        }
    }
    if (!any_digit) {
        throw std::invalid_argument("not a decimal number: " + text);
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        if (i >= n || text[i] < '0' || text[i] > '9') {
            throw std::invalid_argument("not a decimal number: " + text);
        }
        long long exponent = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            // The cap keeps a long run of exponent digits from overflowing the counter, and lies
            // far beyond the 18 places from_digits takes.
            exponent = std::min<long long>(exponent * 10 + (text[i++] - '0'), 100000);
        }
        exponent10 += exponent_negative ? -exponent : exponent;
    }
    while (i < n && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i != n) {
        throw std::invalid_argument("not a decimal number: " + text);
    }
    // Leading zeros carry no value; trailing zeros of the fraction keep the written scale.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        // Zero stays zero whatever its exponent; only the written scale is kept.
        return from_units(0, static_cast<int>(std::clamp<long long>(-exponent10, 0, MAX_SCALE)));
    }
    try {
        return from_digits(negative, digits.substr(first), exponent10);
    } catch (const std::overflow_error&) {
        throw std::invalid_argument("decimal number out of range: " + text);
    }
}

// A negative scale stands for zeros not written out, so 5 at scale -2 is stored as 500 at scale 0.
// Stored scales therefore stay within 0 to 18, which the power_of_ten calls on scale differences
// rely on.
Decimal Decimal::from_units(std::int64_t units, int scale)
{
    if (scale < 0) {
        units = checked_mul(units, power_of_ten(-scale));
        scale = 0;
    }
    if (scale > MAX_SCALE) {
        throw std::overflow_error("Decimal scale too large");
    }
    Decimal out;
    out.m_units = units;
    out.m_scale = scale;
    return out;
}

Decimal Decimal::operator+(const Decimal& other) const
{
    const int scale = std::max(m_scale, other.m_scale);
    return from_units(
        checked_add(rescale(m_units, m_scale, scale), rescale(other.m_units, other.m_scale, scale)), scale);
}

Decimal Decimal::operator-(const Decimal& other) const
{
    return *this + (-other);
}

Decimal Decimal::operator*(std::int64_t factor) const
{
    return from_units(checked_mul(m_units, factor), m_scale);
}

// Scales add up: 1.5 * 0.25 is 15 * 25 = 375 at scale 3. The product of the units must fit 64 bits
// before any zeros are dropped, and a scale still above 18 afterwards throws in from_units.
Decimal Decimal::operator*(const Decimal& other) const
{
    std::int64_t units = checked_mul(m_units, other.m_units);
    int scale = m_scale + other.m_scale;
    // Trailing zeros beyond the largest scale carry no value.
    while (scale > MAX_SCALE && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    return from_units(units, scale);
}

Decimal Decimal::operator-() const
{
    return from_units(checked_mul(m_units, -1), m_scale);
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const
{
    const int scale = std::max(m_scale, other.m_scale);
    // Compare in 128 bits so aligning the scales never overflows.
    const __int128 left = static_cast<__int128>(m_units) * power_of_ten(scale - m_scale);
    const __int128 right = static_cast<__int128>(other.m_units) * power_of_ten(scale - other.m_scale);
    if (left < right) {
        return std::strong_ordering::less;
    }
    if (left > right) {
        return std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
}

bool Decimal::operator==(const Decimal& other) const
{
    return (*this <=> other) == std::strong_ordering::equal;
}

Decimal Decimal::round_half_even(int decimals) const
{
    return round_to(*this, decimals, Half::Even);
}

Decimal Decimal::round_half_up(int decimals) const
{
    return round_to(*this, decimals, Half::AwayFromZero);
}

// Lets strtod read text such as 125e-2; converting the units to double first could already lose
// digits above 2^53.
double Decimal::to_double() const
{
    const std::string text = std::to_string(m_units) + "e-" + std::to_string(m_scale);
    return std::strtod(text.c_str(), nullptr);
}

std::string Decimal::to_string() const
{
    const bool negative = m_units < 0;
    std::string digits = std::to_string(m_units);
    if (negative) {
        digits.erase(0, 1);
    }
    if (m_scale > 0) {
        // Pads so that one digit stands before the point: 5 at scale 2 gets two zeros, and 005
        // becomes 0.05.
        if (digits.size() <= static_cast<std::size_t>(m_scale)) {
            digits.insert(0, static_cast<std::size_t>(m_scale) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(m_scale), 1, '.');
    }
    return negative ? "-" + digits : digits;
}

} // namespace vyx::common
