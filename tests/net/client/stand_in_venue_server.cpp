// A small venue server stand-in for the local service manager's tests: it answers health and the display
// page as an older release of this program (or an imitator) would, until SIGTERM.
//   stand_in_venue_server --port P [--version V] [--without-service-id] [--ignore-term]
#include <csignal>
#include <cstdio>
#include <string>

#include <pthread.h>

#include "http/response.h"
#include "http/router.h"
#include "http/server.h"

int main(int argc, char** argv)
{
    int port = 0;
    std::string version = "2.8";
    bool service_id = true;
    bool ignore_term = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc)
            port = std::stoi(argv[++i]);
        else if (argument == "--version" && i + 1 < argc)
            version = argv[++i];
        else if (argument == "--without-service-id")
            service_id = false;
        else if (argument == "--ignore-term")
            ignore_term = true;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    if (ignore_term)
        std::signal(SIGTERM, SIG_IGN); // a hung release that only SIGKILL ends
    else
        sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    using namespace vyx::http;
    Router router;
    router.get("/api/health", [&](const Request&) {
        nlohmann::json health{{"ok", true}, {"service_version", version}, {"protocol_lock", true}};
        if (service_id)
            health["service"] = "vyx-kavro-server";
        return json_response(health);
    });
    router.get("/display", [](const Request&) {
        return html_response(
            "<!doctype html><html><head><title>Kavro kijelző</title></head><body></body></html>");
    });
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = static_cast<std::uint16_t>(port);
    options.mode = RunMode::thread_per_connection;
    Server server(router, options);
    server.start();
    std::printf("stand-in venue server on %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    return 0;
}
