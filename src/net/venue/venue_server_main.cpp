#include "net/venue/venue_server_main.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <malloc.h>
#include <pthread.h>

#include "app/paths.h"
#include "common/text.h"
#include "http/server.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/discovery_responder.h"
#include "net/venue/secret_sealer.h"
#include "net/venue/venue_key.h"

namespace vyx::net::venue
{
namespace
{

constexpr const char* USAGE =
    "usage: vyx-kavro-manager --kavro-server [-h] [--host HOST] [--port PORT] [--database DATABASE]\n";

struct CommandLine
{
    std::string host = "0.0.0.0";
    std::uint16_t port = 8765;
    std::optional<std::filesystem::path> database;
};

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "%svyx-kavro-manager --kavro-server: error: %s\n", USAGE, message.c_str());
    return 2;
}

std::optional<std::uint16_t> parse_port(const std::string& text)
{
    int value = -1;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Where the responder listens: VYX_KAVRO_DISCOVERY_BIND "host:port" (tests use loopback), else every
// interface on 8764.
std::pair<std::string, std::uint16_t> discovery_bind()
{
    const char* configured = std::getenv("VYX_KAVRO_DISCOVERY_BIND");
    const std::string text = configured ? common::trim(configured) : std::string();
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        if (auto port = parse_port(text.substr(colon + 1)))
            return {text.substr(0, colon), *port};
    }
    return {"0.0.0.0", DISCOVERY_PORT};
}

} // namespace

std::unique_ptr<KavroHTTPServer> create_server(const std::string& host, std::uint16_t port,
                                               const std::optional<std::filesystem::path>& database_path)
{
    const std::string key = load_venue_key();
    auto sealer = std::make_shared<const SecretSealer>(key);
    std::shared_ptr<KavroDatabase> database;
    if (database_path)
        database = std::make_shared<KavroDatabase>(*database_path, std::nullopt,
                                                   common::SystemClock::instance(), sealer);
    else
        database = std::make_shared<KavroDatabase>(default_database_path(), default_files_root(),
                                                   common::SystemClock::instance(), sealer);
    KavroServerOptions options;
    options.venue_key = key;
    options.resource_root = app::resource_root();
    auto server = std::make_unique<KavroHTTPServer>(database, std::move(options));
    server->listen(host, port);
    // Replication to the public web runs only when VYX_CLOUD_SYNC_URL holds more than blanks.
    const char* sync_url = std::getenv("VYX_CLOUD_SYNC_URL");
    if (sync_url && !common::trim(sync_url).empty()) {
        const char* token = std::getenv("VYX_CLOUD_SYNC_TOKEN");
        auto worker = CloudSyncWorker::create(database, sync_url, token ? common::trim(token) : std::string(),
                                              database->source_id(), 2.0, sealer);
        server->set_cloud_sync_worker(worker);
        worker->start();
    }
    return server;
}

void keep_freed_memory()
{
    // A thread's arena gives its free top back past 128 KB and then grows again a page at a time (a
    // system call and a page fault each) for the next request's documents: up to 32 MB stay instead.
    constexpr int KEPT_FREE_BYTES = 32 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, KEPT_FREE_BYTES);
    // Setting one threshold by hand stops glibc from raising the other as it meets larger blocks: every
    // block past 128 KB (a live row, its answers, a request's body) would be mapped afresh, each of its
    // pages faulted in, and unmapped again when freed.
    constexpr int MAPPED_FROM_BYTES = 16 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, MAPPED_FROM_BYTES);
}

int server_main(const std::vector<std::string>& arguments)
{
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        // The program's other mode switches belong to the entry point, which already chose this mode.
        if (name == "--public-web" || name == "--qt-smoke" || name == "--desktop-ui")
            continue;
        if (name == "-h" || name == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (name != "--host" && name != "--port" && name != "--database")
            return usage_error("unrecognized arguments: " + arguments[i]);
        if (!value) {
            if (i + 1 >= arguments.size())
                return usage_error("argument " + name + ": expected one argument");
            value = arguments[++i];
        }
        if (name == "--host") {
            line.host = *value;
        } else if (name == "--port") {
            auto port = parse_port(*value);
            if (!port)
                return usage_error("argument --port: invalid int value: '" + *value + "'");
            line.port = *port;
        } else {
            line.database = std::filesystem::path(*value);
        }
    }

    // SIGINT and SIGTERM are taken by the main thread alone, so every thread started below inherits the
    // blocked mask and the stop is handled here, in order.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Every connection holds a descriptor; the usual soft limit of 1,024 is far below what the hard limit
    // allows.
    http::raise_open_file_limit();
    keep_freed_memory();

    std::unique_ptr<KavroHTTPServer> server;
    std::unique_ptr<KavroDiscoveryResponder> responder;
    try {
        server = create_server(line.host, line.port, line.database);
        const auto [discovery_host, discovery_port] = discovery_bind();
        responder = std::make_unique<KavroDiscoveryResponder>(server->port(), discovery_port, discovery_host);
        responder->start();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vyx-kavro-manager --kavro-server: %s\n", failure.what());
        responder.reset();
        server.reset();
        return 1;
    }
    std::printf("Kavro server: http://%s:%u\n", line.host.c_str(), static_cast<unsigned>(server->port()));
    std::printf("Display: http://<server-ip>:%u/display?event_id=<event>\n",
                static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    responder->close();
    server->server_close();
    return 0;
}

} // namespace vyx::net::venue
