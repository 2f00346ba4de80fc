/*
 * Paints the program's icons as vector strokes on transparent pixmaps, so no image files are
 * needed. Each public painting path prepares a canvas, sets a round pen in the wanted colour with
 * no brush, and hands the painter to a routine that picks the shape by kind, name or code point.
 * Those routines rely on that pen and may leave pen and brush changed, since each painter serves
 * one picture. Payment icons are kept in a shared, locked cache; dashboard icons and glyphs are
 * painted anew on each call. LookStyle asks has_painted_glyph first and then draws what
 * glyph_pixmap returns.
 */
#include "gui/look/painted_icons.h"

#include <cmath>
#include <list>
#include <mutex>
#include <numbers>

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace vyx::gui::look
{
namespace
{

// Dashboard and payment pixmaps get twice the pixels in each direction, so a 32 unit icon is 64 x
// 64 pixels; glyph_pixmap takes its ratio from the caller instead.
constexpr qreal DEVICE_PIXEL_RATIO = 2.0;
// Counts entries, not bytes: each distinct combination of name, colour and size takes one.
constexpr std::size_t PAYMENT_ICON_CACHE_SIZE = 96;

// A line of four plain numbers lies on whole pixels: each coordinate loses its fraction.
void whole_line(QPainter& painter, qreal x1, qreal y1, qreal x2, qreal y2)
{
    painter.drawLine(QPointF(std::trunc(x1), std::trunc(y1)), QPointF(std::trunc(x2), std::trunc(y2)));
}

// The brush change stays inside save and restore; otherwise the next outlined shape, such as the
// following server box, would come out filled. The current pen still strokes the rim, so radius
// 1.0 under a 1.7 pen reaches 1.85 from the centre.
void dot(QPainter& painter, const QColor& color, QPointF centre, qreal radius)
{
    painter.save();
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

// Edges are derived from size, while many details keep fixed offsets from those edges. An unknown
// kind draws nothing and leaves the canvas transparent, unlike paint_payment, which falls back to
// a circle.
void paint_dashboard(QPainter& painter, const QString& kind, qreal size, const QColor& color)
{
    // The 3.5 margin keeps strokes off the canvas edge. For size 32 the left and top are 3.5, the
    // right and bottom 28.5, the width and height 25 and the centre (16, 16).
    const qreal L = 3.5;
    const qreal T = 3.5;
    const qreal Rt = size - 3.5;
    const qreal B = size - 3.5;
    const qreal W = size - 7;
    const qreal H = size - 7;
    const QPointF C(size / 2, size / 2);

    if (kind == QLatin1String("calendar")) {
        const QRectF body(L + 1, T + 3, W - 2, H - 4);
        painter.drawRoundedRect(body, 2.5, 2.5);
        whole_line(painter, body.left(), body.top() + 6, body.right(), body.top() + 6);
        for (const qreal x : {body.left() + 6, body.right() - 6})
            whole_line(painter, x, body.top() - 2, x, body.top() + 4);
        // The outer columns stand 5 in from the sides and the middle one halfway: a body 25 wide
        // puts the dots 5, 12.5 and 20 from its left edge.
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column)
                dot(painter, color,
                    QPointF(body.left() + 5 + column * (body.width() - 10) / 2, body.top() + 11 + row * 5),
                    1.0);
        }
    } else if (kind == QLatin1String("photocells")) {
        const qreal left = L + 6;
        const qreal right = Rt - 6;
        const qreal top = T + 4;
        const qreal bottom = B - 2;
        for (const qreal x : {left, right}) {
            whole_line(painter, x, top + 5, x, bottom);
            painter.drawEllipse(QPointF(x, top + 3), 2.6, 2.6);
            whole_line(painter, x - 4, bottom, x + 4, bottom);
        }
        // The dashed pen replaces the solid one, so the beam has to be drawn after the posts. It
        // starts 3 from each head's centre, just outside the 2.6 radius.
        QPen beam(color, 1.1, Qt::DashLine, Qt::SquareCap, Qt::RoundJoin);
        painter.setPen(beam);
        whole_line(painter, left + 3, top + 3, right - 3, top + 3);
    } else if (kind == QLatin1String("display")) {
        const QRectF screen(L + 1, T + 2, W - 2, H - 8);
        painter.drawRoundedRect(screen, 2, 2);
        whole_line(painter, C.x(), screen.bottom(), C.x(), B - 1);
        whole_line(painter, C.x() - 6, B - 1, C.x() + 6, B - 1);
        const qreal middle = screen.center().y();
        whole_line(painter, screen.left() + 5, middle, screen.right() - 5, middle);
    } else if (kind == QLatin1String("server")) {
        // Three boxes and two gaps of 2 fill the height exactly. With size 32 the height is 25, so
        // each box is 7 high, the tops lie at 3.5, 12.5 and 21.5, and the last box ends at 28.5,
        // the bottom margin.
        const qreal unit = (H - 4) / 3;
        for (int index = 0; index < 3; ++index) {
            const QRectF box(L + 2, T + index * (unit + 2), W - 4, unit);
            painter.drawRoundedRect(box, 2, 2);
            dot(painter, color, QPointF(box.left() + 4, box.center().y()), 0.9);
            dot(painter, color, QPointF(box.left() + 8, box.center().y()), 0.9);
        }
    } else if (kind == QLatin1String("course")) {
        const qreal left = L + 5;
        const qreal right = Rt - 5;
        const qreal top = T + 3;
        const qreal bottom = B - 1;
        for (const qreal x : {left, right})
            painter.drawEllipse(QPointF(x, top + 2), 2.4, 2.4);
        for (const qreal x : {left, right})
            whole_line(painter, x, top + 5, x, bottom);
        // The rails hang at fixed distances from the top; only their length and the posts stretch
        // with size.
        for (const qreal y : {top + 9, top + 14, top + 19})
            whole_line(painter, left + 2, y, right - 2, y);
        for (const qreal x : {left, right})
            whole_line(painter, x - 4, bottom, x + 4, bottom);
    } else if (kind == QLatin1String("book")) {
        const qreal c = C.x();
        const qreal top = T + 2;
        const qreal bottom = B - 1;
        // The factor mirrors one page about the spine: -1 gives the left page, 1 the right. Each
        // path is left open at the spine, and the line after the loop closes both.
        for (const qreal side : {-1.0, 1.0}) {
            const qreal edge = side < 0 ? L + 2 : Rt - 2;
            QPainterPath page;
            page.moveTo(c, top + 3);
            page.cubicTo(c + side * 5, top, edge, top + 1, edge, top + 5);
            page.lineTo(edge, bottom - 1);
            page.cubicTo(c + side * 6, bottom - 3, c + side * 3, bottom - 1, c, bottom);
            painter.drawPath(page);
        }
        whole_line(painter, c, top + 3, c, bottom);
    } else if (kind == QLatin1String("calculator")) {
        const QRectF body(L + 3, T, W - 6, H);
        painter.drawRoundedRect(body, 2.5, 2.5);
        painter.drawRoundedRect(QRectF(body.left() + 4, body.top() + 4, body.width() - 8, 5), 1, 1);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                dot(painter, color,
                    QPointF(body.left() + 5 + column * (body.width() - 10) / 2, body.top() + 14 + row * 4.5),
                    0.9);
        }
    } else if (kind == QLatin1String("gear")) {
        // Size 32 gives a radius of 8.5, with teeth running from 9.5 to 13.5 out of the centre,
        // inside the 16 available.
        const qreal outer = std::min(W, H) * 0.34;
        painter.drawEllipse(C, outer, outer);
        painter.drawEllipse(C, outer * 0.38, outer * 0.38);
        // Eight steps of 45 degrees make the full turn. The teeth use drawLine rather than
        // whole_line, because cutting the fractions would shift their ends off the spokes.
        for (int step = 0; step < 8; ++step) {
            const qreal angle = step * std::numbers::pi / 4;
            const QPointF direction(std::cos(angle), std::sin(angle));
            painter.drawLine(C + direction * (outer + 1), C + direction * (outer + 5));
        }
    } else if (kind == QLatin1String("chevron")) {
        painter.drawLine(QPointF(C.x() - 3, C.y() - 6), QPointF(C.x() + 3, C.y()));
        painter.drawLine(QPointF(C.x() + 3, C.y()), QPointF(C.x() - 3, C.y() + 6));
    }
}

// QPainter counts angles in sixteenths of a degree, counter-clockwise from three o'clock; callers
// pass plain degrees. A start of 35 and a sweep of 275 become 560 and 4400.
void arc(QPainter& painter, const QRectF& box, qreal start, qreal sweep)
{
    painter.drawArc(box, qRound(start * 16), qRound(sweep * 16));
}

// Keeps fractions, unlike whole_line, so slanted strokes and small details stay where the grid
// puts them.
void line(QPainter& painter, qreal x1, qreal y1, qreal x2, qreal y2)
{
    painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

// The ends are not joined, which is what leaves the scan brackets open. The list's storage lives
// until the call returns, so passing its begin pointer on is valid.
void polyline(QPainter& painter, std::initializer_list<QPointF> points)
{
    painter.drawPolyline(points.begin(), int(points.size()));
}

// Outlines take the painter's pen; the colour argument is needed only where a shape is filled, as
// in "more". Names are matched exactly, case included.
void paint_payment(QPainter& painter, const QString& name, const QColor& color)
{
    if (name == QLatin1String("search")) {
        painter.drawEllipse(QRectF(3.2, 3.2, 9.2, 9.2));
        line(painter, 11.2, 11.2, 16.7, 16.7);
    } else if (name == QLatin1String("plus")) {
        line(painter, 10, 4, 10, 16);
        line(painter, 4, 10, 16, 10);
    } else if (name == QLatin1String("users_plus")) {
        painter.drawEllipse(QRectF(3.2, 3.0, 5.2, 5.2));
        painter.drawEllipse(QRectF(9.0, 4.4, 4.2, 4.2));
        // Starting at 10 and sweeping 160 ends at 170 degrees, a symmetrical upper arc that reads
        // as shoulders under the head.
        arc(painter, QRectF(1.8, 8.0, 9.0, 8.0), 10, 160);
        arc(painter, QRectF(8.0, 8.5, 6.2, 6.5), 20, 130);
        line(painter, 16.1, 10.5, 16.1, 17.0);
        line(painter, 12.9, 13.8, 19.0, 13.8);
    } else if (name == QLatin1String("user")) {
        painter.drawEllipse(QRectF(6.5, 2.7, 7.0, 7.0));
        arc(painter, QRectF(3.2, 9.2, 13.6, 8.6), 8, 164);
    } else if (name == QLatin1String("horse")) {
        QPainterPath outline;
        outline.moveTo(4.0, 16.8);
        outline.cubicTo(4.8, 13.0, 5.1, 10.6, 7.3, 8.4);
        outline.lineTo(6.4, 3.0);
        outline.lineTo(10.0, 5.4);
        outline.lineTo(13.4, 3.3);
        outline.lineTo(15.8, 8.0);
        outline.cubicTo(16.8, 10.2, 15.4, 14.6, 12.7, 16.8);
        painter.drawPath(outline);
        painter.drawEllipse(QRectF(11.9, 8.0, 1.1, 1.1));
        line(painter, 8.0, 13.1, 13.8, 13.1);
    } else if (name == QLatin1String("cash_register")) {
        painter.drawRoundedRect(QRectF(3, 7.2, 14, 9.2), 1.8, 1.8);
        painter.drawRoundedRect(QRectF(6.3, 3.2, 7.4, 4.2), 1.2, 1.2);
        line(painter, 5.1, 12.2, 14.9, 12.2);
        line(painter, 8.2, 5.2, 11.8, 5.2);
        // A point drawn with a round-capped pen is a disc as wide as the pen, so no brush is
        // needed for these keys.
        for (const qreal x : {6.2, 9.0, 11.8})
            painter.drawPoint(QPointF(x, 9.7));
    } else if (name == QLatin1String("monitor")) {
        painter.drawRoundedRect(QRectF(2.5, 3.2, 15, 10.5), 1.7, 1.7);
        line(painter, 10, 13.8, 10, 17.0);
        line(painter, 6.4, 17.0, 13.6, 17.0);
    } else if (name == QLatin1String("more")) {
        painter.setBrush(color);
        // These are left edges: with a width of 2 the dots centre on 5, 10 and 15.
        for (const qreal x : {4.0, 9.0, 14.0})
            painter.drawEllipse(QRectF(x, 9, 2, 2));
    } else if (name == QLatin1String("x")) {
        line(painter, 4.5, 4.5, 15.5, 15.5);
        line(painter, 15.5, 4.5, 4.5, 15.5);
    } else if (name == QLatin1String("transfer")) {
        line(painter, 3, 6.3, 15.7, 6.3);
        line(painter, 12.7, 3.4, 15.7, 6.3);
        line(painter, 12.7, 9.2, 15.7, 6.3);
        // The lower arrow is the upper one turned half round about (10, 10): each point (x, y)
        // becomes (20 - x, 20 - y), so the tip (15.7, 6.3) turns into (4.3, 13.7). Move both
        // together.
        line(painter, 17, 13.7, 4.3, 13.7);
        line(painter, 7.3, 10.8, 4.3, 13.7);
        line(painter, 7.3, 16.6, 4.3, 13.7);
    } else if (name == QLatin1String("income")) {
        painter.drawEllipse(QRectF(4.2, 10.0, 11.6, 7.0));
        line(painter, 10, 2.5, 10, 12.5);
        line(painter, 6.4, 6.2, 10, 2.5);
        line(painter, 13.6, 6.2, 10, 2.5);
    } else if (name == QLatin1String("expense")) {
        // This is "income" mirrored across y = 10: the arrow tip at 2.5 moves to 17.5 and the ring
        // from 10..17 to 3..10.
        painter.drawEllipse(QRectF(4.2, 3.0, 11.6, 7.0));
        line(painter, 10, 7.5, 10, 17.5);
        line(painter, 6.4, 13.8, 10, 17.5);
        line(painter, 13.6, 13.8, 10, 17.5);
    } else if (name == QLatin1String("undo")) {
        // The sweep runs from 35 to 310 degrees and leaves 85 degrees open on the right.
        arc(painter, QRectF(4, 4, 12, 12), 35, 275);
        line(painter, 4.2, 5.0, 4.2, 10.0);
        line(painter, 4.2, 5.0, 9.0, 5.0);
    } else if (name == QLatin1String("refresh")) {
        arc(painter, QRectF(3.5, 3.5, 13, 13), 35, 285);
        line(painter, 15.8, 3.7, 15.8, 8.0);
        line(painter, 15.8, 3.7, 11.5, 3.7);
    } else if (name == QLatin1String("card")) {
        painter.drawRoundedRect(QRectF(2.5, 4.4, 15, 11.2), 2, 2);
        line(painter, 2.8, 8.2, 17.2, 8.2);
        line(painter, 5.1, 12.2, 9.0, 12.2);
    } else if (name == QLatin1String("bank")) {
        const QPointF roof[] = {{2.5, 7}, {10, 2.8}, {17.5, 7}};
        // drawPolygon joins the last point to the first, so the base of the roof needs no line.
        // The count must match the array.
        painter.drawPolygon(roof, 3);
        line(painter, 3, 17, 17, 17);
        line(painter, 4, 14.7, 16, 14.7);
        // Three columns, each a pair of strokes 1.8 apart, laid out symmetrically about x = 10.
        for (const qreal x : {5.2, 7.0, 9.1, 10.9, 13.0, 14.8})
            line(painter, x, 8.0, x, 14.2);
    } else if (name == QLatin1String("cash")) {
        painter.drawRoundedRect(QRectF(2.3, 5, 15.4, 10), 1.5, 1.5);
        painter.drawEllipse(QRectF(7.3, 7, 5.4, 6));
        line(painter, 4.4, 8, 4.4, 12);
        line(painter, 15.6, 8, 15.6, 12);
    } else if (name == QLatin1String("document")) {
        const QPointF sheet[] = {{4.2, 2.5}, {12.2, 2.5}, {16.2, 6.5}, {16.2, 17.5}, {4.2, 17.5}};
        painter.drawPolygon(sheet, 5);
        line(painter, 12.2, 2.8, 12.2, 6.6);
        line(painter, 12.2, 6.6, 15.8, 6.6);
        line(painter, 7, 10, 13.5, 10);
        line(painter, 7, 13, 13.5, 13);
    } else if (name == QLatin1String("check")) {
        line(painter, 3.5, 10.4, 8.1, 14.6);
        line(painter, 8.1, 14.6, 16.8, 5.5);
    } else if (name == QLatin1String("scan")) {
        polyline(painter, {{3, 7}, {3, 3}, {7, 3}});
        polyline(painter, {{13, 3}, {17, 3}, {17, 7}});
        polyline(painter, {{3, 13}, {3, 17}, {7, 17}});
        polyline(painter, {{13, 17}, {17, 17}, {17, 13}});
        line(painter, 6, 10, 14, 10);
    } else if (name == QLatin1String("trash")) {
        painter.drawRoundedRect(QRectF(5, 6.2, 10, 11.3), 1.2, 1.2);
        line(painter, 3.8, 6.2, 16.2, 6.2);
        line(painter, 7.4, 3.2, 12.6, 3.2);
        line(painter, 8, 9, 8, 14.8);
        line(painter, 12, 9, 12, 14.8);
    } else if (name == QLatin1String("settings")) {
        painter.drawEllipse(QRectF(6.8, 6.8, 6.4, 6.4));
        painter.drawEllipse(QRectF(3.4, 3.4, 13.2, 13.2));
        line(painter, 10, 1.7, 10, 4);
        line(painter, 10, 16, 10, 18.3);
        line(painter, 1.7, 10, 4, 10);
        line(painter, 16, 10, 18.3, 10);
        line(painter, 4.1, 4.1, 5.7, 5.7);
        line(painter, 14.3, 14.3, 15.9, 15.9);
        line(painter, 15.9, 4.1, 14.3, 5.7);
        line(painter, 5.7, 14.3, 4.1, 15.9);
    } else {
        // An unknown name still gives a visible icon, a plain circle, and it is cached under that
        // name like the rest.
        painter.drawEllipse(QRectF(4, 4, 12, 12));
    }
}

QPixmap paint_payment_pixmap(const QString& name, const QColor& color, int size)
{
    // Anything below 14, zero and negative sizes included, is raised to 14, so the canvas is never
    // empty; a request for 10 gives 28 x 28 pixels.
    const int side = std::max(14, size);
    QPixmap canvas(int(side * DEVICE_PIXEL_RATIO), int(side * DEVICE_PIXEL_RATIO));
    // A new pixmap's contents are undefined until filled.
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the canvas is altered and returned.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        // The scale is applied by hand because the canvas gets its ratio only after painting.
        // Setting the ratio first as well would apply the factor twice.
        painter.scale(DEVICE_PIXEL_RATIO, DEVICE_PIXEL_RATIO);
        painter.setPen(QPen(color, 1.55, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        paint_payment(painter, name, color);
    }
    canvas.setDevicePixelRatio(DEVICE_PIXEL_RATIO);
    return canvas;
}

// A new pictograph needs a constant here, a case in paint_glyph and a case in has_painted_glyph.
// Several values exceed 16 bits, so codes travel as char32_t rather than QChar.
constexpr char32_t GLYPH_BATTERY = 0x1F50B;
constexpr char32_t GLYPH_PRINTER = 0x1F5A8;
constexpr char32_t GLYPH_GREEN_LAMP = 0x1F7E2;
constexpr char32_t GLYPH_RED_LAMP = 0x1F534;
constexpr char32_t GLYPH_BELL = 0x1F514;
constexpr char32_t GLYPH_WASTEBASKET = 0x1F5D1;
constexpr char32_t GLYPH_QUESTION = 0x2754;
constexpr char32_t GLYPH_PAUSE = 0x23F8;
constexpr char32_t GLYPH_STOPWATCH = 0x23F1;

// On the payment icons' 20 x 20 grid.
void paint_glyph(QPainter& painter, char32_t code, const QColor& color)
{
    switch (code) {
    case GLYPH_BATTERY:
        painter.drawRoundedRect(QRectF(2.5, 6, 13.5, 8), 1.6, 1.6);
        // The brush is set only after the shell is drawn, so the shell stays hollow while the
        // terminal and the charge bar are filled.
        painter.setBrush(color);
        painter.drawRect(QRectF(16.5, 8.3, 1.4, 3.4));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(4.3, 7.8, 6.4, 4.4), 0.8, 0.8);
        break;
    case GLYPH_PRINTER:
        painter.drawRect(QRectF(6, 3, 8, 4.5));
        painter.drawRoundedRect(QRectF(2.8, 7.5, 14.4, 7), 1.6, 1.6);
        painter.setBrush(QColor(0, 0, 0, 0));
        painter.drawRect(QRectF(6, 11.5, 8, 5.5));
        line(painter, 7.6, 13.6, 12.4, 13.6);
        line(painter, 7.6, 15.4, 11.0, 15.4);
        painter.drawPoint(QPointF(14.8, 9.6));
        break;
    case GLYPH_GREEN_LAMP:
    case GLYPH_RED_LAMP: {
        // Lamps ignore the requested colour, so they stay green or red whatever the text colour
        // is; the rim is a lighter shade of the fill.
        const bool green = code == GLYPH_GREEN_LAMP;
        const QColor fill(QLatin1String(green ? "#22c55e" : "#ef4444"));
        painter.setPen(QPen(fill.lighter(135), 1.2));
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(3, 3, 14, 14));
        painter.setPen(Qt::NoPen);
        // White at alpha 90 of 255, about 35 percent, makes a highlight at the upper left.
        painter.setBrush(QColor(255, 255, 255, 90));
        painter.drawEllipse(QRectF(6, 5.5, 5, 3.5));
        break;
    }
    case GLYPH_BELL: {
        QPainterPath bell;
        bell.moveTo(4, 14.5);
        bell.cubicTo(5.6, 12.8, 5.6, 11.5, 5.6, 9.2);
        bell.cubicTo(5.6, 6.2, 7.4, 4.2, 10, 4.2);
        bell.cubicTo(12.6, 4.2, 14.4, 6.2, 14.4, 9.2);
        bell.cubicTo(14.4, 11.5, 14.4, 12.8, 16, 14.5);
        // Closing the path draws the bell's lower edge from (16, 14.5) back to (4, 14.5).
        bell.closeSubpath();
        painter.drawPath(bell);
        line(painter, 10, 2.4, 10, 4.2);
        arc(painter, QRectF(8.2, 14.6, 3.6, 3), 180, 180);
        break;
    }
    case GLYPH_WASTEBASKET:
        // Same coordinates as "trash" in paint_payment; change both to keep the two bins alike.
        painter.drawRoundedRect(QRectF(5, 6.2, 10, 11.3), 1.2, 1.2);
        line(painter, 3.8, 6.2, 16.2, 6.2);
        line(painter, 7.4, 3.2, 12.6, 3.2);
        line(painter, 8, 9, 8, 14.8);
        line(painter, 12, 9, 12, 14.8);
        break;
    case GLYPH_QUESTION:
        painter.drawEllipse(QRectF(2.5, 2.5, 15, 15));
        // From -60 degrees the arc sweeps 240 over the top to 180, forming the hook of the
        // question mark; the short line below is its stem.
        arc(painter, QRectF(7.3, 5.4, 5.4, 5.0), -60, 240);
        line(painter, 10, 10.6, 10, 12.2);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(9.3, 13.8, 1.4, 1.4));
        break;
    case GLYPH_PAUSE:
        // Without a pen the bars keep their 3.6 width. A 1.6 stroke would widen each to 5.2 and
        // shrink the gap between them from 2.8 to 1.2.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(5, 3.5, 3.6, 13), 1, 1);
        painter.drawRoundedRect(QRectF(11.4, 3.5, 3.6, 13), 1, 1);
        break;
    case GLYPH_STOPWATCH:
        painter.drawEllipse(QRectF(3.5, 5, 13, 13));
        line(painter, 8.4, 2.4, 11.6, 2.4);
        line(painter, 10, 2.4, 10, 5);
        line(painter, 15.2, 4.6, 16.4, 5.8);
        // Both hands start at (10, 11.5), the centre of the dial.
        line(painter, 10, 11.5, 10, 7.8);
        line(painter, 10, 11.5, 12.6, 12.9);
        break;
    default:
        break;
    }
}

// The least recently used entry sits at the back of the list.
class PaymentIconCache
{
public:
    // A hit moves its entry to the front and returns the icon; a miss paints, stores and then
    // trims. The colour text is part of the key as written, so "#FFF" and "#fff" take separate
    // entries.
    QIcon get(const QString& name, const QString& color, int size)
    {
        // The separators keep neighbouring parts from running together: colour "#1" with size 12
        // and "#11" with size 2 would otherwise both end in "#112".
        const QString key = name + QLatin1Char('\x1f') + color + QLatin1Char('\x1f') + QString::number(size);
        // Even a hit reorders the list, so lookups need the lock too. It is held while painting,
        // which keeps two threads from painting and inserting the same key.
        std::lock_guard lock(m_mutex);
        if (const auto found = m_index.find(key); found != m_index.end()) {
            // Splicing relinks the node without copying it, and list iterators survive that, so
            // the index needs no update.
            m_order.splice(m_order.begin(), m_order, found.value());
            return found.value()->second;
        }
        QIcon icon(paint_payment_pixmap(name, QColor(color), size));
        m_order.emplace_front(key, icon);
        m_index.insert(key, m_order.begin());
        while (m_order.size() > PAYMENT_ICON_CACHE_SIZE) {
            // The index entry goes first, because its key is read from the node that pop_back
            // destroys. The new icon sits at the front and is not the one dropped: a 97th entry
            // evicts the one at the back.
            m_index.remove(m_order.back().first);
            m_order.pop_back();
        }
        return icon;
    }

private:
    using Entry = std::pair<QString, QIcon>;
    std::mutex m_mutex;
    // Owns the icons, most recently used first; each entry carries its key so that eviction can
    // find it in the index.
    std::list<Entry> m_order;
    // Holds one iterator per list node. This depends on std::list keeping iterators valid when
    // other nodes are added, moved or removed.
    QHash<QString, std::list<Entry>::iterator> m_index;
};

} // namespace

QPixmap dashboard_pixmap(const QString& kind, int size, const QColor& color)
{
    QPixmap canvas(int(size * DEVICE_PIXEL_RATIO), int(size * DEVICE_PIXEL_RATIO));
    // Set before the painter opens, so the painter already works in logical units and no scale
    // call is needed, unlike in paint_payment_pixmap.
    canvas.setDevicePixelRatio(DEVICE_PIXEL_RATIO);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    paint_dashboard(painter, kind, size, color);
    // The painter is still in scope at the return, so it is ended explicitly to release the canvas
    // first.
    painter.end();
    return canvas;
}

QIcon dashboard_icon(const QString& kind, int size, const QColor& color)
{
    return QIcon(dashboard_pixmap(kind, size, color));
}

QIcon payment_icon(const QString& name, const QString& color, int size)
{
    // One cache serves all callers; it is built on the first call, and C++ makes that
    // initialisation thread-safe.
    static PaymentIconCache cache;
    return cache.get(name, color, size);
}

// Must accept exactly the codes paint_glyph draws: LookStyle takes an accepted code out of the
// text, so one without a drawing would leave a blank gap in the label.
bool has_painted_glyph(char32_t code)
{
    switch (code) {
    case GLYPH_BATTERY:
    case GLYPH_PRINTER:
    case GLYPH_GREEN_LAMP:
    case GLYPH_RED_LAMP:
    case GLYPH_BELL:
    case GLYPH_WASTEBASKET:
    case GLYPH_QUESTION:
    case GLYPH_PAUSE:
    case GLYPH_STOPWATCH:
        return true;
    default:
        return false;
    }
}

QPixmap glyph_pixmap(char32_t code, int size, const QColor& color, qreal device_pixel_ratio)
{
    // Ratios below 1 are raised to 1, so the pixmap never has fewer pixels than its logical size.
    const qreal ratio = std::max<qreal>(1.0, device_pixel_ratio);
    // Rounding up keeps the last partial pixel: size 15 at ratio 1.25 needs 18.75 pixels and gets
    // 19.
    QPixmap canvas(int(std::ceil(size * ratio)), int(std::ceil(size * ratio)));
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 20 unit grid onto the requested size in device pixels. In the same example the
        // factor is 0.9375, which makes the 1.6 pen 1.5 pixels wide.
        painter.scale(size * ratio / 20.0, size * ratio / 20.0);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        paint_glyph(painter, code, color);
    }
    // Set after painting, because the scale above already includes the ratio.
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

} // namespace vyx::gui::look
