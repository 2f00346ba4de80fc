#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "gui/main_window/live_payload.h"
#include "gui/main_window/live_publishing.h"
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
    gui::main_window::LivePayloadInput in;
};

void BM_LivePayloadAndSignature(benchmark::State& state)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto payload = gui::main_window::build_live_payload(fixture.in);
        benchmark::DoNotOptimize(gui::main_window::live_publish_signature(payload));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LivePayloadAndSignature)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

// One publish-timer tick as the loop decides it: the document and its signature. `tick` moves the running
// clock on by 20 ms and nothing else; `finish` times the current rider and ranks it among the others
// (every rider ranked after it moves down one), then takes it back on the next iteration.
enum class Change
{
    tick,
    finish,
};

void change(PayloadFixture& fixture, Change kind, bool& finished)
{
    if (kind == Change::tick) {
        fixture.in.clock_elapsed += 0.02;
        return;
    }
    models::Rider& rider = *fixture.in.display_rider;
    const int rank = 3;
    finished = !finished;
    for (const auto& other : fixture.competition.startlist) {
        if (other.get() != &rider && other->rank && *other->rank >= rank)
            other->rank = *other->rank + (finished ? 1 : -1);
    }
    rider.status = finished ? "FINISHED" : "NOT_STARTED";
    rider.time = finished ? std::optional<double>(60.005) : std::nullopt;
    rider.rank = finished ? std::optional<int>(rank) : std::nullopt;
}

// The document built afresh every tick, as the loop did.
void BM_LiveTickFresh(benchmark::State& state, Change kind)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    bool finished = false;
    for (auto _ : state) {
        change(fixture, kind, finished);
        const auto payload = gui::main_window::build_live_payload(fixture.in);
        benchmark::DoNotOptimize(gui::main_window::live_publish_signature(payload));
    }
}
BENCHMARK_CAPTURE(BM_LiveTickFresh, tick, Change::tick)
    ->Arg(100)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveTickFresh, finish, Change::finish)
    ->Arg(100)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// The loop's own way: rows kept between ticks; the document is put together only when it is sent.
void BM_LiveTickKept(benchmark::State& state, Change kind)
{
    PayloadFixture fixture(static_cast<int>(state.range(0)));
    gui::main_window::LiveRowCache rows;
    bool finished = false;
    for (auto _ : state) {
        change(fixture, kind, finished);
        const auto document = gui::main_window::build_live_document(fixture.in, &rows);
        benchmark::DoNotOptimize(gui::main_window::live_publish_signature(document));
    }
}
BENCHMARK_CAPTURE(BM_LiveTickKept, tick, Change::tick)
    ->Arg(100)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveTickKept, finish, Change::finish)
    ->Arg(100)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
