/*
 * Checks a rail widget that turns an elapsed time, a time allowed and an ideal time into a scale,
 * positions, labels and a picture. The tests feed it through set_timing and read back either its
 * derived values or its pixels. The value tests need no window, while the repaint tests show the
 * widget, let the event loop paint and compare images. One of them paints just the region the rail
 * asked for over an earlier image, so a region that is too small shows up as a difference.
 */
#include "gui/screens/timing_progress_rail.h"

#include <functional>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"

namespace vyx::gui::screens
{
namespace
{

TEST(TimingRail, ScaleAndPositionsFollowTheTimeAllowed)
{
    struct Case
    {
        double elapsed;
        std::optional<double> allowed;
        std::optional<double> ideal;
        // The time at the right end of the rail, by which position() divides. Within the time
        // allowed it is 78 * 1.12 = 87.36; in overtime 90 * 1.04 = 93.6 exceeds that and takes
        // over.
        double scale;
        bool overtime;
    };
    // Without a time allowed the larger of elapsed and ideal time is stretched by 1.08, so an
    // ideal time of 20 gives 21.6. At zero elapsed the scale is still 1.08, which keeps the
    // division in position() defined.
    const Case cases[] = {
        {39, 78, std::nullopt, 87.36, false},
        {90, 78, std::nullopt, 93.6, true},
        {0, std::nullopt, std::nullopt, 1.08, false},
        {10, std::nullopt, 20, 21.6, false},
        // No time allowed for 0: no overtime, the scale comes from the elapsed time.
        {50, 0, std::nullopt, 54.0, false},
        {-3, std::nullopt, std::nullopt, 1.08, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        TimingProgressRail rail;
        rail.set_timing(c.elapsed, c.allowed, c.ideal);
        EXPECT_NEAR(rail.scale(), c.scale, 1e-9);
        EXPECT_EQ(rail.overtime(), c.overtime);
        // Matters for the -3 row: a negative elapsed time is not kept.
        EXPECT_GE(rail.elapsed(), 0.0);
    }
    TimingProgressRail rail;
    rail.set_timing(39, 78);
    // 39 / 87.36 = 0.446 and 78 / 87.36 = 0.893, so the time allowed sits short of the right end.
    EXPECT_NEAR(rail.position(39), 0.446, 0.0005);
    EXPECT_NEAR(rail.position(78), 0.893, 0.0005);
    // Leaving out the time allowed clears the earlier 78; the call does not keep the old limit.
    rail.set_timing(0);
    EXPECT_EQ(rail.position(0), 0.0);
    EXPECT_FALSE(rail.allowed().has_value());
}

TEST(TimingRail, OvertimeLabelsShowTwoDecimalsWhenStopped)
{
    TimingProgressRail rail;
    rail.resize(520, TimingProgressRail::HEIGHT);
    // The last argument says whether the round is running. Stopped, the elapsed time and the
    // excess 90 - 78 carry two decimals.
    rail.set_timing(90, 78, 74, false);
    EXPECT_TRUE(rail.paints_overtime());
    EXPECT_EQ(rail.overtime_text(), QStringLiteral("Túllépés +12.00 mp"));
    EXPECT_EQ(rail.elapsed_text(), QStringLiteral("90.00 mp"));
    EXPECT_EQ(rail.allowed_text(), QStringLiteral("Alapidő 78 mp"));
    EXPECT_EQ(rail.ideal_text(), QStringLiteral("Ideális 74 mp"));
    look::save_screenshot(rail, QStringLiteral("timing_rail_overtime"));

    // The same times while running lose one decimal; the two limits are printed as short as they
    // go, 78 or 78.5.
    rail.set_timing(90, 78, 74, true);
    EXPECT_EQ(rail.overtime_text(), QStringLiteral("Túllépés +12.0 mp"));
    EXPECT_EQ(rail.elapsed_text(), QStringLiteral("90.0 mp"));

    // 39 is within 78.5, so there is no overtime text, and the missing ideal time empties its
    // label.
    rail.set_timing(39, 78.5, std::nullopt, true);
    EXPECT_TRUE(rail.overtime_text().isEmpty());
    EXPECT_EQ(rail.allowed_text(), QStringLiteral("Alapidő 78.5 mp"));
    EXPECT_TRUE(rail.ideal_text().isEmpty());
    look::save_screenshot(rail, QStringLiteral("timing_rail_running"));
}

TEST(TimingRail, IdealZoneIsCappedForShortCourses)
{
    TimingProgressRail rail;
    rail.set_timing(10, 78, 74);
    // The half width is 4 divided by the time allowed: 4 / 78 = 0.0513, just under the cap of
    // 0.055.
    EXPECT_NEAR(rail.ideal_zone_half_width(), 4.0 / 78.0, 1e-9);
    rail.set_timing(10, 60, 74);
    // 4 / 60 = 0.0667 would pass the cap, so 0.055 comes back.
    EXPECT_NEAR(rail.ideal_zone_half_width(), 0.055, 1e-9);
    rail.set_timing(10, std::nullopt, 200);
    // With no time allowed the ideal time is the divisor: 4 / 200 = 0.02.
    EXPECT_NEAR(rail.ideal_zone_half_width(), 0.02, 1e-9);
}

TEST(TimingRail, AnimatesOnlyWhileRunning)
{
    TimingProgressRail rail;
    EXPECT_FALSE(rail.animation_timer()->isActive());
    rail.set_timing(5, 78, std::nullopt, true);
    EXPECT_TRUE(rail.animation_timer()->isActive());
    EXPECT_EQ(rail.animation_timer()->interval(), 80);
    for (int tick = 0; tick < 20; ++tick) {
        // Emitting the signal directly runs the connected slots before the call returns, so the 80
        // ms need not pass. The accessor hands out a pointer to const, hence the cast.
        QMetaObject::invokeMethod(const_cast<QTimer*>(rail.animation_timer()), "timeout",
                                  Qt::DirectConnection);
    }
    // The phase wraps after 18 steps, so 20 ticks end at 2; fewer than 18 would not show the wrap.
    EXPECT_EQ(rail.phase(), 20 % 18);

    // A progress value other than zero is ignored here: the elapsed time comes from set_timing and
    // the animation goes on.
    rail.setValue(50);
    EXPECT_EQ(rail.elapsed(), 5.0);
    EXPECT_TRUE(rail.animation_timer()->isActive());

    // Zero acts as a reset: it clears the elapsed time and stops the animation, but keeps the time
    // allowed.
    rail.setValue(0);
    EXPECT_EQ(rail.elapsed(), 0.0);
    EXPECT_FALSE(rail.animation_timer()->isActive());
    EXPECT_EQ(rail.allowed(), std::optional<double>(78));

    rail.set_timing(5, 78, std::nullopt, true);
    rail.set_timing(6, 78, std::nullopt, false);
    EXPECT_FALSE(rail.animation_timer()->isActive());
}

// The rail as a full repaint draws it.
QImage drawn(TimingProgressRail& rail)
{
    QImage image(rail.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without the fill, two drawings of one state could differ
    // where the rail paints nothing.
    image.fill(Qt::transparent);
    rail.render(&image);
    return image;
}

// What the rail asked to repaint while a change ran.
struct RepaintWatch : QObject
{
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Regions add up, so a change that leads to several paint events is judged by all of them
        // together.
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        // False passes the event on to the rail; true would stop it from painting.
        return false;
    }
};

TEST(TimingRail, AChangeRepaintsWhatItMovedAndTheRestStaysAsAFullRepaintDrawsIt)
{
    struct Case
    {
        const char* name;
        std::function<void(TimingProgressRail&)> before;
        std::function<void(TimingProgressRail&)> change;
        // Whether the change may repaint only a part of the rail.
        bool partial;
    };
    const auto animate = [](TimingProgressRail& rail) {
        QMetaObject::invokeMethod(const_cast<QTimer*>(rail.animation_timer()), "timeout",
                                  Qt::DirectConnection);
    };
    // The cases marked false change the picture as a whole: in overtime, for example, the scale
    // grows with the elapsed time, so the mark of the time allowed moves at every tick.
    const std::vector<Case> cases = {
        {"a tick under the time allowed", [](auto& r) { r.set_timing(30.0, 72.0, std::nullopt, true); },
         [](auto& r) { r.set_timing(30.02, 72.0, std::nullopt, true); }, true},
        {"a tick with the ideal time", [](auto& r) { r.set_timing(40.0, 72.0, 45.0, true); },
         [](auto& r) { r.set_timing(40.5, 72.0, 45.0, true); }, true},
        {"the first ticks beside the zero label",
         [](auto& r) { r.set_timing(0.1, 72.0, std::nullopt, true); },
         [](auto& r) { r.set_timing(0.9, 72.0, std::nullopt, true); }, true},
        {"the round stops", [](auto& r) { r.set_timing(61.0, 72.0, std::nullopt, true); },
         [](auto& r) { r.set_timing(61.37, 72.0, std::nullopt, false); }, true},
        {"the shimmer moves", [](auto& r) { r.set_timing(20.0, 72.0, std::nullopt, true); }, animate, true},
        {"into overtime", [](auto& r) { r.set_timing(71.9, 72.0, std::nullopt, true); },
         [](auto& r) { r.set_timing(72.3, 72.0, std::nullopt, true); }, false},
        {"a tick in overtime", [](auto& r) { r.set_timing(80.0, 72.0, std::nullopt, true); },
         [](auto& r) { r.set_timing(80.02, 72.0, std::nullopt, true); }, false},
        {"a tick without a time allowed",
         [](auto& r) { r.set_timing(10.0, std::nullopt, std::nullopt, true); },
         [](auto& r) { r.set_timing(10.02, std::nullopt, std::nullopt, true); }, true},
        {"a tick past the ideal time without a time allowed",
         [](auto& r) { r.set_timing(50.0, std::nullopt, 45.0, true); },
         [](auto& r) { r.set_timing(50.02, std::nullopt, 45.0, true); }, false},
        {"the time allowed changes", [](auto& r) { r.set_timing(30.0, 72.0, std::nullopt, true); },
         [](auto& r) { r.set_timing(30.0, 75.0, std::nullopt, true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimingProgressRail rail;
        rail.resize(900, TimingProgressRail::HEIGHT);
        c.before(rail);
        rail.show();
        // Showing the widget paints all of it. That must be over before the watch starts, or it
        // would count as part of the change.
        QApplication::processEvents();
        QImage image = drawn(rail);

        RepaintWatch watch;
        rail.installEventFilter(&watch);
        c.change(rail);
        // A requested repaint is delivered by the event loop, so the watch sees nothing until the
        // events run.
        QApplication::processEvents();
        // render() also draws through paint events, so the watch comes off before the drawing
        // below can widen its region.
        rail.removeEventFilter(&watch);
        ASSERT_FALSE(watch.region.isEmpty());
        if (c.partial) {
            // Measures the bounding rectangle, so small areas in opposite corners would count as
            // the full rail.
            EXPECT_LT(watch.region.boundingRect().height() * watch.region.boundingRect().width(),
                      rail.width() * rail.height())
                << "a part of the rail";
        }
        // Repainting only the region over the earlier picture gives the full picture of the new state.
        // (render() puts the region's corner at the offset given.)
        rail.render(&image, watch.region.boundingRect().topLeft(), watch.region);
        EXPECT_EQ(image, drawn(rail));
    }
}

// The rail paints its own background: what the window and a translucent card paint beneath it, at
// the rail's own place, and again once the card's look or the window's size changes.
TEST(TimingRail, ShowsWhatItsCardsPaintBeneathIt)
{
    QWidget window;
    window.setObjectName(QStringLiteral("Window"));
    // The gradient changes from column to column and shows through the card, so a background taken
    // from the wrong column has another colour.
    window.setStyleSheet(
        QStringLiteral("QWidget#Window { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #103050, "
                       "stop:1 #d0a020); }"
                       "QFrame#Card { background-color: rgba(3, 22, 40, 200); border: 1px solid #19aeee; "
                       "border-radius: 12px; }"
                       "QFrame#Card[overtime=\"true\"] { background-color: rgba(150, 20, 40, 200); }"));
    window.resize(600, 200);
    auto* card = new QFrame(&window);
    card->setObjectName(QStringLiteral("Card"));
    card->setProperty("overtime", false);
    card->setGeometry(20, 30, 560, 120);
    auto* rail = new TimingProgressRail(card);
    rail->setGeometry(14, 40, 530, TimingProgressRail::HEIGHT);
    rail->set_timing(30.0, 72.0, std::nullopt, true);
    window.show();
    QApplication::processEvents();

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"as built", [] {}},
        {"a tick", [&] { rail->set_timing(30.02, 72.0, std::nullopt, true); }},
        {"the card's look changes",
         [&] {
             card->setProperty("overtime", true);
             // A style sheet rule that depends on a property is not evaluated again when the
             // property changes; unpolish and polish make the style do it.
             card->style()->unpolish(card);
             card->style()->polish(card);
             card->update();
         }},
        {"the window grows", [&] { window.resize(800, 200); }},
        {"after a fade of the card",
         [&] {
             auto* fade = new QGraphicsOpacityEffect(card);
             fade->setOpacity(0.4);
             card->setGraphicsEffect(fade);
             // The window's first paint comes while its cards still fade in.
             window.resize(700, 200);
             // Paints the rail while the card is at 0.4 opacity. A background remembered from this
             // moment would be too faint after the effect is gone.
             QApplication::processEvents();
             // The card owns the effect and deletes it here, so fade must not be used afterwards.
             card->setGraphicsEffect(nullptr);
         }},
    };
    QRgb first_card_colour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        // Where the rail draws nothing of its own (above the bar, left of the time allowed, and below
        // the labels) it shows what the card shows just outside it, in the same column.
        for (const int x : {20, 150, 300}) {
            SCOPED_TRACE(x);
            // Row 1 lies inside the rail and row -2 on the card just above it; mapTo turns both
            // into window coordinates.
            EXPECT_EQ(shot.pixel(rail->mapTo(&window, QPoint(x, 1))),
                      shot.pixel(rail->mapTo(&window, QPoint(x, -2))));
            EXPECT_EQ(shot.pixel(rail->mapTo(&window, QPoint(x, TimingProgressRail::HEIGHT - 1))),
                      shot.pixel(rail->mapTo(&window, QPoint(x, TimingProgressRail::HEIGHT + 1))));
        }
        const QRgb card_colour = shot.pixel(rail->mapTo(&window, QPoint(150, -2)));
        // Zero means not set yet: a pixel of the opaque window has a full alpha value and so is
        // never zero.
        if (first_card_colour == 0) {
            first_card_colour = card_colour;
        } else if (std::string_view(c.name) == "the card's look changes") {
            EXPECT_NE(card_colour, first_card_colour) << "the case changes what lies beneath";
        }
    }
}

TEST(TimingRail, NarrowWidgetKeepsARailOfFortyPixels)
{
    TimingProgressRail rail;
    // The widget is 20 pixels wide but the rail between its two ends stays at 40, so widths
    // derived from it cannot turn negative.
    rail.resize(20, TimingProgressRail::HEIGHT);
    EXPECT_EQ(rail.rail_right() - rail.rail_left(), 40);
    // 3 against 2 is overtime, so grab() runs the painting of that state in a widget narrower than
    // its rail.
    rail.set_timing(3, 2);
    (void)rail.grab();
    EXPECT_EQ(rail.objectName(), QStringLiteral("TimerProgress"));
    EXPECT_EQ(rail.height(), TimingProgressRail::HEIGHT);
}

} // namespace
} // namespace vyx::gui::screens
