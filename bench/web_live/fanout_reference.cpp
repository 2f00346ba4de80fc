// The floor that run.sh holds the public web's live fan-out against: a bare WebSocket server that
// accepts the same listeners on /ws/events/<id>, answers a PUT to /api/admin/sync/events/<id>/live with
// {"version":N} and, on each such PUT, writes one frame to every listener the simplest fast way: the
// frame built once, then written straight to each socket by the io thread that owns it. It stores
// nothing, checks no token and keeps no order beyond one frame after the other per listener.
//
//   web_live_reference <frame file> [threads]
//
// The frame file holds one frame's text as the public web sent it; its "version":N is replaced by the
// PUT's own number (same length up to the digits). Threads default to the CPUs the process may use.
// Prints "reference on 127.0.0.1:<port>" once it listens.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

using Frame = std::shared_ptr<const std::string>;

std::string frame_bytes(const std::string& text)
{
    std::string out;
    out.push_back(static_cast<char>(0x81));
    if (text.size() < 126) {
        out.push_back(static_cast<char>(text.size()));
    } else if (text.size() <= 0xffff) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(text.size() >> 8));
        out.push_back(static_cast<char>(text.size() & 0xff));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(text.size()) >> shift) & 0xff));
    }
    return out + text;
}

// The template's text with its first "version":<digits> set to version.
std::string with_version(const std::string& text, std::uint64_t version)
{
    static const std::string marker = "\"version\":";
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return text;
    auto end = at + marker.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return text.substr(0, at + marker.size()) + std::to_string(version) + text.substr(end);
}

class Listener;

// One io thread and the listeners it owns; its list is touched on that thread only.
struct Context
{
    asio::io_context io{1};
    std::vector<std::shared_ptr<Listener>> listeners;
};

class Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener(Context& context, tcp::socket socket) : m_context(context), m_socket(std::move(socket)) {}

    void start()
    {
        beast::error_code ignored;
        m_socket.non_blocking(true, ignored);
        m_context.listeners.push_back(shared_from_this());
        read();
    }

    void send(const Frame& frame)
    {
        if (m_closed)
            return;
        if (!m_waiting.empty())
            return m_waiting.push_back(frame);
        beast::error_code ec;
        const auto written = m_socket.write_some(asio::buffer(*frame), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            ec = {};
        if (ec)
            return close();
        if (written < frame->size()) {
            m_waiting.push_back(frame);
            write_rest(written);
        }
    }

private:
    // The reader only notices the peer leaving; listeners send nothing after the upgrade.
    void read()
    {
        m_socket.async_read_some(asio::buffer(m_read),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec)
                                         return self->close();
                                     self->read();
                                 });
    }

    void write_rest(std::size_t offset)
    {
        asio::async_write(m_socket, asio::buffer(*m_waiting.front()) + offset,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return self->close();
                              self->m_waiting.pop_front();
                              if (!self->m_waiting.empty())
                                  self->write_rest(0);
                          });
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_waiting.clear();
        beast::error_code ignored;
        m_socket.close(ignored);
        auto& all = m_context.listeners;
        for (auto& listener : all) {
            if (listener.get() == this) {
                listener = all.back();
                all.pop_back();
                break;
            }
        }
    }

    Context& m_context;
    tcp::socket m_socket;
    std::deque<Frame> m_waiting;
    char m_read[512];
    bool m_closed = false;
};

class Server;

// One HTTP request on a fresh connection: an upgrade becomes a Listener, a PUT is the trigger.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Server& server, Context& context, tcp::socket socket)
        : m_server(server), m_context(context), m_ws(std::move(socket))
    {}

    void start()
    {
        m_parser.body_limit(64 * 1024 * 1024);
        bhttp::async_read(
            m_ws.next_layer(), m_buffer, m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
    }

private:
    void on_request(beast::error_code ec);

    void answer(bhttp::status status, std::string body)
    {
        auto response = std::make_shared<bhttp::response<bhttp::string_body>>(status, 11);
        response->set(bhttp::field::content_type, "application/json");
        response->keep_alive(false);
        response->body() = std::move(body);
        response->prepare_payload();
        bhttp::async_write(m_ws.next_layer(), *response,
                           [self = shared_from_this(), response](beast::error_code, std::size_t) {
                               beast::error_code ignored;
                               self->m_ws.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
                           });
    }

    Server& m_server;
    Context& m_context;
    beast::websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_buffer;
    bhttp::request_parser<bhttp::string_body> m_parser;
};

class Server
{
public:
    Server(std::string frame_template, std::size_t threads)
        : m_template(std::move(frame_template)), m_contexts(threads)
    {
        for (auto& context : m_contexts)
            context = std::make_unique<Context>();
    }

    void run()
    {
        auto& first = m_contexts.front()->io;
        tcp::acceptor acceptor(first, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen(asio::socket_base::max_listen_connections);
        std::cout << "reference on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
        accept(acceptor);
        std::vector<std::thread> threads;
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
        for (auto& context : m_contexts)
            guards.push_back(asio::make_work_guard(context->io));
        for (std::size_t i = 1; i < m_contexts.size(); ++i)
            threads.emplace_back([this, i] { m_contexts[i]->io.run(); });
        first.run();
        for (auto& thread : threads)
            thread.join();
    }

    // The frame for the next version, built once and handed to every context.
    std::uint64_t trigger()
    {
        const auto version = ++m_version;
        const auto frame =
            std::make_shared<const std::string>(frame_bytes(with_version(m_template, version)));
        for (auto& context : m_contexts) {
            asio::post(context->io, [&context = *context, frame] {
                // A copy: a failing write removes its listener from the list.
                const auto listeners = context.listeners;
                for (const auto& listener : listeners)
                    listener->send(frame);
            });
        }
        return version;
    }

private:
    void accept(tcp::acceptor& acceptor)
    {
        auto& context = *m_contexts[m_next++ % m_contexts.size()];
        acceptor.async_accept(
            context.io, [this, &acceptor, &context](beast::error_code ec, tcp::socket socket) {
                if (!ec) {
                    socket.set_option(tcp::no_delay(true));
                    // The connection's handlers run on the thread of the context that owns its socket.
                    asio::post(context.io, [this, &context, socket = std::move(socket)]() mutable {
                        std::make_shared<Connection>(*this, context, std::move(socket))->start();
                    });
                }
                accept(acceptor);
            });
    }

    std::string m_template;
    std::vector<std::unique_ptr<Context>> m_contexts;
    std::size_t m_next = 0;
    std::atomic<std::uint64_t> m_version{0};
};

void Connection::on_request(beast::error_code ec)
{
    if (ec)
        return;
    auto request = m_parser.release();
    const std::string target(request.target());
    if (beast::websocket::is_upgrade(request)) {
        m_ws.async_accept(request, [self = shared_from_this()](beast::error_code accept_ec) {
            if (accept_ec)
                return;
            std::make_shared<Listener>(self->m_context, std::move(self->m_ws.next_layer()))->start();
        });
        return;
    }
    if (request.method() == bhttp::verb::put && target.ends_with("/live"))
        return answer(bhttp::status::ok, "{\"version\":" + std::to_string(m_server.trigger()) + "}");
    answer(bhttp::status::not_found, "{}");
}

std::size_t usable_cpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0 && CPU_COUNT(&mask) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&mask));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: web_live_reference <frame file> [threads]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "web_live_reference: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::size_t threads = argc > 2 ? std::stoul(argv[2]) : usable_cpus();
    try {
        Server(text.str(), std::max<std::size_t>(1, threads)).run();
    } catch (const std::exception& error) {
        std::cerr << "web_live_reference: " << error.what() << "\n";
        return 1;
    }
}
