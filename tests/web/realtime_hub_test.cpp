/*
 * Checks how notices spread from the hub to its listeners, first with in-memory sessions, then
 * through the running app over real sockets. The in-memory tests call connect, publish and
 * disconnect directly and compare the returned counts with the frames each session stored. The
 * socket tests share a fixture that starts the app with one event, and they wait until the hub has
 * registered a connection before publishing. Between them they cover dead sockets, clients that
 * stop reading, and events that don't exist.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "raw_client.h"
#include "web/platform/realtime_hub.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;

// Fills the event_id path parameter by hand, since no router runs here to take it out of the path.
http::Request upgrade_request(const std::string& event_id)
{
    http::Request request("GET", "/ws/events/" + event_id);
    request.path_params().emplace_back("event_id", event_id);
    return request;
}

// A browser whose connection may go away without a close.
class FakeSession : public http::WebSocketSession
{
public:
    explicit FakeSession(const std::string& event_id) : WebSocketSession(upgrade_request(event_id)) {}
    bool send(std::string text) override
    {
        // Returning false is how a dead connection shows itself to the hub. The frame is not
        // stored, so frames holds what was accepted while alive.
        if (!alive)
            return false;
        frames.push_back(std::move(text));
        return true;
    }
    void close() override
    {
        // Sets both flags, so a test can tell a session closed through this call from one whose
        // connection merely died, where alive is false and closed stays false.
        closed = true;
        alive = false;
    }
    bool is_open() const override { return alive; }
    std::size_t queued() const override { return 0; }

    bool alive = true;
    bool closed = false;
    std::vector<std::string> frames;
};

TEST(RealtimeHub, NoticesReachOnlyTheSocketsOfTheirEvent)
{
    RealtimeHub hub;
    // Publishing to an event without listeners is allowed and returns 0.
    EXPECT_EQ(hub.publish("7", RealtimeMessage::live(3, 9)), 0u);
    auto seven = std::make_shared<FakeSession>("7");
    auto eight = std::make_shared<FakeSession>("8");
    hub.connect("7", seven);
    hub.connect("8", eight);
    EXPECT_EQ(hub.publish("7", RealtimeMessage::live(3, 9)), 1u);
    EXPECT_EQ(seven->frames, std::vector<std::string>{R"({"type":"live","competition_id":3,"version":9})"});
    EXPECT_TRUE(eight->frames.empty());
}

TEST(RealtimeHub, ASocketThatWentAwayIsDroppedAndTheOthersStillGetEveryNotice)
{
    RealtimeHub hub;
    std::vector<std::shared_ptr<FakeSession>> sockets;
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(std::make_shared<FakeSession>("42"));
        hub.connect("42", sockets.back());
    }
    // The connection dies without the hub being told. The next publish finds out from the failed
    // send, returns 2 instead of 3 and removes the listener without calling close on it.
    sockets[1]->alive = false;
    EXPECT_EQ(hub.publish("42", RealtimeMessage::payments(5)), 2u);
    EXPECT_EQ(hub.listener_count("42"), 2u);
    EXPECT_FALSE(sockets[1]->closed);
    EXPECT_EQ(hub.publish("42", RealtimeMessage::change_request(11)), 2u);
    EXPECT_EQ(sockets[0]->frames.size(), 2u);
    EXPECT_EQ(sockets[2]->frames.size(), 2u);
    // This socket was already dropped by publish, so disconnecting it again must change nothing.
    // Of three listeners one was dropped and one now leaves, which gives the count of 1 below.
    hub.disconnect("42", *sockets[1]);
    hub.disconnect("42", *sockets[0]);
    EXPECT_EQ(hub.listener_count("42"), 1u);
}

// A listener that leaves (disconnected, or dropped for a dead connection) gives its place to another:
// whatever the order of leaving, each one still there gets every notice once and can leave later.
TEST(RealtimeHub, ListenersLeavingInAnyOrderLeaveTheOthersEachNoticeOnce)
{
    // Both lists hold indexes into the ten sockets. Those in die fail before the first notice;
    // those in leave disconnect after it, in the order given, and may include one that already
    // died.
    struct Case
    {
        const char* name;
        std::vector<int> leave;
        std::vector<int> die;
    };
    const std::vector<Case> cases = {
        {"the last ones first", {9, 8, 0}, {}},
        {"the first, then the one moved into its place", {0, 9, 5}, {}},
        {"dead ones dropped, one of them disconnected after", {3, 9}, {9, 4, 0}},
        {"every one", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealtimeHub hub;
        std::vector<std::shared_ptr<FakeSession>> sockets;
        for (int i = 0; i < 10; ++i) {
            sockets.push_back(std::make_shared<FakeSession>("5"));
            hub.connect("5", sockets.back());
        }
        // Connected twice, counted once.
        hub.connect("5", sockets[2]);
        // The test's own model of who should still be listening, kept beside the hub and compared
        // with its counts.
        std::vector<bool> present(sockets.size(), true);
        for (int i : c.die) {
            sockets[i]->alive = false;
            present[i] = false;
        }
        // The return value counts accepted sends, so the dead ones are missing from it. In the
        // third case that is 10 - 2 = 8, and the doubly connected socket still counts once.
        EXPECT_EQ(hub.publish("5", RealtimeMessage::payments(1)), sockets.size() - c.die.size());
        for (int i : c.leave) {
            hub.disconnect("5", *sockets[i]);
            present[i] = false;
        }
        const auto staying = static_cast<std::size_t>(std::count(present.begin(), present.end(), true));
        EXPECT_EQ(hub.publish("5", RealtimeMessage::payments(2)), staying);
        EXPECT_EQ(hub.listener_count("5"), staying);
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            const bool dead = std::find(c.die.begin(), c.die.end(), static_cast<int>(i)) != c.die.end();
            // Traced for the third case: socket 3 died and has 0 frames, socket 4 left between the
            // notices and has 1, socket 1 stayed and has 2. A second copy or a listener lost in a
            // move would change these numbers.
            EXPECT_EQ(sockets[i]->frames.size(), (dead ? 0u : 1u) + (present[i] ? 1u : 0u)) << i;
        }
        // Those still present must be removable wherever earlier removals have moved them. Once
        // the last has gone, the event's own entry must go too, or event_count would not be 0.
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (present[i])
                hub.disconnect("5", *sockets[i]);
        }
        EXPECT_EQ(hub.event_count(), 0u);
    }
}

TEST(RealtimeHub, ListenersOnlyForEventsThatExist)
{
    // The hub takes a predicate that decides whether an event id exists. A refused connect returns
    // false, closes the session and leaves no entry for that id.
    RealtimeHub hub([](const std::string& id) { return id == "1"; });
    auto known = std::make_shared<FakeSession>("1");
    auto unknown = std::make_shared<FakeSession>("999999");
    EXPECT_TRUE(hub.connect("1", known));
    EXPECT_FALSE(hub.connect("999999", unknown));
    EXPECT_TRUE(unknown->closed);
    EXPECT_EQ(hub.event_count(), 1u);
    hub.disconnect("1", *known);
    EXPECT_EQ(hub.event_count(), 0u);
}

TEST(RealtimeMessage, EveryTypeHasItsKeysAfterTheTypeAndKeepsAccentsAsUtf8)
{
    // Compares whole strings, so key order and unescaped accents are both part of the expected
    // output.
    EXPECT_EQ(RealtimeMessage::startlists(4, std::string(FEDERATION_PORTAL_SOURCE)).text(),
              R"({"type":"startlists","updated":4,"source":"federation-portal"})");
    EXPECT_EQ(RealtimeMessage::payments(1).text(), R"({"type":"payments","updated":1})");
    EXPECT_EQ(RealtimeMessage::factory_reset(12).text(),
              R"({"type":"factory_reset","live_results_reset":12})");
    EXPECT_EQ(RealtimeMessage::change_request(5).text(), R"({"type":"change_request","id":5})");
    EXPECT_EQ(RealtimeMessage::operator_extra("Kovács Ádám|Szélvész", "op-1").text(),
              R"({"type":"operator_extra","row_key":"Kovács Ádám|Szélvész","operation_id":"op-1"})");
}

// The hub behind the real WebSocket route on a loopback port.
class RealtimeHubSockets : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.path() / "static");
        database = Database::open("sqlite:///" + (dir.path() / "web.db").string());
        Settings settings;
        settings.admin_token = "t";
        AppOptions options;
        options.web_dir = dir.path();
        app = std::make_unique<App>(settings, *database, options);
        http::ServerOptions server;
        server.host = "127.0.0.1";
        // Port 0 lets the system pick a free port; the tests ask the app for the actual one.
        server.port = 0;
        server.max_connections = 4096;
        app->serve(server);
        auto session = database->session();
        // The event must be committed before a test connects, because listeners of an unknown
        // event are closed.
        insert(session, Record("events").set("id", "e1").set("name", "Tavaszi verseny"));
        session.commit();
    }

    // A finished handshake does not yet mean the hub has the listener, so tests wait here before
    // publishing. There is no time limit: a count that never reaches n blocks the test.
    void wait_for_listeners(std::size_t n)
    {
        while (app->hub().listener_count("e1") != n)
            std::this_thread::sleep_for(1ms);
    }

    // Members are destroyed in reverse order: the app goes before the database it refers to, and
    // the directory holding the database file goes last.
    test::TempDir dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<App> app;
};

TEST_F(RealtimeHubSockets, AThousandListenersReceiveANoticeWhileOneNeverReads)
{
    constexpr std::size_t listeners = 1000;
    // Connected first, so every pass meets it before the others.
    test::RawWebSocket never_reads(app->port(), "/ws/events/e1", 4096);
    ASSERT_TRUE(never_reads.handshake_ok());
    wait_for_listeners(1);
    std::vector<std::unique_ptr<test::RawWebSocket>> browsers;
    for (std::size_t i = 0; i < listeners; ++i) {
        browsers.push_back(std::make_unique<test::RawWebSocket>(app->port(), "/ws/events/e1"));
        ASSERT_TRUE(browsers.back()->handshake_ok());
    }
    wait_for_listeners(listeners + 1);

    const auto start = std::chrono::steady_clock::now();
    const auto taken = app->hub().publish("e1", RealtimeMessage::live(3, 17));
    const auto published = std::chrono::steady_clock::now();
    EXPECT_EQ(taken, listeners + 1);

    std::vector<pollfd> fds;
    for (const auto& browser : browsers)
        fds.push_back({browser->connection().fd(), POLLIN, 0});
    std::vector<double> delays;
    std::vector<bool> done(listeners, false);
    while (delays.size() < listeners) {
        // Waits without a timeout, so a notice that never arrives hangs the test instead of
        // failing it.
        ASSERT_GT(::poll(fds.data(), fds.size(), -1), 0);
        // One time is taken per pass, before any reading, so the time spent reading the other
        // sockets in the same pass is not added to a delay.
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < listeners; ++i) {
            if (done[i] || !(fds[i].revents & POLLIN))
                continue;
            const auto text = browsers[i]->read_text();
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, R"({"type":"live","competition_id":3,"version":17})");
            delays.push_back(std::chrono::duration<double, std::milli>(now - start).count());
            done[i] = true;
            // Stops asking for input on a finished socket, leaving poll to wait for the remaining
            // ones.
            fds[i].events = 0;
        }
    }
    std::sort(delays.begin(), delays.end());
    // With 1000 sorted delays these are indexes 500 and 990. The figures are recorded and printed,
    // with no limit asserted on them.
    const double p50 = delays[delays.size() / 2];
    const double p99 = delays[delays.size() * 99 / 100];
    const double publish_ms = std::chrono::duration<double, std::milli>(published - start).count();
    RecordProperty("p50_delivery_ms", std::to_string(p50));
    RecordProperty("p99_delivery_ms", std::to_string(p99));
    RecordProperty("publish_call_ms", std::to_string(publish_ms));
    std::printf(
        "[ figures  ] 1000 listeners: publish call %.2f ms, delivery p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        publish_ms, p50, p99, delays.back());
}

TEST_F(RealtimeHubSockets, AListenerThatNeverReadsIsDroppedAndTheReaderGetsEverything)
{
    test::RawWebSocket never_reads(app->port(), "/ws/events/e1", 4096);
    test::RawWebSocket reader(app->port(), "/ws/events/e1");
    ASSERT_TRUE(never_reads.handshake_ok());
    ASSERT_TRUE(reader.handshake_ok());
    wait_for_listeners(2);
    // Frames far larger than the socket buffers, so the non-reader's queue has to fill.
    nlohmann::ordered_json payload = {{"type", "live"}, {"padding", std::string(64 * 1024, 'x')}};
    // 600 notices of a little over 64 KiB come to about 37.5 MiB for each listener.
    constexpr int notices = 600;
    for (int i = 0; i < notices; ++i) {
        app->hub().publish("e1", payload);
        // Reading after every publish keeps the reader's backlog short, so the one listener left
        // at the end is the reader.
        ASSERT_TRUE(reader.read_text().has_value()) << "notice " << i;
    }
    EXPECT_EQ(app->hub().listener_count("e1"), 1u);
}

TEST_F(RealtimeHubSockets, ConnectionsForUnknownEventsAreClosed)
{
    test::RawWebSocket stranger(app->port(), "/ws/events/no-such-event");
    // The upgrade itself succeeds even for an unknown event. The refusal comes afterwards as a
    // close, which the client sees as a read without text.
    ASSERT_TRUE(stranger.handshake_ok());
    EXPECT_FALSE(stranger.read_text().has_value());
    EXPECT_EQ(app->hub().event_count(), 0u);
}

} // namespace
} // namespace vyx::web
