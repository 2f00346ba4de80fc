#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>

#include "competition/local_time.h"
#include "excel/result_workbook.h"
#include "excel_fixtures.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/venue_link_host.h"
#include "gui/main_window/main_window.h"
#include "gui/event_session/persistence.h"
#include "timer/live_timer.h"
#include "window_fixture.h"

namespace
{

using namespace vyx;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int RIDERS = 250;

// A competition of 250 riders loaded from its start-list workbook with every result in, "Online Excel" on,
// the named and the loaded workbook written once: what the clock and the saves meet late in a class.
struct TimingFixture
{
    TimingFixture()
    {
        folder.use_as_program_folders(folder.path());
        excel::test::StartlistFixture fixture;
        for (int i = 0; i < RIDERS; ++i)
            fixture.rows.push_back({std::string("10:00"), double(i + 1), fmt::format("L-{}", 1000 + i),
                                    fmt::format("Lovas {}", i + 1), fmt::format("H-{}", 2000 + i),
                                    fmt::format("Ló {}", i + 1), std::string("Klub"), std::string(""), 0.0});
        startlist = folder.path() / "events" / "77" / "startlists" / "competition-501.xlsx";
        fs::create_directories(startlist.parent_path());
        excel::test::write_startlist_fixture(startlist, fixture);

        auto deps = services.deps(folder.path());
        // Nothing leaves the machine: no portal, no venue server search, updates asked of a closed port.
        bench::offline(deps);
        window = std::make_unique<gui::main_window::MainWindow>(std::nullopt, std::move(deps));
        window->session().current_event_id = QStringLiteral("77");
        window->session().load_startlist_file(
            startlist, json{{"id", "501"}, {"title", "A1 110 cm"}, {"state", 0}}, true);
        for (std::size_t i = 0; i < window->competition.startlist.size(); ++i) {
            auto& rider = *window->competition.startlist[i];
            rider.status = "FINISHED";
            rider.jumping_faults = double(i % 3) * 4;
            rider.total_faults = rider.jumping_faults;
            rider.time = 60.0 + double(i % 17);
        }
        window->session().round().state().imported_file = QString::fromStdString(startlist.string());
        window->online_excel_checkbox->setChecked(true);
        window->session().files().save_online_excel_now();
        settle();
    }

    // The workbooks the saves asked for are written in the background: waits until they are.
    void settle()
    {
        for (const char* job : {"result_excel_save", "protocol_excel_save"})
            window->background_tasks->wait_for(job, 60.0);
    }

    bench::ScratchFolder folder{"vyx-bench-timing-and-saving"};
    fs::path startlist;
    bench::WindowServices services{folder.path()};
    std::unique_ptr<gui::main_window::MainWindow> window;
};

// The content signature of the result workbook that every save computes first.
void BM_PersistenceSignature(benchmark::State& state)
{
    TimingFixture fixture;
    const auto& riders = fixture.window->competition.startlist;
    for (auto _ : state)
        benchmark::DoNotOptimize(gui::event_session::persistence_signature(
            "results", fixture.window->rule_engine.mode(), false, "A1 110 cm", std::nullopt, riders));
}
BENCHMARK(BM_PersistenceSignature)->Unit(benchmark::kMicrosecond);

// The common save when nothing changed since the last one: every workbook is found current.
void BM_SaveOnlineExcelUnchanged(benchmark::State& state)
{
    TimingFixture fixture;
    for (auto _ : state)
        fixture.window->session().files().save_online_excel_now();
}
BENCHMARK(BM_SaveOnlineExcelUnchanged)->Unit(benchmark::kMicrosecond);

// Leaves the first `finished` riders finished and the rest not started.
void keep_finished(gui::main_window::MainWindow& w, std::size_t finished)
{
    for (std::size_t i = finished; i < w.competition.startlist.size(); ++i) {
        auto& rider = *w.competition.startlist[i];
        rider.status = "NOT_STARTED";
        rider.time.reset();
    }
}

// What the GUI thread spends in the common save after a new result, with 10 and 200 of the 250 riders
// finished: the workbooks' writes are waited for outside the measured time, so that each save writes.
void BM_SaveOnlineExcelAfterAResult(benchmark::State& state)
{
    TimingFixture fixture;
    auto& w = *fixture.window;
    const auto finished = static_cast<std::size_t>(state.range(0));
    keep_finished(w, finished);
    w.session().files().save_online_excel_now();
    fixture.settle();
    auto& last = *w.competition.startlist[finished - 1];
    const double time = *last.time;
    int turn = 0;
    for (auto _ : state) {
        last.time = time + double(++turn % 2) * 0.01;
        w.session().files().save_online_excel_now();
        state.PauseTiming();
        fixture.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveOnlineExcelAfterAResult)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(30);

// One write of the same results into the same workbook, the cost the unchanged save avoids.
void BM_ExportResults(benchmark::State& state)
{
    TimingFixture fixture;
    const fs::path target = fixture.folder.path() / "output" / "export.xlsx";
    for (auto _ : state)
        excel::export_results(fixture.startlist, target, fixture.window->competition.startlist,
                              &fixture.window->rule_engine);
}
BENCHMARK(BM_ExportResults)->Unit(benchmark::kMillisecond)->Iterations(10);

// One 20 ms tick of the running clock on the last rider: live figures, labels, progress, the card.
void BM_UpdateTimerDisplay(benchmark::State& state)
{
    TimingFixture fixture;
    auto& w = *fixture.window;
    auto& last = *w.competition.startlist.back();
    last.status = "NOT_STARTED";
    last.time.reset();
    w.competition.current_index = w.competition.startlist.size() - 1;
    w.session().round().start_timer();
    double seconds = 30.0;
    for (auto _ : state) {
        w.session().round().update_timer_display(seconds);
        seconds += 0.02;
    }
}
BENCHMARK(BM_UpdateTimerDisplay)->Unit(benchmark::kMicrosecond);

// One run of the schedule advisor over another machine's live state of the 250 riders, 12 minutes late.
void BM_ScheduleEvaluation(benchmark::State& state)
{
    TimingFixture fixture;
    auto& w = *fixture.window;
    const auto now = competition::current_local_time();
    const std::string day = competition::format_local_iso(now).substr(0, 10);
    const std::string planned = competition::format_local_iso(now - std::chrono::minutes(12)).substr(11, 5);
    w.session().online_competitions = json::array({
        {{"id", "501"}, {"title", "A1 110 cm"}, {"day", day}, {"start_time", "00:01"}, {"state", 2}},
        {{"id", "502"}, {"title", "A2 120 cm"}, {"day", day}, {"start_time", "23:58"}, {"starts", 40}},
    });
    w.event_competition_combo->clear();
    w.event_competition_combo->addItem(QStringLiteral("A1 110 cm"), QStringLiteral("501"));
    w.event_competition_combo->setItemData(0, 2, gui::main_window::COMPETITION_STATE_ROLE);
    w.event_competition_combo->setCurrentIndex(0);
    w.venue_link_state.server_connection_ok = true;
    json rows = json::array();
    for (int i = 0; i < RIDERS; ++i)
        rows.push_back({{"start_order", i + 1},
                        {"status", i < 120 ? "FINISHED" : "NOT_STARTED"},
                        {"planned_start_time", i == 120 ? planned : std::string()}});
    const json payload{{"protocol_session_active", true}, {"competition_id", "501"}, {"current_order", 121},
                       {"timer_running", true},           {"time_seconds", 20.0},    {"startlist", rows}};
    for (auto _ : state)
        w.session().schedule_advisor().evaluate_schedule_advisor(payload);
}
BENCHMARK(BM_ScheduleEvaluation)->Unit(benchmark::kMicrosecond);

// What the schedule advisor does with one observed live state of another machine (every 300 ms), with
// 10 and 195 of the 250 riders finished: the stored document grows with the results, the look must not.
void BM_ObserveScheduleAdvisorState(benchmark::State& state)
{
    TimingFixture fixture;
    auto& w = *fixture.window;
    const auto finished = static_cast<std::size_t>(state.range(0));
    keep_finished(w, finished);
    const auto now = competition::current_local_time();
    const std::string day = competition::format_local_iso(now).substr(0, 10);
    w.session().online_competitions = json::array({
        {{"id", "501"}, {"title", "A1 110 cm"}, {"day", day}, {"start_time", "00:01"}, {"state", 2}},
        {{"id", "502"}, {"title", "A2 120 cm"}, {"day", day}, {"start_time", "23:58"}, {"starts", 40}},
    });
    w.event_competition_combo->clear();
    w.event_competition_combo->addItem(QStringLiteral("A1 110 cm"), QStringLiteral("501"));
    w.event_competition_combo->setItemData(0, 2, gui::main_window::COMPETITION_STATE_ROLE);
    w.event_competition_combo->setCurrentIndex(0);
    w.venue_link_state.server_connection_ok = true;
    w.session().round().display_rider = w.competition.startlist[finished];
    w.competition.current_index = finished;
    json payload = json(gui::main_window::live_state_payload(w));
    payload["protocol_session_active"] = true;
    payload["competition_id"] = "501";
    payload["timer_running"] = true;
    payload["time_seconds"] = 20.0;
    for (auto _ : state)
        w.session().schedule_advisor().observe_schedule_advisor_state(payload);
    state.counters["results"] = double(payload["results"].size());
}
BENCHMARK(BM_ObserveScheduleAdvisorState)->Arg(10)->Arg(195)->Unit(benchmark::kMicrosecond);

} // namespace
