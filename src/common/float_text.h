#pragma once

#include <string>

namespace vyx::common
{

// The shortest decimal text that reads back as the same double, split into its parts:
// value = (negative ? -1 : 1) * 0.d1d2d3... * 10^(exponent + 1), i.e. d1.d2d3... * 10^exponent.
struct ShortestDecimal
{
    bool negative = false;
    std::string digits; // no leading or trailing zeros; "0" for zero
    int exponent = 0;
};

// Only for finite values.
ShortestDecimal shortest_decimal(double value);

// Python's repr() of a float: "1.0", "0.1", "1e-05", "1e+16", "nan", "inf".
std::string python_float_repr(double value);

} // namespace vyx::common
