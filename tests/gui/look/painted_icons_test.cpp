/*
 * Samples single pixels of the painted icons and checks the payment icon cache by comparing icon
 * keys. Pictures become a QImage first; logical coordinates go through at(), which doubles them,
 * while the transparency scans take device pixels directly. expect_pixels() runs a table of named
 * points against one image, so a failure names the spot that is off. The cache test depends on the
 * exact order of its requests, because a request either refreshes an entry or adds one and may
 * push another out.
 */
#include "gui/look/painted_icons.h"

#include <QImage>

#include <gtest/gtest.h>

namespace vyx::gui::look
{
namespace
{

// Logical point (x, y) of a picture painted at device pixel ratio 2.
QColor at(const QImage& image, qreal x, qreal y)
{
    // The cast drops the fraction after doubling: logical (8.1, 14.6) reads device pixel (16, 29).
    return image.pixelColor(int(x * 2), int(y * 2));
}

// first_row is in device pixels and is itself included. A value at or past the image height gives
// true, as there is nothing to look at.
bool transparent_from_row(const QImage& image, int first_row)
{
    for (int y = first_row; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
        }
    }
    return true;
}

bool transparent_from_column(const QImage& image, int first_column)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = first_column; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
        }
    }
    return true;
}

QImage payment_image(const QIcon& icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    // An empty list fails here without ending the test; value(0) then yields an invalid size where
    // plain indexing would be out of range.
    EXPECT_EQ(sizes.size(), 1);
    return icon.pixmap(sizes.value(0)).toImage();
}

struct KeyPixel
{
    const char* what;
    qreal x;
    qreal y;
    bool painted;
};

void expect_pixels(const QImage& image, const QColor& color, std::initializer_list<KeyPixel> pixels)
{
    for (const auto& pixel : pixels) {
        SCOPED_TRACE(pixel.what);
        const QColor found = at(image, pixel.x, pixel.y);
        if (pixel.painted) {
            // Full opacity is required, so a painted point has to lie well inside a stroke; an
            // antialiased edge pixel would fail.
            EXPECT_EQ(found.alpha(), 255);
            EXPECT_EQ(found.rgb(), color.rgb());
        } else {
            EXPECT_EQ(found.alpha(), 0);
        }
    }
}

TEST(DashboardIcons, UnknownDashboardKindIsAnEmptyCanvasAtDoubleResolution)
{
    const QPixmap picture = dashboard_pixmap(QStringLiteral("anvil"));
    EXPECT_EQ(picture.size(), QSize(64, 64));
    EXPECT_EQ(picture.devicePixelRatio(), 2.0);
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(32, 32));
    EXPECT_TRUE(transparent_from_row(picture.toImage(), 0));
}

TEST(DashboardIcons, KeyPixels)
{
    const QColor cyan(CYAN);
    {
        SCOPED_TRACE("calendar");
        expect_pixels(dashboard_pixmap(QStringLiteral("calendar")).toImage(), cyan,
                      {{"header line at whole pixel y 12", 16, 12, true},
                       {"left hanger above the body", 10, 5, true},
                       {"middle dot of the first row", 16, 17.5, true},
                       {"between the dots", 13, 20, false},
                       {"outside the body", 1, 16, false}});
    }
    {
        SCOPED_TRACE("server");
        expect_pixels(dashboard_pixmap(QStringLiteral("server")).toImage(), cyan,
                      {{"first dot of the middle unit", 9.5, 16, true},
                       {"left edge of the middle unit", 5.5, 16, true},
                       {"inside the middle unit", 20, 16, false}});
    }
    {
        SCOPED_TRACE("calendar in another colour");
        const QColor rose(QStringLiteral("#fb7185"));
        expect_pixels(dashboard_pixmap(QStringLiteral("calendar"), 32, rose).toImage(), rose,
                      {{"header line", 16, 12, true}});
    }
}

TEST(DashboardIcons, CourseRailsKeepTheirOffsetsAtSmallSizes)
{
    // The third rail lies at y 25: on the canvas at 32, past it at 24.
    const QImage large = dashboard_pixmap(QStringLiteral("course"), 32).toImage();
    EXPECT_EQ(at(large, 16, 25).alpha(), 255);
    const QImage small = dashboard_pixmap(QStringLiteral("course"), 24).toImage();
    EXPECT_EQ(small.size(), QSize(48, 48));
    EXPECT_EQ(at(small, 12, 20).alpha(), 255); // the second rail
    // Device row 42 is logical 21, just past the second rail at 20. The third rail at 25 would
    // need device row 50 of 48.
    EXPECT_TRUE(transparent_from_row(small, 42));
}

TEST(PaymentIcons, KeyPixels)
{
    const QColor colour(QStringLiteral("#78d8ff"));
    expect_pixels(payment_image(payment_icon(QStringLiteral("check"))), colour,
                  {{"the corner", 8.1, 14.6, true},
                   {"middle of the long stroke", 12.45, 10.05, true},
                   {"above the short stroke", 5, 5, false},
                   {"below the long stroke", 12, 15, false}});
    expect_pixels(payment_image(payment_icon(QStringLiteral("no-such-action"))), colour,
                  {{"left of the fallback circle", 4, 10, true}, {"its centre", 10, 10, false}});
}

TEST(PaymentIcons, CanvasHasAMinimumAndTheGridIsNotRescaled)
{
    const QImage cross = payment_image(payment_icon(QStringLiteral("x"), QStringLiteral("#ffffff"), 10));
    // Size 10 at ratio 2 would give 20 pixels; 28 shows the canvas held at 14 logical pixels.
    EXPECT_EQ(cross.size(), QSize(28, 28));
    // The strokes run on to 15.5, so they reach the canvas edge.
    EXPECT_GT(cross.pixelColor(27, 27).alpha(), 0);

    const QImage card = payment_image(payment_icon(QStringLiteral("card"), QStringLiteral("#ffffff"), 22));
    EXPECT_EQ(card.size(), QSize(44, 44));
    // Device 40 is logical 20: the canvas of 22 adds blank margin at the right and bottom and
    // leaves the drawing's coordinates alone.
    EXPECT_TRUE(transparent_from_column(card, 40));
    EXPECT_TRUE(transparent_from_row(card, 40));
    EXPECT_EQ(at(card, 2.5, 10).rgb(), QColor(Qt::white).rgb());
}

TEST(PaymentIcons, CacheSharesRepeatsAndDropsTheLeastRecentlyUsed)
{
    const QString name = QStringLiteral("bank");
    const QIcon first = payment_icon(name, QStringLiteral("#78d8ff"), 20);
    // Copies of a QIcon share a cacheKey while a newly built one gets another, so equal keys mean
    // the cached icon came back.
    EXPECT_EQ(payment_icon(name, QStringLiteral("#78d8ff"), 20).cacheKey(), first.cacheKey());
    EXPECT_NE(payment_icon(name, QStringLiteral("#ffffff"), 20).cacheKey(), first.cacheKey());
    EXPECT_NE(payment_icon(name, QStringLiteral("#78d8ff"), 21).cacheKey(), first.cacheKey());

    // 96 fresh requests push every earlier entry out; then the 97th drops the least recently used.
    auto colour = [](int index) { return QStringLiteral("#10%1").arg(index, 4, 16, QLatin1Char('0')); };
    // Each index gives its own colour, for example 10 gives #10000a, so none of the 96 requests
    // hits an earlier entry.
    std::vector<qint64> keys;
    for (int index = 0; index < 96; ++index)
        keys.push_back(payment_icon(name, colour(index), 20).cacheKey());
    EXPECT_NE(payment_icon(name, QStringLiteral("#78d8ff"), 20).cacheKey(), first.cacheKey())
        << "an entry older than 96 others is repainted";
    // That request itself pushed out colour(0); touch colour(2) so colour(1) is the oldest left.
    EXPECT_EQ(payment_icon(name, colour(2), 20).cacheKey(), keys[2]);
    // Index 500 gives #1001f4, which is new to the cache, so adding it evicts colour(1).
    payment_icon(name, colour(500), 20);
    EXPECT_EQ(payment_icon(name, colour(2), 20).cacheKey(), keys[2]);
    EXPECT_EQ(payment_icon(name, colour(3), 20).cacheKey(), keys[3]);
    // Checked last, because this miss adds an entry and evicts another.
    EXPECT_NE(payment_icon(name, colour(1), 20).cacheKey(), keys[1]);
}

} // namespace
} // namespace vyx::gui::look
