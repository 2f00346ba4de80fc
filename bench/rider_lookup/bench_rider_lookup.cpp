// The public rider lookup without an event, over a season of 100 events with 1,000 payment rows each
// (500 riders with two horses per event) on an SQLite file; the rider has one row in every event.
// Target: under 100 ms. References: a plain SQL query for the rider's exact spelling, and the read
// of every row's name that a lookup folding each row would need.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/rider/rider_lookup.h"
#include "../common/rider_names.h"

namespace
{

using namespace vyx::web;

// Together these give 100,000 invoice rows and 20,000 entries (100 events, 5 competitions, 40
// starts).
constexpr int EVENTS = 100;
constexpr int ROWS_PER_EVENT = 1000;
constexpr int COMPETITIONS_PER_EVENT = 5;
constexpr int STARTS_PER_COMPETITION = 40;

using vyx::bench::rider_name;

// The seeded database that the three benchmarks share. It owns both the folder and the SQLite file
// in it, so the two live and go together.
struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<Database> database;
    Settings settings;

    Fixture()
    {
        // The random suffix gives each run a new folder, so seeding does not meet rows left by an
        // earlier run.
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-rider-" + vyx::common::random_hex(6));
        std::filesystem::create_directories(folder);
        database = Database::open("sqlite:///" + (folder / "web.db").string());
        database->create_schema();
        auto session = database->session();
        // Serialised once, since every invoice row stores the same text; its amounts, 6000 and
        // 3000, add up to the 9000 in total_huf.
        const auto items =
            nlohmann::json::array({{{"label", "Startdíj: 1. 110 cm"}, {"amount", 6000}, {"kind", "start"}},
                                   {{"label", "Boksz"}, {"amount", 3000}, {"kind", "box"}}})
                .dump();
        for (int e = 0; e < EVENTS; ++e) {
            const auto event_id = std::to_string(1000 + e);
            insert(session, Record("events")
                                .set("id", event_id)
                                .set("name", "Kupa " + event_id)
                                .set("information", "")
                                .set("is_public", Value{true}));
            for (int c = 0; c < COMPETITIONS_PER_EVENT; ++c) {
                // The id the database assigned is read back from the inserted record, because the
                // entries below refer to their competition by it.
                const auto id = insert(session, Record("competitions")
                                                    .set("event_id", event_id)
                                                    .set("external_id", std::to_string(c))
                                                    .set("name", std::to_string(c + 1) + ". 110 cm"))
                                    .integer("id");
                // Within a competition the 40 rider indexes are distinct, 7 apart. The highest is
                // 40 * 7 + 4 = 284, so the rider looked up, index 430, has invoice rows but no
                // entries.
                for (int s = 1; s <= STARTS_PER_COMPETITION; ++s)
                    insert(session, Record("entries")
                                        .set("competition_id", id)
                                        .set("start_order", s)
                                        .set("rider_name", rider_name((s * 7 + c) % 500))
                                        .set("horse_name", "Ló " + std::to_string(s))
                                        .set("status", "finished")
                                        .set("prize_huf", s <= 3 ? 15000 : 0));
            }
            for (int r = 0; r < ROWS_PER_EVENT; ++r) {
                // Integer division gives each rider two neighbouring rows, and r % 2 gives those
                // rows different horses. Rider 430 gets rows 860 and 861 with licence 100430; 861
                // divides by 3, so one is paid and the other is not.
                const int rider = r / 2;
                insert(session, Record("rider_invoices")
                                    .set("event_id", event_id)
                                    .set("row_key", "row-" + std::to_string(r))
                                    .set("rider_name", rider_name(rider))
                                    .set("license_no", std::to_string(100000 + rider))
                                    .set("horse_name", "Ló " + std::to_string(r % 2))
                                    .set("total_huf", Value{9000.0})
                                    .set("paid", Value{r % 3 == 0})
                                    .set("items_json", items));
            }
        }
        // One commit covers the whole season. The benchmarks open sessions of their own, so the
        // rows have to be committed before the constructor returns.
        session.commit();
    }

    ~Fixture()
    {
        // The database is released before its folder is removed. Left to the member's own
        // destructor, it would still be open during the removal, as members are destroyed only
        // after this body has run.
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& fixture()
{
    // Built on the first call and destroyed at normal program exit. Whichever benchmark runs first
    // pays for the seeding, but before its timing loop, so no measured time includes it.
    static Fixture instance;
    return instance;
}

void BM_LookupWithoutEvent(benchmark::State& state)
{
    auto& f = fixture();
    RiderLookup body;
    // Rider 430: two horses' rows in each of the 100 events.
    body.rider_name = rider_name(430);
    for (auto _ : state) {
        // Opening and closing the session is part of the measured time here and in both reference
        // benchmarks, which keeps the three figures comparable.
        auto session = f.database->session();
        benchmark::DoNotOptimize(rider::rider_lookup(session, f.settings, body));
    }
}
BENCHMARK(BM_LookupWithoutEvent)->Unit(benchmark::kMillisecond);

// Reference: one plain SQL query for the rows stored under the rider's exact spelling.
void BM_ReferenceExactNameQuery(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto session = f.database->session();
        // The column kinds follow the order of the SELECT list, one for each column, so a change
        // to one needs the same change to the other. The name goes in as the bound parameter :p0,
        // not as part of the SQL text.
        benchmark::DoNotOptimize(session.query("SELECT id, event_id, horse_name, total_huf, paid, items_json "
                                               "FROM rider_invoices WHERE rider_name = "
                                               ":p0 ORDER BY event_id, id",
                                               {Value{rider_name(430)}},
                                               {ColumnKind::integer, ColumnKind::text, ColumnKind::text,
                                                ColumnKind::real, ColumnKind::boolean, ColumnKind::text}));
    }
}
BENCHMARK(BM_ReferenceExactNameQuery)->Unit(benchmark::kMillisecond);

// What reading every row's name costs, the way the lookup once found the rider.
void BM_ReadOfEveryRowName(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto session = f.database->session();
        // Without a WHERE clause this fetches all 100,000 invoice rows. No name is folded or
        // compared, so the time covers the read alone, and a lookup that also folded each name
        // would have that work on top.
        benchmark::DoNotOptimize(
            session.query("SELECT id, event_id, rider_name FROM rider_invoices ORDER BY event_id, id", {},
                          {ColumnKind::integer, ColumnKind::text, ColumnKind::text}));
    }
}
BENCHMARK(BM_ReadOfEveryRowName)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
