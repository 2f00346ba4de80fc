#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace vyx::common
{

// A small exact decimal: an integer count of 10^-scale units. Built from a double through its
// shortest round-trip text, so Decimal(0.1) is exactly one tenth.
class Decimal
{
public:
    Decimal() = default;
    static Decimal from_double(double value);
    static Decimal
    from_string(const std::string& text); // throws std::invalid_argument, also when out of range
    static Decimal from_units(std::int64_t units, int scale);

    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(std::int64_t factor) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator-() const;
    std::strong_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const;

    Decimal round_half_even(int decimals) const;
    Decimal round_half_up(int decimals) const; // half away from zero

    double to_double() const;
    std::string to_string() const; // no exponent, no trailing zeros beyond the scale
    std::int64_t units() const { return m_units; }
    int scale() const { return m_scale; }

private:
    std::int64_t m_units = 0;
    int m_scale = 0;
};

} // namespace vyx::common
