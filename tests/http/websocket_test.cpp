#include "http/websocket.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "raw_client.h"

namespace vyx::http
{
namespace
{

using test::RawConnection;
using test::RawWebSocket;

struct RawFrame
{
    int opcode = 0;
    bool fin = false;
    std::string payload;
};

// The next frame as it came, control frames included; nullopt at the end of the connection.
std::optional<RawFrame> read_frame(RawConnection& connection)
{
    const auto head = connection.read_exactly(2);
    if (head.size() < 2)
        return std::nullopt;
    RawFrame frame;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra) {
        const auto ext = connection.read_exactly(extra);
        if (ext.size() < extra)
            return std::nullopt;
        length = 0;
        for (char c : ext)
            length = (length << 8) | static_cast<unsigned char>(c);
    }
    frame.payload = connection.read_exactly(static_cast<std::size_t>(length));
    if (frame.payload.size() < length)
        return std::nullopt;
    return frame;
}

// A client frame under the all-zero mask, which leaves the payload as it is.
bool send_masked(RawConnection& connection, int opcode, const std::string& payload)
{
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    frame.push_back(static_cast<char>(0x80 | payload.size()));
    frame.append(4, '\0');
    frame += payload;
    return connection.send(frame);
}

// A text of the given length that differs from its neighbours at every place.
std::string numbered_text(std::size_t length, int seed)
{
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
    return text;
}

// Counts sessions of one route so a test can wait until every client is registered.
class Registry
{
public:
    void opened(const std::shared_ptr<WebSocketSession>& session)
    {
        std::lock_guard lock(m_mutex);
        m_group.add(session);
        ++m_open;
        m_changed.notify_all();
    }
    void closed(const std::shared_ptr<WebSocketSession>& session)
    {
        std::lock_guard lock(m_mutex);
        m_group.remove(*session);
        ++m_closed;
        m_changed.notify_all();
    }
    void wait_open(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open >= count; });
    }
    void wait_closed(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed >= count; });
    }
    WebSocketGroup& group() { return m_group; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    WebSocketGroup m_group;
    int m_open = 0;
    int m_closed = 0;
};

WebSocketHandler registry_handler(Registry& registry, std::size_t max_queue)
{
    WebSocketHandler handler;
    handler.max_queued_messages = max_queue;
    handler.on_open = [&registry](const std::shared_ptr<WebSocketSession>& s) { registry.opened(s); };
    handler.on_close = [&registry](const std::shared_ptr<WebSocketSession>& s) { registry.closed(s); };
    handler.on_message = [](const std::shared_ptr<WebSocketSession>& s, const std::string& text) {
        s->send("echo " + s->request().param("event_id") + ": " + text);
    };
    return handler;
}

// An io context run by hand: the jobs posted to it wait until the test runs them.
struct ManualContext
{
    std::vector<std::function<void()>> jobs;
    std::vector<std::string> log;

    // Runs the jobs in the order given, those posted meanwhile included.
    void run()
    {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            auto job = std::move(jobs[i]);
            job();
        }
        jobs.clear();
    }
};

// A session of a shared context that records its writer's starts; every frame after the first finds
// the writer already running, as a real session's does until its queue is written.
class ContextSession : public WebSocketSession
{
public:
    ContextSession(ManualContext& context, std::string name)
        : WebSocketSession(Request()), m_context(context), m_name(std::move(name))
    {}

    bool send(std::string) override { return false; }
    bool queue(const SharedFrame& frame, bool& start_writer) override
    {
        frames.push_back(std::string(frame->text()));
        start_writer = !writing;
        writing = true;
        return true;
    }
    void start_writer() override { m_context.log.push_back(m_name); }
    void post_to_io(std::function<void()> job) override { m_context.jobs.push_back(std::move(job)); }
    const void* io_context_id() const override { return &m_context; }
    void close() override {}
    bool is_open() const override { return true; }
    std::size_t queued() const override { return frames.size(); }

    bool writing = false;
    std::vector<std::string> frames;

private:
    ManualContext& m_context;
    std::string m_name;
};

// Thousands of listeners on few io contexts: each writer starts once, on its own context, and the
// context's other work (the answer to the publishing request) waits for one share of them at most.
TEST(WebSocket, SendToEachStartsEveryWriterOnceOnItsContextAShareAtATime)
{
    ManualContext first;
    ManualContext second;
    std::vector<std::shared_ptr<WebSocketSession>> sessions;
    for (int i = 0; i < 700; ++i) {
        ManualContext& context = i % 3 == 0 ? second : first;
        sessions.push_back(std::make_shared<ContextSession>(context, std::to_string(i)));
    }
    sessions.push_back(nullptr);

    const auto taken = send_to_each(sessions, "one");
    EXPECT_TRUE(std::all_of(taken.begin(), taken.end() - 1, [](bool took) { return took; }));
    EXPECT_FALSE(taken.back());
    // A second notice before any writer ran starts none of them again.
    send_to_each(std::vector<std::shared_ptr<WebSocketSession>>(sessions.begin(), sessions.end() - 1), "two");
    first.jobs.push_back([&first] { first.log.push_back("answer"); });
    first.run();
    second.run();

    const auto answer = std::find(first.log.begin(), first.log.end(), "answer");
    ASSERT_NE(answer, first.log.end());
    EXPECT_LE(answer - first.log.begin(), 128);
    first.log.erase(answer);
    for (ManualContext* context : {&first, &second}) {
        std::vector<std::string> expected;
        for (int i = 0; i < 700; ++i) {
            if ((i % 3 == 0) == (context == &second))
                expected.push_back(std::to_string(i));
        }
        EXPECT_EQ(context->log, expected);
    }
    for (std::size_t i = 0; i + 1 < sessions.size(); ++i)
        EXPECT_EQ(static_cast<ContextSession&>(*sessions[i]).frames,
                  (std::vector<std::string>{"one", "two"}));
}

TEST(WebSocket, UpgradesOnItsRouteAndEchoes)
{
    Registry registry;
    test::LoopbackServer server;
    server.router().websocket("/ws/events/{event_id}", registry_handler(registry, 16));
    server.start();
    RawWebSocket client(server.port(), "/ws/events/42");
    ASSERT_TRUE(client.handshake_ok());
    ASSERT_TRUE(client.send_text("szia, lovas"));
    EXPECT_EQ(client.read_text(), "echo 42: szia, lovas");
}

TEST(WebSocket, AFrameSentWithTheHandshakeIsNotLost)
{
    Registry registry;
    test::LoopbackServer server;
    server.router().websocket("/ws/events/{event_id}", registry_handler(registry, 16));
    server.start();
    RawWebSocket client(server.port(), "/ws/events/9", 0, "korai üzenet");
    ASSERT_TRUE(client.handshake_ok());
    EXPECT_EQ(client.read_text(), "echo 9: korai üzenet");
}

TEST(WebSocket, BroadcastReachesFiveHundredSessionsWhileOneNeverReads)
{
    constexpr int READERS = 500;
    constexpr int MAX_ROUNDS = 5000;
    Registry registry;
    test::LoopbackServer server;
    server.options().io_threads = 4;
    server.options().max_connections = 2000;
    server.router().websocket("/ws/events/{event_id}", registry_handler(registry, 16));
    server.start();

    std::vector<std::unique_ptr<RawWebSocket>> readers;
    for (int i = 0; i < READERS; ++i) {
        readers.push_back(std::make_unique<RawWebSocket>(server.port(), "/ws/events/7"));
        ASSERT_TRUE(readers.back()->handshake_ok());
    }
    // A small receive buffer makes the stalled client's backlog reach the server's queue early.
    RawWebSocket stalled(server.port(), "/ws/events/7", 4096);
    ASSERT_TRUE(stalled.handshake_ok());
    registry.wait_open(READERS + 1);

    // Round after round every reader takes its message; the stalled client reads nothing, so its
    // queue fills and it is dropped while broadcasts go on at the readers' pace.
    const std::string message(4096, 'm');
    int rounds = 0;
    int lost = 0;
    bool dropped = false;
    while (rounds < MAX_ROUNDS && !(dropped && rounds >= 20)) {
        const auto delivered = registry.group().broadcast(message);
        ++rounds;
        if (delivered == static_cast<std::size_t>(READERS))
            dropped = true;
        for (auto& reader : readers) {
            auto text = reader->read_text();
            if (!text || *text != message)
                ++lost;
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_LT(rounds, MAX_ROUNDS);
    EXPECT_EQ(lost, 0);
    registry.wait_closed(1);
    EXPECT_EQ(registry.group().size(), static_cast<std::size_t>(READERS));
}

TEST(WebSocket, FramesOfEveryLengthArriveWholeAndInOrder)
{
    // Around each step of the length's encoding, and past the socket buffers, so that the same
    // shared frame reaches some readers whole and others in pieces.
    const std::vector<std::size_t> lengths = {0, 1, 125, 126, 127, 65535, 65536, 3'000'000};
    Registry registry;
    test::LoopbackServer server;
    server.options().io_threads = 2;
    server.router().websocket("/ws/events/{event_id}", registry_handler(registry, 16));
    server.start();
    std::vector<std::unique_ptr<RawWebSocket>> readers;
    for (int receive_buffer : {0, 4096, 0, 4096}) {
        readers.push_back(std::make_unique<RawWebSocket>(server.port(), "/ws/events/3", receive_buffer));
        ASSERT_TRUE(readers.back()->handshake_ok());
    }
    registry.wait_open(static_cast<int>(readers.size()));

    // All of them are queued before any reader reads.
    for (std::size_t i = 0; i < lengths.size(); ++i)
        ASSERT_EQ(registry.group().broadcast(numbered_text(lengths[i], static_cast<int>(i))), readers.size());
    for (std::size_t r = 0; r < readers.size(); ++r) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            SCOPED_TRACE("reader " + std::to_string(r) + ", length " + std::to_string(lengths[i]));
            const auto frame = read_frame(readers[r]->connection());
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->opcode, 1);
            EXPECT_TRUE(frame->fin);
            EXPECT_TRUE(frame->payload == numbered_text(lengths[i], static_cast<int>(i)));
        }
    }
}

TEST(WebSocket, APeersPingsAreAnsweredBetweenWholeFrames)
{
    Registry registry;
    test::LoopbackServer server;
    server.router().websocket("/ws/events/{event_id}", registry_handler(registry, 64));
    server.start();
    RawWebSocket pinging(server.port(), "/ws/events/5");
    RawWebSocket quiet(server.port(), "/ws/events/5");
    ASSERT_TRUE(pinging.handshake_ok());
    ASSERT_TRUE(quiet.handshake_ok());
    registry.wait_open(2);

    ASSERT_TRUE(send_masked(pinging.connection(), 0x9, "first"));
    auto pong = read_frame(pinging.connection());
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 0xA);
    EXPECT_EQ(pong->payload, "first");

    constexpr int FRAMES = 50;
    for (int i = 0; i < FRAMES; ++i)
        ASSERT_EQ(registry.group().broadcast(numbered_text(100, i)), 2u);
    // A second ping while the frames are still coming: its answer lands between two of them.
    std::vector<std::string> texts;
    std::vector<std::string> pongs;
    bool pinged = false;
    while (texts.size() < FRAMES) {
        if (texts.size() == 10 && !pinged) {
            ASSERT_TRUE(send_masked(pinging.connection(), 0x9, "second"));
            pinged = true;
        }
        const auto frame = read_frame(pinging.connection());
        ASSERT_TRUE(frame);
        if (frame->opcode == 0xA)
            pongs.push_back(frame->payload);
        else if (frame->opcode == 1)
            texts.push_back(frame->payload);
    }
    for (int i = 0; i < FRAMES; ++i) {
        EXPECT_EQ(texts[static_cast<std::size_t>(i)], numbered_text(100, i));
        const auto other = quiet.read_text();
        ASSERT_TRUE(other);
        EXPECT_EQ(*other, numbered_text(100, i));
    }
    // The answer to the second ping may come after the last frame.
    if (pongs.empty()) {
        pong = read_frame(pinging.connection());
        ASSERT_TRUE(pong);
        pongs.push_back(pong->opcode == 0xA ? pong->payload : "");
    }
    EXPECT_EQ(pongs, std::vector<std::string>{"second"});
}

TEST(WebSocket, TheCloseFrameFollowsAFrameStillGoingOut)
{
    const std::string large = numbered_text(4'000'000, 1);
    WebSocketHandler handler;
    handler.on_open = [&large](const std::shared_ptr<WebSocketSession>& session) {
        session->send(large);
        session->close();
    };
    test::LoopbackServer server;
    server.router().websocket("/ws", handler);
    server.start();
    RawWebSocket client(server.port(), "/ws", 4096);
    ASSERT_TRUE(client.handshake_ok());
    const auto text = read_frame(client.connection());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->opcode, 1);
    EXPECT_TRUE(text->payload == large);
    const auto close = read_frame(client.connection());
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 0x8);
    // Status 1000, normal closure.
    EXPECT_EQ(close->payload.substr(0, 2), std::string("\x03\xe8"));
}

} // namespace
} // namespace vyx::http
