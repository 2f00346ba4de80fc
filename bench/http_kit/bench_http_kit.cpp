// Requests per second and latency of a small cached JSON answer: the kit's asynchronous mode against
// a minimal Beast server written here, both on 8 io threads, driven by keep-alive loopback clients.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/router.h"
#include "http/server.h"

namespace
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// One number sizes the reference's io threads and the kit's io and worker threads, so changing it
// here keeps the comparison even.
constexpr int IO_THREADS = 8;
const std::string CACHED_JSON =
    R"({"ok":true,"service":"vyx-kavro-server","service_version":"2.9","protocol_lock":true})";

// The reference: Beast's asynchronous server example cut down to one fixed answer.
class MinimalSession : public std::enable_shared_from_this<MinimalSession>
{
public:
    // The socket arrives bound to the strand made in accept(). The handlers below name no executor
    // of their own, so they run on that strand, one at a time.
    explicit MinimalSession(tcp::socket socket) : m_stream(std::move(socket)) {}
    // Needs a session already owned by a shared_ptr, because read() calls shared_from_this(),
    // which throws otherwise.
    void run() { read(); }

private:
    void read()
    {
        // Start from an empty message, so that no field of the previous request stays in this one.
        m_request = {};
        // The captured self keeps the session alive while an operation is pending. Bytes read
        // beyond this request stay in m_buffer for the next read.
        bhttp::async_read(m_stream, m_buffer, m_request,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              // A client that closes the connection also ends up here. Returning
                              // without a new operation drops the last reference, and the
                              // destructor closes the socket.
                              if (ec)
                                  return;
                              self->answer();
                          });
    }

    void answer()
    {
        // The response is a member because async_write uses it until its handler runs; a local
        // would be gone by then.
        m_response = {};
        m_response.result(bhttp::status::ok);
        m_response.version(11);
        m_response.set(bhttp::field::content_type, "application/json; charset=utf-8");
        m_response.body() = CACHED_JSON;
        // Comes after version(), since the meaning depends on it: HTTP/1.1 stays open by default,
        // so only a false value adds a Connection: close field.
        m_response.keep_alive(m_request.keep_alive());
        // Derives Content-Length from the body, so it must follow the body's assignment.
        // LoadClient rejects an answer without that field.
        m_response.prepare_payload();
        bhttp::async_write(m_stream, m_response,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               // The next read starts only after the write has finished, so
                               // m_request and m_response serve one exchange at a time.
                               if (ec || !self->m_response.keep_alive())
                                   return;
                               self->read();
                           });
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    bhttp::request<bhttp::string_body> m_request;
    bhttp::response<bhttp::string_body> m_response;
};

class MinimalServer
{
public:
    // Port 0 lets the system pick a free port, which port() then reads back from the acceptor.
    MinimalServer() : m_acceptor(m_ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        // Queue the first accept before any thread starts: run() returns at once when the context
        // has no work.
        accept();
        for (int i = 0; i < IO_THREADS; ++i)
            m_threads.emplace_back([this] { m_ioc.run(); });
    }
    ~MinimalServer()
    {
        // An accept is pending at all times, so run() would not end by itself. The threads must be
        // joined before the members they use are destroyed.
        m_ioc.stop();
        for (auto& thread : m_threads)
            thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void accept()
    {
        // Each connection gets a strand of its own, so sessions run in parallel across the threads
        // while the handlers of one session do not overlap.
        m_acceptor.async_accept(asio::make_strand(m_ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (!ec) {
                // LoadClient sets the same option on its side, so small segments are not held back
                // in either direction.
                socket.set_option(tcp::no_delay(true));
                std::make_shared<MinimalSession>(std::move(socket))->run();
            }
            // Accepting goes on after a failed accept too.
            accept();
        });
    }

    // Declared before the acceptor, which is constructed from it and must be destroyed first.
    asio::io_context m_ioc{IO_THREADS};
    tcp::acceptor m_acceptor;
    std::vector<std::thread> m_threads;
};

// One keep-alive client connection doing blocking request/answer pairs.
class LoadClient
{
public:
    explicit LoadClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoadClient() { ::close(m_fd); }

    bool round_trip()
    {
        // With no Connection header, HTTP/1.1 keeps the connection open for the next request.
        static const std::string request = "GET /api/cached HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return round_trip(request);
    }

    // Expects one answer per request. False means a failed connection, a missing Content-Length or
    // a status other than 200.
    bool round_trip(std::string_view request)
    {
        // send() may accept only part of the data, which matters for the 16 MB upload, so the view
        // shrinks by what was taken. MSG_NOSIGNAL turns a closed peer into an error return instead
        // of a SIGPIPE.
        while (!request.empty()) {
            const auto sent = ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            request.remove_prefix(static_cast<std::size_t>(sent));
        }
        // Header, then Content-Length bytes of body.
        std::size_t header_end = std::string::npos;
        while ((header_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill())
                return false;
        }
        // The match is case-sensitive, and a hit beyond header_end lies in the body and does not
        // count.
        const auto at = m_buffer.find("Content-Length: ");
        if (at == std::string::npos || at > header_end)
            return false;
        // 16 skips the field name, colon and space; stoul stops at the carriage return. With
        // header_end 120 and a length of 87, the answer takes 120 + 4 + 87 = 211 bytes.
        const auto length = std::stoul(m_buffer.substr(at + 16, 12));
        const auto total = header_end + 4 + length;
        while (m_buffer.size() < total) {
            if (!fill())
                return false;
        }
        const bool ok = m_buffer.compare(0, 12, "HTTP/1.1 200") == 0;
        // Removed whatever the status was, so the buffer begins at the next answer.
        m_buffer.erase(0, total);
        return ok;
    }

private:
    bool fill()
    {
        char block[4096];
        const auto n = ::recv(m_fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        m_buffer.append(block, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

void drive(benchmark::State& state, std::uint16_t port)
{
    const int connections = static_cast<int>(state.range(0));
    constexpr int REQUESTS_PER_CONNECTION = 2000;
    // One vector per connection lets the threads append without a lock. Samples of all iterations
    // pile up here.
    std::vector<std::vector<std::int64_t>> latencies(static_cast<std::size_t>(connections));
    std::atomic<long> failures{0};
    long requests = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int c = 0; c < connections; ++c) {
            // c is captured by value because the loop goes on changing it; the references stay
            // valid because the threads are joined below.
            threads.emplace_back([&, c] {
                LoadClient client(port);
                auto& samples = latencies[static_cast<std::size_t>(c)];
                for (int i = 0; i < REQUESTS_PER_CONNECTION; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    if (!client.round_trip()) {
                        // Counts connections that gave up, not requests: the rest of that
                        // connection's 2000 are not sent.
                        ++failures;
                        return;
                    }
                    samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // With 64 connections this adds 128,000 per iteration.
        requests += static_cast<long>(connections) * REQUESTS_PER_CONNECTION;
    }
    std::vector<std::int64_t> all;
    for (auto& samples : latencies)
        all.insert(all.end(), samples.begin(), samples.end());
    std::sort(all.begin(), all.end());
    // The index is cut to a whole number: for 128,000 samples p 0.50 picks index 63,999 and p 0.99
    // picks 126,719. Dividing by 1000 turns nanoseconds into microseconds.
    auto percentile = [&](double p) {
        return all.empty() ? 0.0
                           : static_cast<double>(
                                 all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]) /
                                 1000.0;
    };
    state.counters["req_per_s"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["failures"] = static_cast<double>(failures.load());
}

vyx::http::Router cached_router(bool blocking)
{
    vyx::http::Router router;
    vyx::http::RouteOptions options;
    options.blocking = blocking;
    router.get(
        "/api/cached", [](const vyx::http::Request&) { return vyx::http::json_text_response(CACHED_JSON); },
        options);
    return router;
}

void kit(benchmark::State& state, vyx::http::RunMode mode, bool blocking)
{
    // Declared before the server, so it outlives it.
    const auto router = cached_router(blocking);
    vyx::http::ServerOptions options;
    options.mode = mode;
    options.io_threads = IO_THREADS;
    options.worker_threads = IO_THREADS;
    vyx::http::Server server(router, options);
    server.start();
    drive(state, server.port());
    server.stop();
}

void BM_MinimalBeastServer(benchmark::State& state)
{
    MinimalServer server;
    drive(state, server.port());
}

void BM_KitAsyncInlineHandler(benchmark::State& state)
{
    kit(state, vyx::http::RunMode::async_pool, false);
}

void BM_KitAsyncWorkerPoolHandler(benchmark::State& state)
{
    kit(state, vyx::http::RunMode::async_pool, true);
}

void BM_KitThreadPerConnection(benchmark::State& state)
{
    kit(state, vyx::http::RunMode::thread_per_connection, true);
}

// One 16 MB upload after another on a kept-alive connection, held in memory or spilled to a file.
void upload(benchmark::State& state, bool spill)
{
    constexpr std::size_t BODY_BYTES = 16 * 1024 * 1024;
    vyx::http::Router router;
    vyx::http::RouteOptions route;
    route.max_body_bytes = 2 * BODY_BYTES;
    // Half the body size (8 MB) puts the 16 MB upload over the threshold; twice the size (32 MB)
    // keeps it below.
    route.spill_to_file_bytes = spill ? BODY_BYTES / 2 : 2 * BODY_BYTES;
    router.post(
        "/api/upload", [](const vyx::http::Request&) { return vyx::http::json_text_response(CACHED_JSON); },
        route);
    vyx::http::ServerOptions options;
    options.io_threads = IO_THREADS;
    options.worker_threads = IO_THREADS;
    vyx::http::Server server(router, options);
    server.start();
    // Built once outside the timed loop, so filling 16 MB is not measured.
    const std::string request =
        "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(BODY_BYTES) +
        "\r\n\r\n" + std::string(BODY_BYTES, 'x');
    {
        // The block closes the client's connection before the server is stopped.
        LoadClient client(server.port());
        for (auto _ : state) {
            if (!client.round_trip(request)) {
                state.SkipWithError("upload failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BODY_BYTES));
    server.stop();
}

void BM_KitUploadInMemory(benchmark::State& state)
{
    upload(state, false);
}

void BM_KitUploadToFile(benchmark::State& state)
{
    upload(state, true);
}

// The work happens in other threads, so real time is measured rather than the CPU time of the
// benchmark thread. The argument is the number of connections.
BENCHMARK(BM_MinimalBeastServer)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KitAsyncInlineHandler)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KitAsyncWorkerPoolHandler)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KitThreadPerConnection)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KitUploadInMemory)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KitUploadToFile)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
