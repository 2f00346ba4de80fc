#pragma once

#include <optional>

#include <QString>

#include "common/number_text.h"

namespace vyx::gui::screens
{

// A number typed into a result cell: a whole number stays an integer.
using common::cell_number_value;
using common::CellNumber;

// "-" for no value, else fixed-point with the decimals (clamped to 0..2) and a point.
QString format_seconds(std::optional<double> value, int decimal_digits = 2);
// "-" for no value, else printf's %g (at most six significant digits, no trailing zeros).
QString format_number(std::optional<double> value);
// "-" for no value, else one decimal.
QString format_style_score(std::optional<double> value);
// printf's %g without the dash ("4", "4.5").
QString general_number(double value);
// A figure as held: whole values without decimals, others in their shortest decimal form.
QString plain_number(double value);

// The shared reading of a typed number (common::parse_number) for a cell's text.
std::optional<CellNumber> parse_number(const QString& text);

// "VERSENYPÁLYÁN" -> "Versenypályán": the first letter of every word capital, the rest small.
QString title_case(const QString& text);

} // namespace vyx::gui::screens
