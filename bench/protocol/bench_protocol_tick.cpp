/*
 * Measures one 20 ms clock tick with a round running in a protocol of 250 riders. TickOwner stands
 * in for the main window: it joins a FakeClock, a LiveTimer and a PhotocellPanel, and answers the
 * widget's other requests with empty or neutral results. The benchmark fills the start list,
 * starts the widget's shared timer, moves the clock past the time allowed and then times the
 * advance of the clock together with the timer's update. Because the clock moves only when told
 * to, the simulated tick length does not depend on the speed of the machine.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_panel.h"
#include "models/rule_profile.h"

namespace
{

using namespace vyx;
using namespace std::chrono_literals;

// The main window as far as a running clock needs it: a real clock on a driven counter and a real
// photocell panel; every other operation does nothing.
class TickOwner final : public gui::protocol::ProtocolOwner
{
public:
    // Members are initialised in the order of their declaration, so clock_source must stand before
    // timer, and settings before panel, as each is passed to the later one.
    explicit TickOwner(const std::filesystem::path& settings_file)
        : timer(clock_source), settings(settings_file), panel(settings)
    {}

    common::FakeClock clock_source;
    // Holds the start list that the widget edits through a pointer, so the owner and the widget
    // see the same riders.
    models::Competition competition_state;
    timer::LiveTimer timer;
    gui::protocol::ProtocolOwnerState state;
    app::SettingsStore settings;
    gui::screens::PhotocellPanel panel;

    models::Competition& competition() override { return competition_state; }
    timer::LiveTimer& live_timer() override { return timer; }
    gui::protocol::ProtocolOwnerState& protocol_state() override { return state; }
    QString timer_label_text() const override { return {}; }
    bool has_network_config() const override { return false; }
    const common::Clock& clock() const override { return clock_source; }
    // Only stops the timer; no result is stored.
    void stop_and_save_result() override { timer.stop(); }
    void start_timer() override { timer.start(); }
    bool pause_timer() override { return false; }
    void reset_timer(bool) override { timer.reset(); }
    void ring_bell() override {}
    void cancel_countdown(bool) override {}
    bool confirm_jump_off_start() override { return true; }
    // Passes the measured seconds through unchanged, so no correction enters the displayed time.
    double metric_elapsed_seconds(const models::Rider&, double seconds) override { return seconds; }
    void start_protocol_save_timer() override {}
    void set_display_rider(const models::RiderPtr&) override {}
    void update_current_rider() override {}
    void select_current_startlist_row() override {}
    void focus_ranked_rider_in_results(const models::RiderPtr&) override {}
    void refresh_results() override {}
    // The real panel rather than nullptr, so that its work is part of the tick.
    gui::screens::PhotocellPanel* photocell_panel() override { return &panel; }
    QString current_protocol_competition_id() override { return {}; }
    void record_manual_protocol_row_deletion(const models::RiderPtr&) override {}
    void notify_manual_protocol_roster_change() override {}
    net::client::SyncConfig live_network_config() override { return {}; }
    // No dispatcher is offered, so no background work can be handed over through this owner.
    app::BackgroundTaskDispatcher* dispatcher() override { return nullptr; }
    void remember_remote_live_state(const nlohmann::json&) override {}
    void show_led_rider_name(const models::RiderPtr&) override {}
    void finish_led_result(const models::RiderPtr&, std::optional<double>) override {}
    std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr&) override { return 0; }
    void schedule_delayed_rider_name(const models::RiderPtr&, int) override {}
    bool prepare_championship_second_round(bool) override { return false; }
};

// One 20 ms tick of a running round in a field of 250 starts over 12 obstacles: the live time cell,
// the running time faults (the round is in overtime, so they change every started second) and the
// photocell bar.
void BM_ClockTick(benchmark::State& state)
{
    // The process id keeps the settings file of one run apart from that of another.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vyx-bench-tick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        models::RuleProfile profile;
        profile.mode = std::string(models::MODE_FAULTS_TIME);
        const rules::RuleEngine engine(std::string("bench"), profile);
        // Declared before the widget and so destroyed after it; the widget's options point to this
        // owner and to its start list.
        TickOwner owner(folder / "settings.ini");
        std::vector<std::string> labels;
        for (int i = 1; i <= 12; ++i) {
            labels.push_back(std::to_string(i));
        }
        for (int i = 1; i <= 250; ++i) {
            models::RiderPtr rider =
                models::make_rider(i, "L" + std::to_string(i), "Lovas " + std::to_string(i),
                                   "H" + std::to_string(i), "Ló " + std::to_string(i), "SE", "");
            // Riders 1 to 124 are finished with faults and a time, while 125 to 250 stay as
            // make_rider() made them, like a class about half way through.
            if (i < 125) {
                for (const std::string& label : labels) {
                    rider->protocol_faults[label] = models::CellValue{i % 5 == 0 ? 4LL : 0LL};
                }
                rider->status = "FINISHED";
                rider->time = 60.0 + i % 17;
            }
            owner.competition_state.startlist.push_back(rider);
        }
        gui::look::ScriptedPrompter prompter;
        const gui::look::FixedScreenProvider screens({});
        gui::protocol::ProtocolWidgetOptions options;
        options.riders = &owner.competition_state.startlist;
        options.jump_labels = labels;
        options.rule_engine = &engine;
        options.result_callback = [] {};
        options.live_result_callback = [] {};
        options.photocell_controller = &owner;
        // A limit of 30 seconds, low enough for the 40-second advance below to put the round 10
        // seconds into overtime before the first measured tick.
        options.time_allowed_getter = [] { return std::optional<double>(30.0); };
        gui::protocol::ProtocolWidget widget(options, prompter, screens);
        // The cell is chosen before the timer starts. Counting rows in list order, row 130 is
        // rider 131, beyond the finished ones and so without a result.
        widget.table()->setCurrentCell(130, widget.jump_start_col());
        widget.start_shared_timer();
        owner.clock_source.advance(40s);
        for (auto _ : state) {
            // The clock has to move before the update, or the timer would find no time gone by.
            // Fifty passes make one second, so a new second of overtime starts on one pass in
            // fifty.
            owner.clock_source.advance(20ms);
            owner.timer.update();
        }
        // Handles events still queued by the ticks while the widget and the owner exist, outside
        // the measured time.
        QCoreApplication::processEvents();
    }
    // Stands after the inner block, so the owner with its settings store and panel is already
    // destroyed when the folder goes.
    std::filesystem::remove_all(folder);
}
// Runs the measurement nine times and prints only summary figures such as the mean and median,
// which smooths out the noise of so short a step.
BENCHMARK(BM_ClockTick)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
