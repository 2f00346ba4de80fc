// The wall editor's media upload: one 512 MiB file streamed to the real venue server (the built program, a
// child on 127.0.0.1) by the venue server client, as the editor sends it. Reported: the throughput, and the
// growth of this process's peak resident memory over its size before the upload (the file must never be
// whole in memory). Compare the throughput with bench_http_kit's BM_KitUploadToFile, the kit server
// spilling bodies to a file with nothing else in the way. VYX_BENCH_UPLOAD_MIB sets the size (default 512).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include <nlohmann/json.hpp>

#include "net/client/kavro_sync_client.h"

namespace
{

using namespace std::chrono_literals;
using namespace vyx::net::client;

constexpr const char* KEY = "bench-upload-key";

// A port the kernel hands out now, still free a moment later for the child.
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

// The real venue server on 127.0.0.1 with its data under folder, stopped when the object goes.
class VenueServerChild
{
public:
    explicit VenueServerChild(const std::filesystem::path& folder) : m_folder(folder)
    {
        std::filesystem::create_directories(m_folder);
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
            ::setenv("TMPDIR", m_folder.c_str(), 1);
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
    }

    SyncConfig config() const
    {
        SyncConfig config;
        config.server_url = "http://127.0.0.1:" + std::to_string(m_port);
        config.client_id = "bench-editor";
        config.role = "office";
        config.venue_key = KEY;
        return config;
    }

private:
    std::filesystem::path m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Starts the peak resident size afresh at the current size.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A file of size bytes, every byte written (a sparse file would be read as zeros without touching the disk).
void write_medium(const std::filesystem::path& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + i / 4099) % 256);
    for (std::uint64_t written = 0; written < size; written += block.size())
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
}

void BM_LedWallMediaUpload(benchmark::State& state)
{
    const char* configured = std::getenv("VYX_BENCH_UPLOAD_MIB");
    const std::uint64_t size = static_cast<std::uint64_t>(configured ? std::atoll(configured) : 512) << 20;
    const auto root =
        std::filesystem::temp_directory_path() / ("vyx-bench-led-upload-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const auto medium = root / "medium.mp4";
    write_medium(medium, size);
    double peak_growth_mib = 0.0;
    int round = 0;
    {
        VenueServerChild server(root / "venue");
        KavroSyncClient client(server.config(), 30.0);
        for (auto _ : state) {
            const long before = status_kib("VmRSS");
            reset_peak();
            const auto answer =
                client.upload_led_wall_media_file("bench-" + std::to_string(++round) + ".mp4", medium);
            const long peak = status_kib("VmHWM");
            if (!answer.is_object() || answer.value("conflict", true)) {
                state.SkipWithError("upload refused");
                break;
            }
            peak_growth_mib = std::max(peak_growth_mib, static_cast<double>(peak - before) / 1024.0);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["upload_mib"] = static_cast<double>(size >> 20);
    state.counters["peak_growth_mib"] = peak_growth_mib;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_LedWallMediaUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
