// One event-file synchronisation pass over 1,000 files that the venue server already holds unchanged, against
// the real venue server on loopback: the size and modification time kept in the state file must spare every
// hash ("hashed" counter 0). The same pass after every file's modification time moved (each file hashed
// again, found equal) is the reference.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "net/client/central_file_sync.h"
#include "net/client/kavro_sync_client.h"

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vyx::net::client;

constexpr const char* KEY = "bench-file-sync-key";
constexpr const char* EVENT = "4711";
constexpr int FILES = 1000;

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The real venue server on 127.0.0.1 and a machine whose four areas hold 1,000 files it already uploaded.
class Setup
{
public:
    Setup()
    {
        m_folder = fs::temp_directory_path() / ("vyx-bench-file-sync-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        m_port = free_port();
        m_pid = ::fork();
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
        for (int i = 0;; ++i) {
            try {
                KavroSyncClient(config(), 0.25).health();
                break;
            } catch (const std::exception&) {
                if (i == 500) {
                    std::fprintf(stderr, "the venue server did not start\n");
                    std::exit(1);
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        const char* areas[] = {"event-data", "protocols", "results"};
        for (int i = 0; i < FILES; ++i) {
            const fs::path file = area(areas[i % 3]) / ("folder-" + std::to_string(i % 10)) /
                                  ("file-" + std::to_string(i) + ".json");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "{\"rows\":[" << std::string(2000 + i, '1') << "]}";
        }
        const auto first = sync().sync_event(EVENT);
        if (first.uploaded != FILES) {
            std::fprintf(stderr, "uploaded %d of %d files\n", first.uploaded, FILES);
            std::exit(1);
        }
    }
    ~Setup()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    SyncConfig config() const
    {
        SyncConfig config;
        config.server_url = "http://127.0.0.1:" + std::to_string(m_port);
        config.client_id = "bench-office";
        config.role = "office";
        config.venue_key = KEY;
        return config;
    }
    fs::path area(const std::string& name) const { return m_folder / "machine" / name; }
    CentralFileSync sync() const
    {
        return CentralFileSync(config(), 12, [this](const std::string&) {
            return std::vector<SyncArea>{{"event-data", area("event-data")},
                                         {"protocols", area("protocols")},
                                         {"results", area("results")},
                                         {"payments", area("payments")}};
        });
    }
    // Moves every file's modification time, so that the state no longer vouches for any of them.
    void touch_all() const
    {
        for (const auto& name : {"event-data", "protocols", "results"})
            for (const auto& entry : fs::recursive_directory_iterator(area(name)))
                if (entry.is_regular_file() && entry.path().filename() != STATE_FILE)
                    fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + 1s);
    }

private:
    fs::path m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void report(benchmark::State& state, CentralFileSync& sync, long long hashed_before,
            const FileSyncCounts& last)
{
    state.counters["files"] = FILES;
    state.counters["unchanged"] = last.unchanged;
    state.counters["hashed"] = benchmark::Counter(static_cast<double>(sync.hashed_files() - hashed_before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_SyncEventUnchangedFiles(benchmark::State& state)
{
    auto sync = setup().sync();
    sync.sync_event(EVENT); // the state file vouches for every file from here on
    const auto hashed_before = sync.hashed_files();
    FileSyncCounts last;
    for (auto _ : state)
        last = sync.sync_event(EVENT);
    report(state, sync, hashed_before, last);
}
BENCHMARK(BM_SyncEventUnchangedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncEventEveryFileHashed(benchmark::State& state)
{
    auto sync = setup().sync();
    const auto hashed_before = sync.hashed_files();
    FileSyncCounts last;
    for (auto _ : state) {
        state.PauseTiming();
        setup().touch_all();
        state.ResumeTiming();
        last = sync.sync_event(EVENT);
    }
    report(state, sync, hashed_before, last);
}
BENCHMARK(BM_SyncEventEveryFileHashed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
