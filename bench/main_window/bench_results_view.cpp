// The results list's reload after a finish at 10 and at 200 riders finished before it, in a class of 250:
// what the window pays for the list each time a rider finishes.
#include <string>

#include <benchmark/benchmark.h>

#include "gui/screens/results_widget.h"
#include "models/rider.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace
{

using namespace vyx;

void BM_ResultsReloadAfterAFinish(benchmark::State& state)
{
    const int finished = static_cast<int>(state.range(0));
    const rules::RuleEngine engine("X", rules::profile("Hiba-idő", "A", "faults_time", true));
    models::RiderList riders;
    for (int i = 0; i < 250; ++i) {
        auto rider = models::make_rider(i + 1, "L-" + std::to_string(i + 1), "Lovas " + std::to_string(i + 1),
                                        "H-" + std::to_string(i + 1), "Ló " + std::to_string(i + 1), "Klub",
                                        "Nyitott");
        if (i < finished) {
            rider->status = "FINISHED";
            rider->time = 60.0 + i * 0.1;
            rider->total_faults = (i % 3) * 4.0;
        }
        riders.push_back(rider);
    }
    gui::screens::ResultsWidget view;
    view.load_results(riders, engine, false, riders);
    // The next rider finishes in the middle of the list, moving the places below it.
    const models::RiderPtr next = riders[static_cast<std::size_t>(finished)];
    const double middle = 60.0 + finished * 0.05;
    for (auto _ : state) {
        next->status = "FINISHED";
        next->time = middle;
        next->total_faults = 4.0;
        view.load_results(riders, engine, false, riders);
        state.PauseTiming();
        next->status = models::STATUS_NOT_STARTED;
        next->time.reset();
        view.load_results(riders, engine, false, riders);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResultsReloadAfterAFinish)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
