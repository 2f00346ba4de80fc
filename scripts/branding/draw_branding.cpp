// Draws the program's own branding pictures with QPainter and writes them into the source tree:
//   vyx-draw-branding <source root>
// The pictures are committed; run this again only to change them.

#include <cmath>
#include <cstdio>

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace
{

// The palettes below fill this by position and every member is a QColor, so a swapped or inserted
// member still compiles and only shows as wrong colours. Change the order here and in the three
// palettes together.
struct Palette
{
    QColor plate_top;    // emblem plate, top of its gradient
    QColor plate_bottom; // emblem plate, bottom
    QColor plate_line;   // emblem border
    QColor arc_start;    // jump arc, take-off side
    QColor arc_end;      // jump arc, landing side
    QColor fence;        // posts
    QColor rail_a;       // rail stripes
    QColor rail_b;
    QColor letters; // "VYX"
    QColor accent;  // the X and the sub-title
    QColor ground;  // transparent, or a plate behind the whole logo
};

// Near-white letters with a bright cyan accent, readable on a dark surface.
const Palette DARK_GROUND{QColor(0x0c, 0x33, 0x55), QColor(0x03, 0x10, 0x1e), QColor(0x38, 0xbd, 0xf8),
                          QColor(0x08, 0x7e, 0xad), QColor(0x42, 0xc9, 0xff), QColor(0xe8, 0xf7, 0xff),
                          QColor(0x42, 0xc9, 0xff), QColor(0xf7, 0xfb, 0xff), QColor(0xf7, 0xfb, 0xff),
                          QColor(0x42, 0xc9, 0xff), Qt::transparent};

// Keeps the dark emblem of DARK_GROUND and changes three colours: the border, the letters and the
// accent, which turn darker or stronger to stand out on a light surface.
const Palette LIGHT_GROUND{QColor(0x0c, 0x33, 0x55), QColor(0x03, 0x10, 0x1e), QColor(0x1c, 0xb5, 0xed),
                           QColor(0x08, 0x7e, 0xad), QColor(0x42, 0xc9, 0xff), QColor(0xe8, 0xf7, 0xff),
                           QColor(0x42, 0xc9, 0xff), QColor(0xf7, 0xfb, 0xff), QColor(0x07, 0x23, 0x3a),
                           QColor(0x08, 0x7e, 0xad), Qt::transparent};

// The plate colours have alpha 0, so the emblem shows its border, fence and arc with the surface
// behind showing through.
const Palette BLACK_RED{QColor(0xff, 0xff, 0xff, 0),
                        QColor(0xff, 0xff, 0xff, 0),
                        QColor(0x11, 0x11, 0x11),
                        QColor(0xb3, 0x0e, 0x24),
                        QColor(0xe1, 0x1d, 0x36),
                        QColor(0x11, 0x11, 0x11),
                        QColor(0xe1, 0x1d, 0x36),
                        QColor(0x11, 0x11, 0x11),
                        QColor(0x11, 0x11, 0x11),
                        QColor(0xd0, 0x16, 0x2e),
                        Qt::transparent};

// A new QImage holds undefined pixels, so the fill is needed before anything is drawn. The
// premultiplied format is the one QPainter handles fastest with transparency.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The emblem in a side x side square at (x, y): a rounded plate, a fence of two posts and two striped
// rails, and the arc of a horse's jump over it.
void draw_emblem(QPainter& painter, qreal x, qreal y, qreal side, const Palette& colours)
{
    painter.save();
    painter.translate(x, y);
    // Everything below is laid out on a 512 x 512 grid and scaled, pen widths included. At a side
    // of 320 the factor is 0.625, so the 14 unit border becomes 8.75 pixels. The save above and
    // the restore at the end keep this transform from the caller.
    painter.scale(side / 512.0, side / 512.0);
    painter.setRenderHint(QPainter::Antialiasing);

    // The inset leaves room for the border: half of its 14 units falls outside the rectangle, so
    // its outer edge is 9 units from the square's edge.
    const QRectF plate(16, 16, 480, 480);
    QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
    fill.setColorAt(0, colours.plate_top);
    fill.setColorAt(1, colours.plate_bottom);
    painter.setBrush(fill);
    painter.setPen(QPen(colours.plate_line, 14));
    painter.drawRoundedRect(plate, 112, 112);

    // The fence.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.fence);
    // Posts and feet mirror each other about x = 256, and each foot is centred under its post, at
    // 141 and 371.
    painter.drawRoundedRect(QRectF(128, 276, 26, 156), 8, 8);
    painter.drawRoundedRect(QRectF(358, 276, 26, 156), 8, 8);
    painter.drawRoundedRect(QRectF(106, 424, 70, 14), 6, 6);
    painter.drawRoundedRect(QRectF(336, 424, 70, 14), 6, 6);
    for (const qreal rail_y : {300.0, 352.0}) {
        // The rails run from 146 to 366 and overlap each post by 8 units, so no gap shows. They
        // are drawn after the posts and lie over them.
        const QRectF rail(146, rail_y, 220, 22);
        painter.setBrush(colours.rail_b);
        painter.drawRoundedRect(rail, 6, 6);
        painter.setBrush(colours.rail_a);
        painter.save();
        // The clip holds the stripes to the rail. The inner save and restore end it, or the jump
        // arc would be clipped too.
        painter.setClipRect(rail);
        // Stripes 28 wide every 56 units start at 156, 212, 268 and 324, so the last ends at 352,
        // inside the rail's right end at 366.
        for (int stripe = 0; stripe < 4; ++stripe)
            painter.drawRect(QRectF(rail.left() + 10 + stripe * 56, rail_y, 28, 22));
        painter.restore();
    }

    // The jump: a parabola from take-off to landing with a bright end.
    QPainterPath jump;
    jump.moveTo(84, 300);
    // The curve does not reach its control points at y = 70. Halfway it is at y = (300 + 3 x 70 +
    // 3 x 70 + 300) / 8 = 127.5 and x = 256.
    jump.cubicTo(150, 70, 362, 70, 428, 300);
    // Both points have y = 0, so the colour changes from left to right only, from take-off to
    // landing.
    QLinearGradient stroke(QPointF(84, 0), QPointF(428, 0));
    stroke.setColorAt(0, colours.arc_start);
    stroke.setColorAt(1, colours.arc_end);
    // Without this the brush left from the rails would fill the area under the arc.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(stroke), 30, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(jump);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.arc_end);
    // Sits on the arc's highest point, so it has to move when the curve's control points change.
    painter.drawEllipse(QPointF(256, 128), 24, 24);
    painter.restore();
}

// "VYX" from straight strokes, cut flat at the letters' top and bottom: height h, starting at (x, y).
// Returns the width used.
qreal draw_letters(QPainter& painter, qreal x, qreal y, qreal h, const Palette& colours)
{
    // All measures follow from h. For h = 100 the stroke is 20, a letter 86 wide and the gap 12.
    const qreal stroke = h * 0.2;
    const qreal width = h * 0.86;
    const qreal gap = h * 0.12;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // This clip cuts the slanted stroke ends level with the band. It spans x - h to x + 3h, wide
    // enough for the three letters, which end at x + 2.82h. A fourth letter would need a wider
    // clip.
    painter.setClipRect(QRectF(x - h, y, 4 * h, h));
    QPen pen(colours.letters, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    const qreal reach = h * 0.3; // strokes run past the band and are cut by the clip
    // Returns the point that lies reach beyond to on the line coming from from. From (0, 0) to (0,
    // -50) with a reach of 30 gives (0, -80). The two points must differ, since their distance is
    // the divisor.
    auto extend = [reach](QPointF from, QPointF to) {
        const QPointF d = to - from;
        const qreal length = std::hypot(d.x(), d.y());
        return to + d / length * reach;
    };

    // V
    painter.setPen(pen);
    // The centre line turns a little above the band's bottom, by 0.07h. The mitred corner still
    // runs past the edge, and the clip cuts it into a flat foot.
    QPointF v_bottom(x + width / 2, y + h - stroke * 0.35);
    QPainterPath v;
    v.moveTo(extend(v_bottom, QPointF(x + stroke * 0.5, y)));
    v.lineTo(v_bottom);
    v.lineTo(extend(v_bottom, QPointF(x + width - stroke * 0.5, y)));
    painter.drawPath(v);

    // Y
    const qreal yx = x + width + gap;
    // The arms meet just below the middle, at 52 % of the height, and the stem starts from the
    // same point, so the three strokes join without a gap.
    const QPointF fork(yx + width / 2, y + h * 0.52);
    QPainterPath arms;
    arms.moveTo(extend(fork, QPointF(yx + stroke * 0.5, y)));
    arms.lineTo(fork);
    arms.lineTo(extend(fork, QPointF(yx + width - stroke * 0.5, y)));
    painter.drawPath(arms);
    painter.setPen(QPen(colours.letters, stroke, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(fork, QPointF(fork.x(), y + h + reach));

    // X, in the accent colour
    const qreal xx = yx + width + gap;
    painter.setPen(QPen(colours.accent, stroke, Qt::SolidLine, Qt::FlatCap));
    // Each diagonal is extended at both ends, every time away from the opposite corner, so it
    // keeps its slope and the clip cuts it flat at top and bottom.
    painter.drawLine(extend(QPointF(xx + width - stroke * 0.5, y + h), QPointF(xx + stroke * 0.5, y)),
                     extend(QPointF(xx + stroke * 0.5, y), QPointF(xx + width - stroke * 0.5, y + h)));
    painter.drawLine(extend(QPointF(xx + stroke * 0.5, y + h), QPointF(xx + width - stroke * 0.5, y)),
                     extend(QPointF(xx + width - stroke * 0.5, y), QPointF(xx + stroke * 0.5, y + h)));
    painter.restore();
    // Three letters and the two gaps between them, without a gap after the X: 282 for h = 100.
    // Callers place what follows from this value, so it must change with the layout above.
    return 3 * width + 2 * gap;
}

// Measuring and drawing both take their font from here, so a measured width holds for the drawn
// text. The size is in pixels and so independent of the screen's resolution. Spacing of 118 %
// widens each character's advance by 18 %. If the family is not installed, Qt picks another and
// the widths change.
QFont caption_font(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(pixels);
    font.setLetterSpacing(QFont::PercentageSpacing, 118);
    return font;
}

// The largest caption size, up to 78 % of the box height, at which text fits the box's width.
int fitting_caption_size(const QString& text, QRectF box)
{
    // Starts at the largest size and goes down one pixel at a time. It stops at 6 even if the text
    // is still too wide, so very narrow boxes do not get a fitting size.
    int pixels = int(box.height() * 0.78);
    while (pixels > 6 && QFontMetricsF(caption_font(pixels)).horizontalAdvance(text) > box.width())
        --pixels;
    return pixels;
}

// With pixels at 0 or below the size comes from the box height alone: a box 80 high gives
// int(62.4) = 62. The width is not checked then, so callers with little room pass a size from
// fitting_caption_size.
void draw_caption(QPainter& painter, const QString& text, QRectF box, const QColor& colour, int pixels = 0)
{
    const QFont font = caption_font(pixels > 0 ? pixels : int(box.height() * 0.78));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

// Emblem at the left, "VYX" over "KAVRO MANAGER" at its right, vertically centred in the picture.
QImage wide_logo(int width, int height, const Palette& colours, bool dark_plate = false)
{
    QImage image = canvas(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every measure derives from the height. At 1200 x 400 the pad is 40, the emblem 320 wide from
    // x = 52, the text starts at x = 416, the letters are 176 high from y = 59.2 and the caption
    // box runs from y = 263.2 to 343.2.
    const qreal pad = height * 0.1;
    // The plate has to be drawn before the emblem and the text, which lie on it. Outside its
    // rounded corners the picture stays transparent.
    if (dark_plate) {
        QLinearGradient plate(0, 0, 0, height);
        plate.setColorAt(0, QColor(0x06, 0x1f, 0x36));
        plate.setColorAt(1, QColor(0x03, 0x10, 0x1e));
        painter.setPen(QPen(QColor(25, 174, 238, 210), height * 0.012));
        painter.setBrush(plate);
        painter.drawRoundedRect(QRectF(2, 2, width - 4, height - 4), height * 0.12, height * 0.12);
    }
    const qreal emblem = height - 2 * pad;
    draw_emblem(painter, pad * 1.3, pad, emblem, colours);
    const qreal text_left = pad * 1.3 + emblem + height * 0.11;
    const qreal letter_height = height * 0.44;
    const qreal letters_top = pad + emblem * 0.06;
    const qreal used = draw_letters(painter, text_left, letters_top, letter_height, colours);
    const qreal caption_top = letters_top + letter_height + height * 0.07;
    const qreal caption_height = height * 0.2;
    draw_caption(
        painter, QStringLiteral("KAVRO MANAGER"),
        QRectF(text_left, caption_top, std::max(used * 1.7, width - text_left - pad), caption_height),
        colours.accent);
    // Ends the painting before the image is returned, so no painter is still open on it.
    painter.end();
    return image;
}

// A flatter layout for a top bar: emblem, "VYX", and "KAVRO" over "MANAGER" beside it.
QImage banner_logo(int width, int height, const Palette& colours)
{
    QImage image = canvas(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 752 x 192 the emblem is about 169 wide, the letters start at x = 203.5 and are 99.8 high,
    // and the caption starts at x = 512, which leaves about 240 for the words.
    const qreal pad = height * 0.06;
    const qreal emblem = height - 2 * pad;
    draw_emblem(painter, pad, pad, emblem, colours);
    const qreal letters_left = pad + emblem + height * 0.12;
    const qreal letter_height = height * 0.52;
    // Centres the letters on the height; the separator and both caption lines take their position
    // from this value.
    const qreal letters_top = (height - letter_height) / 2;
    const qreal used = draw_letters(painter, letters_left, letters_top, letter_height, colours);
    const qreal caption_left = letters_left + used + height * 0.14;
    const qreal line = letter_height / 2;
    painter.setPen(QPen(colours.accent, height * 0.025));
    // The separator stands in the middle of the gap between the X and the caption: 0.07 is half of
    // the 0.14 used above.
    painter.drawLine(QPointF(caption_left - height * 0.07, letters_top),
                     QPointF(caption_left - height * 0.07, letters_top + letter_height));
    // The two lines share the letters' height. Each is moved 6 % of a line outwards, which opens a
    // gap between them and keeps the pair centred on the letters.
    const QRectF top_line(caption_left, letters_top - line * 0.06, width - caption_left, line);
    const QRectF bottom_line(caption_left, letters_top + line * 1.06, width - caption_left, line);
    // The size is fitted to MANAGER, the longer word, and used for both, so the two lines match.
    // The box is narrowed by pad to keep a margin at the right edge.
    const int pixels = fitting_caption_size(QStringLiteral("MANAGER"), bottom_line.adjusted(0, 0, -pad, 0));
    draw_caption(painter, QStringLiteral("KAVRO"), top_line, colours.letters, pixels);
    draw_caption(painter, QStringLiteral("MANAGER"), bottom_line, colours.accent, pixels);
    painter.end();
    return image;
}

// The grid inside draw_emblem scales to the whole picture: a side of 512 draws it 1:1, a side of
// 64 at one eighth.
QImage emblem_image(int side, const Palette& colours)
{
    QImage image = canvas(side, side);
    QPainter painter(&image);
    draw_emblem(painter, 0, 0, side, colours);
    painter.end();
    return image;
}

// The dark page background: navy, a soft cyan light from above, faint jump arcs, fading into the base
// colour at every edge so that it sits seamlessly centred on a larger window.
QImage web_background(int width, int height)
{
    // This picture is opaque, unlike the logos, so it starts from the base colour instead of
    // transparency.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x03, 0x10, 0x1e));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Centred above the middle with a radius of 0.55 of the width. The last stop is the base
    // colour with alpha 0, so the light runs out without a visible rim.
    QRadialGradient glow(QPointF(width * 0.5, height * 0.18), width * 0.55);
    glow.setColorAt(0, QColor(8, 126, 173, 70));
    glow.setColorAt(0.45, QColor(8, 90, 140, 28));
    glow.setColorAt(1, QColor(3, 16, 30, 0));
    painter.fillRect(image.rect(), glow);

    // Jumps over the arena, one inside the other, all landing on its floor line.
    const qreal floor = height * 0.86;
    for (int index = 0; index < 5; ++index) {
        // The arcs widen from 0.28 to 0.72 of the width and rise from 0.34 to 0.64 of the height,
        // all centred, so each encloses the one before.
        const qreal span = width * (0.28 + 0.11 * index);
        const qreal left = width * 0.5 - span / 2;
        const qreal rise = height * (0.34 + 0.075 * index);
        QPainterPath arc;
        arc.moveTo(left, floor);
        // A cubic curve whose two control points are equally high reaches three quarters of their
        // height, so 1.33 x rise puts the top at about rise.
        arc.cubicTo(left + span * 0.18, floor - rise * 1.33, left + span * 0.82, floor - rise * 1.33,
                    left + span, floor);
        // Outer arcs are fainter and thinner: alpha falls from 34 to 14 and the width from 2.6 to
        // 1.4. With more than seven arcs the alpha would turn negative, which is not a valid
        // colour.
        painter.setPen(QPen(QColor(66, 201, 255, 34 - 5 * index), 2.6 - 0.3 * index));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(arc);
    }
    // A faint floor line with posts, the arena's edge.
    painter.setPen(QPen(QColor(56, 189, 248, 26), 2));
    painter.drawLine(QPointF(width * 0.12, floor), QPointF(width * 0.88, floor));
    // Nine posts from 0.16 to 0.84 of the width, evenly set within the floor line's 0.12 to 0.88.
    for (int post = 0; post <= 8; ++post) {
        const qreal px = width * (0.16 + 0.085 * post);
        painter.drawLine(QPointF(px, floor), QPointF(px, floor - height * 0.03));
    }

    // Fade every edge into the base colour.
    const QColor base(0x03, 0x10, 0x1e);
    // Paints area with the base colour, solid at from and gone at to; only the alpha changes
    // between them. It covers what is already there, so it has to run after the glow, the arcs and
    // the posts.
    auto fade = [&](QPointF from, QPointF to, QRectF area) {
        QLinearGradient edge(from, to);
        QColor solid = base;
        QColor clear = base;
        clear.setAlpha(0);
        edge.setColorAt(0, solid);
        edge.setColorAt(1, clear);
        painter.fillRect(area, edge);
    };
    // Taken from the height for all four sides, so the fade is equally deep everywhere: 172.8
    // pixels at a height of 1080. In the corners two fades overlap.
    const qreal band = height * 0.16;
    fade({0, 0}, {0, band}, QRectF(0, 0, width, band));
    // The qreal conversion is required: an int variable inside braces would be a narrowing
    // conversion, which does not compile.
    fade({0, qreal(height)}, {0, height - band}, QRectF(0, height - band, width, band));
    fade({0, 0}, {band, 0}, QRectF(0, 0, band, height));
    fade({qreal(width), 0}, {width - band, 0}, QRectF(width - band, 0, band, height));
    painter.end();
    return image;
}

// Writes one picture below root and reports whether it worked. An existing file is replaced.
bool save(const QImage& image, const QDir& root, const QString& relative)
{
    const QString file = root.filePath(relative);
    // Creates missing folders. Its result is not looked at, since a folder that could not be made
    // shows up as a failed save next.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The 9 is Qt's quality value, where low means a small, strongly compressed file. PNG is
    // lossless, so the pixels do not depend on it.
    if (!image.save(file, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(relative), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QGuiApplication is built, because that loads the platform plugin. With
    // offscreen the tool runs without a display, while fonts still work through the application
    // object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because Qt removes its own options from argc and
    // argv first.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vyx-draw-branding <source root>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // The &= operator evaluates save in any case, so one failed picture does not stop the others.
    // The exit code is 1 if at least one failed.
    ok &= save(wide_logo(1200, 400, LIGHT_GROUND), root,
               QStringLiteral("assets/branding/vyx-kavro-manager-wide.png"));
    ok &= save(emblem_image(512, DARK_GROUND), root,
               QStringLiteral("assets/branding/vyx-kavro-manager-emblem.png"));
    ok &= save(wide_logo(1200, 400, DARK_GROUND), root,
               QStringLiteral("assets/branding/vyx-customer-display-logo.png"));
    ok &= save(wide_logo(1200, 400, BLACK_RED), root,
               QStringLiteral("assets/branding/vyx-logo-transparent-black-red.png"));
    ok &= save(wide_logo(1200, 400, DARK_GROUND, true), root,
               QStringLiteral("assets/branding/vyx-startup-dark-logo.png"));
    // The same drawing as the customer display logo, stored under a second name; a change to
    // DARK_GROUND or wide_logo reaches both.
    ok &= save(wide_logo(1200, 400, DARK_GROUND), root,
               QStringLiteral("assets/branding/vyx-startup-transparent-logo.png"));
    ok &= save(banner_logo(752, 192, DARK_GROUND), root,
               QStringLiteral("web_mvp/vyx_web/static/vyx-web-logo.png"));
    ok &= save(web_background(1920, 1080), root, QStringLiteral("web_mvp/vyx_web/static/vyx-web-bg.png"));
    ok &= save(emblem_image(64, DARK_GROUND), root, QStringLiteral("web_mvp/vyx_web/static/vyx-favicon.png"));
    return ok ? 0 : 1;
}
