// One timed finish from the photocell to a browser on the real programs: the desktop in the server role
// with the venue server it starts, the public web behind a relay, and the event's live page.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "road_fixture.h"

namespace vyx::test::e2e
{
namespace
{

using SteadyClock = std::chrono::steady_clock;

// Where a hop shows two decimals, it shows the stored time rounded to them.
constexpr double TWO_DECIMALS = 0.005 + 1e-9;

bool shows_two_decimals(Hop hop)
{
    return hop == Hop::grid || hop == Hop::page;
}

// Runs the road; Chromium itself ending is tried once more in a fresh road, a wrong result still fails.
void on_the_road(const std::function<void(Road&)>& steps)
{
    try {
        Road road;
        ASSERT_NO_FATAL_FAILURE(road.start());
        steps(road);
    } catch (const ChromiumCrashed& crash) {
        std::fprintf(stderr, "chromium crashed (%s); trying the road once more\n", crash.what.c_str());
        Road road;
        ASSERT_NO_FATAL_FAILURE(road.start());
        steps(road);
    }
}

// The rider's time and rank are the same at every hop; `exact` is the time the gates' clocks give.
void expect_same_everywhere(Road& road, const std::string& rider, std::optional<double> exact = std::nullopt)
{
    const HopResult stored = road.result_at(Hop::venue, rider);
    ASSERT_TRUE(stored.time) << rider << " has no time on the venue server";
    if (exact) {
        EXPECT_NEAR(*stored.time, *exact, 1e-9) << rider << " on the venue server";
    }
    for (const Hop hop : {Hop::grid, Hop::venue, Hop::replica, Hop::web, Hop::page}) {
        const HopResult seen = road.result_at(hop, rider);
        ASSERT_TRUE(seen.time) << rider << " has no time at the " << hop_name(hop);
        EXPECT_NEAR(*seen.time, *stored.time, shows_two_decimals(hop) ? TWO_DECIMALS : 1e-9)
            << rider << " at the " << hop_name(hop);
        EXPECT_EQ(seen.rank, stored.rank) << rider << " at the " << hop_name(hop);
    }
}

TEST(Road, OneTimedFinishShowsTheSameTimeAndRankFromTheGridToTheLivePage)
{
    on_the_road([](Road& road) {
        // A start beam that reached the receiver 0.150 s after it broke, then a live finish whose radio
        // time agrees with the running clock.
        const long long start_us = 10'000'000;
        const auto started = SteadyClock::now();
        const auto running = road.start_beam({1, 5'000'000, start_us, start_us + 150'000, Road::SYNCED});
        ASSERT_TRUE(running.is_object());
        const auto elapsed_us =
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - started).count();
        const long long finish_us = start_us + 150'000 + elapsed_us;
        const auto first = road.finish_beam({2, 777, finish_us, finish_us + 40'000, Road::SYNCED});
        ASSERT_TRUE(first.is_object());
        EXPECT_EQ(first.value("rider", std::string()), Road::rider_name(1));
        EXPECT_EQ(first.value("status", std::string()), "FINISHED");
        // The round counts from the beam break, 0.150 s before its packet reached the receiver.
        EXPECT_GE(first.value("time", 0.0), 0.150);
        // The desktop timed it holding the protocol's lock, with its venue server online.
        EXPECT_EQ(first.value("locked", false), true);
        EXPECT_EQ(first.value("health", std::string()), "● ONLINE");
        ASSERT_NO_FATAL_FAILURE(expect_same_everywhere(road, Road::rider_name(1)));

        // The next rider: a finish replayed from the receiver's store, 71.234 s after its start by the
        // gates' synchronised clocks, whatever the desktop's clock read meanwhile.
        road.wait_for_driver([](const nlohmann::json& line) { return line.value("row", -1) == 1; },
                             "the next rider selected");
        ASSERT_TRUE(road.start_beam({1, 6'000'000, 100'000'000, 100'000'000, Road::SYNCED}).is_object());
        const auto second =
            road.finish_beam({2, 778, 171'234'000, 176'234'000, Road::SYNCED | Road::REPLAYED});
        ASSERT_TRUE(second.is_object());
        EXPECT_EQ(second.value("rider", std::string()), Road::rider_name(2));
        EXPECT_EQ(second.value("grid_time", std::string()), "71.23");
        ASSERT_NO_FATAL_FAILURE(expect_same_everywhere(road, Road::rider_name(2), 71.234));
        // The first rider's rank stands beside the second's at every hop.
        ASSERT_NO_FATAL_FAILURE(expect_same_everywhere(road, Road::rider_name(1)));

        // The page learnt of the finishes by its live channel, not by its first read.
        EXPECT_FALSE(road.page_frames().empty());

        if (const char* folder = std::getenv("VYX_PAGE_SHOTS"); folder && *folder)
            road.page().screenshot(std::string(folder) + "/e2e-live-page-finish.png");
    });
}

} // namespace
} // namespace vyx::test::e2e
