#pragma once

// Kit-internal: the session templates shared by the plain (server.cpp) and TLS (server_tls.cpp)
// translation units, so that the two heavy instantiations compile in parallel. Not for users of the kit.
#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <sstream>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "http/websocket.h"

namespace vyx::http
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
constexpr std::size_t TLS_GATHER_LIMIT = 64 * 1024;

namespace detail
{

inline constexpr std::size_t FILE_BLOCK = 256 * 1024;
inline constexpr std::chrono::milliseconds LINGER_TIME{2000};

inline bool safe_field(std::string_view text)
{
    // Two scans of the whole text: find_first_of looks each character up in the set apart.
    return text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos;
}

inline bool status_has_body(int status)
{
    return !(status < 200 || status == 204 || status == 304);
}

// The status line and fields of an answer, written by hand: the kit's Response is not a Beast message.
inline std::string serialize_head(const Response& response, bool keep_alive, bool chunked,
                                  std::uint64_t length)
{
    // Literals as views: their lengths are known here, not counted again on every answer.
    using namespace std::string_view_literals;
    std::string head;
    head.reserve(256);
    const int status = response.status();
    head += "HTTP/1.1 "sv;
    head += std::to_string(status);
    head += ' ';
    auto reason = status_reason(status);
    head += reason.empty() ? std::string_view("Unknown") : reason;
    head += "\r\n"sv;
    for (const auto& [name, value] : response.headers().fields()) {
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
            iequals(name, "Connection"))
            continue;
        if (!safe_field(name) || !safe_field(value))
            continue;
        head += name;
        head += ": "sv;
        head += value;
        head += "\r\n"sv;
    }
    if (status_has_body(status)) {
        if (chunked) {
            head += "Transfer-Encoding: chunked\r\n"sv;
        } else {
            head += "Content-Length: "sv;
            head += std::to_string(length);
            head += "\r\n"sv;
        }
    }
    if (!keep_alive)
        head += "Connection: close\r\n"sv;
    head += "\r\n"sv;
    return head;
}

inline Response plain_error(int status, std::string_view text)
{
    auto response = error_response(status, text);
    response.set_close_connection();
    return response;
}

// A request the parser refused as malformed (answered 400), not one whose connection just ended.
inline bool malformed_request(const beast::error_code& ec)
{
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// The file a spilled body goes to could not take it: the disk (or the user's quota) is full.
inline bool storage_full(const beast::error_code& ec)
{
    return ec == boost::system::errc::no_space_on_device || ec == boost::system::errc::file_too_large ||
           (ec.category() == boost::system::system_category() && ec.value() == EDQUOT);
}

// Whether the Transfer-Encoding fields, if any, end in the chunked coding. With any other last coding
// ("chunked, identity", "xchunked") the body has no length the server can know, and reading it as
// empty would serve the rest as a request of its own.
template <class Fields>
bool transfer_coding_is_sound(const Fields& fields)
{
    auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
    if (first == last)
        return true;
    std::string_view final_coding;
    for (auto it = first; it != last; ++it) {
        const std::string_view value = it->value();
        std::size_t start = 0;
        while (start <= value.size()) {
            auto end = value.find(',', start);
            if (end == std::string_view::npos)
                end = value.size();
            auto coding = value.substr(start, end - start);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
                coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
                coding.remove_suffix(1);
            if (!coding.empty())
                final_coding = coding;
            start = end + 1;
        }
    }
    return iequals(final_coding, "chunked");
}

} // namespace detail

using detail::FILE_BLOCK;
using detail::LINGER_TIME;
using detail::plain_error;
using detail::safe_field;
using detail::serialize_head;
using detail::status_has_body;

class WorkerPool;

// What stop() and the time-out sweep need of every connection, whatever its stream type.
class Connection
{
public:
    virtual ~Connection() = default;
    // Ends the connection once the answer in progress is written; at once when it waits idle.
    virtual void drain() = 0;
    virtual void force_close() = 0;

    // Time-outs are deadlines that one sweep checks, not a timer per read and write: re-arming a
    // socket timer on every request cost a quarter of the throughput.
    void set_deadline(std::chrono::milliseconds from_now)
    {
        set_deadline_at(std::chrono::steady_clock::now() + from_now);
    }
    void set_deadline_at(std::chrono::steady_clock::time_point at)
    {
        m_deadline.store(at.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // While a handler runs the connection has no deadline: handlers may take their time.
    void clear_deadline() { m_deadline.store(NO_DEADLINE, std::memory_order_relaxed); }
    bool take_expired(std::chrono::steady_clock::time_point now)
    {
        auto deadline = m_deadline.load(std::memory_order_relaxed);
        return deadline <= now.time_since_epoch().count() &&
               m_deadline.compare_exchange_strong(deadline, NO_DEADLINE, std::memory_order_relaxed);
    }

private:
    static constexpr std::int64_t NO_DEADLINE = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int64_t> m_deadline{NO_DEADLINE};
};

// Which count a connection is held in.
enum class Slot
{
    http,
    // Over the HTTP cap: one request to a reserved path (health checks).
    reserved,
    websocket
};

class Lane;

class Server::Impl
{
public:
    Impl(const Router& router, ServerOptions options);
    ~Impl();

    const Router& m_router;
    ServerOptions m_options;

    // Declared before the io_context: a session let go while the context is destroyed still gives its
    // slot back here.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> m_connections;
    std::uint64_t m_next_id = 1;
    std::size_t m_active = 0;
    std::size_t m_http = 0;
    std::size_t m_reserved = 0;
    std::size_t m_websockets = 0;
    std::size_t m_http_cap = 0;
    std::size_t m_websocket_cap = 0;
    std::size_t m_reserved_cap = 0;
    // Open WebSocket sessions by client address (with max_websocket_sessions_per_address) and the
    // address of each such session.
    std::unordered_map<std::string, std::size_t> m_websockets_by_peer;
    std::unordered_map<std::uint64_t, std::string> m_websocket_peers;
    // Reserved connections by age (ids; ended ones are skipped when met).
    std::deque<std::uint64_t> m_reserved_order;
    // Connection threads (thread-per-connection mode) still running.
    std::size_t m_lanes = 0;
    bool m_started = false;
    bool m_stopping = false;
    std::atomic<bool> m_stopping_flag{false};
    bool m_stopped = false;
    bool m_stop_requested = false;

    // Connections are spread over io contexts of one thread each: one shared scheduler made every
    // io thread and every publisher to thousands of WebSocket sessions queue on its one mutex.
    // Declared before the accepting context: an accept cancelled by stop() may still wait in its queue,
    // holding a socket of one of these contexts, which must outlive it.
    std::vector<std::unique_ptr<asio::io_context>> m_connection_contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_connection_work;
    asio::io_context m_ioc;
    std::atomic<std::size_t> m_next_context{0};
    // Accepting, its pause and stop's closing of the acceptor take turns here.
    asio::strand<asio::io_context::executor_type> m_accept_strand{asio::make_strand(m_ioc)};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::optional<tcp::acceptor> m_acceptor;
    std::optional<asio::steady_timer> m_accept_pause;
    std::vector<std::thread> m_threads;
    std::thread m_sweeper;
    std::unique_ptr<WorkerPool> m_workers;
    std::optional<asio::ssl::context> m_tls;
    std::uint16_t m_port = 0;

    // Counted from accept to the end of the session; stop() waits for the count to reach zero. The
    // slot goes back exactly once: when the session ends (release()) or, failing that, when it goes.
    class Token
    {
    public:
        Token(Impl& impl, std::uint64_t id, Slot slot) : m_impl(&impl), m_id(id), m_slot(slot) {}
        Token(Token&& other) noexcept
            : m_impl(std::exchange(other.m_impl, nullptr)), m_id(other.m_id), m_slot(other.m_slot)
        {}
        Token& operator=(Token&&) = delete;
        ~Token() { release(); }
        void release()
        {
            if (auto* impl = std::exchange(m_impl, nullptr))
                impl->release(m_id, m_slot);
        }
        // Moves a held slot into another count; false (and unchanged) when that count is full, or for a
        // WebSocket slot when the peer's own share is.
        bool move_to(Slot slot, const std::string& peer = {})
        {
            if (!m_impl || !m_impl->move_slot(m_id, m_slot, slot, peer))
                return false;
            m_slot = slot;
            return true;
        }
        std::uint64_t id() const { return m_id; }
        Slot slot() const { return m_slot; }

    private:
        Impl* m_impl;
        std::uint64_t m_id;
        Slot m_slot;
    };

    // A slot for a new connection. When the reserved connections are all taken, the oldest of them is
    // handed back in evict to be cut (outside the lock), so a crowd of silent connections can't keep a
    // health check out; the count may then pass the cap by as many as are being cut.
    std::optional<Token> admit(std::shared_ptr<Connection>& evict)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return std::nullopt;
        Slot slot = Slot::http;
        if (m_http < m_http_cap) {
            ++m_http;
        } else if (m_reserved_cap == 0 || m_reserved >= 2 * m_reserved_cap) {
            return std::nullopt;
        } else {
            if (m_reserved >= m_reserved_cap) {
                while (!m_reserved_order.empty() && !evict) {
                    const auto found = m_connections.find(m_reserved_order.front());
                    m_reserved_order.pop_front();
                    if (found != m_connections.end())
                        evict = found->second.lock();
                }
                if (!evict)
                    return std::nullopt;
            }
            ++m_reserved;
            slot = Slot::reserved;
            m_reserved_order.push_back(m_next_id);
        }
        ++m_active;
        return Token(*this, m_next_id++, slot);
    }

    std::size_t& count_of(Slot slot)
    {
        switch (slot) {
        case Slot::reserved:
            return m_reserved;
        case Slot::websocket:
            return m_websockets;
        case Slot::http:
            break;
        }
        return m_http;
    }

    bool move_slot(std::uint64_t id, Slot from, Slot to, const std::string& peer)
    {
        std::lock_guard lock(m_mutex);
        if (from == to)
            return true;
        const std::size_t cap = to == Slot::websocket ? m_websocket_cap
                                : to == Slot::http    ? m_http_cap
                                                      : m_reserved_cap;
        if (count_of(to) >= cap)
            return false;
        const auto per_peer = m_options.max_websocket_sessions_per_address;
        if (to == Slot::websocket && per_peer > 0) {
            auto& held = m_websockets_by_peer[peer];
            if (held >= per_peer)
                return false;
            ++held;
            m_websocket_peers[id] = peer;
        }
        --count_of(from);
        ++count_of(to);
        return true;
    }

    void attach(std::uint64_t id, const std::shared_ptr<Connection>& connection)
    {
        std::lock_guard lock(m_mutex);
        m_connections[id] = connection;
    }

    void release(std::uint64_t id, Slot slot)
    {
        std::lock_guard lock(m_mutex);
        m_connections.erase(id);
        while (!m_reserved_order.empty() && !m_connections.count(m_reserved_order.front()))
            m_reserved_order.pop_front();
        --count_of(slot);
        if (const auto peer = m_websocket_peers.find(id); peer != m_websocket_peers.end()) {
            const auto held = m_websockets_by_peer.find(peer->second);
            if (held != m_websockets_by_peer.end() && --held->second == 0)
                m_websockets_by_peer.erase(held);
            m_websocket_peers.erase(peer);
        }
        --m_active;
        m_changed.notify_all();
    }

    bool stopping() const { return m_stopping_flag.load(std::memory_order_relaxed); }

    bool reserved_path(const std::string& path) const
    {
        const auto& paths = m_options.reserved_paths;
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }

    void report(const std::string& what) const
    {
        if (m_options.on_error)
            m_options.on_error(what);
    }

    void start();
    void stop();
    void sweep();
    void size_caps();
    void do_accept();
    void on_accept(beast::error_code ec, tcp::socket socket);
    void pause_accepting();
    void launch(tcp::socket socket, Token token);
    static void refuse(tcp::socket& socket);
};

// The thread of one connection in thread-per-connection mode: it runs the connection's handlers one
// after another while the sockets of every connection share the server's io threads (a context of
// its own cost each connection four descriptors). It ends once the connection lets it go.
class Lane
{
public:
    // Throws std::system_error when no thread can be started.
    static std::shared_ptr<Lane> start(Server::Impl& server)
    {
        auto lane = std::shared_ptr<Lane>(new Lane());
        {
            std::lock_guard lock(server.m_mutex);
            ++server.m_lanes;
        }
        try {
            std::thread([lane, &server] { lane->run(server); }).detach();
        } catch (...) {
            std::lock_guard lock(server.m_mutex);
            --server.m_lanes;
            server.m_changed.notify_all();
            throw;
        }
        return lane;
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_ready.notify_one();
    }

private:
    Lane() = default;

    void run(Server::Impl& server)
    {
        // Counted off by a thread-local made before any handler ran, so it goes after every
        // thread-local the handlers made (their database connections): stop() waits for those too.
        struct Leaving
        {
            Server::Impl* server = nullptr;
            ~Leaving()
            {
                if (!server)
                    return;
                // The server is not touched after this: stop() may go on at once.
                std::lock_guard lock(server->m_mutex);
                --server->m_lanes;
                server->m_changed.notify_all();
            }
        };
        thread_local Leaving leaving;
        leaving.server = &server;
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_finished || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_finished = false;
};

// Defined in server.cpp, where the worker pool is complete.
void post_to_workers(Server::Impl& server, std::function<void()> job);
// Defined in server_tls.cpp.
void launch_tls(Server::Impl& server, tcp::socket socket, Server::Impl::Token token);

template <class Stream>
class WsSession;

template <class Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>>
{
public:
    HttpSession(Server::Impl& server, Stream stream, Server::Impl::Token token)
        : m_server(server), m_stream(std::move(stream)), m_token(std::move(token))
    {}
    ~HttpSession() override
    {
        if (m_lane)
            m_lane->finish();
    }

    void start()
    {
        auto self = this->shared_from_this();
        m_server.attach(m_token.id(), self);
        beast::error_code peer_ec;
        const auto peer = beast::get_lowest_layer(m_stream).socket().remote_endpoint(peer_ec);
        if (!peer_ec) {
            m_peer_address = peer.address().to_string();
            m_peer_port = peer.port();
        }
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            set_deadline(m_server.m_options.read_timeout);
            m_stream.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec)
                    return self->close();
                self->read_header();
            });
        } else {
            asio::dispatch(m_stream.get_executor(), [self] { self->read_header(); });
        }
    }

    void drain() override
    {
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            self->m_draining = true;
            if (self->m_idle)
                self->close();
        });
    }

    void force_close() override
    {
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] { self->close(); });
    }

private:
    bool reserved() const { return m_token.slot() == Slot::reserved; }

    void read_header()
    {
        if (m_draining || m_closed || (reserved() && m_served))
            return close();
        m_idle = true;
        m_header_parser.emplace();
        m_header_parser->header_limit(static_cast<std::uint32_t>(m_server.m_options.max_header_bytes));
        m_header_parser->body_limit(boost::none);
        // The head, like the wait for it, has the idle time; a connection over the cap much less.
        set_deadline(reserved()
                         ? std::min(m_server.m_options.reserved_head_timeout, m_server.m_options.idle_timeout)
                         : m_server.m_options.idle_timeout);
        bhttp::async_read_header(
            m_stream, m_buffer, *m_header_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec)
    {
        m_idle = false;
        if (ec == bhttp::error::header_limit)
            return write(plain_error(431, "Request Header Fields Too Large"));
        if (ec) {
            if (detail::malformed_request(ec))
                return write(plain_error(400, "Bad Request"));
            return close();
        }
        auto& header = m_header_parser->get();
        if (!detail::transfer_coding_is_sound(header)) {
            // The bytes after the head are never read: the connection closes after the answer.
            m_body_unread = true;
            return write(plain_error(400, "Bad Request"));
        }
        m_request = Request(std::string(header.method_string()), std::string(header.target()));
        for (const auto& field : header)
            m_request.headers().add(field.name_string(), field.value());
        m_request.set_peer(m_peer_address, m_peer_port);
        m_request.set_keep_alive(m_header_parser->keep_alive());
        m_match = m_server.m_router.match(m_request.method(), m_request.raw_path());
        m_served = true;

        if (reserved()) {
            // Over the HTTP cap only the reserved paths are answered, once, and never with a body read.
            const bool bodiless = m_header_parser->is_done();
            const bool allowed = (m_request.method() == "GET" || m_request.method() == "HEAD") && bodiless &&
                                 !ws::is_upgrade(header) && m_server.reserved_path(m_request.raw_path());
            m_request.set_keep_alive(false);
            if (!allowed) {
                m_body_unread = !bodiless;
                return write(plain_error(503, "Service Unavailable"));
            }
        }

        if (m_match.route && m_match.route->websocket && ws::is_upgrade(header)) {
            // WebSocket is served on plain connections only: over TLS it would double the heaviest
            // instantiation of the build, and no TLS peer of the system needs it.
            if constexpr (std::is_same_v<Stream, TlsStream>) {
                return write(plain_error(501, "Not Implemented"));
            } else {
                // WebSocket sessions have their own cap, so a crowd of listeners leaves HTTP free.
                const auto& client_of = m_server.m_options.websocket_client;
                if (!m_token.move_to(Slot::websocket, client_of ? client_of(m_request) : m_peer_address))
                    return write(plain_error(503, "Service Unavailable"));
                return upgrade();
            }
        }

        if (m_match.route && m_match.route->options.before_body) {
            auto self = this->shared_from_this();
            if (offloaded()) {
                clear_deadline();
                offload([self] {
                    auto early = self->m_server.m_router.before_body(self->m_request, self->m_match);
                    asio::post(self->m_stream.get_executor(), [self, early = std::move(early)]() mutable {
                        self->after_head(std::move(early));
                    });
                });
                return;
            }
            return after_head(m_server.m_router.before_body(m_request, m_match));
        }
        after_head(std::nullopt);
    }

    // The head is read and the route's hook has spoken: refuse, answer a bodiless request, or read the body.
    void after_head(std::optional<Response> early)
    {
        if (m_closed)
            return;
        const bool has_body = !m_header_parser->is_done();
        if (early) {
            m_body_unread = has_body;
            if (has_body)
                early->set_close_connection();
            return answer(std::move(*early));
        }
        if (!has_body)
            return dispatch();
        const RouteOptions& options =
            m_match.route ? m_match.route->options : m_server.m_router.default_options();
        set_deadline(m_server.m_options.read_timeout);
        const auto length = m_header_parser->content_length();
        if (length && *length > options.max_body_bytes) {
            m_body_unread = true;
            return answer(m_server.m_router.payload_too_large(m_request));
        }
        if (m_request.headers().get("Expect").value_or("") == "100-continue") {
            m_expect_continue = true;
        }
        m_spill = length ? *length > options.spill_to_file_bytes
                         : options.max_body_bytes > options.spill_to_file_bytes;
        m_body_limit = options.max_body_bytes;
        m_body_expected = length.value_or(options.max_body_bytes);
        if (m_expect_continue) {
            m_expect_continue = false;
            auto self = this->shared_from_this();
            m_out_head = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(m_stream, asio::buffer(m_out_head), [self](beast::error_code wec, std::size_t) {
                if (wec)
                    return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body()
    {
        // The whole body has the read time plus its length at the minimum rate; on top of that every
        // rate window must bring its share (or the rest of the body).
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto rate = std::max<std::uint64_t>(1, m_server.m_options.min_body_bytes_per_second);
        const auto proportional = m_body_expected / rate;
        m_body_deadline = now + m_server.m_options.read_timeout +
                          seconds(static_cast<std::int64_t>(
                              std::min<std::uint64_t>(proportional, 10ULL * 365 * 24 * 3600)));
        m_window_start = now;
        m_window_bytes = 0;
        m_body_received = 0;
        m_last_bytes = now;
        // Beast reads no more than the buffer's free room (at least 512 bytes) at a time: read through
        // the room the head left, a large body took one read and one turn of the io loop per 512 bytes.
        const std::uint64_t buffered = m_buffer.size();
        const auto room = static_cast<std::size_t>(
            std::min(m_body_expected > buffered ? m_body_expected - buffered : 0, BODY_READ_BYTES));
        if (room > HEAD_READ_BYTES && m_buffer.capacity() - buffered < room)
            m_buffer.reserve(buffered + room);
        auto self = this->shared_from_this();
        if (m_spill) {
            try {
                m_body_file = TempFile::create(m_server.m_options.temp_dir);
            } catch (const std::exception& error) {
                m_server.report(error.what());
                return write(plain_error(500, "Internal Server Error"));
            }
            m_file_parser.emplace(std::move(*m_header_parser));
            m_file_parser->body_limit(m_body_limit);
            beast::error_code ec;
            m_file_parser->get().body().open(m_body_file->path().c_str(), beast::file_mode::write, ec);
            if (ec) {
                m_server.report("upload file: " + ec.message());
                return write(plain_error(500, "Internal Server Error"));
            }
            read_body_some(*m_file_parser);
        } else {
            m_string_parser.emplace(std::move(*m_header_parser));
            m_string_parser->body_limit(m_body_limit);
            read_body_some(*m_string_parser);
        }
    }

    // A body is cut after read_timeout of silence, when a rate window passes without its share, or
    // at the whole body's deadline; an upload that keeps the minimum rate is never cut.
    void arm_body_deadline(std::uint64_t arrived)
    {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto window = m_server.m_options.body_rate_window;
        const auto window_seconds = duration_cast<duration<double>>(window).count();
        const auto share = static_cast<std::uint64_t>(
            static_cast<double>(m_server.m_options.min_body_bytes_per_second) * window_seconds);
        m_body_received += arrived;
        m_window_bytes += arrived;
        const auto rest = m_body_expected > m_body_received ? m_body_expected - m_body_received : 0;
        if (arrived > 0)
            m_last_bytes = now;
        if (m_window_bytes >= std::min(share, rest + m_window_bytes)) {
            m_window_start = now;
            m_window_bytes = 0;
        }
        auto deadline = std::min(m_last_bytes + m_server.m_options.read_timeout, m_body_deadline);
        if (window.count() > 0)
            deadline = std::min(deadline, m_window_start + window);
        set_deadline_at(deadline);
    }

    template <class Parser>
    void read_body_some(Parser& parser, std::size_t arrived = 0)
    {
        if (parser.is_done())
            return on_body({});
        arm_body_deadline(arrived);
        bhttp::async_read_some(
            m_stream, m_buffer, parser,
            [self = this->shared_from_this(), &parser](beast::error_code ec, std::size_t bytes) {
                if (ec)
                    return self->on_body(ec);
                self->read_body_some(parser, bytes);
            });
    }

    void on_body(beast::error_code ec)
    {
        if (ec == bhttp::error::body_limit) {
            m_file_parser.reset();
            m_body_file.reset();
            m_string_parser.reset();
            m_body_unread = true;
            return answer(m_server.m_router.payload_too_large(m_request));
        }
        if (ec && detail::malformed_request(ec)) {
            // A bad chunk size or chunk framing: the client hears why before the connection closes.
            m_file_parser.reset();
            m_body_file.reset();
            m_string_parser.reset();
            m_body_unread = true;
            return write(plain_error(400, "Bad Request"));
        }
        if (ec && m_file_parser && detail::storage_full(ec)) {
            // The client hears that the server failed, instead of a connection that just ends.
            m_server.report("upload file: " + ec.message());
            m_file_parser.reset();
            m_body_file.reset();
            m_body_unread = true;
            return write(plain_error(500, "Internal Server Error"));
        }
        if (ec)
            return close();
        // An idle connection keeps no more than the room a head needs.
        if (m_buffer.capacity() > HEAD_READ_BYTES)
            m_buffer.shrink_to_fit();
        if (m_file_parser) {
            m_file_parser->get().body().close();
            m_request.set_body_file(std::move(m_body_file));
            m_file_parser.reset();
        } else if (m_string_parser) {
            m_request.set_body(std::move(m_string_parser->get().body()));
            m_string_parser.reset();
        }
        dispatch();
    }

    // Where handlers run: the connection's own thread (thread per connection), the worker pool for
    // blocking routes (async pool), else right here on the io thread.
    bool offloaded() const
    {
        if (m_server.m_options.mode == RunMode::thread_per_connection)
            return true;
        if (!m_match.route || !m_server.m_workers)
            return false;
        const auto& options = m_match.route->options;
        return options.blocks ? options.blocks(m_request) : options.blocking;
    }

    void offload(std::function<void()> job)
    {
        if (m_server.m_options.mode == RunMode::async_pool)
            return post_to_workers(m_server, std::move(job));
        if (!m_lane) {
            try {
                m_lane = Lane::start(m_server);
            } catch (const std::exception& error) {
                m_server.report(std::string("connection thread: ") + error.what());
                return asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
                    self->m_body_unread = true;
                    self->write(plain_error(503, "Service Unavailable"));
                });
            }
        }
        m_lane->post(std::move(job));
    }

    void dispatch()
    {
        clear_deadline();
        auto self = this->shared_from_this();
        if (offloaded()) {
            offload([self] {
                auto response = self->m_server.m_router.dispatch(self->m_request, self->m_match);
                asio::post(self->m_stream.get_executor(), [self, response = std::move(response)]() mutable {
                    self->answer(std::move(response));
                });
            });
        } else {
            answer(m_server.m_router.dispatch(m_request, m_match));
        }
    }

    void answer(Response response)
    {
        if (m_server.m_options.on_answer) {
            try {
                m_server.m_options.on_answer(m_request, response.status());
            } catch (...) {
            }
        }
        if (!m_request.keep_alive())
            response.set_close_connection();
        write(std::move(response));
    }

    void write(Response response)
    {
        m_response = std::move(response);
        if (m_response.drop_connection())
            return close();
        m_keep_alive = !m_response.close_connection() && !m_draining && !m_server.stopping();
        const bool head = m_request.method() == "HEAD";
        const bool has_body = status_has_body(m_response.status());
        set_deadline(m_server.m_options.read_timeout);
        auto self = this->shared_from_this();
        switch (m_response.body_kind()) {
        case Response::BodyKind::text: {
            m_out_head = serialize_head(m_response, m_keep_alive, false, m_response.body_size());
            // The TLS stream gathers small head-and-body pairs into one record; a larger body given in
            // the same call never reached the peer, so it follows the head in a write of its own.
            if constexpr (std::is_same_v<Stream, TlsStream>) {
                std::array<asio::const_buffer, 2> buffers{asio::buffer(m_out_head),
                                                          asio::buffer(m_response.body())};
                if (head || !has_body)
                    buffers[1] = asio::const_buffer();
                if (buffers[1].size() > TLS_GATHER_LIMIT) {
                    asio::async_write(
                        m_stream, asio::buffer(m_out_head), [self](beast::error_code ec, std::size_t) {
                            if (ec)
                                return self->close();
                            asio::async_write(
                                self->m_stream, asio::buffer(self->m_response.body()),
                                [self](beast::error_code wec, std::size_t) { self->on_written(wec); });
                        });
                    return;
                }
                asio::async_write(m_stream, buffers,
                                  [self](beast::error_code ec, std::size_t) { self->on_written(ec); });
                return;
            }
            // A spliced body goes out in its pieces, its shared middle uncopied.
            const auto pieces = m_response.body_pieces();
            std::array<asio::const_buffer, 4> buffers{asio::buffer(m_out_head), asio::buffer(pieces[0]),
                                                      asio::buffer(pieces[1]), asio::buffer(pieces[2])};
            if (head || !has_body)
                buffers[1] = buffers[2] = buffers[3] = asio::const_buffer();
            asio::async_write(m_stream, buffers,
                              [self](beast::error_code ec, std::size_t) { self->on_written(ec); });
            return;
        }
        case Response::BodyKind::file: {
            m_fd = ::open(m_response.file_path().c_str(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0) {
                m_server.report("answer file: " + m_response.file_path().string());
                return close();
            }
            m_file_position = m_response.file_offset();
            m_remaining = m_response.content_length();
            m_chunked = false;
            break;
        }
        case Response::BodyKind::stream:
            m_remaining = m_response.content_length();
            m_chunked = !m_response.has_length();
            break;
        }
        m_out_head =
            serialize_head(m_response, m_keep_alive, m_chunked && has_body, m_response.content_length());
        if (head || !has_body)
            m_remaining = 0, m_chunked = false;
        asio::async_write(m_stream, asio::buffer(m_out_head), [self](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            self->write_block();
        });
    }

    // Next block of a file or stream body.
    void write_block()
    {
        auto self = this->shared_from_this();
        if (m_block.size() < FILE_BLOCK + 32)
            m_block.resize(FILE_BLOCK + 32);
        std::size_t produced = 0;
        char* data = m_block.data() + 16;
        if (m_response.body_kind() == Response::BodyKind::file) {
            if (m_remaining == 0)
                return on_written({});
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, FILE_BLOCK));
            const auto got = ::pread(m_fd, data, want, static_cast<off_t>(m_file_position));
            if (got <= 0) {
                // The file ended early: the promised length can't be kept, so the connection goes.
                return close();
            }
            produced = static_cast<std::size_t>(got);
            m_file_position += produced;
            m_remaining -= produced;
        } else {
            if (!m_chunked && m_remaining == 0)
                return on_written({});
            if (m_stream_done)
                return on_written({});
            try {
                const std::size_t cap =
                    m_chunked ? FILE_BLOCK
                              : static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, FILE_BLOCK));
                produced = m_response.producer() ? m_response.producer()(data, cap) : 0;
            } catch (const std::exception& error) {
                m_server.report(std::string("answer stream: ") + error.what());
                return close();
            }
            if (!m_chunked) {
                if (produced == 0)
                    return close();
                m_remaining -= std::min<std::uint64_t>(produced, m_remaining);
            }
        }
        asio::const_buffer out(data, produced);
        if (m_chunked) {
            char size_line[16];
            const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", produced);
            char* start = data - n;
            std::memcpy(start, size_line, static_cast<std::size_t>(n));
            std::memcpy(data + produced, "\r\n", 2);
            const std::size_t total = produced + static_cast<std::size_t>(n) + 2;
            if (produced == 0)
                m_stream_done = true;
            out = asio::const_buffer(start, total);
        }
        set_deadline(m_server.m_options.read_timeout);
        asio::async_write(m_stream, out, [self](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            self->write_block();
        });
    }

    void on_written(beast::error_code ec)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_stream_done = false;
        m_chunked = false;
        m_response = Response();
        m_request = Request();
        if (ec)
            return close();
        if (m_body_unread)
            return linger();
        if (!m_keep_alive)
            return close();
        read_header();
    }

    // After an answer that left the body unread: closing at once with unread bytes would make the
    // kernel reset the connection, and a client still sending could lose the answer. So the sending
    // side is shut and whatever still arrives is discarded (never stored) until the client closes
    // or the short linger time ends.
    void linger()
    {
        if (m_closed)
            return;
        beast::error_code ignored;
        beast::get_lowest_layer(m_stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
        set_deadline(std::min<std::chrono::milliseconds>(m_server.m_options.read_timeout, LINGER_TIME));
        if (m_block.size() < FILE_BLOCK)
            m_block.resize(FILE_BLOCK);
        discard();
    }

    void discard()
    {
        beast::get_lowest_layer(m_stream).socket().async_read_some(
            asio::buffer(m_block), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->discard();
            });
    }

    void upgrade();

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
        m_token.release();
    }

    Server::Impl& m_server;
    Stream m_stream;
    Server::Impl::Token m_token;
    std::shared_ptr<Lane> m_lane;
    std::string m_peer_address;
    std::uint16_t m_peer_port = 0;
    beast::flat_buffer m_buffer;
    static constexpr std::uint64_t BODY_READ_BYTES = 64 * 1024;
    static constexpr std::size_t HEAD_READ_BYTES = 4096;
    std::optional<bhttp::request_parser<bhttp::empty_body>> m_header_parser;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_string_parser;
    std::optional<bhttp::request_parser<bhttp::file_body>> m_file_parser;
    std::shared_ptr<TempFile> m_body_file;
    Request m_request;
    Router::Match m_match;
    Response m_response;
    std::string m_out_head;
    std::vector<char> m_block;
    std::uint64_t m_body_limit = 0;
    std::uint64_t m_body_expected = 0;
    std::uint64_t m_body_received = 0;
    std::uint64_t m_window_bytes = 0;
    std::chrono::steady_clock::time_point m_body_deadline;
    std::chrono::steady_clock::time_point m_window_start;
    std::chrono::steady_clock::time_point m_last_bytes;
    std::uint64_t m_remaining = 0;
    std::uint64_t m_file_position = 0;
    int m_fd = -1;
    bool m_spill = false;
    // An answer went out before (all of) the body was read; the connection lingers, then closes.
    bool m_body_unread = false;
    bool m_expect_continue = false;
    bool m_chunked = false;
    bool m_stream_done = false;
    bool m_keep_alive = true;
    bool m_idle = false;
    bool m_draining = false;
    bool m_closed = false;
    // A request head was read on this connection.
    bool m_served = false;
};

// A WebSocket session. Every way it ends (closed by either side, an oversize or malformed frame, a
// reset, a time-out, stop) goes through finish(), which gives the slot back exactly once and lets the
// stream go, so that operations the stream left waiting on each other can't keep the session alive.
template <class Stream>
class WsSession : public WebSocketSession,
                  public Connection,
                  public std::enable_shared_from_this<WsSession<Stream>>
{
    // Frames are written to the TCP socket beneath the stream, which only a plain connection allows.
    static_assert(std::is_same_v<Stream, PlainStream>);

public:
    using WsStream = ws::stream<Stream>;

    WsSession(Server::Impl& server, Stream stream, Server::Impl::Token token, Request request,
              std::shared_ptr<WebSocketHandler> handler)
        : WebSocketSession(std::move(request)), m_server(server), m_ws(std::in_place, std::move(stream)),
          m_executor(m_ws->get_executor()), m_token(std::move(token)), m_handler(std::move(handler)),
          m_context_id(&io_context())
    {}

    // early: bytes the client sent after the upgrade request, already read from the socket.
    void start(bhttp::request<bhttp::empty_body> upgrade_request, std::string early = {})
    {
        auto self = this->shared_from_this();
        m_server.attach(m_token.id(), std::static_pointer_cast<Connection>(self));
        // The upgrade answer is written within the read time; then the WebSocket's own pings take over.
        set_deadline(m_server.m_options.read_timeout);
        // A closing handshake (either side's, a failed frame's included) gets CLOSE_GRACE, not the 30 s
        // the stream would wait for a peer that never closes.
        auto timeouts = ws::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = CLOSE_GRACE;
        m_ws->set_option(timeouts);
        m_ws->read_message_max(m_handler->max_message_bytes);
        m_ws->control_callback([this](ws::frame_type, beast::string_view) { on_control_frame(); });
        m_upgrade = std::move(upgrade_request);
        if (early.empty())
            return m_ws->async_accept(m_upgrade, [self](beast::error_code ec) { self->on_accept(ec); });
        // The stream only keeps bytes it read itself: hand it the request again as text, followed by
        // what came with it, so that the first frames are not lost.
        std::ostringstream head;
        head << m_upgrade;
        m_early = head.str() + early;
        m_ws->async_accept(asio::buffer(m_early), [self](beast::error_code ec) { self->on_accept(ec); });
    }

    bool send(std::string text) override
    {
        bool start_write = false;
        const bool taken = queue(std::make_shared<const TextFrame>(text), start_write);
        if (start_write)
            asio::post(m_executor, [self = this->shared_from_this()] { self->write_next(); });
        return taken;
    }

    bool queue(const SharedFrame& frame, bool& start_write) override
    {
        start_write = false;
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return false;
        if (m_queue.size() >= m_handler->max_queued_messages) {
            // A reader this far behind is dropped; the sender never waits for it.
            m_open = false;
            m_queue.clear();
            asio::post(m_executor, [self = this->shared_from_this()] { self->hard_close(); });
            return false;
        }
        m_queue.push_back(frame);
        if (!m_writing) {
            m_writing = true;
            start_write = true;
        }
        return true;
    }

    // Runs in a job of this session's io context, whose one thread runs every handler of the session:
    // the writer starts here rather than in one more hand-off per session.
    void start_writer() override { write_next(); }

    void post_to_io(std::function<void()> job) override { asio::post(io_context(), std::move(job)); }

    const void* io_context_id() const override { return m_context_id; }

    void prefetch_queue() const override
    {
        __builtin_prefetch(&m_context_id);
        __builtin_prefetch(&m_queue);
        __builtin_prefetch(&m_open);
    }

    void close() override
    {
        asio::post(m_executor, [self = this->shared_from_this()] { self->graceful_close(); });
    }

    bool is_open() const override
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

    std::size_t queued() const override
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

    void drain() override { close(); }

    void force_close() override
    {
        asio::post(m_executor, [self = this->shared_from_this()] { self->hard_close(); });
    }

private:
    // Every connection executor is an io_context's.
    asio::io_context& io_context()
    {
        return static_cast<asio::io_context&>(asio::query(m_executor, asio::execution::context));
    }

    // A closing handshake the peer does not finish within this is cut.
    static constexpr std::chrono::milliseconds CLOSE_GRACE{5000};

    void on_accept(beast::error_code ec)
    {
        clear_deadline();
        if (ec || m_finished)
            return hard_close();
        {
            // Frames are written to the socket itself (write_next): the answer to the upgrade is out.
            beast::error_code ignored;
            beast::get_lowest_layer(*m_ws).socket().non_blocking(true, ignored);
            m_raw_writes = !ignored;
        }
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened = true;
        auto self = this->shared_from_this();
        if (m_handler->on_open) {
            try {
                m_handler->on_open(self);
            } catch (const std::exception& error) {
                m_server.report(std::string("websocket open: ") + error.what());
            }
        }
        read_next();
    }

    void read_next()
    {
        if (m_finished)
            return;
        m_ws->async_read(m_read_buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || self->m_finished)
                return self->finish();
            auto text = beast::buffers_to_string(self->m_read_buffer.data());
            self->m_read_buffer.consume(self->m_read_buffer.size());
            if (self->m_handler->on_message) {
                try {
                    self->m_handler->on_message(self, text);
                } catch (const std::exception& error) {
                    self->m_server.report(std::string("websocket message: ") + error.what());
                }
            }
            self->read_next();
        });
    }

    void write_next()
    {
        if (m_raw_in_flight)
            return;
        if (m_finished) {
            // The stream may be gone already: a writer started from the io context's job can come
            // after the session's end.
            std::lock_guard lock(m_mutex);
            m_writing = false;
            return;
        }
        if (!m_raw_writes)
            return write_next_message();
        auto& socket = beast::get_lowest_layer(*m_ws).socket();
        std::vector<asio::const_buffer> buffers;
        std::size_t written = 0;
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty() || !m_open || m_closing || m_finished) {
                    m_writing = false;
                    return;
                }
                // Every frame waiting goes in one write; a socket write takes at most 64 pieces.
                m_sending.clear();
                while (!m_queue.empty() && m_sending.size() < 64) {
                    m_sending.push_back(std::move(m_queue.front()));
                    m_queue.pop_front();
                }
            }
            buffers.clear();
            for (const auto& frame : m_sending)
                buffers.emplace_back(frame->bytes().data(), frame->bytes().size());
            beast::error_code ec;
            // Most frames go whole into the socket's buffer at once: no operation, no completion.
            written = socket.write_some(buffers, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                ec = {};
                written = 0;
            }
            if (ec) {
                {
                    std::lock_guard lock(m_mutex);
                    m_writing = false;
                }
                return hard_close();
            }
            if (written < asio::buffer_size(buffers))
                break;
            // Frames queued meanwhile go at once; otherwise the writer stops above.
            m_sending.clear();
        }
        // The rest waits for the socket. Until it is out nothing else may be written: not the next
        // frames, nor our close frame (graceful_close waits), nor the stream's answer to a control frame
        // (on_control_frame).
        m_raw_in_flight = true;
        beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
        rest.consume(written);
        asio::async_write(socket, std::vector<asio::const_buffer>(rest.begin(), rest.end()),
                          asio::bind_executor(m_executor, [self = this->shared_from_this()](
                                                              beast::error_code ec, std::size_t) {
                              self->m_raw_in_flight = false;
                              self->m_sending.clear();
                              if (ec || self->m_finished) {
                                  {
                                      std::lock_guard lock(self->m_mutex);
                                      self->m_writing = false;
                                  }
                                  return self->hard_close();
                              }
                              if (self->m_close_waiting)
                                  return self->graceful_close();
                              self->write_next();
                          }));
    }

    // Through the stream, one message at a time: once the peer has sent a control frame, the stream
    // writes answers of its own, and only it can keep them apart from ours.
    void write_next_message()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty() || !m_open || m_closing || m_finished) {
                m_writing = false;
                return;
            }
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_ws->text(true);
        const auto text = m_current->text();
        m_ws->async_write(asio::buffer(text.data(), text.size()),
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  {
                                      std::lock_guard lock(self->m_mutex);
                                      self->m_writing = false;
                                  }
                                  return self->hard_close();
                              }
                              self->write_next();
                          });
    }

    // The stream saw a ping, pong or close from the peer and is about to answer it itself. From now
    // on every frame goes through the stream; a frame of ours still half in the socket would be cut
    // by that answer, so such a session is closed instead.
    void on_control_frame()
    {
        m_raw_writes = false;
        if (m_raw_in_flight)
            hard_close();
    }

    void graceful_close()
    {
        if (m_raw_in_flight) {
            // Our close frame follows the frame still going out.
            m_close_waiting = true;
            return;
        }
        m_close_waiting = false;
        bool send_close_frame = false;
        {
            std::lock_guard lock(m_mutex);
            send_close_frame = m_open && !m_closing && !m_finished;
            m_closing = true;
            m_open = false;
        }
        if (!send_close_frame)
            return hard_close();
        // The sweep cuts a peer that never answers the close frame, and also a close that the stream
        // leaves waiting behind a read that is failing the connection at the same moment.
        set_deadline(CLOSE_GRACE);
        m_ws->async_close(ws::close_code::normal,
                          [self = this->shared_from_this()](beast::error_code) { self->hard_close(); });
    }

    void hard_close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = false;
        }
        finish();
    }

    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = false;
            m_queue.clear();
        }
        if (m_finished)
            return;
        m_finished = true;
        clear_deadline();
        beast::error_code ignored;
        beast::get_lowest_layer(*m_ws).socket().close(ignored);
        if (m_opened && m_handler->on_close) {
            try {
                m_handler->on_close(this->shared_from_this());
            } catch (const std::exception& error) {
                m_server.report(std::string("websocket close: ") + error.what());
            }
        }
        m_token.release();
        // The stream goes in a handler of its own, outside any of its operations: operations it holds
        // suspended (and the references to this session inside them) go with it.
        asio::post(m_executor, [self = this->shared_from_this()] { self->m_ws.reset(); });
    }

    Server::Impl& m_server;
    std::optional<WsStream> m_ws;
    typename WsStream::executor_type m_executor;
    Server::Impl::Token m_token;
    std::shared_ptr<WebSocketHandler> m_handler;
    bhttp::request<bhttp::empty_body> m_upgrade;
    std::string m_early;
    beast::flat_buffer m_read_buffer;
    // The io context the executor runs on, found once: a publisher asks it of every session, beside
    // what queue() reads.
    const void* m_context_id;
    mutable std::mutex m_mutex;
    std::deque<SharedFrame> m_queue;
    SharedFrame m_current;
    bool m_open = false;
    bool m_writing = false;
    bool m_closing = false;
    bool m_opened = false;
    // Touched on the session's strand only.
    bool m_finished = false;
    // Frames go straight to the socket until the peer sends a control frame.
    bool m_raw_writes = false;
    // The frames of the socket write under way, and whether part of them still waits for the socket.
    std::vector<SharedFrame> m_sending;
    bool m_raw_in_flight = false;
    bool m_close_waiting = false;
};

template <class Stream>
void HttpSession<Stream>::upgrade()
{
    m_closed = true; // the stream moves to the WebSocket session
    auto handler = m_match.route->websocket;
    m_request.path_params() = m_match.params;
    auto early = beast::buffers_to_string(m_buffer.data());
    m_buffer.consume(m_buffer.size());
    auto session = std::make_shared<WsSession<Stream>>(m_server, std::move(m_stream), std::move(m_token),
                                                       std::move(m_request), std::move(handler));
    session->start(m_header_parser->release(), std::move(early));
}

} // namespace vyx::http
