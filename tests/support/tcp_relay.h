#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vyx::test
{

// A loopback TCP relay in front of one upstream port, which the test drives to play a bad link: an
// outage (open connections reset, new ones refused), a slow uplink, or uploads held still past a size;
// or a web that fails on one entity: pushes carrying a chosen text answered 500 in its place.
class TcpRelay
{
public:
    explicit TcpRelay(std::uint16_t upstream_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Down: every open connection is reset and new ones are closed at once.
    void set_down(bool down);
    // Ends every open connection in order, as a server ends the connections that stayed idle too long.
    void close_open_connections();
    // Connections taken in so far (closed at once while down included).
    int accepted() const;
    // Every answer of the upstream reaches the client this long after its request came; 0 for none.
    void set_answer_delay(std::chrono::milliseconds delay);
    // Bytes a second towards the upstream, per connection; 0 for no limit.
    void set_upload_rate(std::size_t bytes_per_second);
    // A connection that has carried more than bytes upstream holds still there until release_stall();
    // 0 for never.
    void stall_after(std::size_t bytes);
    void release_stall();
    // Connections now held still by stall_after.
    int stalled() const;
    // The most bytes one connection has carried upstream so far.
    std::size_t largest_upload() const;
    // Bytes carried back to the clients so far, over every connection.
    std::size_t downloaded() const;
    // Every replication push whose body holds text (such as "\"event_id\":\"902\"") is answered 500
    // {"detail": "Internal Server Error"} by the relay and never reaches the upstream; empty: none.
    void refuse_pushes_carrying(const std::string& text);
    // Pushes answered so since the start.
    int refused_pushes() const;
    // Runs on the relay's thread before each refused push is answered, so that what it does (a newer
    // write of the refused entity) always happens while the push waits; empty: nothing.
    void before_refusal(std::function<void()> hook);

private:
    struct Link
    {
        int client = -1;
        int upstream = -1;
        std::thread thread;
        std::atomic<bool> done{false};
        unsigned close_generation = 0; // of close_open_connections when it was taken in
    };

    void accept_loop();
    void pump(Link& link);
    // Hands the whole requests in buffer upstream, or answers a refused push itself; false when a
    // side has gone.
    bool relay_requests(Link& link, std::string& buffer, bool flush);
    void reap(bool all);

    std::uint16_t m_upstream;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_down{false};
    std::atomic<std::size_t> m_rate{0};
    std::atomic<long long> m_answer_delay_ms{0};
    std::atomic<std::size_t> m_stall_after{0};
    std::atomic<bool> m_stall_released{false};
    std::atomic<int> m_stalled{0};
    std::atomic<std::size_t> m_largest_upload{0};
    std::atomic<std::size_t> m_downloaded{0};
    std::atomic<unsigned> m_down_generation{0};
    std::atomic<unsigned> m_close_generation{0};
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_refusing{false};
    std::string m_refused_text;             // under m_mutex
    std::function<void()> m_before_refusal; // under m_mutex
    std::atomic<int> m_refused_pushes{0};
    mutable std::mutex m_mutex;
    std::list<Link> m_links;
    std::thread m_acceptor;
};

} // namespace vyx::test
