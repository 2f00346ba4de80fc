// Cached public GETs through the whole public web stack (router, middleware, response cache) on
// loopback, one keep-alive connection per benchmark thread. VYX_BENCH_TARGET_PORT points the same
// client at another server (run.sh starts nginx with the same bytes); VYX_BENCH_DUMP writes the
// cached answer's bytes to a file for it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/json.h"
#include "web/database.h"
#include "web/web_app.h"

namespace
{

namespace http = vyx::net::http;

// Written once in main before the benchmarks start and only read by their threads afterwards, so
// it needs no lock.
std::uint16_t g_port = 0;
// HTTP/1.1 keeps the connection open unless told otherwise, which lets one Connection send this
// text repeatedly. The empty line at the end closes the head; without it the server would go on
// waiting.
const char* const REQUEST = "GET /api/live?event_id=42 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A live view of a plausible size: a few dozen rows.
nlohmann::json live_view()
{
    // The rows depend on the loop counter alone, so each call builds the same document, and the
    // dump in main matches what the route serves. Faults are (i % 3) * 4, so row 5 has 8.
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 1; i <= 30; ++i) {
        rows.push_back({{"rank", i},
                        {"start_number", 100 + i},
                        {"rider_name", "Versenyző " + std::to_string(i)},
                        {"horse_name", "Ló " + std::to_string(i)},
                        {"faults", i % 3 * 4},
                        {"time_seconds", 60.0 + i * 0.37}});
    }
    return {{"event_id", "42"}, {"competition", "A/2 Nyitott"}, {"results", rows}};
}

// A minimal blocking client, so that little besides the server is measured. It understands answers
// with a Content-Length and nothing else. Failures are thrown, since a broken connection cannot
// yield a usable figure.
class Connection
{
public:
    explicit Connection(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        // Sends the small request at once instead of letting the kernel hold it back to join it
        // with later data.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(m_fd); }

    // Sends the request and reads one whole answer; returns its body size.
    std::size_t get()
    {
        const auto length = std::strlen(REQUEST);
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE would end the process.
        if (::send(m_fd, REQUEST, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
            throw std::runtime_error("send failed");
        // Looks into the buffer before it reads, because an answer may arrive in several pieces.
        // After each piece the head is searched again from the start.
        while (true) {
            const auto head_end = m_buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                // Servers differ in how they write the header name, so two spellings are tried. A
                // match behind the end of the head belongs to the body and does not count.
                const auto at = m_buffer.find("Content-Length:");
                const auto at_lower = m_buffer.find("content-length:");
                const auto field = at != std::string::npos ? at : at_lower;
                if (field == std::string::npos || field > head_end)
                    throw std::runtime_error("answer without Content-Length");
                // 15 is the length of the name with its colon. stoul skips the space that follows
                // and stops at the line end.
                const auto body = std::stoul(m_buffer.substr(field + 15));
                // The 4 covers the empty line: a head ending at 100 with a body of 2000 makes 2104
                // bytes.
                const auto total = head_end + 4 + body;
                if (m_buffer.size() >= total) {
                    // Removes just this answer. Bytes after it stay for the next call.
                    m_buffer.erase(0, total);
                    return body;
                }
            }
            char block[65536];
            const auto n = ::recv(m_fd, block, sizeof block, 0);
            // Zero means that the server closed the connection, a negative value an error. Either
            // way the answer can no longer be completed.
            if (n <= 0)
                throw std::runtime_error("connection closed");
            m_buffer.append(block, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

void CachedPublicGet(benchmark::State& state)
{
    // The library runs this function once in each thread, so eight threads hold eight connections.
    // Connecting happens before the timed loop.
    Connection connection(g_port);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += connection.get();
    state.SetItemsProcessed(state.iterations());
    // Counts bodies without their heads.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Wall time, since the client threads spend much of a request waiting for the server, which CPU
// time would not show.
BENCHMARK(CachedPublicGet)->Threads(8)->UseRealTime()->MinTime(3.0);

} // namespace

// Written out instead of BENCHMARK_MAIN because the server has to run before the first benchmark
// and stop after the last. Initialize comes first and takes the library's own options out of argv.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* target = std::getenv("VYX_BENCH_TARGET_PORT");
    const auto temp =
        std::filesystem::temp_directory_path() / ("vyx-bench-web-" + std::to_string(::getpid()));
    std::unique_ptr<vyx::web::Database> database;
    std::unique_ptr<vyx::web::App> app;
    // With a target port no database and no App are built, both pointers stay null, and the client
    // talks to the other server. Text that is not a number makes stoi throw.
    if (target && *target) {
        g_port = static_cast<std::uint16_t>(std::stoi(target));
    } else {
        std::filesystem::create_directories(temp / "static");
        database = vyx::web::Database::open("sqlite:///" + (temp / "web.db").string());
        vyx::web::Settings settings;
        settings.admin_token = "bench";
        vyx::web::AppOptions options;
        options.web_dir = temp;
        app = std::make_unique<vyx::web::App>(settings, *database, options);
        auto* web = app.get();
        // The handler keeps a plain pointer to the App. That holds because the App is stopped
        // before it is destroyed. live_view is passed as a function, so the cache decides when to
        // build the document.
        web->get("/api/live", [web](const http::Request& request) {
            const auto value = web->short_public_response_cache(
                vyx::web::CacheKey::live(request.query_param("event_id").value_or(""), false), 2.0,
                live_view);
            return http::json_text_response(value->json_text);
        });
        http::ServerOptions server;
        server.host = "127.0.0.1";
        // Port 0 lets the system choose a free one, so the number is known only after serve() and
        // is read back from the App.
        server.port = 0;
        app->serve(server);
        g_port = app->port();
        if (const char* dump = std::getenv("VYX_BENCH_DUMP")) {
            std::ofstream out(dump, std::ios::binary);
            out << vyx::common::dumps(live_view());
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stopping comes first so that no request is being served while the App goes. Then the App,
    // the database it refers to and the folder follow in that order.
    if (app)
        app->stop();
    app.reset();
    database.reset();
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
    return 0;
}
