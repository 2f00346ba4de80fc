#include <string>

#include <benchmark/benchmark.h>

#include "common/json.h"
#include "gui/venue_link/live_payload.h"
#include "gui/venue_link/live_publishing.h"
#include "models/competition.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace
{

using namespace vyx;

// A class late in its day: every rider but the last ten finished and ranked, the clock running on the
// current one, two categories, unsent protocol rows.
struct PayloadFixture
{
    explicit PayloadFixture(int riders) : engine("X", rules::profile("Hiba-idő", "A", "faults_time", true))
    {
        models::RiderList list;
        for (int i = 0; i < riders; ++i) {
            auto rider =
                models::make_rider(i + 1, "L-" + std::to_string(i + 1), "Lovas " + std::to_string(i + 1),
                                   "H-" + std::to_string(i + 1), "Ló " + std::to_string(i + 1), "Klub",
                                   i % 2 ? "Nyitott" : "2. Start");
            if (i < riders - 10) {
                rider->status = "FINISHED";
                rider->time = 60.0 + i * 0.01;
                rider->total_faults = (i % 3) * 4.0;
                rider->rank = i + 1;
            }
            list.push_back(rider);
        }
        competition.load_startlist(list);
        in.competition = &competition;
        in.engine = &engine;
        in.display_result_mode = "faults_time";
        in.class_name = "12) 120-130 cm Hiba-idő";
        in.competition_id = "501";
        in.event_id = "812";
        in.dashboard_rows = competition.startlist;
        in.display_rider = competition.startlist[static_cast<std::size_t>(riders - 10)];
        in.clock_running = true;
        in.clock_elapsed = 42.5;
        in.protocol_sync_dirty = true;
    }

    models::Competition competition;
    rules::RuleEngine engine;
    gui::venue_link::LivePayloadInput in;
};

void BM_LivePayloadAndSignature(benchmark::State& state)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto payload = gui::venue_link::build_live_payload(fixture.in);
        benchmark::DoNotOptimize(gui::venue_link::live_publish_signature(payload));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LivePayloadAndSignature)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

// One call of the running clock's publishing loop with nothing changed, as it was: every row made again
// and the whole document written out canonically for its signature.
void BM_ClockTickEveryRowAndWholeText(benchmark::State& state)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    fixture.in.protocol_sync_dirty = false;
    for (auto _ : state) {
        auto payload = gui::venue_link::build_live_payload(fixture.in);
        payload.erase("time_seconds");
        payload.erase("time_display");
        payload["_timer_second"] = 42;
        benchmark::DoNotOptimize(common::canonical_dumps(payload));
    }
}
BENCHMARK(BM_ClockTickEveryRowAndWholeText)->Arg(30)->Arg(200)->Unit(benchmark::kMicrosecond);

// The same call with the rows of the earlier calls kept: only the signature, since it is unchanged.
void BM_ClockTickKeptRowsSignature(benchmark::State& state)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    fixture.in.protocol_sync_dirty = false;
    gui::venue_link::LivePayloadCache cache;
    fixture.in.cache = &cache;
    for (auto _ : state)
        benchmark::DoNotOptimize(gui::venue_link::draft_live_payload(fixture.in).signature());
}
BENCHMARK(BM_ClockTickKeptRowsSignature)->Arg(30)->Arg(200)->Unit(benchmark::kMicrosecond);

// A call that sends: the signature and the whole document from the kept rows.
void BM_ClockSecondKeptRowsDocument(benchmark::State& state)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    fixture.in.protocol_sync_dirty = false;
    gui::venue_link::LivePayloadCache cache;
    fixture.in.cache = &cache;
    for (auto _ : state) {
        const auto draft = gui::venue_link::draft_live_payload(fixture.in);
        benchmark::DoNotOptimize(draft.signature());
        benchmark::DoNotOptimize(draft.document());
    }
}
BENCHMARK(BM_ClockSecondKeptRowsDocument)->Arg(30)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
