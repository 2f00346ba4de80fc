// The road of one timed finish under faults of its programs and links, each followed by one more finish.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "road_rounds.h"

namespace vyx::test::e2e
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The rows of a live answer that hold a time: a running round's row changes while the web is killed.
Json timed_rows(Json live)
{
    if (!live.is_object() || !live.contains("payload") || !live["payload"].contains("results"))
        return live;
    Json kept = Json::array();
    for (const auto& row : live["payload"]["results"]) {
        if (row.contains("time") && row["time"].is_number())
            kept.push_back(row);
    }
    live["payload"]["results"] = kept;
    return live;
}

// Whether a driver line shows a protocol that still holds its lock.
bool locked(const Json& line)
{
    return line.value("locked", false) && line.contains("rider");
}

TEST(RoadFaults, TheWebKilledMidRoundServesItsStoredStateAndCatchesUp)
{
    on_a_road(Road::Backend::sqlite, [](RoadRounds& rounds) {
        Road& road = rounds.road;
        const std::string first = rounds.one_finish(64.318);
        const std::string running = rounds.start_round();
        ASSERT_FALSE(running.empty());
        const Json stored = road.web_live();
        ASSERT_TRUE(stored.is_object());

        road.web().kill_hard();
        road.web().restart();
        ASSERT_TRUE(road.web().child->running()) << road.web().child->output();
        // What it acknowledged before its end, from its database: the memory it had is gone.
        const Json served = timed_rows(road.web_live());
        ASSERT_TRUE(served.is_object());
        EXPECT_EQ(served["payload"]["results"].size(), 1u) << served.dump();
        const auto faults = live_result_faults(served, timed_rows(stored));
        EXPECT_TRUE(faults.empty()) << served.dump() << "\nagainst\n" << stored.dump();

        // The next change repairs the web, whatever it missed while it was gone.
        rounds.finish_round(71.5);
        rounds.expect_everywhere(running, 71.5);
        rounds.expect_everywhere(first, 64.318, {Hop::web, Hop::replica, Hop::page});
        rounds.one_finish(58.25);
        // The page lost its channel with the web and opened another.
        int connections = 0;
        for (const auto& frame : road.page_frames())
            connections = std::max(connections, frame.connection + 1);
        EXPECT_GE(connections, 2);
        rounds.expect_invariants();
    });
}

TEST(RoadFaults, BothPathsToTheWebHeldDownPastTheBackOffCatchUp)
{
    on_a_road(Road::Backend::sqlite, [](RoadRounds& rounds) {
        Road& road = rounds.road;
        rounds.one_finish(64.318);

        road.relay().set_down(true);
        const std::string unseen = rounds.start_round();
        rounds.finish_round(66.604);
        rounds.expect_everywhere(unseen, 66.604, {Hop::grid, Hop::venue});
        // Neither path reaches the web: it still shows the result before the finish.
        EXPECT_FALSE(live_result_faults(road.web_live(), road.venue_live()).empty());
        // Held past the replication worker's waits of 2, 4 and 8 s, so that it is in its longest.
        std::this_thread::sleep_for(20s);
        road.relay().set_down(false);

        rounds.expect_everywhere(unseen, 66.604, {Hop::replica});
        rounds.one_finish(59.912);
        rounds.expect_everywhere(unseen, 66.604, {Hop::web, Hop::page});
        rounds.expect_invariants();
    });
}

TEST(RoadFaults, TheVenueServerKilledIsRestartedAndNoResultIsLost)
{
    on_a_road(Road::Backend::sqlite, [](RoadRounds& rounds) {
        Road& road = rounds.road;
        const std::string first = rounds.one_finish(64.318);
        const auto killed = road.venue_server_pid();
        ASSERT_TRUE(killed);
        const std::size_t before = road.driver_lines().size();

        ASSERT_EQ(::kill(*killed, SIGKILL), 0);
        road.wait_for_driver([](const Json& line) { return line.value("health", "") == "● OFFLINE"; },
                             "the desktop telling the venue server is gone", before);
        road.wait_for_driver(
            [&](const Json& line) {
                return line.contains("venue_pid") && line["venue_pid"].is_number() &&
                       line["venue_pid"].get<int>() != *killed;
            },
            "the desktop starting its venue server again", before);
        const Json online =
            road.wait_for_driver([](const Json& line) { return line.value("health", "") == "● ONLINE"; },
                                 "the desktop back online", before);
        ASSERT_FALSE(online.is_null());

        // The protocol keeps its lock while its renewals fail fewer than five times in a row; else it
        // stops the clock, keeps the local result and closes. Which one depends on how long the restart
        // took; either is sound, but the lock never comes back once lost.
        bool lost = false;
        const auto lines = road.driver_lines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            if (lines[i].value("kind", "") == "shown" && !locked(lines[i]))
                lost = true;
        }
        testing::Test::RecordProperty("protocol_lock", lost ? "lost" : "kept");
        std::cerr << "the protocol " << (lost ? "lost" : "kept") << " its lock over the restart\n";

        // The venue server's database kept the result; the web and its replica have it too.
        rounds.expect_everywhere(first, 64.318, {Hop::venue, Hop::replica, Hop::web, Hop::page});
        if (!lost) {
            const std::string next = rounds.start_round();
            const Json finished = rounds.finish_round(61.07);
            EXPECT_TRUE(locked(finished)) << finished.dump();
            rounds.expect_everywhere(next, 61.07);
        }
        rounds.expect_invariants();
    });
}

// Holds a process still (SIGSTOP) for as long as it lives: its port stays open and takes connections,
// but nothing is answered. Lets it go on again whatever ends the case.
class HeldStill
{
public:
    explicit HeldStill(int pid) : m_pid(pid) { m_held = ::kill(m_pid, SIGSTOP) == 0; }
    ~HeldStill() { let_go(); }
    HeldStill(const HeldStill&) = delete;
    HeldStill& operator=(const HeldStill&) = delete;
    bool held() const { return m_held; }
    void let_go()
    {
        if (m_held)
            ::kill(m_pid, SIGCONT);
        m_held = false;
    }

private:
    int m_pid;
    bool m_held = false;
};

TEST(RoadFaults, TheVenueServerHeldAwayMidRoundLosesTheLockAndKeepsTheLocalResult)
{
    on_a_road(Road::Backend::sqlite, [](RoadRounds& rounds) {
        Road& road = rounds.road;
        const std::string first = rounds.one_finish(64.318);
        const auto venue = road.venue_server_pid();
        ASSERT_TRUE(venue);
        const std::string running = rounds.start_round();
        ASSERT_FALSE(running.empty());
        const std::size_t before = road.driver_lines().size();

        // Away until the protocol has closed without its lock: more renewals failed in a row than it
        // lets pass, whatever the machine's speed.
        HeldStill away(*venue);
        ASSERT_TRUE(away.held());
        const Json closed =
            road.wait_for_driver([](const Json& line) { return !line.value("protocol_open", true); },
                                 "the protocol closing while the venue server is away", before);
        ASSERT_FALSE(closed.is_null());
        const std::size_t at_close = road.driver_lines().size() - 1;
        // The clock stopped with the lock; the round's time stays in the desktop's start list.
        EXPECT_EQ(closed.value("rider", ""), running) << closed.dump();
        EXPECT_FALSE(closed.value("timer_running", true)) << closed.dump();
        EXPECT_EQ(closed.value("status", ""), "FINISHED") << closed.dump();
        EXPECT_GT(closed.value("time", 0.0), 0.0) << closed.dump();
        away.let_go();

        road.wait_for_driver([](const Json& line) { return line.value("health", "") == "● ONLINE"; },
                             "the desktop back online", at_close);
        // From the loss on no line shows the lock held, and it does not come back with the venue server.
        const auto& lines = road.driver_lines();
        bool lost = false;
        for (std::size_t i = before; i < lines.size(); ++i) {
            lost = lost || !lines[i].value("locked", true);
            if (lost) {
                EXPECT_FALSE(lines[i].value("locked", false)) << lines[i].dump();
            }
        }
        EXPECT_TRUE(lost);

        // What the venue server held before it went away stands at every hop.
        rounds.expect_everywhere(first, 64.318, {Hop::venue, Hop::replica, Hop::web, Hop::page});
        rounds.expect_invariants();
    });
}

} // namespace
} // namespace vyx::test::e2e
