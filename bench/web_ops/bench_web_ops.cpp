// An update package upload as the developer sends it: a multipart form through the public web's
// server on 127.0.0.1, spilled by the kit, copied in 1 MiB chunks through ".upload" and hashed on the
// way. Reports MB/s and how much the peak resident memory grew during the upload.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "common/crypto.h"
#include "http/client.h"
#include "web/platform/database.h"
#include "web/operations/operations_routes.h"
#include "web/platform/web_app.h"

namespace
{

namespace http = vyx::http;
namespace fs = std::filesystem;
using namespace vyx::web;

// Reads the process's high-water mark, which does not fall again when memory is freed. Linux
// reports it in KiB, so 204800 comes back as 200.
double peak_resident_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The variable counts units of 1,000,000 bytes. Unset or empty means 250, so 250,000,000 bytes;
// text without leading digits parses as 0.
std::uint64_t package_bytes()
{
    const char* text = std::getenv("VYX_BENCH_UPLOAD_MB");
    const auto mb = text && *text ? std::strtoull(text, nullptr, 10) : 250ULL;
    return mb * 1000ULL * 1000ULL;
}

void BM_UpdatePackageUpload(benchmark::State& state)
{
    const auto folder = fs::temp_directory_path() / ("vyx-bench-ops-" + vyx::common::random_hex(6));
    fs::create_directories(folder / "static");
    const auto size = package_bytes();
    const auto package = folder / "package.exe";
    {
        std::ofstream out(package, std::ios::binary);
        std::string block(1 << 20, '\0');
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131) & 0xFF);
        // The last write is cut to what is left: 250,000,000 bytes take 238 full blocks of
        // 1,048,576 and one of 438,912.
        for (std::uint64_t written = 0; written < size; written += block.size())
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    }
    auto database = Database::open("sqlite:///" + (folder / "web.db").string());
    database->create_schema();
    Settings settings;
    settings.admin_token = "bench-admin";
    settings.releases_dir = (folder / "releases").string();
    // The limit follows the package's own size, so a larger test package needs no second change
    // here.
    settings.max_update_bytes = static_cast<std::int64_t>(size);
    AppOptions options;
    options.web_dir = folder;
    App app(settings, *database, options);
    register_operations_routes(app);
    http::ServerOptions server;
    server.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the URL can only be built after serve, from
    // app.port().
    server.port = 0;
    server.mode = http::RunMode::async_pool;
    app.serve(server);

    http::ClientOptions client_options;
    client_options.total_timeout = std::chrono::minutes(10);
    http::HttpClient client(client_options);
    const auto url = "http://127.0.0.1:" + std::to_string(app.port()) + "/api/admin/updates/upload";
    // Read after the package is written and the server is up, so a peak reached during setup is
    // not counted as growth.
    const double rss_before = peak_resident_mb();
    int round = 0;
    for (auto _ : state) {
        http::ClientRequest request;
        request.method = "POST";
        request.url = url;
        request.headers.set("X-Admin-Token", "bench-admin");
        // Each round uploads under its own version: 1.3.0, then 1.3.1.
        request.multipart = {{"version", "1.3." + std::to_string(round++), {}, {}, {}},
                             {"active", "true", {}, {}, {}},
                             {"package", {}, package, "package.exe", "application/octet-stream"}};
        const auto response = client.send(request);
        if (response.status != 200)
            state.SkipWithError(("upload answered " + std::to_string(response.status)).c_str());
    }
    const double rss_after = peak_resident_mb();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // The counter holds the megabytes of all rounds together; kIsRate makes the library divide
    // them by the elapsed time.
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * size) / 1e6, benchmark::Counter::kIsRate);
    state.counters["package_MB"] = static_cast<double>(size) / 1e6;
    state.counters["peak_rss_growth_MB"] = rss_after - rss_before;
    state.counters["peak_rss_MB"] = rss_after;
    // The server stops before its folder is deleted. The error_code overload keeps a failed
    // cleanup from throwing.
    app.stop();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
// Real time is needed because server threads and disk do much of the work, which this thread's CPU
// time would miss.
BENCHMARK(BM_UpdatePackageUpload)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
