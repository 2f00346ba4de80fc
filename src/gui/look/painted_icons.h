#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vyx::gui::look
{

// Default colour of the dashboard icons.
inline constexpr const char* CYAN = "#42c9ff";

// Default colour of the payment icons.
inline constexpr const char* PAYMENT_ICON_COLOR = "#78d8ff";

// A dashboard outline icon (calendar, photocells, display, server, course, book, calculator, gear,
// chevron) painted at device pixel ratio 2 on a transparent size x size canvas; another kind gives an
// empty canvas. Painted on every call.
QPixmap dashboard_pixmap(const QString& kind, int size = 32, const QColor& color = QColor(CYAN));
QIcon dashboard_icon(const QString& kind, int size = 32, const QColor& color = QColor(CYAN));

// A payment action icon on a fixed 20 x 20 grid, on a canvas of max(14, size); an unknown name gives a
// circle. Shared from a cache of the 96 most recently used (name, colour, size) requests.
QIcon payment_icon(const QString& name, const QString& color = QString::fromLatin1(PAYMENT_ICON_COLOR),
                   int size = 20);

// Pictographs that the usual fonts lack (battery, printer, green and red lamps, bell, wastebasket,
// question mark ornament, pause, stopwatch), painted on a size x size canvas at the given
// pixel ratio; the lamps keep their own colours, the others take color. Whether a code point is one:
bool has_painted_glyph(char32_t code);
QPixmap glyph_pixmap(char32_t code, int size, const QColor& color, qreal device_pixel_ratio = 1.0);

} // namespace vyx::gui::look
