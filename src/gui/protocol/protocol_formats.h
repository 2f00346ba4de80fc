#pragma once

#include <optional>

#include <QString>

#include "common/number_text.h"

namespace vyx::gui::protocol
{

// Number texts of the protocol grid and its printout; an absent value is an empty cell.

// Fixed-point with the decimals clamped to 0..2.
QString format_seconds(std::optional<double> value, int decimal_digits = 2);
// printf's %g: 4.0 gives "4", 0.5 gives "0.5".
QString format_number(std::optional<double> value);
// One decimal.
QString format_style_score(std::optional<double> value);
// The shared reading of a typed number, for a cell's text.
std::optional<common::CellNumber> parse_number(const QString& text);

} // namespace vyx::gui::protocol
