// The public read-outs of a large event, uncached: the programme of 40 competitions of 120 starts
// each, one competition's results with prizes from 4,800 payment rows and the profile of a rider
// with 40 starts, through the router on an SQLite file (or PostgreSQL when VYX_BENCH_POSTGRES_URL is
// set). Target: under 50 ms each.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "web/competitions/competition_routes.h"
#include "web/competitions/entity_profile.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace
{

namespace http = vyx::http;
using namespace vyx::web;

// 40 * 120 = 4800 entries. The payment loop uses the same product, so each rider also gets 40
// payment rows.
constexpr int COMPETITIONS = 40;
constexpr int STARTS = 120;

// The seeded event with its App. It is built once, inside get(), and serves all the benchmarks of
// the program.
struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<App> app;
    Settings settings;
    // The database id of the first competition. It is assigned on insert, so the results address
    // can be put together only after the seeding.
    std::int64_t results_id = 0;

    Fixture()
    {
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-lists-" + vyx::common::random_hex(6));
        std::filesystem::create_directories(folder / "static");
        const char* pg = std::getenv("VYX_BENCH_POSTGRES_URL");
        database = Database::open(pg && *pg ? std::string(pg) : "sqlite:///" + (folder / "web.db").string());
        database->create_schema();
        auto session = database->session();
        Record event("events");
        event.set("id", "900").set("name", "Nagy Kupa").set("information", "").set("is_public", Value{true});
        insert(session, std::move(event));
        for (int c = 1; c <= COMPETITIONS; ++c) {
            Record competition("competitions");
            competition.set("event_id", "900")
                .set("external_id", std::to_string(1000 + c))
                .set("name", std::to_string(c) + ".) " + std::to_string(80 + c) + " cm")
                .set("status", "finished");
            const auto id = insert(session, std::move(competition)).integer("id");
            if (c == 1)
                results_id = id;
            for (int s = 1; s <= STARTS; ++s) {
                Record entry("entries");
                entry.set("competition_id", id)
                    .set("start_order", s)
                    .set("rider_name", "Lovas " + std::to_string(s))
                    .set("horse_name", "Ló " + std::to_string(s))
                    .set("status", s % 10 == 0 ? "el" : "finished")
                    .set("rank", s)
                    .set("time_seconds", Value{60.0 + s / 10.0})
                    .set("faults", Value{0.0})
                    .set("planned_start_time", "10:00");
                insert(session, std::move(entry));
            }
        }
        // s % STARTS + 1 stays within 1 to 120 and so meets the names of the entries: row 1
        // belongs to Lovas 2, row 119 to Lovas 120 and row 120 to Lovas 1.
        for (int s = 1; s <= COMPETITIONS * STARTS; ++s) {
            Record invoice("rider_invoices");
            invoice.set("event_id", "900")
                .set("row_key", "r" + std::to_string(s))
                .set("license_no", "")
                .set("rider_name", "Lovas " + std::to_string(s % STARTS + 1))
                .set("horse_name", "Ló " + std::to_string(s % STARTS + 1))
                .set_json("items_json",
                          nlohmann::json::array(
                              {{{"label", "Startdíj: 1.) 81 cm"}, {"amount", 6000}, {"kind", "start"}},
                               {{"label", "Nyeremény: 1.) 81 cm (1. hely)"}, {"amount", -25000}}}));
            insert(session, std::move(invoice));
        }
        // The rows are committed and the session is closed before the App is built, so requests
        // find the data complete and this session holds nothing open beside them.
        session.commit();
        session.close();
        settings.admin_token = "bench-admin";
        AppOptions options;
        options.web_dir = folder;
        app = std::make_unique<App>(settings, *database, options);
        register_competition_routes(*app);
        register_entity_profile_routes(*app);
    }
    // The App refers to the database and is destroyed first. The folder with the SQLite file
    // follows when both are gone.
    ~Fixture()
    {
        app.reset();
        database.reset();
        std::filesystem::remove_all(folder);
    }
};

void get(benchmark::State& state, const std::string& path)
{
    // Created on the first call and kept to the end of the process. Seeding takes thousands of
    // inserts, and it finishes before the timed loop begins.
    static Fixture fixture;
    auto& router = fixture.app->router();
    // The address is put together once, outside the loop. The path argument is a keyword and not
    // an address.
    const auto target = path == "results"
                            ? "/api/competitions/" + std::to_string(fixture.results_id) + "/results"
                            : std::string("/api/events/900/competitions");
    for (auto _ : state) {
        // handle() takes the request by reference, so each pass gets a new one. Building it is
        // inside the measured time but small beside the queries.
        http::Request request("GET", target);
        auto response = router.handle(request);
        // An error answer would come back without the work and look fast, so it marks the run as
        // failed.
        if (response.status() != 200)
            state.SkipWithError("answer is not 200");
        benchmark::DoNotOptimize(response);
    }
}

void BM_CompetitionList(benchmark::State& state)
{
    get(state, "competitions");
}
// Reads the competition that the payment labels name, so the prizes have rows to match.
void BM_Results(benchmark::State& state)
{
    get(state, "results");
}

void BM_RiderProfile(benchmark::State& state)
{
    get(state, "profile");
}

} // namespace

// Reported in milliseconds, so the figures can be held against the 50 ms target directly.
BENCHMARK(BM_CompetitionList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Results)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RiderProfile)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
