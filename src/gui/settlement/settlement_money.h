#pragma once

#include <optional>
#include <string>

namespace vyx::gui::settlement
{

// The settlement desk's whole-forint texts. An empty value counts as 0.

// Absolute value rounded half to even, groups of three digits split by a space, no sign or currency.
std::string money(std::optional<double> value);
// The value negated: "+ <money> Ft" when that is 0 or more, else "− <money> Ft" (U+2212), so a cost
// shows "+" and a prize "−".
std::string signed_money(std::optional<double> value);
// "<money> Ft fizetendő" for 0 or more, "<money> Ft visszajár" below 0.
std::string payable_money(std::optional<double> value);

} // namespace vyx::gui::settlement
