// Standings of a championship of 6 days x 8 categories x 60 entrants on an SQLite file, computed
// afresh on every call as the public page and the final-day markers do. Reports the statements
// each call sends. The machine is shared: read the standings against BM_ReadStartsOnly of the
// same run (the cost of only reading the starts) rather than as absolute times.
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/clock.h"
#include "common/json.h"
#include "web/championship/championship_reads.h"
#include "web/championship/lookups.h"
#include "web/championship/standings.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace
{

namespace web = vyx::web;
namespace ch = vyx::web::championship;

// The dates are made by putting the day number after "2026-05-0", so DAYS has to stay at 9 or
// below; 10 would give "2026-05-010".
constexpr int DAYS = 6;
constexpr int CATEGORIES = 8;
constexpr int ENTRANTS = 60;

// Needs a name for each category: a missing one would be a null pointer, which std::string cannot
// be built from.
const char* const CATEGORY_NAMES[CATEGORIES] = {"Junior", "Senior",  "Ifjúsági", "Póni",
                                                "Amatőr", "Gyermek", "U25",      "Nyitott"};
// The fixture picks from these lists with rider % 10 and rider % 6. Those numbers are the list
// lengths and must change along with them.
const char* const GIVEN[] = {"Anna",   "Béla",  "Csilla", "Dóra",   "Emese",
                             "Ferenc", "Gréta", "Hédi",   "István", "Júlia"};
const char* const FAMILY[] = {"Kovács", "Szabó", "Tóth", "Varga", "Horváth", "Kiss"};

// Builds the database once: one event, 48 competitions, 2,880 entries and one championship whose
// config names those competitions and 480 entrants. It keeps the two things the benchmarks ask
// for, the championship record and the id of one competition on the final day.
struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<web::Database> db;
    web::Record championship{std::string_view("championships")};
    // Database id of the first category's competition on the last day; 0 until the constructor
    // reaches it.
    std::int64_t final_competition = 0;

    Fixture()
    {
        folder =
            std::filesystem::temp_directory_path() / ("vyx-bench-championship-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        db = web::Database::open("sqlite:///" + (folder / "web.db").string());
        db->create_schema();
        // All the inserts below go through this one session and are committed together at the end
        // of the constructor.
        web::Session s = db->session();
        web::Record event(web::tables::EVENTS);
        event.set("id", "E1").set("name", "Országos bajnokság");
        web::insert(s, event);

        ch::Json rounds = ch::Json::array();
        ch::Json round = ch::Json::object();
        round["id"] = "main";
        round["days"] = ch::Json::array();
        for (int d = 1; d <= DAYS; ++d) {
            ch::Json day = ch::Json::object();
            day["id"] = "d" + std::to_string(d);
            day["date"] = "2026-05-0" + std::to_string(d);
            day["event_id"] = "E1";
            day["final"] = d == DAYS;
            day["competitions"] = ch::Json::array();
            for (int c = 0; c < CATEGORIES; ++c) {
                // Day 6, category 7 gives "607". The config refers to a competition by this text
                // and the event id, so the same value goes into both the JSON and the row.
                const std::string external = std::to_string(d * 100 + c);
                ch::Json ref = ch::Json::object();
                ref["external_id"] = external;
                ref["championship_category"] = CATEGORY_NAMES[c];
                day["competitions"].push_back(ref);
                web::Record competition(web::tables::COMPETITIONS);
                competition.set("event_id", "E1")
                    .set("external_id", external)
                    .set("name", std::string(CATEGORY_NAMES[c]) + " " + std::to_string(d))
                    .set("status", d == DAYS ? "live" : "finished")
                    .set("result_mode", c % 4 == 1 ? "two_phase" : "faults_time")
                    .set("scheduled_at",
                         web::Value{*vyx::common::parse_iso("2026-05-0" + std::to_string(d) + "T08:00:00Z")});
                // The entries below link to their competition by this database id, not by the
                // external one, so the competition has to be inserted first.
                const std::int64_t id = web::insert(s, competition).integer("id");
                if (d == DAYS && c == 0) {
                    final_competition = id;
                }
                for (int e = 0; e < ENTRANTS; ++e) {
                    web::Record entry(web::tables::ENTRIES);
                    // Numbers riders across categories: category 2, e = 5 is rider 125 on each
                    // day. The config below uses the same formula, so licence, rider name and
                    // horse name agree in both places. Only riders divisible by 3 have a licence,
                    // 160 of 480; the others can be told apart by their names alone.
                    const int rider = c * ENTRANTS + e;
                    // The values are spread by remainders, so each run has the same data. Rider
                    // 125 on day 1 gets 8 faults, 73.92 seconds and a style total of 76. Since 7
                    // and 60 share no factor, start_order takes each place from 1 to 60 once. The
                    // rank is simply e + 1 and does not follow from faults and time.
                    entry.set("competition_id", id)
                        .set("start_order", (e * 7 + d) % ENTRANTS + 1)
                        .set("license_no", rider % 3 == 0 ? "L-" + std::to_string(rider) : std::string())
                        .set("rider_name", std::string(FAMILY[rider % 6]) + " " + GIVEN[rider % 10] + " " +
                                               std::to_string(rider))
                        .set("horse_name", "Ló " + std::to_string(rider))
                        .set("category", CATEGORY_NAMES[c])
                        .set("status", (rider + d) % 29 == 0 ? "el" : "finished")
                        .set("faults", web::Value{double(((rider * 13 + d * 7) % 5) * 4)})
                        .set("time_seconds", web::Value{55.0 + ((rider * 31 + d * 17) % 2000) / 100.0})
                        .set("rank", web::Value{std::int64_t(e + 1)})
                        .set("style_total", web::Value{60.0 + (rider * 7 + d) % 20});
                    web::insert(s, entry);
                }
            }
            round["days"].push_back(day);
        }
        rounds.push_back(round);

        ch::Json config = ch::Json::object();
        config["rounds"] = rounds;
        config["categories"] = ch::Json::array();
        config["entrants"] = ch::Json::array();
        // Five of the six days count in each category, and the tie break alternates: even
        // categories use the jump-off rule, odd ones the final day.
        for (int c = 0; c < CATEGORIES; ++c) {
            ch::Json rule = ch::Json::object();
            rule["name"] = CATEGORY_NAMES[c];
            rule["counted_days"] = 5;
            rule["tie_break"] = c % 2 == 0 ? "jump_off_faults_time" : "final_day";
            // Only this category carries a scoring key, so the standings also meet a rule unlike
            // the other seven.
            if (c == 3) {
                rule["scoring"] = "style_sum";
            }
            config["categories"].push_back(rule);
            for (int e = 0; e < ENTRANTS; ++e) {
                const int rider = c * ENTRANTS + e;
                ch::Json entrant = ch::Json::object();
                entrant["id"] = "e" + std::to_string(rider);
                entrant["license_no"] = rider % 3 == 0 ? "L-" + std::to_string(rider) : std::string();
                entrant["rider_name"] =
                    std::string(FAMILY[rider % 6]) + " " + GIVEN[rider % 10] + " " + std::to_string(rider);
                entrant["horse_name"] = "Ló " + std::to_string(rider);
                entrant["category"] = CATEGORY_NAMES[c];
                config["entrants"].push_back(entrant);
            }
        }
        web::Record row(web::tables::CHAMPIONSHIPS);
        row.set("id", "ob2026")
            .set("name", "Országos bajnokság 2026")
            .set("status", "live")
            .set("is_public", web::Value{true})
            .set("config_json", config.dump());
        // Keeps the record that insert returns, which replaces the blank one from the member's
        // initialiser and is what the benchmarks pass to standings.
        championship = web::insert(s, row);
        s.commit();
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture()
{
    // Built on first use and removed at program exit. The library may call a benchmark function
    // several times to settle the iteration count, and a local fixture would be filled anew each
    // time.
    static Fixture f;
    return f;
}

void BM_Standings(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t rows = 0;
    // The count runs on over the whole program, so only the difference across the loop belongs to
    // this benchmark. Dividing it by the iterations gives the cost of one call: 300 statements in
    // 100 iterations would show as 3.
    const std::size_t before = ch::query_count();
    for (auto _ : state) {
        // Opened anew in each iteration, so the time of opening and closing a session is part of
        // the result.
        web::Session s = f.db->session();
        const ch::Json result = ch::standings(s, f.championship);
        rows = result["categories"][0]["rows"].size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["queries_per_call"] =
        static_cast<double>(ch::query_count() - before) / static_cast<double>(state.iterations());
    state.counters["rows_per_category"] = static_cast<double>(rows);
}
BENCHMARK(BM_Standings)->Unit(benchmark::kMillisecond);

// What the standings routes do on every call: the standings, their answer text, and the document
// let go of.
void BM_StandingsAnswer(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        web::Session s = f.db->session();
        // The standings document is a temporary that dies at the end of this statement, so freeing
        // it falls inside the timed loop.
        const std::string text = vyx::common::compact_ordered_json_text(ch::standings(s, f.championship));
        bytes = text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StandingsAnswer)->Unit(benchmark::kMillisecond);

// The floor under every call on this machine at this moment: one read of the same starts by the
// reader the standings use, with their comparison keys, nothing computed. Compare the standings
// against it as a ratio.
void BM_ReadStartsOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<std::int64_t> ids;
    {
        web::Session s = f.db->session();
        // The ids are collected once, and the block closes this session before the timed reads
        // begin.
        for (const auto& row : ch::select_rows(s, web::tables::COMPETITIONS, "", {}, "\"id\"")) {
            ids.push_back(row.integer("id"));
        }
    }
    std::size_t starts = 0;
    for (auto _ : state) {
        web::Session s = f.db->session();
        ch::TextFolder folder;
        // Reset for each read, so the counter shows the starts of one pass and not the sum over
        // all iterations. The fixture holds 2,880.
        starts = 0;
        for (const auto& [id, list] : ch::load_starts(s, ids, folder)) {
            starts += list.size();
        }
        benchmark::DoNotOptimize(starts);
    }
    state.counters["starts"] = static_cast<double>(starts);
}
BENCHMARK(BM_ReadStartsOnly)->Unit(benchmark::kMillisecond);

void BM_EntrantMarkersOfTheFinal(benchmark::State& state)
{
    Fixture& f = fixture();
    web::Session setup = f.db->session();
    // The result is dereferenced without a check, which holds because the fixture has inserted
    // this competition.
    const web::Record competition =
        *web::find(setup, web::tables::COMPETITIONS, web::Value{f.final_competition});
    setup.close();
    std::size_t markers = 0;
    // Read after the lookup above, so that statement is not counted among those of the markers.
    const std::size_t before = ch::query_count();
    for (auto _ : state) {
        web::Session s = f.db->session();
        markers = ch::competition_entrant_markers(s, competition).size();
        benchmark::DoNotOptimize(markers);
    }
    state.counters["queries_per_call"] =
        static_cast<double>(ch::query_count() - before) / static_cast<double>(state.iterations());
    state.counters["markers"] = static_cast<double>(markers);
}
BENCHMARK(BM_EntrantMarkersOfTheFinal)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
