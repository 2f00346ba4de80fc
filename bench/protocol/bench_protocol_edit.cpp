/*
 * Measures what editing a filled protocol costs: one typed obstacle, one history snapshot after a
 * change, and the memory held by a history of 100 snapshots. EditFixture builds the riders, the
 * rule engine and the widget that all three benchmarks start from, outside their timed loops. The
 * first two act through the widget, while the memory benchmark takes snapshots of the fixture's
 * riders directly into its own UndoHistory.
 */
#include <malloc.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QTableWidgetItem>

#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/protocol_history.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "models/rule_profile.h"

namespace
{

using namespace vyx;

// A finished field of 250 starts over 40 obstacles, every cell filled, in an open window.
struct EditFixture
{
    EditFixture()
    {
        models::RuleProfile profile;
        profile.mode = std::string(models::MODE_FAULTS_TIME);
        engine = std::make_unique<rules::RuleEngine>(std::string("bench"), profile);
        for (int i = 1; i <= 40; ++i) {
            labels.push_back(std::to_string(i));
        }
        for (int i = 1; i <= 250; ++i) {
            models::RiderPtr rider = models::make_rider(
                i, "L" + std::to_string(i), "Lovas " + std::to_string(i % 180), "H" + std::to_string(i),
                "Ló " + std::to_string(i), "SE", i % 2 == 0 ? "Ifi" : "Felnőtt");
            for (const std::string& label : labels) {
                rider->protocol_faults[label] = models::CellValue{i % 5 == 0 ? 4LL : 0LL};
            }
            rider->status = "FINISHED";
            // Times run from 60.00 to 74.76 seconds against the 72.0 allowed below. A remainder of
            // 29 gives 71.89, still inside; 30 gives 72.30, so remainders 30 to 36 are over time.
            rider->measured_time = 60.0 + (i % 37) * 0.41;
            rider->time = rider->measured_time;
            riders.push_back(rider);
        }
        // Points into this fixture, so the fixture has to stay where it was built for as long as
        // the widget lives.
        options.riders = &riders;
        options.jump_labels = labels;
        options.rule_engine = engine.get();
        options.result_callback = [] {};
        options.time_allowed_getter = [] { return std::optional<double>(72.0); };
        widget = std::make_unique<gui::protocol::ProtocolWidget>(options, prompter, screens);
    }

    std::unique_ptr<rules::RuleEngine> engine;
    std::vector<std::string> labels;
    models::RiderList riders;
    gui::look::ScriptedPrompter prompter;
    const gui::look::FixedScreenProvider screens{{}};
    gui::protocol::ProtocolWidgetOptions options;
    // Declared last and so destroyed first, while the engine, riders, prompter and screens it was
    // given still exist.
    std::unique_ptr<gui::protocol::ProtocolWidget> widget;
};

// One typed obstacle of a finished rider: the entry, the rider's recomputation, the ranks of the
// whole field and the row's cells.
void BM_Keystroke(benchmark::State& state)
{
    EditFixture fixture;
    QTableWidgetItem* item = fixture.widget->table()->item(120, fixture.widget->col("17"));
    bool knock = false;
    for (auto _ : state) {
        // Alternates "4" and "-" so that each entry really changes the cell; Qt sends no change
        // signal when an item is set to the text it already has.
        knock = !knock;
        item->setText(knock ? QStringLiteral("4") : QStringLiteral("-"));
        // Fetched again after the entry, so the next pass does not depend on the old item
        // surviving the update of the table.
        item = fixture.widget->table()->item(120, fixture.widget->col("17"));
    }
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

// One undo step after an edit of one rider.
void BM_CaptureHistorySnapshot(benchmark::State& state)
{
    EditFixture fixture;
    int step = 0;
    for (auto _ : state) {
        // Walks through the riders in turn. The step number makes the text new each time: rider 0
        // gets "SE 0" at step 0 and "SE 250" at step 250.
        fixture.riders[static_cast<std::size_t>(step % 250)]->club = "SE " + std::to_string(step);
        ++step;
        fixture.widget->capture_history_snapshot();
    }
}
BENCHMARK(BM_CaptureHistorySnapshot)->Unit(benchmark::kMillisecond);

// The memory of a full history (100 snapshots): one rider changed per step, and the worst case of
// every rider changed at every step (a course change recomputes the whole field).
void BM_FullHistoryMemory(benchmark::State& state)
{
    // Argument 0 touches one rider per step, argument 1 all 250.
    const bool every_rider = state.range(0) != 0;
    EditFixture fixture;
    double megabytes = 0.0;
    for (auto _ : state) {
        // glibc's count of allocated heap bytes, read before the history exists, so that the later
        // difference leaves out the fixture.
        const std::size_t before = mallinfo2().uordblks;
        {
            gui::protocol::UndoHistory history;
            for (int step = 0; step < 100; ++step) {
                for (std::size_t i = 0; i < fixture.riders.size(); ++i) {
                    // With argument 0 the rider index equals the step, so riders 0 to 99 are
                    // touched and the rest are left alone.
                    if (every_rider || i == static_cast<std::size_t>(step)) {
                        fixture.riders[i]->time_faults = step;
                    }
                }
                // The new snapshot is given the present one to build on, so each must be recorded
                // before the next is taken.
                history.record(
                    gui::protocol::take_history_snapshot(fixture.riders, {0, 0}, history.present()));
            }
            // Read while the history is still alive; after the closing brace its memory would be
            // gone from the count. The value of the last pass is the one reported.
            megabytes = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
            benchmark::DoNotOptimize(history.size());
        }
    }
    state.counters["history_MB"] = megabytes;
}
BENCHMARK(BM_FullHistoryMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
