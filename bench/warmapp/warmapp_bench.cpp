// The WarmApp persistence loop over 20 WarmApp events, each the first round of a championship final
// with 30 pairs carried from day one, half of them through, read from the WarmApp fake on loopback
// into an SQLite file. The test clock moves 2 s before every cycle, so the status and marker caches
// expire as they do between real cycles. The cycle must stay under a quarter of its 2 s period: read
// the counter share_of_period. BM_StatusPayload is the record-to-payload step of one event, read
// against BM_ParseRecordOnly (the JSON parse of the same record) of the same run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/clock.h"
#include "common/json.h"
#include "fake_warmapp.h"
#include "web/platform/database.h"
#include "web/live/live_memory.h"
#include "web/platform/record_store.h"
#include "web/platform/settings.h"
#include "web/platform/tables.h"
#include "web/warmapp/official_worker.h"
#include "web/warmapp/warmapp_live.h"
#include "web/platform/web_app.h"

namespace
{

namespace web = vyx::web;
using vyx::common::Json;
using namespace std::chrono_literals;

// Each event gets two competitions of PAIRS entries, so the database starts with 20 * 2 * 30 =
// 1200 entry rows. THROUGH must stay below PAIRS: record() also names pair number THROUGH as the
// one on course, and that pair needs an entry and an entrant like the rest.
constexpr int EVENTS = 20;
constexpr int PAIRS = 30;
constexpr int THROUGH = 15;

const char* const GIVEN[] = {"Anna", "Béla", "Csilla", "Dóra", "Emese", "Ferenc", "Gréta", "Hédi"};
const char* const FAMILY[] = {"Kovács", "Szabó", "Tóth", "Varga", "Horváth", "Kiss"};

// The two names alone repeat after 24 pairs: pairs 0 and 24 both give "Kovács Anna". The number at
// the end keeps each rider distinct. Entries, entrants and the fake's record all take their names
// from here and from horse(), so the same pair is spelled alike in all three.
std::string rider(int pair)
{
    return std::string(FAMILY[pair % 6]) + " " + GIVEN[pair % 8] + " " + std::to_string(pair);
}
std::string horse(int pair)
{
    return "Ló " + std::to_string(pair);
}
// Day-one faults run 0, 4, 8, 12 and start again. The value is stored in the day-one entry and is
// also contained in the total that record() reports, so both must come from this one function.
double carried(int pair)
{
    return (pair % 4) * 4.0;
}

// Builds what the fake serves for one event: THROUGH finished pairs, and the next one as the
// current athlete without a result row.
Json record(const std::string& event_id)
{
    Json rows = Json::array();
    for (int pair = 0; pair < THROUGH; ++pair) {
        // The faults of the final day run in steps of three while the carried ones run in steps of
        // four, so the totals mix. Pair 5 carries 4 and adds 8, which makes Hibapont1 12.
        const double day = (pair % 3) * 4.0;
        // Position follows the start order and not the faults: pair 1 has 4 + 4 = 8 faults at
        // position 2, while pair 4 has 0 + 4 = 4 at position 5.
        rows.push_back({{"Athlete",
                         {{"StartOrder", pair + 1},
                          {"Name", rider(pair)},
                          {"HorseName", horse(pair)},
                          {"CategoryName", "Junior"}}},
                        {"Alappalya", {{"Hibapont1", carried(pair) + day}, {"Ido1", 60000 + pair * 317}}},
                        {"Position", pair + 1}});
    }
    // The competition Id "2" has to equal the external_id of the second competition in Fixture and
    // the competition listed under day d2 of the championship config. The current athlete is pair
    // index 15, which is start order 16, right after the 15 rows above.
    return {{"Online", true},
            {"AthleteCount", PAIRS},
            {"Competition",
             {{"Id", "2"}, {"EventId", event_id}, {"Name", "Junior OB döntő"}, {"ElbiralasMod", 0}}},
            {"Athlete",
             {{"StartOrder", THROUGH + 1},
              {"Name", rider(THROUGH)},
              {"HorseName", horse(THROUGH)},
              {"CategoryName", "Junior"}}},
            {"Result", {{"Start", 36'000'000}}},
            {"LastResults", rows}};
}

// Holds the whole setup for the process. The database, the App and the loop receive pointers or
// references to its members, so the object has to stay in one place for as long as they live.
struct Fixture
{
    std::filesystem::path folder;
    // Declared before db and app because both are given its address.
    vyx::common::FakeClock clock;
    std::unique_ptr<web::Database> db;
    vyx::test::FakeWarmApp fake;
    std::unique_ptr<web::App> app;
    // Lives here and not in the benchmark function, so its content outlasts one call when the
    // library runs the function again with another iteration count.
    web::warmapp::WarmAppStatusCache cache;

    Fixture()
    {
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-warmapp-" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same id would bring its old web.db along,
        // and the rows below would be added to it.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "static");
        web::DatabaseOptions options;
        options.clock = &clock;
        db = web::Database::open("sqlite:///" + (folder / "web.db").string(), options);
        db->create_schema();
        fake.start();
        // All events are written through this one session and committed once, before the App is
        // built, so the App starts on the complete data.
        web::Session s = db->session();
        for (int e = 0; e < EVENTS; ++e) {
            // The ids are "9001" to "9020". The snapshot check in BM_PersistenceCycle reads the
            // first of them by name.
            const std::string id = std::to_string(9001 + e);
            web::Record event(web::tables::EVENTS);
            event.set("id", id).set("name", "Döntő " + id).set("information", "");
            event.set("is_public", web::Value{true}).set("live_enabled", web::Value{true});
            event.set("live_source", "warmapp").set("championship_final", web::Value{true});
            web::insert(s, event);
            // Keeps the database ids that insert() hands back. Entries refer to these ids, while
            // the config and the record use the external ids "1" and "2".
            std::int64_t competitions[2] = {};
            for (int day = 0; day < 2; ++day) {
                web::Record competition(web::tables::COMPETITIONS);
                competition.set("event_id", id)
                    .set("external_id", std::to_string(day + 1))
                    .set("name", day == 0 ? "Junior OB 1. nap" : "Junior OB döntő")
                    .set("status", day == 0 ? "finished" : "live")
                    .set("result_mode", "faults_time")
                    .set("scheduled_at", web::Value{*vyx::common::parse_iso(
                                             day == 0 ? "2026-05-02T08:00:00Z" : "2026-05-03T08:00:00Z")});
                competitions[day] = web::insert(s, competition).integer("id");
            }
            Json entrants = Json::array();
            // Each pair enters both competitions under the same start order. Only the day-one
            // entry has faults and a time, and the entry of the final is stored as not started.
            for (int pair = 0; pair < PAIRS; ++pair) {
                for (int day = 0; day < 2; ++day) {
                    web::Record entry(web::tables::ENTRIES);
                    entry.set("competition_id", competitions[day])
                        .set("start_order", pair + 1)
                        .set("rider_name", rider(pair))
                        .set("horse_name", horse(pair))
                        .set("category", "Junior")
                        .set("status", day == 0 ? "finished" : "not_started");
                    if (day == 0)
                        entry.set("faults", web::Value{carried(pair)}).set("time_seconds", web::Value{62.5});
                    web::insert(s, entry);
                }
                entrants.push_back({{"id", "p" + std::to_string(pair)},
                                    {"rider_name", rider(pair)},
                                    {"horse_name", horse(pair)},
                                    {"category", "Junior"}});
            }
            // Joins the two competitions into one championship round: d1 points at external id
            // "1", d2 at "2" and is marked as the final. Json::array is spelled out for the lists
            // because bare nested braces can be taken for an object.
            const Json config = {
                {"rounds", Json::array({{{"id", "main"},
                                         {"name", "Bajnokság"},
                                         {"days", Json::array({{{"id", "d1"},
                                                                {"date", "2026-05-02"},
                                                                {"event_id", id},
                                                                {"competitions", Json::array({"1"})}},
                                                               {{"id", "d2"},
                                                                {"date", "2026-05-03"},
                                                                {"event_id", id},
                                                                {"final", true},
                                                                {"competitions", Json::array({"2"})}}})}}})},
                {"categories", Json::array({{{"name", "Junior"}}})},
                {"entrants", entrants}};
            web::Record championship(web::tables::CHAMPIONSHIPS);
            championship.set("id", "ob-" + id)
                .set("name", "Junior OB " + id)
                .set("status", "live")
                .set("is_public", web::Value{true})
                .set("config_json", config.dump());
            web::insert(s, championship);
            // The record is filed under the same id as the event row, which is how the two belong
            // together.
            fake.set_record(id, record(id));
        }
        s.commit();
        web::Settings settings;
        // Sends the App to the fake on loopback. The address is read after fake.start().
        settings.warmapp_firebase_url = fake.base_url();
        web::AppOptions app_options;
        app_options.web_dir = folder;
        app_options.clock = &clock;
        app = std::make_unique<web::App>(settings, *db, app_options);
    }
    // The App refers to the database, so it goes first. The folder goes last, once the database
    // object that opened the file in it is gone.
    ~Fixture()
    {
        app.reset();
        db.reset();
        std::filesystem::remove_all(folder);
    }
};

// Built on the first call and kept until the process ends. Only BM_PersistenceCycle calls it,
// before its timed loop, so the seeding is not measured and the other two benchmarks do not pay
// for it when they run alone.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_PersistenceCycle(benchmark::State& state)
{
    Fixture& f = fixture();
    // A logged failure would make the cycle cheaper than a real one: counted, and expected to stay 0.
    int logged = 0;
    // The loop borrows the fixture's clock and status cache. The callback counts messages in a
    // local variable, which has to outlive the loop and therefore stands above it.
    web::warmapp::WarmAppPersistenceLoop loop(*f.app,
                                              web::warmapp::WarmAppLoadOptions{&f.clock, &f.cache, nullptr},
                                              [&logged](const std::string&) { ++logged; });
    // A stopwatch around run_cycle() alone, kept beside the library's own time, which also
    // contains the clock step.
    double seconds = 0;
    for (auto _ : state) {
        f.clock.advance(2s);
        const auto started = std::chrono::steady_clock::now();
        loop.run_cycle();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // A check that the cycles did their work: a count of 0 means that event 9001 has no snapshot
    // or no results, and then the timing says nothing about a real cycle.
    const auto snapshot = web::live::live_memory(*f.app).warmapp_live_snapshot("9001");
    state.counters["results_per_event"] =
        snapshot ? static_cast<double>((*snapshot)["payload"]["results"].size()) : 0;
    state.counters["logged"] = logged;
    // Mean seconds per cycle divided by the period. A mean of 0.1 s gives 0.05, and the limit of a
    // quarter is reached at 0.5 s. The 2.0 has to match the step of the clock in the loop.
    state.counters["share_of_period"] = seconds / static_cast<double>(state.iterations()) / 2.0;
}
// Wall time, because a cycle also waits for answers over loopback, and CPU time would leave that
// waiting out.
BENCHMARK(BM_PersistenceCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusPayload(benchmark::State& state)
{
    const std::string text = record("9001").dump();
    // A fixed instant instead of the wall clock, so each pass works on the same input.
    const auto now = vyx::common::UtcTime{std::chrono::seconds(1777795200)};
    for (auto _ : state) {
        // The parse is repeated inside the loop on purpose: subtracting BM_ParseRecordOnly then
        // leaves the cost of the payload and the ranking. With 50 us here and 20 us there, the
        // step costs 30 us.
        const Json status = Json::parse(text);
        Json payload = web::warmapp::warmapp_live_payload(status, now);
        web::warmapp::rank_provisional_warmapp_results(payload, "faults_time");
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_StatusPayload)->Unit(benchmark::kMicrosecond);

// The floor under the payload step: only the parse of the same record.
void BM_ParseRecordOnly(benchmark::State& state)
{
    // Serialised once outside the loop, from the same record as in BM_StatusPayload, so both
    // benchmarks parse equal text.
    const std::string text = record("9001").dump();
    for (auto _ : state) {
        Json status = Json::parse(text);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_ParseRecordOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
