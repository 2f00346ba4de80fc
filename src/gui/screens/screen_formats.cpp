#include "gui/screens/screen_formats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <string>

#include <QLocale>

namespace vyx::gui::screens
{

double cell_number_value(const CellNumber& number)
{
    return std::visit([](auto value) { return static_cast<double>(value); }, number);
}

QString format_seconds(std::optional<double> value, int decimal_digits)
{
    if (!value.has_value()) {
        return QStringLiteral("-");
    }
    return QString::number(*value, 'f', std::clamp(decimal_digits, 0, 2));
}

QString general_number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return QString::fromLatin1(buffer);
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
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
        return QString::number(static_cast<long long>(value));
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<CellNumber> parse_number(const QString& text)
{
    QString trimmed = text.trimmed();
    trimmed.replace(QLatin1Char(','), QLatin1Char('.'));
    if (trimmed.isEmpty() || trimmed == QLatin1String("-")) {
        return std::nullopt;
    }
    const std::string bytes = trimmed.toStdString();
    const char* first = bytes.data();
    const char* last = bytes.data() + bytes.size();
    const char* digits = first + ((*first == '+' || *first == '-') ? 1 : 0);
    if (digits != last && std::all_of(digits, last, [](char c) { return c >= '0' && c <= '9'; })) {
        long long whole = 0;
        const char* start = *first == '+' ? first + 1 : first;
        const auto [end, error] = std::from_chars(start, last, whole);
        if (error == std::errc() && end == last) {
            return CellNumber{whole};
        }
    }
    double fraction = 0.0;
    const char* start = *first == '+' ? first + 1 : first;
    const auto [end, error] = std::from_chars(start, last, fraction);
    if (error != std::errc() || end != last || !std::isfinite(fraction)) {
        return std::nullopt;
    }
    return CellNumber{fraction};
}

QString title_case(const QString& text)
{
    QString out = text.toLower();
    bool word_start = true;
    for (QChar& character : out) {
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
