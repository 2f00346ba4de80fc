#include "http/websocket.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "raw_client.h"

namespace vyx::http
{
namespace
{

using test::RawWebSocket;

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

} // namespace
} // namespace vyx::http
