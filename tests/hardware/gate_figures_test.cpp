/*
 * Checks the small calculations behind a gate's display and its automatic role: battery
 * percentage, signal strength, jump number and the role that follows from a rider's progress. Most
 * tests compare a function's answer with fixed values chosen on and beside its limits, and an
 * empty optional means that no figure can be given.
 */
#include "hardware/gate_figures.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vyx::hardware
{
namespace
{

TEST(GateFigures, BatteryPercentOfTheDefaultCell)
{
    struct Case
    {
        nlohmann::json millivolts;
        std::optional<int> percent;
    };
    // The values fit a cell that is empty at 3.3 V and full at 4.2 V: 3750 mV is 0.45 of 0.9 V, so
    // 50. Readings outside are clamped to 0 or 100, and numeric text is accepted.
    const Case cases[] = {
        {3750, 50},   {4300, 100},       {3200, 0},          {3705, 45},          {4200, 100},
        {3300, 0},    {0, std::nullopt}, {-5, std::nullopt}, {"x", std::nullopt}, {nullptr, std::nullopt},
        {"3750", 50}, {3750.9, 50}, // a reading is taken as a whole number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(battery_percent(c.millivolts), c.percent) << c.millivolts.dump();
    }
}

TEST(GateFigures, BatteryPercentOfAPackHalvesGoToEven)
{
    // 17.7 V lies 1.7 V into a 4 V range, which is 42.5 and goes to the even 42; 43.5 goes up to
    // 44.
    const BatteryScale pack{.voltage_factor = 1.0, .empty_voltage = 16.0, .full_voltage = 20.0};
    EXPECT_EQ(battery_percent(17700, pack), 42); // 42.5
    EXPECT_EQ(battery_percent(17740, pack), 44); // 43.5
    EXPECT_EQ(battery_percent(20000, pack), 100);
    // A divider halves the reading of the gate.
    EXPECT_EQ(battery_percent(8850, {.voltage_factor = 2.0, .empty_voltage = 16.0, .full_voltage = 20.0}),
              42);
    // A factor of zero or NaN gives no percentage instead of a misleading 0.
    EXPECT_EQ(battery_percent(3750, {.voltage_factor = 0.0}), std::nullopt);
    EXPECT_EQ(battery_percent(3750, {.voltage_factor = std::numeric_limits<double>::quiet_NaN()}),
              std::nullopt);
}

TEST(GateFigures, SignalLevelBoundsAreInclusive)
{
    struct Case
    {
        std::optional<double> rssi;
        int level;
        const char* text;
    };
    // Each limit belongs to the better level: -70.0 is still 4, -70.1 is 3. NaN is treated like a
    // missing reading.
    const Case cases[] = {
        {-40.0, 4, "▁▃▅▇"},  {-70.0, 4, "▁▃▅▇"},        {-70.1, 3, "▁▃▅·"},
        {-85.0, 3, "▁▃▅·"},  {-85.5, 2, "▁▃··"},        {-100.0, 2, "▁▃··"},
        {-100.5, 1, "▁···"}, {std::nullopt, 0, "×···"}, {std::numeric_limits<double>::quiet_NaN(), 0, "×···"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signal_level(c.rssi), c.level) << c.rssi.value_or(-1);
        EXPECT_EQ(signal_pictogram(c.rssi), c.text) << c.rssi.value_or(-1);
    }
}

TEST(GateFigures, JumpNumberReadsTheLeadingDigits)
{
    EXPECT_EQ(jump_number("10b"), 10);
    EXPECT_EQ(jump_number("5a"), 5);
    EXPECT_EQ(jump_number(" 12"), 12);
    EXPECT_EQ(jump_number("7"), 7);
    // Leading blanks are skipped, but a letter or sign before the digits means no number.
    EXPECT_EQ(jump_number("b10"), std::nullopt);
    EXPECT_EQ(jump_number(""), std::nullopt);
    EXPECT_EQ(jump_number("-3"), std::nullopt);
    EXPECT_EQ(jump_number("+3"), std::nullopt);
}

TEST(GateFigures, AutomaticRoleFollowsTheRidersProgress)
{
    // With the default lead of 2, finish starts at 12 - 2 = 10 and split at 6 - 2 = 4, so 3 gets
    // no role.
    EXPECT_EQ(automatic_role_for_progress(10, 6, 12), "finish");
    EXPECT_EQ(automatic_role_for_progress(12, 6, 12), "finish");
    EXPECT_EQ(automatic_role_for_progress(9, 6, 12), "split");
    EXPECT_EQ(automatic_role_for_progress(4, 6, 12), "split");
    EXPECT_EQ(automatic_role_for_progress(3, 6, 12), std::nullopt);
    EXPECT_EQ(automatic_role_for_progress(5, 0, 0), std::nullopt);
    EXPECT_EQ(automatic_role_for_progress(0, 0, 1), "finish"); // max(0, 1 - 2) = 0
    // A negative finish lead counts as 0: wanted only from the finish obstacle itself.
    EXPECT_EQ(automatic_role_for_progress(11, 0, 12, -3), std::nullopt);
    EXPECT_EQ(automatic_role_for_progress(12, 0, 12, -3), "finish");
    EXPECT_EQ(automatic_role_for_progress(std::nullopt, 6, 12), std::nullopt);
    EXPECT_EQ(automatic_role_for_progress(10, 6, 12, 2, std::nullopt), std::nullopt);
}

} // namespace
} // namespace vyx::hardware
