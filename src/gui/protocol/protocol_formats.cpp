/*
 * Bridges Qt strings and the number helpers in common, turning an absent value into a null QString
 * before anything is dereferenced.
 */
#include "gui/protocol/protocol_formats.h"

namespace vyx::gui::protocol
{

QString format_seconds(std::optional<double> value, int decimal_digits)
{
    return value.has_value() ? QString::fromStdString(common::format_fixed(*value, decimal_digits))
                             : QString();
}

QString format_number(std::optional<double> value)
{
    return value.has_value() ? QString::fromStdString(common::format_general(*value)) : QString();
}

QString format_style_score(std::optional<double> value)
{
    return value.has_value() ? QString::fromStdString(common::format_fixed(*value, 1)) : QString();
}

// No trimming or validation happens here; the text goes on unchanged as UTF-8.
std::optional<common::CellNumber> parse_number(const QString& text)
{
    return common::parse_number(text.toStdString());
}

} // namespace vyx::gui::protocol
