/*
 * Measures the shared text folding, JSON writing and rounding helpers, each in a loop of its own.
 * The input is computed from a running index, with no randomness, so every run works on the same
 * data. One builder makes a single start and another gathers 250 of them into a document, which
 * both JSON benchmarks write, so their times can be compared. The name tables feed the document
 * and the folding benchmark alike. Input is built before the timed loops.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"

namespace
{

using vyx::common::DumpOptions;
using vyx::common::Json;

// The table lengths are repeated as plain numbers where the tables are indexed (8, 8 and 6), so
// shortening a table without changing those would read past its end.
const char* const FIRST_NAMES[] = {"Anna", "Béla", "Csilla", "Dániel", "Éva", "Ferenc", "Gréta", "Ödön"};
const char* const LAST_NAMES[] = {"Kovács", "Nagy", "Szabó", "Tóth", "Horváth", "Varga", "Kiss", "Őri"};
const char* const HORSES[] = {"Fürge", "Villám", "Szélvész", "Csillag", "Holdfény", "Táltos"};

// One start of a rider and horse, shaped like the protocol and live documents carry it.
Json make_rider(int i)
{
    // The first name changes with every start and the last name after eight: start 9 is Béla Nagy.
    // After 64 pairs the names repeat, and only the numbers tell the starts apart.
    const std::string rider = std::string(FIRST_NAMES[i % 8]) + " " + LAST_NAMES[(i / 8) % 8];
    Json r;
    r["order"] = i + 1;
    r["start_number"] = 100 + i;
    r["rider_name"] = rider;
    r["license_no"] = std::to_string(40000 + i * 7);
    r["horse_name"] = std::string(HORSES[i % 6]) + " " + std::to_string(i);
    r["horse_no"] = "H" + std::to_string(9000 + i);
    r["club"] = "Szegedi Lovas Egyesület";
    r["category"] = i % 3 == 0 ? "I. osztályú" : "Nyitott";
    r["second_start"] = i % 17 == 0;
    r["status"] = i % 11 == 0 ? "EL" : "FINISHED";
    r["round"] = 1;
    r["time"] = 60.0 + (i % 23) * 0.37;
    r["faults"] = (i % 4) * 4;
    r["time_faults"] = i % 5 == 0 ? 1.0 : 0.0;
    // Both jump-off keys are present in every start, null except in each seventh: start 14 has
    // 38.25 + 0.14 = 38.39, start 15 has null.
    r["jump_off_time"] = i % 7 == 0 ? Json(38.25 + i * 0.01) : Json(nullptr);
    r["jump_off_faults"] = i % 7 == 0 ? Json(0) : Json(nullptr);
    r["phase1_time"] = 31.5 + (i % 9) * 0.1;
    r["phase1_faults"] = 0;
    r["phase2_time"] = 22.75;
    r["phase2_faults"] = 4;
    r["style_score"] = 7.5;
    r["table_c_time"] = 64.12;
    r["rank"] = i + 1;
    r["published_rank"] = i + 1;
    r["prize"] = 15000.0 - i * 10;
    r["currency"] = "HUF";
    // Repeats the expressions of the licence and horse numbers above, so they have to change
    // together; start 2 gives 40014|H9002|Nyitott|1.
    r["rider_key"] = std::to_string(40000 + i * 7) + "|H" + std::to_string(9000 + i) + "|Nyitott|1";
    r["online_key"] = "";
    r["birth_year"] = 1990 + i % 20;
    r["nation"] = "HUN";
    // The inner quotes make the writer escape characters inside a string.
    r["notes"] = "Megjegyzés: \"rendben\"";
    r["ideal_time_diff"] = 0.45;
    r["time_allowed"] = 75;
    r["time_limit"] = 150;
    r["eliminated_reason"] = i % 11 == 0 ? "2. engedetlenség" : "";
    r["updated_at"] = "2026-05-01T10:00:00.123+00:00";
    r["updated_by"] = "desk-1";
    r["version"] = 3;
    r["cells"] = Json::array({0, 4, 0, 0, "R", 0, 0, 4});
    r["is_online"] = false;
    return r;
}

Json make_document()
{
    Json doc;
    doc["version"] = 3;
    doc["competition_id"] = 1234;
    doc["title"] = "Őszi Nagydíj 130 cm";
    Json riders = Json::array();
    for (int i = 0; i < 250; ++i) {
        riders.push_back(make_rider(i));
    }
    doc["riders"] = std::move(riders);
    return doc;
}

void BM_fold_text_names(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < 250; ++i) {
        // Uneven spaces before, between and after the accented names give the folding more than
        // letter case to deal with.
        names.push_back(std::string("  ") + FIRST_NAMES[i % 8] + "   " + LAST_NAMES[(i / 8) % 8] + " ");
    }
    for (auto _ : state) {
        for (const auto& name : names) {
            benchmark::DoNotOptimize(vyx::common::fold_text(name));
        }
    }
    // Counts names, not rounds, so the reported rate is per folded name.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_fold_text_names);

void BM_fold_text_ascii(benchmark::State& state)
{
    const std::string text = "  Szegedi   Lovas Egyesulet  NYITOTT ";
    for (auto _ : state) {
        benchmark::DoNotOptimize(vyx::common::fold_text(text));
    }
}
BENCHMARK(BM_fold_text_ascii);

void BM_dumps_250_riders(benchmark::State& state)
{
    const Json doc = make_document();
    const DumpOptions options{
        .spaced = state.range(0) != 0, .sort_keys = true, .ensure_ascii = state.range(1) != 0};
    // The document never changes, so the size of the last text holds for every round.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = vyx::common::dumps(doc, options);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}
// The first pair writes compact text with accented letters kept, the second spaced text with them
// escaped; keys are sorted in both.
BENCHMARK(BM_dumps_250_riders)->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// nlohmann's own dump of the same document, for comparison.
void BM_nlohmann_dump_250_riders(benchmark::State& state)
{
    const Json doc = make_document();
    for (auto _ : state) {
        // Called with its defaults, dump() writes compact UTF-8, so the run with arguments 0 and 0
        // is the one to set beside it.
        benchmark::DoNotOptimize(doc.dump());
    }
}
BENCHMARK(BM_nlohmann_dump_250_riders)->Unit(benchmark::kMicrosecond);

void BM_round_half_even(benchmark::State& state)
{
    // The value moves on by 0.001 a round, so the compiler cannot reduce the call to one constant
    // result; the addition is timed too.
    double value = 2.675;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vyx::common::round_half_even(value, 2));
        value += 0.001;
    }
}
BENCHMARK(BM_round_half_even);

} // namespace

BENCHMARK_MAIN();
