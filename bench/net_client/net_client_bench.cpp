// The desktop's hot network paths: publishing a full live state to the real venue server (the main window
// does it every 200 ms) and a scan of three silent /24 networks (762 hosts on 64 workers). The scan runs
// in a network namespace of its own, where every scanned host is routed but silent; without one (no
// root) it is left out with a message.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/server_discovery.h"

namespace
{

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace vyx::net::client;

constexpr const char* KEY = "bench-client-key";
// Divisor of p99_of_period: a 99th percentile of 50 ms gives 0.25, and 1.0 would fill the whole
// period.
constexpr double PUBLISH_PERIOD_MS = 200.0;
// Set once in main before the benchmarks run; the scan only reads it.
bool g_in_namespace = false;

// A port the kernel hands out now, still free a moment later for the child.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from the initialiser, which makes bind choose a free one; getsockname
    // then writes it back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The real venue server on 127.0.0.1, killed when the object goes.
class VenueServerChild
{
public:
    // Starts the program as a child process and returns once a health request succeeds, so a
    // benchmark can publish at once. The waits between tries add up to at most 500 × 20 ms = 10 s;
    // after that the whole run ends.
    VenueServerChild()
    {
        m_folder =
            std::filesystem::temp_directory_path() / ("vyx-bench-client-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        // Chosen before the fork because both sides need it: the child as its --port, the parent
        // in config().
        m_port = free_port();
        m_pid = ::fork();
        // Only the child enters here. A successful execl never returns, so _exit is reached just
        // when the program could not be started, and it leaves without flushing buffers copied
        // from the parent.
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("VYX_VENUE_KEY", KEY, 1);
            ::setenv("VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0", 1);
            ::setenv("VYX_APP_DATA_DIR", (m_folder / "data").c_str(), 1);
            ::setenv("VYX_OUTPUT_DIR", (m_folder / "output").c_str(), 1);
            ::unsetenv("VYX_CLOUD_SYNC_URL");
            const std::string port = std::to_string(m_port);
            const std::string database = (m_folder / "k.db").string();
            ::execl(VYX_PROGRAM_PATH, VYX_PROGRAM_PATH, "--kavro-server", "--host", "127.0.0.1", "--port",
                    port.c_str(), "--database", database.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            try {
                KavroSyncClient probe(config(), 0.25);
                probe.health();
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(20ms);
            }
        }
        std::fprintf(stderr, "the venue server did not start\n");
        std::exit(1);
    }
    ~VenueServerChild()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    SyncConfig config() const
    {
        SyncConfig config;
        config.server_url = "http://127.0.0.1:" + std::to_string(m_port);
        config.client_id = "bench-server";
        config.role = "server";
        config.venue_key = KEY;
        return config;
    }

private:
    std::filesystem::path m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
};

// A live payload of about 69 KB: a competition's course, start list and results.
json live_payload(int sequence)
{
    // Adds riders to both lists until they serialise to more than 69,000 bytes. Measuring after
    // each rider is costly but happens outside the timed loop; the 10,000 limit only bounds the
    // loop.
    json startlist = json::array();
    json results = json::array();
    for (int i = 1; startlist.size() < 10000; ++i) {
        json rider{{"start_order", i},
                   {"rider", "Lovas Versenyző " + std::to_string(i)},
                   {"horse", "Paripa " + std::to_string(i)},
                   {"club", "Példa Lovasklub"},
                   {"license_id", "HU" + std::to_string(100000 + i)},
                   {"category", "Nyitott"}};
        startlist.push_back(rider);
        // Gives 4, 8, 0, 4 and so on: rider 2 has 2 % 3 * 4 = 8.
        rider["faults"] = i % 3 * 4;
        rider["time"] = 60.0 + i * 0.37;
        rider["rank"] = i;
        results.push_back(rider);
        if (vyx::common::dumps(json{{"startlist", startlist}, {"results", results}}).size() > 69'000)
            break;
    }
    return json{{"competition_id", "C1"},
                {"sequence", sequence},
                {"course", {{"time_allowed", 72}, {"course_length", 420}}},
                {"startlist", startlist},
                {"results", results}};
}

double percentile(std::vector<double> values, double share)
{
    // Sorts its own copy and rounds the rank down: for 300 values a share of 0.99 gives 0.99 × 299
    // = 296.01, so index 296. An empty list is not allowed, as size() - 1 would wrap round.
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_PublishLiveState(benchmark::State& state)
{
    VenueServerChild server;
    const json first = live_payload(0);
    const auto size = vyx::common::dumps(json{{"payload", first}}).size();
    std::vector<double> millis;
    int sequence = 0;
    for (auto _ : state) {
        json payload = first;
        payload["sequence"] = ++sequence;
        // The clock starts after the payload copy, so the percentiles cover only the client's
        // construction and the request, while the benchmark's own time includes the copy.
        const auto start = Clock::now();
        KavroSyncClient client(server.config(), 4.0);
        benchmark::DoNotOptimize(client.publish_live_state("123", payload));
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["body_kb"] = static_cast<double>(size) / 1000.0;
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["p99_of_period"] = percentile(millis, 0.99) / PUBLISH_PERIOD_MS;
}
BENCHMARK(BM_PublishLiveState)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_ScanSilentNetworks(benchmark::State& state)
{
    if (!g_in_namespace) {
        state.SkipWithError("no network namespace could be made (needs root): the scan is left out");
        return;
    }
    DiscoveryOptions options;
    options.venue_key = KEY;
    // Names an address in the middle one of the three routed networks instead of asking the
    // machine, where v0 has 10.77.5.1.
    options.network.own_addresses = [] { return std::vector<std::string>{"10.77.0.20"}; };
    const auto candidates = discovery::scan_candidates("", false, options.network).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(discovery::scan_all_networks("", 0.22, false, options));
    state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_ScanSilentNetworks)->Iterations(3)->Unit(benchmark::kMillisecond);

// Every host of 10.76.255.0/24, 10.77.0.0/24 and 10.77.1.0/24 is routed onto a link nobody answers on.
bool enter_silent_namespace()
{
    // unshare moves only the calling thread; threads and processes started later inherit its
    // namespace, among them the shell below and the venue server.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v1 up && "
                       "ip addr add 10.77.5.1/24 dev v0 && ip link set v0 up && "
                       "ip route add 10.76.255.0/24 dev v0 && ip route add 10.77.0.0/24 dev v0 && "
                       "ip route add 10.77.1.0/24 dev v0") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before anything that may start threads, which would stay in the old namespace.
    g_in_namespace = enter_silent_namespace();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
