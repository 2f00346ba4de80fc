#include "gui/screens/timing_progress_rail.h"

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
        double scale;
        bool overtime;
    };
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
        EXPECT_GE(rail.elapsed(), 0.0);
    }
    TimingProgressRail rail;
    rail.set_timing(39, 78);
    EXPECT_NEAR(rail.position(39), 0.446, 0.0005);
    EXPECT_NEAR(rail.position(78), 0.893, 0.0005);
    rail.set_timing(0);
    EXPECT_EQ(rail.position(0), 0.0);
    EXPECT_FALSE(rail.allowed().has_value());
}

TEST(TimingRail, OvertimeLabelsShowTwoDecimalsWhenStopped)
{
    TimingProgressRail rail;
    rail.resize(520, TimingProgressRail::HEIGHT);
    rail.set_timing(90, 78, 74, false);
    EXPECT_TRUE(rail.paints_overtime());
    EXPECT_EQ(rail.overtime_text(), QStringLiteral("Túllépés +12.00 mp"));
    EXPECT_EQ(rail.elapsed_text(), QStringLiteral("90.00 mp"));
    EXPECT_EQ(rail.allowed_text(), QStringLiteral("Alapidő 78 mp"));
    EXPECT_EQ(rail.ideal_text(), QStringLiteral("Ideális 74 mp"));
    look::save_screenshot(rail, QStringLiteral("timing_rail_overtime"));

    rail.set_timing(90, 78, 74, true);
    EXPECT_EQ(rail.overtime_text(), QStringLiteral("Túllépés +12.0 mp"));
    EXPECT_EQ(rail.elapsed_text(), QStringLiteral("90.0 mp"));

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
    EXPECT_NEAR(rail.ideal_zone_half_width(), 4.0 / 78.0, 1e-9);
    rail.set_timing(10, 60, 74);
    EXPECT_NEAR(rail.ideal_zone_half_width(), 0.055, 1e-9);
    rail.set_timing(10, std::nullopt, 200);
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
        QMetaObject::invokeMethod(const_cast<QTimer*>(rail.animation_timer()), "timeout",
                                  Qt::DirectConnection);
    }
    EXPECT_EQ(rail.phase(), 20 % 18);

    rail.setValue(50);
    EXPECT_EQ(rail.elapsed(), 5.0);
    EXPECT_TRUE(rail.animation_timer()->isActive());

    rail.setValue(0);
    EXPECT_EQ(rail.elapsed(), 0.0);
    EXPECT_FALSE(rail.animation_timer()->isActive());
    EXPECT_EQ(rail.allowed(), std::optional<double>(78));

    rail.set_timing(5, 78, std::nullopt, true);
    rail.set_timing(6, 78, std::nullopt, false);
    EXPECT_FALSE(rail.animation_timer()->isActive());
}

TEST(TimingRail, NarrowWidgetKeepsARailOfFortyPixels)
{
    TimingProgressRail rail;
    rail.resize(20, TimingProgressRail::HEIGHT);
    EXPECT_EQ(rail.rail_right() - rail.rail_left(), 40);
    rail.set_timing(3, 2);
    (void)rail.grab();
    EXPECT_EQ(rail.objectName(), QStringLiteral("TimerProgress"));
    EXPECT_EQ(rail.height(), TimingProgressRail::HEIGHT);
}

} // namespace
} // namespace vyx::gui::screens
