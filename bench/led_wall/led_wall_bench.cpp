// The LED wall's hot paths: the status answer of a full document (built and written out, against the
// stored state alone as reference), twenty wall pages polling it over loopback, and the championship
// scroller's animated WebP (time, and peak memory of a child process per size and category count).
// VYX_BENCH_SECONDS sets the polling length (default 20).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QGuiApplication>

#include "common/clock.h"
#include "led/championship_scroll.h"
#include "net/venue/kavro_database.h"
#include "net/venue/kavro_http_server.h"
#include "net/venue/led_wall_store.h"

// The process's environment, whose entries child_peak_mb() hands on to its child.
extern char** environ;

namespace
{

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* KEY = "bench-led-wall-key";
// When this variable is set, main() acts as the measuring child instead of running benchmarks. Its
// value is "width,height,categories".
constexpr const char* CHILD_ENV = "VYX_BENCH_WEBP_CHILD";
// Path of the file through which the child returns its peak to the parent.
constexpr const char* CHILD_REPORT_ENV = "VYX_BENCH_WEBP_REPORT";

// Ranks start at 1 and scores fall by 0.5 per rank, from 99.5 down to 50.0 at rank 100. The first
// category is "Nyitott", the later ones are numbered from 1.
json championship(int categories, int rows_per_category)
{
    json list = json::array();
    for (int c = 0; c < categories; ++c) {
        json rows = json::array();
        for (int r = 1; r <= rows_per_category; ++r)
            rows.push_back({{"rank", r},
                            {"rider", "Versenyző Ágnes " + std::to_string(r)},
                            {"horse", "Villám " + std::to_string(r)},
                            {"score", 100.0 - r * 0.5}});
        list.push_back(
            {{"name", c == 0 ? std::string("Nyitott") : "Kategória " + std::to_string(c)}, {"rows", rows}});
    }
    return {{"id", "bajnok"},
            {"type", "championship"},
            {"text", "Bajnokság"},
            {"x", 12},
            {"y", 10},
            {"width", 488},
            {"height", 224},
            {"scroll_speed", 24},
            {"championship_data", {{"name", "Kupa"}, {"categories", list}}}};
}

// 64 layers: the championship table of 300 rows, placeholder layers and plain ones.
json full_document()
{
    json layers = json::array();
    layers.push_back(championship(3, 100));
    const char* types[] = {"competition_name",
                           "competition_number_name",
                           "adjudication",
                           "jump_off_obstacles",
                           "text",
                           "clock",
                           "image",
                           "ticker"};
    // Starts at 1 because the championship is the first of the 64 layers. The type follows i % 8,
    // so layer 1 is a competition_number_name and layer 8 a competition_name.
    for (int i = 1; i < 64; ++i) {
        const std::string type = types[i % 8];
        json layer{{"id", "layer-" + std::to_string(i)},
                   {"type", type},
                   {"x", i},
                   {"y", i},
                   {"width", 200},
                   {"height", 40},
                   {"z", i},
                   {"font_size", 24},
                   {"color", "#ffffff"}};
        // Clocks get no text and images get a source. The five remaining types share the
        // placeholder text, which makes 39 of these 63 layers.
        if (type == "text")
            layer["text"] = "Üdvözöljük a(z) {competition} versenyen";
        else if (type == "image")
            layer["source"] = "/static/led-assets/vyx-web-logo.png";
        else if (type != "clock")
            layer["text"] = "{competition_number}.) {competition_height_label} – {competition_category}";
        layers.push_back(layer);
    }
    return {{"mode", "custom"}, {"layout", {{"width", 512}, {"height", 256}, {"layers", layers}}}};
}

struct StatusFixture
{
    // Builds a database and a server in root on one fake clock, so time moves only when a
    // benchmark advances it.
    explicit StatusFixture(const std::filesystem::path& root)
    {
        std::filesystem::create_directories(root);
        database = std::make_shared<vyx::net::venue::KavroDatabase>(root / "kavro.db", std::nullopt, clock);
        vyx::net::venue::KavroServerOptions options;
        options.venue_key = KEY;
        options.access_log = false;
        server = std::make_unique<vyx::net::venue::KavroHTTPServer>(database, options, clock);
        // Stores the same document eleven times, so the benchmarks read from a store that has been
        // written to repeatedly.
        for (int i = 0; i < 11; ++i)
            vyx::net::venue::put_led_wall(*database, full_document(), "bench");
        database->put_live("E1",
                           json{{"competition", "Nagydíj"},
                                {"competition_number", "7"},
                                {"competition_height_cm", 130},
                                {"jump_off_obstacles", {1, 2, 5, 9}}},
                           "bench");
        // Puts the reads a minute after the writes.
        clock.advance(60s);
    }

    // Declared first and so destroyed last, since the database and the server are both given this
    // clock.
    vyx::common::FakeClock clock;
    std::shared_ptr<vyx::net::venue::KavroDatabase> database;
    std::unique_ptr<vyx::net::venue::KavroHTTPServer> server;
};

// The process id keeps runs at the same time apart. The callers delete the directory themselves.
std::filesystem::path bench_root(const char* name)
{
    return std::filesystem::temp_directory_path() /
           (std::string("vyx-bench-") + name + "-" + std::to_string(::getpid()));
}

void BM_LedWallStatusFullDocument(benchmark::State& state)
{
    const auto root = bench_root("led-wall-status");
    {
        // The block destroys the fixture, and with it the server and the database, before their
        // directory is removed.
        StatusFixture fixture(root);
        std::size_t bytes = 0;
        for (auto _ : state) {
            // Each answer is built for a new moment, 100 ms after the last, so no two iterations
            // ask about the same time.
            fixture.clock.advance(100ms);
            const std::string text = fixture.server->led_wall_status(true).dump();
            // Keeps the size of the last answer for the counter.
            bytes = text.size();
            benchmark::DoNotOptimize(text.data());
        }
        state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LedWallStatusFullDocument)->Unit(benchmark::kMicrosecond);

// Reference: the stored state read and written out, without transforms.
void BM_LedWallStoredStateReference(benchmark::State& state)
{
    const auto root = bench_root("led-wall-stored");
    {
        // Same fixture as the status benchmark, so the difference between the two is the cost of
        // building the answer. The clock stands still here.
        StatusFixture fixture(root);
        for (auto _ : state) {
            const std::string text = vyx::net::venue::get_led_wall(*fixture.database).dump();
            benchmark::DoNotOptimize(text.data());
        }
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LedWallStoredStateReference)->Unit(benchmark::kMicrosecond);

// One kept-alive HTTP/1.1 connection to 127.0.0.1.
class Connection
{
public:
    explicit Connection(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
    }
    ~Connection() { ::close(m_fd); }

    // The status of one answer (0 when the connection failed) and its body.
    int request(const std::string& method, const std::string& target, const std::string& body,
                std::string& answer)
    {
        // Content-Length is sent with every request, as 0 for a GET without a body.
        std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // send() may take only part of the text, so the view shrinks until nothing is left.
        for (std::string_view rest = out; !rest.empty();) {
            const auto n = ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return 0;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill())
                return 0;
        }
        // Skips the 9 characters of "HTTP/1.1 "; atoi stops at the next space, so "HTTP/1.1 200
        // OK" gives 200.
        const int status = std::atoi(m_buffer.c_str() + 9);
        std::size_t length = 0;
        const auto field = m_buffer.find("Content-Length: ");
        // Without the field in the header the length stays 0 and the answer ends at the blank
        // line.
        if (field != std::string::npos && field < end)
            length = std::strtoull(m_buffer.c_str() + field + 16, nullptr, 10);
        while (m_buffer.size() < end + 4 + length) {
            if (!fill())
                return 0;
        }
        // Written only once the whole body is there; on failure the caller's string keeps its old
        // content.
        answer = m_buffer.substr(end + 4, length);
        // Whatever follows this answer stays in the buffer for the next request.
        m_buffer.erase(0, end + 4 + length);
        return status;
    }

private:
    bool fill()
    {
        char block[65536];
        const auto n = ::recv(m_fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        m_buffer.append(block, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

// Takes a copy, because it sorts. The index is rounded to the nearest: among 5 values, 0.50 gives
// 2 and 0.99 gives 4. The min() keeps the index inside the vector.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5))];
}

// Twenty wall pages poll with frame_scroll=1 and their last version every 300 ms and send a
// heartbeat every 2 s, against the real system clock (the table scrolls, so the answers change).
void BM_LedWallTwentyPagesPolling(benchmark::State& state)
{
    const char* configured = std::getenv("VYX_BENCH_SECONDS");
    // Text that is not a number gives 0, and then the pages stop before their first poll.
    const auto seconds = std::chrono::seconds(configured ? std::atoi(configured) : 20);
    const auto root = bench_root("led-wall-poll");
    std::filesystem::create_directories(root);
    for (auto _ : state) {
        // The results live outside the server's block, so they can be read after the pages and the
        // server are gone.
        std::mutex mutex;
        std::vector<double> polls;
        std::atomic<long long> errors{0}, full{0}, unchanged{0};
        {
            auto database = std::make_shared<vyx::net::venue::KavroDatabase>(root / "kavro.db");
            vyx::net::venue::put_led_wall(*database, full_document(), "bench");
            database->put_live("E1", json{{"competition", "Nagydíj"}}, "bench");
            vyx::net::venue::KavroServerOptions options;
            options.venue_key = KEY;
            options.access_log = false;
            vyx::net::venue::KavroHTTPServer server(database, options);
            server.listen("127.0.0.1", 0);
            const auto port = server.port();
            const auto stop_at = SteadyClock::now() + seconds;
            std::vector<std::thread> pages;
            for (int p = 0; p < 20; ++p) {
                // p is captured by value because the loop changes it while the pages start;
                // everything else is shared by reference until the joins below.
                pages.emplace_back([&, p] {
                    Connection connection(port);
                    std::string version;
                    std::string answer;
                    // Starts are 15 ms apart, so page 19 begins at 285 ms and the twenty pages
                    // spread evenly over one 300 ms period.
                    auto next = SteadyClock::now() + std::chrono::milliseconds(15 * p);
                    // The first heartbeat follows the first poll.
                    auto next_beat = next;
                    // Checked before the sleep, so the last poll of a page may come shortly after
                    // stop_at.
                    while (SteadyClock::now() < stop_at) {
                        std::this_thread::sleep_until(next);
                        std::string target = "/api/led-wall?frame_scroll=1";
                        // The first poll has no version to send; later ones name the last one
                        // received.
                        if (!version.empty())
                            target += "&version=" + version;
                        const auto start = SteadyClock::now();
                        const int status = connection.request("GET", target, "", answer);
                        // Covers sending the request and reading the whole body, but not parsing
                        // it.
                        const double took =
                            std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
                        // With exceptions off, broken text gives a discarded value, which is not
                        // an object and so counts as an error below.
                        const json parsed = json::parse(answer, nullptr, false);
                        if (status != 200 || !parsed.is_object()) {
                            ++errors;
                        } else {
                            (parsed.contains("unchanged") ? unchanged : full)++;
                            // A string is used as it is; a number becomes its digits, ready for
                            // the next URL.
                            const json& received = parsed["version"];
                            version = received.is_string() ? received.get<std::string>() : received.dump();
                        }
                        {
                            // Twenty pages append to one vector. Failed polls are recorded too.
                            std::lock_guard lock(mutex);
                            polls.push_back(took);
                        }
                        if (SteadyClock::now() >= next_beat) {
                            const json beat{{"version", parsed.is_object() ? parsed["version"] : json(0)},
                                            {"mode", "custom"},
                                            {"client_id", "LEDFAL-" + std::to_string(p)}};
                            if (connection.request("POST", "/api/led-wall/heartbeat", beat.dump(), answer) !=
                                200)
                                ++errors;
                            // Advances from the planned time, not from now, so the 2 s rhythm does
                            // not drift.
                            next_beat += 2s;
                        }
                        // A poll slower than 300 ms does not move the schedule: the following ones
                        // start without a wait until the page has caught up.
                        next += 300ms;
                    }
                });
            }
            // All pages must be done before the server closes, otherwise requests still under way
            // would count as errors.
            for (auto& page : pages)
                page.join();
            server.server_close();
        }
        state.counters["polls"] = static_cast<double>(polls.size());
        state.counters["full_answers"] = static_cast<double>(full.load());
        state.counters["unchanged_answers"] = static_cast<double>(unchanged.load());
        state.counters["errors"] = static_cast<double>(errors.load());
        state.counters["poll_p50_ms"] = percentile(polls, 0.50);
        state.counters["poll_p99_ms"] = percentile(polls, 0.99);
    }
    std::filesystem::remove_all(root);
}
// One iteration, because the polling time already sets the length of the run.
BENCHMARK(BM_LedWallTwentyPagesPolling)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

json scroller_layer(int categories, int seconds, int rows = 20)
{
    json layer = championship(categories, rows);
    layer["category_duration_seconds"] = seconds;
    return layer;
}

// Time of one animation of 6 s per category: args width, height, categories, rows per category (60
// rows scroll at 2048 x 1024 too).
void BM_ChampionshipScrollWebp(benchmark::State& state)
{
    const json layer = scroller_layer(static_cast<int>(state.range(2)), 6, static_cast<int>(state.range(3)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray webp = vyx::led::championship_scroll_webp(layer, static_cast<int>(state.range(0)),
                                                                   static_cast<int>(state.range(1)));
        // Uses the result outside the library call and feeds the size counter.
        bytes = static_cast<std::size_t>(webp.size());
    }
    state.counters["webp_kb"] = static_cast<double>(bytes) / 1024.0;
    // Computed from the arguments, not read from the animation: 72 per category, so 288 for 4
    // categories.
    state.counters["frames"] = 72.0 * static_cast<double>(state.range(2));
}
// A single iteration each.
BENCHMARK(BM_ChampionshipScrollWebp)
    ->Args({512, 256, 1, 20})
    ->Args({512, 256, 4, 20})
    ->Args({2048, 1024, 1, 60})
    ->Args({2048, 1024, 4, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Peak resident memory (VmHWM, which exec starts afresh) of a child that draws one animation of 1 s
// per category (categories 0: the child only starts); the encoded frames themselves grow with the count.
double child_peak_mb(int width, int height, int categories)
{
    // One name for all children of this process, so they must run one after another.
    const auto report = std::filesystem::temp_directory_path() /
                        ("vyx-bench-webp-peak-" + std::to_string(::getpid()) + ".txt");
    const std::string child_arguments =
        std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(categories);
    // The environment list holds bare pointers into this string and the next, so both must stay
    // alive until posix_spawn has returned.
    const std::string variable = std::string(CHILD_ENV) + "=" + child_arguments;
    const std::string report_variable = std::string(CHILD_REPORT_ENV) + "=" + report.string();
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        env.push_back(*entry);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(const_cast<char*>(report_variable.c_str()));
    // The list must end with a null pointer.
    env.push_back(nullptr);
    // Starts this same program again; the added variable sends it into run_child().
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) != 0)
        return -1.0;
    int status = 0;
    // A child that was killed or returned a code other than 0 gives -1.0 instead of a size.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    std::FILE* file = std::fopen(report.c_str(), "r");
    // Becomes -1.0 after the division below, the same mark as for a failed child.
    long kilobytes = -1024;
    if (file) {
        if (std::fscanf(file, "%ld", &kilobytes) != 1)
            kilobytes = -1024;
        std::fclose(file);
    }
    // Removed so that a later child without a report cannot be credited with this one's figure.
    std::filesystem::remove(report);
    // The kernel reports kB, so 204800 becomes 200.0 MB.
    return static_cast<double>(kilobytes) / 1024.0;
}

void BM_ChampionshipScrollWebpPeakMemory(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    for (auto _ : state) {
        // A child with 0 categories starts Qt but draws nothing. Subtracting its peak leaves what
        // the animation added.
        const double baseline = child_peak_mb(width, height, 0);
        state.counters["baseline_mb"] = baseline;
        // Each count needs a new process, because a peak does not go down again within one.
        for (int categories : {1, 4, 16})
            state.counters["peak_mb_" + std::to_string(categories) + "_categories"] =
                child_peak_mb(width, height, categories) - baseline;
    }
}
BENCHMARK(BM_ChampionshipScrollWebpPeakMemory)
    ->Args({512, 256})
    ->Args({2048, 1024})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Returns the exit code: 0 when the report was written, 2 for malformed arguments and 3 when the
// report file is not named or cannot be opened.
int run_child(const char* child_arguments)
{
    int width = 0, height = 0, categories = 0;
    if (std::sscanf(child_arguments, "%d,%d,%d", &width, &height, &categories) != 3)
        return 2;
    if (categories > 0)
        vyx::led::championship_scroll_webp(scroller_layer(categories, 1), width, height);
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long peak = -1;
    char line[256];
    // Scans the lines until the VmHWM one. The space in the format matches any run of blanks or
    // tabs before the number.
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld", &peak) == 1)
            break;
    }
    if (status)
        std::fclose(status);
    const char* report = std::getenv(CHILD_REPORT_ENV);
    std::FILE* out = report ? std::fopen(report, "w") : nullptr;
    if (!out)
        return 3;
    std::fprintf(out, "%ld\n", peak);
    std::fclose(out);
    return 0;
}

} // namespace

// Written out instead of using BENCHMARK_MAIN(), because a Qt application must exist first and the
// program doubles as its own measuring child.
int main(int argc, char** argv)
{
    // Must be set before the application is constructed, which is when Qt picks its platform.
    // "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the branch below, so the child can draw and the baseline includes Qt's own
    // memory.
    QGuiApplication application(argc, argv);
    // A child leaves here before any benchmark is run, so it does not start children of its own.
    if (const char* child_arguments = std::getenv(CHILD_ENV))
        return run_child(child_arguments);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
