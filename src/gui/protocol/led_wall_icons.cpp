/*
 * Paints the two icons at run time from coordinates given as fractions of the side length, so they
 * scale to the requested size. Both start from a cleared square and paint_screen, whose pen then
 * also draws the stand lines.
 */
#include "gui/protocol/led_wall_icons.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace vyx::gui::protocol
{
namespace
{

int icon_side(double size)
{
    return std::max(18, static_cast<int>(size));
}

QPixmap transparent_square(int side)
{
    QPixmap pixmap(side, side);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The pen and fill of the screen, and the screen itself.
void paint_screen(QPainter& painter, double s, double height)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline grows with the icon, about 1.8 px at side 24, but stays at 1.5 px for the
    // smallest sizes.
    painter.setPen(QPen(QColor(QStringLiteral("#8edcff")), std::max(1.5, s / 13.0)));
    painter.setBrush(QColor(QStringLiteral("#09253d")));
    painter.drawRoundedRect(QRectF(0.08 * s, 0.10 * s, 0.84 * s, height * s), 0.10 * s, 0.10 * s);
}

// A stand line whose end points are cut to whole pixels.
void whole_pixel_line(QPainter& painter, double x1, double y1, double x2, double y2)
{
    // At side 24 the stem's lower end, 0.84 * 24 = 20.16, is drawn at 20.
    painter.drawLine(QPoint(static_cast<int>(x1), static_cast<int>(y1)),
                     QPoint(static_cast<int>(x2), static_cast<int>(y2)));
}

} // namespace

QPixmap led_wall_screen_icon(double size)
{
    const int side = icon_side(size);
    const double s = side;
    QPixmap pixmap = transparent_square(side);
    QPainter painter(&pixmap);
    paint_screen(painter, s, 0.64);
    whole_pixel_line(painter, 0.5 * s, 0.75 * s, 0.5 * s, 0.84 * s);
    whole_pixel_line(painter, 0.31 * s, 0.85 * s, 0.69 * s, 0.85 * s);
    return pixmap;
}

QPixmap championship_led_wall_icon(double size)
{
    const int side = icon_side(size);
    const double s = side;
    QPixmap pixmap = transparent_square(side);
    QPainter painter(&pixmap);
    paint_screen(painter, s, 0.66);
    whole_pixel_line(painter, 0.34 * s, 0.83 * s, 0.66 * s, 0.83 * s);

    QPainterPath letter;
    // Three strokes: the stem, then the upper and the lower bowl, each bowl a curve that returns
    // to the stem.
    letter.moveTo(0.38 * s, 0.25 * s);
    letter.lineTo(0.38 * s, 0.62 * s);
    letter.moveTo(0.38 * s, 0.25 * s);
    letter.lineTo(0.54 * s, 0.25 * s);
    letter.cubicTo(0.72 * s, 0.25 * s, 0.72 * s, 0.43 * s, 0.54 * s, 0.43 * s);
    letter.lineTo(0.38 * s, 0.43 * s);
    letter.moveTo(0.54 * s, 0.43 * s);
    letter.cubicTo(0.74 * s, 0.43 * s, 0.74 * s, 0.62 * s, 0.54 * s, 0.62 * s);
    letter.lineTo(0.38 * s, 0.62 * s);
    // paint_screen leaves its fill set, and drawPath would fill the open bowls with it.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(QStringLiteral("#ffd966")), std::max(1.6, s / 12.0), Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(letter);
    return pixmap;
}

} // namespace vyx::gui::protocol
