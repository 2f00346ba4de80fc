/*
 * Starts the web program as a child process and tests it from outside, over HTTP, over a WebSocket
 * and by opening its database directly. An event is first created by an intake with the admin
 * token, then given an owner by set_owner, and from then on the owner's desktop credential may
 * publish to it. Each accepted intake raises the version of its competition by one. That number
 * appears in the answer, in the frame sent to listeners and in the stored row, and the tests use
 * it to show that nothing was lost, repeated or let through.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/http/raw_client.h"
#include "../organiser_web_fixture.h"
#include "http/client.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// The real program in --public-web mode on SQLite or on the test run's PostgreSQL cluster, with two
// organisers and their desktop credentials.
class LiveBlackBox : public test::OrganiserWebTest
{
protected:
    void SetUp() override
    {
        // The admin token has to be the same text as in admin_headers, and the sync token the same
        // as in the test that sends it.
        start_web({{"VYX_ADMIN_TOKEN", "live-admin-token-of-thirty-two-characters"},
                   {"VYX_SYNC_TOKEN", "live-sync-token"}});
    }

    static http::Headers admin_headers()
    {
        http::Headers headers;
        headers.set("X-Admin-Token", "live-admin-token-of-thirty-two-characters");
        return headers;
    }

    // The competition's external id is fixed, so all calls for one event land in the same
    // competition. Two calls with the same rider differ only in the clock, which fills
    // time_seconds and time_display; another rider also changes the start list. The status is left
    // for the caller to check.
    http::ClientResponse intake(const std::string& event_id, double clock, const http::Headers& headers,
                                const std::string& rider = "Kiss Anna")
    {
        json body = {{"event_name", "Tavaszi Kupa"},
                     {"competition", "3.) 120 cm"},
                     {"competition_external_id", "c-1"},
                     {"payload",
                      {{"protocol_session_active", true},
                       {"timer_running", false},
                       {"time_seconds", clock},
                       {"time_display", std::to_string(clock)},
                       {"current_order", "1"},
                       {"current_rider", rider},
                       {"results", json::array()}}},
                     {"startlist",
                      json::array({{{"start_order", 1}, {"rider_name", rider}, {"horse_name", "Csillag"}}})}};
        return call("PUT", "/api/admin/sync/events/" + event_id + "/live", body.dump(), headers);
    }

    // Owner and live switch of the administration's live-event settings, written straight into the
    // database the program uses.
    void set_owner(const std::string& event_id, const std::string& owner)
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        // The event must exist already, so an intake has to come before this call.
        auto event = *find(session, "events", Value{event_id});
        event.set("owner_license_id", owner).set("live_enabled", Value{true});
        update(session, event);
        // The program reads through its own connections and sees the owner only after this commit.
        session.commit();
    }
};

TEST_P(LiveBlackBox, IntakesReachTheListenerAndOnlyOwnersMayPublish)
{
    ASSERT_EQ(intake("500", 0.0, admin_headers()).status, 200);
    set_owner("500", "org-1");

    vyx::test::RawWebSocket socket(port, "/ws/events/500");
    ASSERT_TRUE(socket.handshake_ok());
    // The hub registers the socket just after the handshake answer: publish until a frame shows the
    // registration, then read up to the last of those publications.
    std::int64_t last_version = 0;
    for (;;) {
        const auto warm = intake("500", 0.0, desktops[0]);
        ASSERT_EQ(warm.status, 200) << warm.body;
        last_version = json::parse(warm.body)["version"];
        // A zero timeout only asks whether data is waiting and takes nothing out of the socket, so
        // the loop below still gets the first frame.
        pollfd ready{socket.connection().fd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0)
            break;
    }
    // Several earlier publications may be queued. Without reading them off here, the frame checks
    // below would compare against old versions.
    for (;;) {
        const auto frame = socket.read_text();
        ASSERT_TRUE(frame);
        if (json::parse(*frame)["version"] == last_version)
            break;
    }

    // Two intakes that differ only in the clock: one version each, one frame each.
    const auto first = intake("500", 1.0, desktops[0], "Nagy Béla");
    const auto second = intake("500", 2.0, desktops[0], "Nagy Béla");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    const auto a = json::parse(first.body);
    const auto b = json::parse(second.body);
    EXPECT_EQ(a["version"], last_version + 1);
    EXPECT_EQ(b["version"], last_version + 2);
    // The whole frame is compared: it names the competition and its version but carries no
    // payload, so a listener has to fetch the state itself, as the next request does.
    for (const auto& expected : {a, b}) {
        const auto frame = socket.read_text();
        ASSERT_TRUE(frame);
        EXPECT_EQ(json::parse(*frame), (json{{"type", "live"},
                                             {"competition_id", expected["competition_id"]},
                                             {"version", expected["version"]}}));
    }
    const auto live = call("GET", "/api/live?event_id=500");
    ASSERT_EQ(live.status, 200) << live.body;
    EXPECT_EQ(json::parse(live.body)["payload"]["current_rider"], "Nagy Béla");
    EXPECT_EQ(live.headers.value("Cache-Control"), "no-store");
    // Read again, as every open page does after a message: answered from the cache on the io thread.
    const auto again = call("GET", "/api/live?event_id=500");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body)["payload"], json::parse(live.body)["payload"]);
    EXPECT_EQ(again.headers.value("Cache-Control"), "no-store");

    // Another organiser and the shared sync token are refused; nothing reaches the listener.
    http::Headers shared;
    shared.set("X-Sync-Token", "live-sync-token");
    EXPECT_EQ(intake("500", 3.0, desktops[1]).status, 403);
    EXPECT_EQ(intake("500", 3.0, shared).status, 403);
    // The refused intakes must not use up a version either: the next accepted one is exactly one
    // higher, and the next frame on the socket is its own.
    const auto third = json::parse(intake("500", 4.0, desktops[0]).body);
    EXPECT_EQ(third["version"], last_version + 3);
    const auto frame = socket.read_text();
    ASSERT_TRUE(frame);
    EXPECT_EQ(json::parse(*frame)["version"], last_version + 3);

    const auto active = json::parse(call("GET", "/api/active-events").body);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["event_id"], "500");
    // The event counts as online because its last intake was only moments ago.
    EXPECT_TRUE(active[0]["server_online"]);
}

TEST_P(LiveBlackBox, ConcurrentIntakesOnOneCompetitionLoseNothing)
{
    ASSERT_EQ(intake("600", 0.0, admin_headers()).status, 200);
    set_owner("600", "org-1");
    // The credential's first use binds it to the machine; that write is not what is tested here.
    ASSERT_EQ(intake("600", 0.0, desktops[0]).status, 200);
    constexpr int WRITERS = 6;
    constexpr int ROUNDS = 5;
    // The outer vector gets its full size before any thread starts, and each thread appends only
    // to its own inner list, so no lock is needed.
    std::vector<std::vector<std::int64_t>> versions(WRITERS);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < WRITERS; ++writer) {
        threads.emplace_back([&, writer] {
            http::HttpClient own;
            for (int round = 0; round < ROUNDS; ++round) {
                // Every writer sends the same 20 starters, so simultaneous writes must settle on
                // one set of 20 entries, which is counted at the end.
                json rows = json::array();
                for (int order = 1; order <= 20; ++order)
                    rows.push_back({{"start_order", order},
                                    {"rider_name", "Lovas " + std::to_string(order)},
                                    {"horse_name", "Ló " + std::to_string(order)}});
                // The clock value differs in every request, for example 203 for writer 2 in round
                // 3, so no two payloads are alike.
                json body = {{"competition", "3.) 120 cm"},
                             {"competition_external_id", "c-1"},
                             {"payload", {{"time_seconds", writer * 100 + round}, {"writer", writer}}},
                             {"startlist", rows}};
                http::ClientRequest request;
                request.method = "PUT";
                request.url = base + "/api/admin/sync/events/600/live";
                request.body = body.dump();
                request.headers = desktops[0];
                request.headers.set("Content-Type", "application/json");
                // An exception leaving a thread function would end the whole test program. A
                // refused request is returned as a response instead and recorded below.
                request.throw_on_error_status = false;
                const auto response = own.send(request);
                // A failed request is stored as its negative status, so a 500 becomes -500, sorts
                // to the front and fails the sequence check.
                versions[writer].push_back(response.status == 200
                                               ? json::parse(response.body)["version"].get<std::int64_t>()
                                               : -response.status);
            }
        });
    }
    // The lists may be read only once all writers have finished.
    for (auto& thread : threads)
        thread.join();
    std::vector<std::int64_t> all;
    for (const auto& list : versions)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(WRITERS * ROUNDS));
    // The two intakes above took versions 1 and 2, so the 30 concurrent ones must hold exactly 3
    // to 32. A gap would mean a lost intake, a repeated number two writers sharing one version.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], static_cast<std::int64_t>(i) + 3) << child->output();

    // The stored rows are checked directly, since correct answers alone would not show duplicated
    // competitions or entries.
    auto database = Database::open(database_url);
    auto session = database->session();
    const auto competitions = event_competitions(session, "600");
    ASSERT_EQ(competitions.size(), 1u);
    EXPECT_EQ(competition_entries(session, competitions[0].integer("id")).size(), 20u);
    // 6 * 5 concurrent intakes and the two before them make version 32.
    EXPECT_EQ(find(session, "live_states", competitions[0].value("id"))->integer("version"),
              WRITERS * ROUNDS + 2);
}

TEST_P(LiveBlackBox, AStateWrittenBeforeAHardKillServesAfterTheRestart)
{
    ASSERT_EQ(intake("700", 0.0, admin_headers()).status, 200);
    set_owner("700", "org-1");
    const auto written = intake("700", 12.5, desktops[0], "Nagy Béla");
    ASSERT_EQ(written.status, 200) << written.body;
    const auto version = json::parse(written.body)["version"].get<std::int64_t>();

    // Killed at once after its answer: what it acknowledged must already be in its database.
    const auto old_port = web->port;
    web->kill_hard();
    ASSERT_FALSE(web->child->running());
    // The new process starts with empty memory, so what it serves below can only come from the
    // database.
    web->restart();
    ASSERT_TRUE(web->child->running()) << web->child->output();
    // The port has to stay the same for clients that reconnect to the old address.
    EXPECT_EQ(web->port, old_port);

    const auto live = call("GET", "/api/live?event_id=700");
    ASSERT_EQ(live.status, 200) << live.body;
    const auto payload = json::parse(live.body)["payload"];
    EXPECT_EQ(payload["current_rider"], "Nagy Béla");
    // The clock is checked too, which shows that the last intake survived and not the one before
    // it, whose clock was 0.
    EXPECT_EQ(payload["time_seconds"], 12.5);
    // The versions go on from the stored one, so that no listener sees one again.
    const auto next = intake("700", 13.0, desktops[0], "Kiss Anna");
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(json::parse(next.body)["version"], version + 1);
    EXPECT_EQ(json::parse(call("GET", "/api/live?event_id=700").body)["payload"]["current_rider"],
              "Kiss Anna");
}

// Each parameter names its own test instance, so a failure shows which database it happened on.
INSTANTIATE_TEST_SUITE_P(Backends, LiveBlackBox, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
