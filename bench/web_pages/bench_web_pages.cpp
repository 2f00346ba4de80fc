// The site root as most visitors reach it, through the router with and without the visit recorder
// (one committed insert per view), and the traffic statistics over 1,000,000 stored visits, on an
// SQLite file (or PostgreSQL when VYX_BENCH_POSTGRES_URL is set).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/crypto.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/site/site_routes.h"
#include "web/site/visits.h"
#include "web/platform/web_app.h"

namespace
{

namespace http = vyx::http;
using namespace vyx::web;

// The recorder lambda captures this, so a Fixture has to stay at the address where it was built.
struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<App> app;
    Settings settings;

    explicit Fixture(bool record)
    {
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-pages-" + vyx::common::random_hex(6));
        std::filesystem::create_directories(folder / "static");
        for (const char* page : {"events.html", "live.html"}) {
            std::FILE* out = std::fopen((folder / "static" / page).c_str(), "w");
            std::fputs("<!DOCTYPE html><html lang=\"hu\"><body>oldal</body></html>", out);
            std::fclose(out);
        }
        const char* pg = std::getenv("VYX_BENCH_POSTGRES_URL");
        // An empty variable counts as unset and falls back to a new SQLite file in the fixture's
        // own folder.
        database = Database::open(pg && *pg ? std::string(pg) : "sqlite:///" + (folder / "web.db").string());
        database->create_schema();
        settings.admin_token = "bench-admin";
        AppOptions options;
        options.web_dir = folder;
        // Without recording the callback stays unset, so the two root benchmarks differ in this
        // one option.
        if (record)
            options.record_visit = [this](const http::Request& request) {
                record_public_visit(*database, settings, request);
            };
        app = std::make_unique<App>(settings, *database, options);
        register_site_routes(*app);
    }
    ~Fixture()
    {
        // The app goes first because its recorder uses the database and the settings. The rows are
        // deleted while the database is still open, and the folder goes last because the SQLite
        // file lies in it.
        app.reset();
        auto session = database->session();
        // There is no WHERE clause: this empties the whole table, also in a PostgreSQL database
        // that outlives the run.
        session.execute("DELETE FROM web_visits");
        session.commit();
        session.close();
        database.reset();
        std::filesystem::remove_all(folder);
    }
};

// Calls the router directly, so no socket or HTTP parsing is timed. Building the request is inside
// the loop and counts in both variants alike.
void root(benchmark::State& state, bool record)
{
    Fixture fixture(record);
    auto& router = fixture.app->router();
    for (auto _ : state) {
        http::Request request("GET", "/?event_id=123");
        request.headers().add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0");
        request.set_peer("198.51.100.4", 40000);
        benchmark::DoNotOptimize(router.handle(request));
    }
}

void BM_RootWithoutRecording(benchmark::State& state)
{
    root(state, false);
}
void BM_RootWithRecording(benchmark::State& state)
{
    root(state, true);
}

void BM_TrafficOverAMillionVisits(benchmark::State& state)
{
    Fixture fixture(false);
    {
        auto session = fixture.database->session();
        const auto now = session.clock().now_utc();
        const char* paths[] = {"/", "/live", "/lists", "/info", "/rider"};
        // Visitor, path, device and referrer follow from i. The 5000 visitors get 200 visits each,
        // and as 5 divides 5000, a visitor stays on one path. Visits lie 30 seconds apart, so the
        // oldest is 29,999,970 seconds back, about 347 days.
        for (int i = 0; i < 1000000; ++i) {
            session.execute(
                "INSERT INTO web_visits (visitor_hash, path, device, referrer_host, viewed_at) "
                "VALUES (:p0, :p1, :p2, :p3, :p4)",
                {Value{vyx::common::sha256_hex(std::to_string(i % 5000))}, Value{std::string(paths[i % 5])},
                 Value{std::string(i % 3 ? "desktop" : "mobile")},
                 Value{std::string(i % 7 ? "" : "example.org")}, Value{now - std::chrono::seconds(i * 30)}});
        }
        // One commit for the million rows; a commit per row would make the setup far slower.
        session.commit();
    }
    for (auto _ : state) {
        auto session = fixture.database->session();
        benchmark::DoNotOptimize(traffic_statistics(session, 400));
    }
}

BENCHMARK(BM_RootWithoutRecording);
BENCHMARK(BM_RootWithRecording);
// The fixed count keeps the library from calling the function again to find one, which would
// repeat the million inserts.
BENCHMARK(BM_TrafficOverAMillionVisits)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
