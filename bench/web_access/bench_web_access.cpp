// The desktop synchronisation guard as every desktop publish passes it: an organiser's desktop
// credential with its machine code, through the router and a database session of its own, on an
// SQLite file (or on PostgreSQL when VYX_BENCH_POSTGRES_URL is set). The shared sync token path is
// measured beside it as the floor. Beside them, a failed organiser sign-in for a known and for an unknown
// e-mail address: both should cost one scrypt check, so the answer time tells nothing about which
// addresses have accounts. Reports p50 and p99 per call in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/crypto.h"
#include "web/accounts/access_routes.h"
#include "web/accounts/admin_access.h"
#include "web/platform/database.h"
#include "web/platform/organiser_store.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace
{

namespace http = vyx::http;
using namespace vyx::web;

// One App on a seeded database, shared by the four benchmarks. The bench route captures this, so
// the object must not move; fixture() keeps it in a static.
struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<App> app;
    // The token of one issued credential, kept as it was handed out so that the benchmark can send
    // it in the header.
    std::string credential;

    Fixture()
    {
        // A random name lets two runs at the same time work in folders of their own.
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-access-" + vyx::common::random_hex(6));
        std::filesystem::create_directories(folder / "static");
        // An unset and an empty variable both lead to the SQLite file.
        const char* pg = std::getenv("VYX_BENCH_POSTGRES_URL");
        database = Database::open(pg && *pg ? std::string(pg) : "sqlite:///" + (folder / "web.db").string());
        database->create_schema();
        Settings settings;
        settings.admin_token = "bench-admin";
        settings.sync_token = "bench-sync";
        AppOptions options;
        options.web_dir = folder;
        app = std::make_unique<App>(settings, *database, options);
        // A route that does nothing but the guard. It opens a session per request, so that cost is
        // part of the measurement. The handler reads app when a request arrives, by which time the
        // pointer is set.
        app->get("/api/bench/sync", [this](const http::Request& request) {
            auto session = app->database().request_session();
            const auto identity = sync_access(*app, request, session);
            return http::Response(200, identity.source);
        });
        register_access_routes(*app);
        auto session = database->session();
        // A PostgreSQL database outlives the run, so rows of the last one would meet the same
        // license ids again. The credentials go before the accounts they belong to. The database
        // named in the variable must be one whose organisers may be deleted.
        session.execute("DELETE FROM organiser_desktop_credentials");
        session.execute("DELETE FROM organiser_accounts");
        // A realistic table: many organisers, several desktops each.
        for (int i = 0; i < 200; ++i) {
            Record organiser(tables::ORGANISER_ACCOUNTS);
            organiser.set("license_id", "org-" + std::to_string(i))
                .set("email", "org" + std::to_string(i) + "@bench.test")
                .set("password_hash", "")
                .set("name", "Klub");
            insert(session, std::move(organiser));
            for (int j = 0; j < 5; ++j) {
                auto issued = issue_desktop_credential(session, "org-" + std::to_string(i), "gép");
                // Takes a credential from the middle of the table: 100 * 5 + 2 = 502 are issued
                // before it, out of 1000, so the lookup meets neither the first nor the last row.
                if (i == 100 && j == 2)
                    credential = issued.token;
            }
        }
        // The account for the known-address sign-in. It gets a hash of a real password, so a wrong
        // one is checked against something.
        Record known(tables::ORGANISER_ACCOUNTS);
        known.set("license_id", "org-known")
            .set("email", "known@bench.test")
            .set("password_hash", password_hash("bench-organiser-pass"))
            .set("name", "Klub");
        insert(session, std::move(known));
        // Requests through the router use sessions of their own, so the rows have to be committed
        // before the first of them.
        session.commit();
    }

    // The App goes before the database it refers to. The error code keeps a failed removal from
    // throwing out of the destructor, which would end the process.
    ~Fixture()
    {
        app.reset();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// Sends the same request again and again and reports percentiles from its own samples. The first
// fixture() call happens here or in the caller, before the loop, so the seeding is not timed.
void measure(benchmark::State& state, http::Request request)
{
    auto& app = *fixture().app;
    const auto& router = app.router();
    std::vector<double> micros;
    micros.reserve(200000);
    for (auto _ : state) {
        // handle() gets a fresh copy each time, so nothing it might change reaches the next pass.
        // The copy is made before the clock starts: the percentiles leave it out, the library's
        // mean includes it.
        auto copy = request;
        const auto start = std::chrono::steady_clock::now();
        auto response = router.handle(copy);
        const auto end = std::chrono::steady_clock::now();
        // A refusal takes another path than an accepted call, so its time must not pass for a
        // result. The body goes into the error message to show the reason.
        if (response.status() != 200)
            state.SkipWithError(("guard refused: " + response.body()).c_str());
        benchmark::DoNotOptimize(response);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Without samples the index arithmetic would wrap below zero. With 1000 sorted samples the
    // entries at 500 and 990 are reported.
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

void BM_SyncAccessOrganiserCredential(benchmark::State& state)
{
    http::Request request("GET", "/api/bench/sync");
    // The desktop credential travels in the same header as the shared token. Here the machine code
    // goes with it, and BM_SyncAccessSharedToken sends none.
    request.headers().add("X-Sync-Token", fixture().credential);
    request.headers().add(MACHINE_CODE_HEADER, "BENCH-PC-1");
    request.set_peer("198.51.100.20", 50000);
    measure(state, request);
}
// Two seconds at least, so that p99 rests on many samples.
BENCHMARK(BM_SyncAccessOrganiserCredential)->MinTime(2.0)->UseRealTime();

void BM_SyncAccessSharedToken(benchmark::State& state)
{
    http::Request request("GET", "/api/bench/sync");
    // Must equal settings.sync_token in Fixture.
    request.headers().add("X-Sync-Token", "bench-sync");
    request.set_peer("198.51.100.20", 50000);
    measure(state, request);
}
BENCHMARK(BM_SyncAccessSharedToken)->MinTime(2.0)->UseRealTime();

// A wrong password for the e-mail address, each attempt from an address of its own so that no limit
// answers in place of the check.
void measure_sign_in(benchmark::State& state, const std::string& email)
{
    auto& app = *fixture().app;
    const auto& router = app.router();
    std::vector<double> micros;
    std::uint32_t peer = 0;
    for (auto _ : state) {
        http::Request request("POST", "/admin-login");
        request.headers().add("Content-Type", "application/x-www-form-urlencoded");
        request.set_body("email=" + email + "&password=nem-ez-a-jelszo");
        ++peer;
        request.set_peer("10." + std::to_string((peer >> 16) & 255) + "." +
                             std::to_string((peer >> 8) & 255) + "." + std::to_string(peer & 255),
                         50000);
        const auto start = std::chrono::steady_clock::now();
        auto response = router.handle(request);
        const auto end = std::chrono::steady_clock::now();
        // Only the redirect for a wrong password counts. A successful sign-in or an answer from a
        // limit would lead elsewhere, and its time would not be that of the password check.
        if (response.headers().value("Location") != "/admin-login?error=1")
            state.SkipWithError("the sign-in was not refused as a wrong password");
        benchmark::DoNotOptimize(response);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

// Read this against BM_SignInUnknownAccount: the two percentiles should lie close together.
void BM_SignInKnownAccountWrongPassword(benchmark::State& state)
{
    measure_sign_in(state, "known%40bench.test");
}
BENCHMARK(BM_SignInKnownAccountWrongPassword)->MinTime(2.0)->UseRealTime();

// No account has this address: Fixture empties the table and then adds only org0 to org199 and the
// known one.
void BM_SignInUnknownAccount(benchmark::State& state)
{
    measure_sign_in(state, "nobody%40bench.test");
}
BENCHMARK(BM_SignInUnknownAccount)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
