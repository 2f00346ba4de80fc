/*
 * Times the placing of 10,000 riders under each scoring mode, once through the full results
 * function and once through the sorting and ranking steps alone. Both benchmarks take the mode
 * from their argument, build a rule engine on it and use the same generated field, so for one mode
 * the difference between the two times is what the full function adds. The field is computed from
 * the rider's index and is therefore identical in every run.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "competition/ranking.h"
#include "competition/result_places.h"
#include "models/rider.h"
#include "models/rule_profile.h"
#include "rules/rule_engine.h"

namespace
{

using vyx::models::RiderList;
using vyx::models::RiderPtr;

const char* const CATEGORIES[] = {"Nyitott", "I. osztályú", "Amatőr", "2 start", "REV gyakorlat", "vk"};

// The benchmark argument is an index into this list. Both registrations run 0 to 11 inclusive, so
// a mode added or removed here needs both ranges changed.
const char* const MODES[] = {
    "faults_time", "faults_time_jump_off", "time_allowed_only", "ideal_time",
    "table_c",     "progressive_score",    "two_phase",         "two_phase_continuous",
    "two_round",   "winning_round",        "style_competition", "style_jump_off"};

// A field with every kind of start: clears, faults, jump-offs, eliminations, exam riders and
// riders still to start.
RiderList make_field(int count)
{
    RiderList riders;
    riders.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        RiderPtr rider = vyx::models::make_rider(i + 1, std::to_string(40000 + i),
                                                 "Lovas " + std::to_string(i), "H" + std::to_string(i),
                                                 "Ló " + std::to_string(i), "SE", CATEGORIES[i % 6]);
        // Elimination is tested first: rider 29 has not started, but rider 377, divisible by both
        // 13 and 29, is eliminated.
        rider->status = i % 13 == 0 ? "EL" : i % 29 == 0 ? "NOT_STARTED" : "FINISHED";
        rider->total_faults = (i % 4) * 4.0;
        // The missing time does not follow the status: rider 31 is finished and has none. Ties
        // occur as well, since riders 1 and 1165 share category, faults and time.
        rider->time = i % 31 == 0 ? std::optional<double>() : 60.0 + (i % 97) * 0.01;
        rider->adjusted_time = rider->time;
        rider->ideal_time_delta = (i % 11) * 0.1;
        rider->style_score = 5.0 + (i % 50) * 0.1;
        rider->style_total_score = rider->style_score;
        rider->progressive_score = 20.0 + i % 17;
        rider->exam_result = i % 2 == 0 ? "passed" : "failed";
        // Every fifth rider gets a jump-off whatever the status, so some eliminated riders, such
        // as rider 0, carry one too.
        if (i % 5 == 0) {
            rider->jump_off_status = "FINISHED";
            rider->jump_off_time = 38.0 + (i % 41) * 0.01;
            rider->jump_off_total_faults = (i % 3) * 4.0;
        }
        riders.push_back(rider);
    }
    return riders;
}

// The places of the main screen, as the results view computes them on every load.
void BM_PlaceResults(benchmark::State& state)
{
    vyx::models::RuleProfile profile;
    // Set before the engine is built, because the engine is given the profile in its constructor.
    profile.mode = MODES[state.range(0)];
    const vyx::rules::RuleEngine engine(std::string("bench"), profile);
    const RiderList riders = make_field(10'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vyx::competition::place_results(riders, engine));
    }
    // Puts the mode's name beside the bare index in the report: run 7 reads two_phase_continuous.
    state.SetLabel(profile.mode);
}
BENCHMARK(BM_PlaceResults)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

// The bare ranking primitives on the same field, as the yardstick of the places' own overhead.
void BM_RankPrimitives(benchmark::State& state)
{
    vyx::models::RuleProfile profile;
    profile.mode = MODES[state.range(0)];
    const vyx::rules::RuleEngine engine(std::string("bench"), profile);
    const RiderList riders = make_field(10'000);
    for (auto _ : state) {
        // Each round sorts the same list in its start order, so the sort never gets its own output
        // back as easier input.
        const RiderList sorted = vyx::competition::sort_by_category_and_result(riders, engine);
        // Ranks are given on the sorted list, with tie and sort keys taken from the engine that
        // sorted it.
        vyx::competition::assign_category_ranks(sorted, vyx::competition::tie_key_of(engine),
                                                vyx::competition::sort_key_of(engine));
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetLabel(profile.mode);
}
BENCHMARK(BM_RankPrimitives)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
