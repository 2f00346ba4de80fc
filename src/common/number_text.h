#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vyx::common
{

// A number typed into a result cell: a whole value stays an integer.
using CellNumber = std::variant<long long, double>;

double cell_number_value(const CellNumber& number);

// Trimmed, a decimal comma read as a point; empty text, "-" and anything that is not a finite
// decimal number give no value. A whole value ("13", "13,0", "1e3") gives an integer.
std::optional<CellNumber> parse_number(std::string_view text);

// printf's %g: at most six significant digits, no trailing zeros ("4", "0.25").
std::string format_general(double value);
// printf's %.<decimals>f with the decimals clamped to 0..2.
std::string format_fixed(double value, int decimals);

} // namespace vyx::common
