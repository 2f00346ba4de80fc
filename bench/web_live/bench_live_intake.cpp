// The desktop live intake on its own, without listeners: the body of bench/common/live_load.py's
// intake_body (here 120 starts, about 64 KB) read into its request, and the whole PUT answered through
// the router on an SQLite file (or PostgreSQL when VYX_BENCH_POSTGRES_URL is set), each one moving
// the clock so that every intake stores its rows and publishes. `--benchmark_filter` picks one.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/json.h"
#include "web/live/live_intake.h"
#include "web/live/live_routes.h"
#include "web/platform/database.h"
#include "web/platform/web_app.h"

namespace
{

namespace http = vyx::http;
using namespace vyx::web;
using Ordered = nlohmann::ordered_json;

// Used twice, in the settings and in the request header; the two must agree or the intake is
// refused.
constexpr const char* ADMIN_TOKEN = "bench-admin-token-of-thirty-two-characters";

// Meant for 0 to 99: 7 becomes "07", and a larger number keeps all its digits.
std::string two_digits(int value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// 42 has two digits and gets two zeros, "0042". The min keeps the unsigned subtraction from
// wrapping for longer numbers, so 12345 comes back unchanged.
std::string four_digits(int value)
{
    auto text = std::to_string(value);
    return std::string(4 - std::min<std::size_t>(4, text.size()), '0') + text;
}

// The same document as intake_body(number, starts, clock) of live_load.py, keys in its order.
std::string intake_body(int number, int starts, double clock)
{
    // Ordered keeps keys in the order of insertion, so the sequence of the assignments below is
    // the sequence in the text. Moving a line changes the document.
    Ordered startlist = Ordered::array();
    for (int i = 0; i < starts; ++i) {
        Ordered row = Ordered::object();
        row["start_order"] = i + 1;
        // The competition number and the row index make the licence distinct: competition 1 and
        // row 7 give "HU010007". The horse number is built the same way.
        row["license_no"] = "HU" + two_digits(number) + four_digits(i);
        row["rider_name"] = "Versenyző Ágnes " + std::to_string(i);
        row["horse_no"] = "L" + two_digits(number) + four_digits(i);
        row["horse_name"] = "Villám " + std::to_string(i);
        row["club"] = "Lovasklub Kecskemét";
        row["category"] = i % 3 ? "Amatőr" : "Junior";
        // Twenty starts an hour, three minutes apart, from 8 o'clock: row 25 gives "9:15" and row
        // 119 "13:57". The hour has no leading zero.
        row["planned_start_time"] = std::to_string(8 + i / 20) + ":" + two_digits((i % 20) * 3);
        startlist.push_back(std::move(row));
    }
    Ordered results = Ordered::array();
    // The first half of the list is finished. With an odd count the division rounds down.
    for (int i = 0; i < starts / 2; ++i) {
        Ordered row = Ordered::object();
        row["rank"] = i + 1;
        row["start_order"] = i + 1;
        row["rider"] = "Versenyző Ágnes " + std::to_string(i);
        row["horse"] = "Villám " + std::to_string(i);
        row["club"] = "Lovasklub Kecskemét";
        row["status"] = "FINISHED";
        row["faults"] = i % 5 == 0 ? 4 : 0;
        row["time"] = 61.23 + i * 0.01;
        results.push_back(std::move(row));
    }
    const auto competition = std::to_string(number) + ".) 120 cm";
    Ordered payload = Ordered::object();
    payload["competition"] = competition;
    payload["competition_id"] = "C" + std::to_string(number);
    payload["protocol_session_active"] = true;
    payload["timer_running"] = true;
    payload["time_seconds"] = clock;
    char display[32];
    // Two decimals, so a clock of 0.5 shows as "0.50". Both this text and time_seconds change with
    // each intake.
    std::snprintf(display, sizeof display, "%.2f", clock);
    payload["time_display"] = display;
    // The pair on course follows the results: with 120 starts, orders 1 to 60 are done and 61
    // rides. The rider's name carries 60 because names count from zero. This order is written as
    // text, while the upcoming one, 62, is a number.
    payload["current_order"] = std::to_string(starts / 2 + 1);
    payload["current_rider"] = "Versenyző Ágnes " + std::to_string(starts / 2);
    payload["current_horse"] = "Villám " + std::to_string(starts / 2);
    payload["results"] = std::move(results);
    Ordered upcoming = Ordered::object();
    upcoming["order"] = starts / 2 + 2;
    upcoming["rider"] = "Következő";
    upcoming["status"] = "Felkészül";
    payload["upcoming"] = Ordered::array({std::move(upcoming)});
    // The start list stands in the document twice. It is copied here and moved at the second place
    // below; the other way round this copy would be empty.
    payload["startlist"] = startlist;
    Ordered body = Ordered::object();
    body["event_name"] = "Live bench";
    body["competition"] = competition;
    body["competition_external_id"] = "C" + std::to_string(number);
    body["payload"] = std::move(payload);
    body["startlist"] = std::move(startlist);
    return vyx::common::dumps(body, {.spaced = true});
}

// Unset or empty means 120. atoi turns text that is not a number into 0, which gives a body
// without starts or results.
int bench_starts()
{
    const char* text = std::getenv("VYX_BENCH_INTAKE_STARTS");
    return text && *text ? std::atoi(text) : 120;
}

void BM_IntakeBodyRead(benchmark::State& state)
{
    // Built once before the loop. This benchmark needs neither database nor router, so its time is
    // that of reading the text into the request.
    const auto body = intake_body(1, bench_starts(), 0.5);
    for (auto _ : state) {
        auto request = live::DesktopLiveRequest::parse(body);
        benchmark::DoNotOptimize(request);
    }
    // Thousands of bytes, not multiples of 1024.
    state.counters["body_KB"] = static_cast<double>(body.size()) / 1000.0;
}
BENCHMARK(BM_IntakeBodyRead)->Unit(benchmark::kMillisecond);

// The App and its database for the intake. It is created anew in each call of BM_IntakeAnswer, so
// on SQLite each run starts with an empty file.
struct Web
{
    std::filesystem::path folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<App> app;
    Settings settings;

    Web()
    {
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-intake-" + vyx::common::random_hex(6));
        std::filesystem::create_directories(folder / "static");
        const char* pg = std::getenv("VYX_BENCH_POSTGRES_URL");
        database = Database::open(pg && *pg ? std::string(pg) : "sqlite:///" + (folder / "web.db").string());
        database->create_schema();
        settings.admin_token = ADMIN_TOKEN;
        AppOptions options;
        options.web_dir = folder;
        app = std::make_unique<App>(settings, *database, options);
        live::register_live_routes(*app);
    }
    // App, then database, then folder: each step removes something the one before it still used.
    // The error code keeps a failed removal from throwing.
    ~Web()
    {
        app.reset();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Sends one intake and returns the status. The body is taken by value and moved on, so a
    // caller that gives it away causes no copy of the large text.
    int put(std::string body)
    {
        http::Request request("PUT", "/api/admin/sync/events/L1/live");
        request.headers().add("X-Admin-Token", ADMIN_TOKEN);
        request.headers().add("Content-Type", "application/json");
        request.set_body(std::move(body));
        request.set_peer("127.0.0.1", 40000);
        return app->router().handle(request).status();
    }
};

void BM_IntakeAnswer(benchmark::State& state)
{
    Web web;
    const int starts = bench_starts();
    // The first intake for event L1 runs before the timing, since Web seeds no event itself and
    // the first one may do more than those that follow. Its clock of 0.0 also differs from the 0.5
    // of the first timed body.
    if (web.put(intake_body(1, starts, 0.0)) != 200) {
        state.SkipWithError("the first intake was refused");
        return;
    }
    double clock = 0.5;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Building the body is left out of the time, so only the answer to it is measured.
        state.PauseTiming();
        auto body = intake_body(1, starts, clock);
        // The clock goes 0.5, 1.5, 2.5 and so on, so no body equals the one before it.
        clock += 1.0;
        // Read before the body is moved into put(), after which its size can no longer be relied
        // on.
        bytes = body.size();
        state.ResumeTiming();
        if (web.put(std::move(body)) != 200) {
            state.SkipWithError("an intake was refused");
            // SkipWithError does not leave a range-for loop by itself, so the break is needed.
            break;
        }
    }
    // The size of the last body sent. It grows slightly as the clock gains digits.
    state.counters["body_KB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_IntakeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
