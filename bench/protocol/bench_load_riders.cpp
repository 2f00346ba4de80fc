/*
 * Times two ways of presenting a protocol of 250 riders over 40 obstacles: filling the on-screen
 * grid and building the printable HTML. Both generate the same kind of riders and fault values
 * before the loop, so only the widget's reload or the document building is measured. The grid
 * benchmark hands the widget its riders and rule engine by pointer, while the printable one works
 * from a snapshot without a widget.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/printable_protocol.h"
#include "gui/protocol/protocol_widget.h"
#include "models/rule_profile.h"

namespace
{

using namespace vyx;

// A full rebuild of the grid: 250 starts over a course of 40 obstacles, every cell filled.
void BM_LoadRiders(benchmark::State& state)
{
    models::RuleProfile profile;
    profile.mode = std::string(models::MODE_FAULTS_TIME);
    const rules::RuleEngine engine(std::string("bench"), profile);
    models::RiderList riders;
    std::vector<std::string> labels;
    for (int i = 1; i <= 40; ++i) {
        labels.push_back(std::to_string(i));
    }
    for (int i = 1; i <= 250; ++i) {
        // Names repeat after 180 riders, so riders 1 and 181 are both "Lovas 1" with different
        // licences and horses.
        models::RiderPtr rider = models::make_rider(
            i, "L" + std::to_string(i), "Lovas " + std::to_string(i % 180), "H" + std::to_string(i),
            "Ló " + std::to_string(i), "SE", i % 2 == 0 ? "Ifi" : "Felnőtt");
        for (const std::string& label : labels) {
            // Every fifth rider has 4 faults at all 40 obstacles, the others 0, so no obstacle is
            // left without a value.
            rider->protocol_faults[label] = models::CellValue{i % 5 == 0 ? 4LL : 0LL};
        }
        riders.push_back(rider);
    }
    gui::look::ScriptedPrompter prompter;
    const gui::look::FixedScreenProvider screens({});
    gui::protocol::ProtocolWidgetOptions options;
    // The options keep the addresses of these locals. They are declared before the widget and
    // therefore outlive it.
    options.riders = &riders;
    options.jump_labels = labels;
    options.rule_engine = &engine;
    options.result_callback = [] {};
    gui::protocol::ProtocolWidget widget(options, prompter, screens);
    // The same widget is reloaded on each pass; its construction is not timed.
    for (auto _ : state) {
        widget.load_riders();
    }
}
BENCHMARK(BM_LoadRiders)->Unit(benchmark::kMillisecond);

// The printable document of the same field: every cell escaped, every fitted font measured.
void BM_BuildPrintableHtml(benchmark::State& state)
{
    gui::protocol::PrintableSnapshot snapshot;
    snapshot.mode = std::string(models::MODE_FAULTS_TIME);
    snapshot.show_category = true;
    for (int i = 1; i <= 40; ++i) {
        snapshot.jump_labels.push_back(std::to_string(i));
    }
    for (int i = 1; i <= 250; ++i) {
        models::RiderPtr rider = models::make_rider(
            i, "L" + std::to_string(i), "Lovas " + std::to_string(i % 180), "H" + std::to_string(i),
            "Ló " + std::to_string(i), "SE", i % 2 == 0 ? "Ifi" : "Felnőtt");
        rider->status = std::string(models::STATUS_FINISHED);
        // Times run from 60 to 76 seconds and repeat among the riders.
        rider->time = 60.0 + i % 17;
        for (const std::string& label : snapshot.jump_labels) {
            rider->protocol_faults[label] = models::CellValue{i % 5 == 0 ? 4LL : 0LL};
        }
        // The rank is simply the list position; nothing here works it out from faults and time.
        rider->rank = i;
        snapshot.riders.push_back({rider, i});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(gui::protocol::build_printable_html(snapshot));
    }
}
BENCHMARK(BM_BuildPrintableHtml)->Unit(benchmark::kMillisecond);

} // namespace
