#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "road_fixture.h"
#include "road_invariants.h"

namespace vyx::test::e2e
{

// Rounds on the road, timed by the gates' synchronised clocks, and the checks of what must hold after
// each case.
class RoadRounds
{
public:
    using Json = nlohmann::json;

    // Generous: every wait ends as soon as its state is there; this only keeps a fault from hanging.
    static constexpr auto SETTLE = std::chrono::seconds(120);

    explicit RoadRounds(Road::Backend backend) : road(backend) {}

    // The selected rider's start: a beam 0.15 s late by its radio clocks. Gives the rider's name.
    std::string start_round()
    {
        // After a finish the driver selects the next rider by itself.
        road.wait_for_driver([this](const Json& line) { return line.value("row", -1) == rounds; },
                             "the rider of round " + std::to_string(rounds + 1) + " selected");
        ++rounds;
        clock_us += 300'000'000;
        round_start_us = clock_us;
        const Json line = road.start_beam(Beam{1, clock_us, clock_us, clock_us + 150'000, Road::SYNCED});
        return line.value("rider", std::string());
    }

    // The finish `seconds` after the start by the gates' synchronised clocks, as a buffered finish
    // that only the radio clocks time. Gives the driver's line.
    Json finish_round(double seconds)
    {
        const long long at = round_start_us + std::llround(seconds * 1'000'000.0);
        return road.finish_beam(Beam{2, at, at, at + 200'000, Road::SYNCED | Road::REPLAYED});
    }

    // A whole round that must reach every hop; gives the rider's name.
    std::string one_finish(double seconds)
    {
        const std::string rider = start_round();
        EXPECT_FALSE(rider.empty());
        finish_round(seconds);
        expect_everywhere(rider, seconds);
        return rider;
    }

    // The rider's time at every hop (two decimals where the grid and the page show it).
    void expect_everywhere(const std::string& rider, double seconds,
                           const std::vector<Hop>& hops = {Hop::grid, Hop::venue, Hop::replica, Hop::web,
                                                           Hop::page})
    {
        for (const Hop hop : hops) {
            SCOPED_TRACE(std::string(hop_name(hop)) + ", " + rider);
            const double shown = hop == Hop::grid || hop == Hop::page ? 0.006 : 0.0006;
            const auto held = wait_for_time(hop, rider, seconds, shown);
            ASSERT_TRUE(held.time) << "no time";
            EXPECT_NEAR(*held.time, seconds, shown);
        }
    }

    // What must hold after every case; the replication and the web are given time to catch up first.
    void expect_invariants()
    {
        std::vector<FrameVersion> versions;
        for (const auto& frame : road.page_frames())
            versions.push_back({frame.connection, 0, frame.version});
        EXPECT_TRUE(versions.size() > 1) << "the page received no live messages";
        expect_none("the page's live versions", live_version_faults(versions));

        const auto venue_database = road.venue_data_dir() / "server" / "kavro.db";
        std::size_t queued = 0;
        expect_none("the receipts against the outbox", settled([&] {
                        const auto outbox = venue_outbox(venue_database, Road::EVENT_ID);
                        queued = outbox.size();
                        return receipt_faults(web_receipts(road.web().database_url, Road::EVENT_ID), outbox);
                    }));
        EXPECT_GT(queued, 0u) << "the venue server queued nothing for the web";
        expect_none("the web's result against the venue server's",
                    settled([&] { return live_result_faults(road.web_live(), road.venue_live()); }));
    }

    Road road;

private:
    // The rider's result at a hop once it holds that time (a hop may still show an earlier state).
    HopResult wait_for_time(Hop hop, const std::string& rider, double seconds, double tolerance)
    {
        const auto deadline = std::chrono::steady_clock::now() + SETTLE;
        while (true) {
            const HopResult held = road.result_at(hop, rider);
            if (!held.time || std::fabs(*held.time - seconds) <= tolerance ||
                std::chrono::steady_clock::now() > deadline || testing::Test::HasFatalFailure())
                return held;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static std::vector<std::string> settled(const std::function<std::vector<std::string>()>& check)
    {
        const auto deadline = std::chrono::steady_clock::now() + SETTLE;
        while (true) {
            auto faults = check();
            if (faults.empty() || std::chrono::steady_clock::now() > deadline)
                return faults;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    static void expect_none(const std::string& what, const std::vector<std::string>& faults)
    {
        std::string listed;
        for (const auto& fault : faults)
            listed += "\n  " + fault;
        EXPECT_TRUE(faults.empty()) << what << ":" << listed;
    }

    int rounds = 0;
    long long clock_us = 4'000'000'000;
    long long round_start_us = 0;
};

// Runs a case on a road of its own; a Chromium that crashes itself costs the case one more run, and is
// named. A second crash, or any wrong result, fails the case.
inline void on_a_road(Road::Backend backend, const std::function<void(RoadRounds&)>& body)
{
    for (int run = 1;; ++run) {
        try {
            auto rounds = std::make_unique<RoadRounds>(backend);
            ASSERT_NO_FATAL_FAILURE(rounds->road.start());
            body(*rounds);
            return;
        } catch (const ChromiumCrashed& crash) {
            if (run == 2)
                FAIL() << "Chromium crashed itself twice: " << crash.what;
            std::cerr << "Chromium crashed itself (" << crash.what << "); the case runs once more\n";
        }
    }
}

} // namespace vyx::test::e2e
