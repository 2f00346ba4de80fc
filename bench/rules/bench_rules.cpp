/*
 * Times the ranking of a whole field and the scoring of a single round with Google Benchmark. The
 * ranking runs are registered from a table walk: mode_keys picks one profile for each result mode,
 * and each picked key gets its own rank_field run over a field built by make_field. The round and
 * timer runs use fixed profiles and call the engine directly. Engines, riders and fields are made
 * before the timed loops, so only the engine or ranking calls and a little arithmetic are
 * measured.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "competition/ranking.h"
#include "models/rider.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace
{

using vyx::models::RiderList;
using vyx::models::RiderPtr;
using vyx::rules::RuleEngine;

// Picked by index modulo six; the repeated entry gives one category a third of the riders, so the
// groups are of unequal size.
const char* const CATEGORIES[] = {"Nyitott", "I. osztályú", "Nyitott", "2. Start", "Amatőr", "vk"};

// One profile of each result mode, in table order.
std::vector<std::string> mode_keys()
{
    std::vector<std::string> keys;
    std::vector<std::string> modes;
    for (const auto& entry : vyx::rules::RULE_PROFILES) {
        // A linear search is enough for a few modes, and it keeps the first key met: modes A, B, A
        // yield the keys of the first two entries.
        if (std::find(modes.begin(), modes.end(), entry.profile.mode) == modes.end()) {
            modes.push_back(entry.profile.mode);
            keys.push_back(entry.key);
        }
    }
    return keys;
}

// A finished field with every kind of start: clears, faults, jump-offs, eliminations, out of
// competition and riders still to start.
RiderList make_field(int count)
{
    RiderList riders;
    riders.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        RiderPtr rider = vyx::models::make_rider(i + 1, std::to_string(40000 + i),
                                                 "Lovas " + std::to_string(i), "H" + std::to_string(i),
                                                 "Ló " + std::to_string(i), "SE", CATEGORIES[i % 6]);
        // The first test wins where both divide: index 0 and index 377 (13 * 29) are "EL", not
        // "NOT_STARTED".
        rider->status = i % 13 == 0 ? "EL" : i % 29 == 0 ? "NOT_STARTED" : "FINISHED";
        rider->total_faults = (i % 4) * 4.0;
        // Every 31st rider has no time, even when finished, as index 31 is. The others cycle
        // through 60.00 to 60.96, so indices 1 and 389 share both time and faults.
        rider->time = i % 31 == 0 ? std::optional<double>() : 60.0 + (i % 97) * 0.01;
        rider->adjusted_time = rider->time;
        rider->ideal_time = 74.0;
        rider->style_score = 5.0 + (i % 50) * 0.1;
        rider->style_total_score = rider->style_score;
        rider->progressive_score = 20.0 + i % 17;
        if (i % 5 == 0) {
            rider->jump_off_status = "FINISHED";
            rider->jump_off_time = 38.0 + (i % 41) * 0.01;
            rider->jump_off_total_faults = (i % 3) * 4.0;
        }
        riders.push_back(rider);
    }
    return riders;
}

void rank_field(benchmark::State& state, const std::string& key)
{
    const RuleEngine engine(key, vyx::rules::RULE_PROFILES.at(key));
    const RiderList field = make_field(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The field itself is const and stays in its starting order, so no pass gets an already
        // sorted list.
        RiderList sorted = vyx::competition::sort_by_category_and_result(field, engine);
        vyx::competition::assign_category_ranks(sorted, vyx::competition::tie_key_of(engine),
                                                vyx::competition::sort_key_of(engine));
        benchmark::DoNotOptimize(sorted.data());
    }
    // Counts riders rather than passes, which makes the rates for 250 and 10,000 riders
    // comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void finish_round(benchmark::State& state)
{
    const RuleEngine engine(std::string("238.2.1"), vyx::rules::RULE_PROFILES.at("238.2.1"));
    vyx::models::Rider rider(1, "1", "Lovas", "H1", "Ló", "SE", "Nyitott");
    rider.jumping_faults = 4;
    rider.protocol_time_penalty_seconds = 6;
    double elapsed = 70.0;
    for (auto _ : state) {
        // Climbs from 70 to just past 90, then starts again, so the calls fall on both sides of
        // the 72.0 passed below.
        elapsed = elapsed > 90.0 ? 70.0 : elapsed + 0.37;
        engine.finish_round(rider, elapsed, 72.0, std::nullopt, 120.0);
        benchmark::DoNotOptimize(rider.total_faults);
    }
}
BENCHMARK(finish_round);

void finish_table_c_round(benchmark::State& state)
{
    const RuleEngine engine(std::string("239"), vyx::rules::RULE_PROFILES.at("239"));
    vyx::models::Rider rider(1, "1", "Lovas", "H1", "Ló", "SE", "Nyitott");
    rider.jumping_faults = 8;
    rider.table_c_refusal_with_knock = 1;
    rider.protocol_time_penalty_seconds = 6;
    double elapsed = 70.0;
    for (auto _ : state) {
        elapsed = elapsed > 90.0 ? 70.0 : elapsed + 0.37;
        engine.finish_round(rider, elapsed, std::nullopt, std::nullopt, 180.0);
        benchmark::DoNotOptimize(rider.adjusted_time);
    }
}
BENCHMARK(finish_table_c_round);

void live_metrics_tick(benchmark::State& state)
{
    const RuleEngine engine(std::string("239"), vyx::rules::RULE_PROFILES.at("239"));
    vyx::models::Rider rider(1, "1", "Lovas", "H1", "Ló", "SE", "Nyitott");
    rider.jumping_faults = 8;
    rider.table_c_refusal_with_knock = 1;
    double elapsed = 0.0;
    for (auto _ : state) {
        // The live timer ticks every 20 ms.
        elapsed = elapsed > 120.0 ? 0.0 : elapsed + 0.02;
        benchmark::DoNotOptimize(engine.live_metrics(&rider, elapsed, 72.0, 70.0));
    }
}
BENCHMARK(live_metrics_tick);

// The lambda runs while statics are initialized, which puts these runs in the registry before main
// starts them. Each registered run keeps its own copy of the key.
const bool registered = [] {
    for (const std::string& key : mode_keys()) {
        const std::string mode = vyx::rules::RULE_PROFILES.at(key).mode;
        benchmark::RegisterBenchmark(("rank_field/" + mode).c_str(), rank_field, key)
            ->Arg(250)
            ->Arg(10000)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
