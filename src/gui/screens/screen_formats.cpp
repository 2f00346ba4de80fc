/*
 * Turns figures into cell text, with a dash standing for a missing optional value, and reads typed
 * text back into numbers through the common helpers.
 */
#include "gui/screens/screen_formats.h"

#include <cmath>
#include <string>

#include <QLocale>

namespace vyx::gui::screens
{

QString format_seconds(std::optional<double> value, int decimal_digits)
{
    if (!value.has_value()) {
        return QStringLiteral("-");
    }
    return QString::fromStdString(common::format_fixed(*value, decimal_digits));
}

QString general_number(double value)
{
    return QString::fromStdString(common::format_general(value));
}

QString format_number(std::optional<double> value)
{
    return value.has_value() ? general_number(*value) : QStringLiteral("-");
}

QString format_style_score(std::optional<double> value)
{
    return value.has_value() ? QString::number(*value, 'f', 1) : QStringLiteral("-");
}

QString plain_number(double value)
{
    // The finite test and the 1e15 bound guard the cast, which is undefined for NaN, infinities
    // and values beyond long long: 12.0 gives "12", while 12.5 goes on to the shortest form.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
        return QString::number(static_cast<long long>(value));
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<CellNumber> parse_number(const QString& text)
{
    return common::parse_number(text.toStdString());
}

QString title_case(const QString& text)
{
    QString out = text.toLower();
    bool word_start = true;
    for (QChar& character : out) {
        // Anything but a letter or digit ends a word, so "a-b" becomes "A-B".
        if (character.isLetterOrNumber()) {
            if (word_start) {
                character = character.toUpper();
            }
            word_start = false;
        } else {
            word_start = true;
        }
    }
    return out;
}

} // namespace vyx::gui::screens
