// Opening the photocell measurement log on a long journal: reading, pairing packets with their
// decisions and filling the table. Run with QT_QPA_PLATFORM=offscreen.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/activity_log.h"
#include "gui/screens/photocell_log_dialog.h"

namespace
{

// At 250 ms a line, 100,000 lines cover just under seven hours of journal time.
constexpr int JOURNAL_LINES = 100'000;

// The lambda runs on the first call only, so the folder is created once and every later call
// returns the same path. The process id in the name keeps two simultaneous runs apart.
std::filesystem::path journal_folder()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vyx-bench-photocell-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// A day of beam packets, each followed by one or two decisions of its gate, and some notes without
// a gate, as the main window journals them.
void write_journal(const std::filesystem::path& file)
{
    std::ofstream out(file, std::ios::trunc);
    for (int line = 0; line < JOURNAL_LINES; ++line) {
        const int moment = line * 250;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-05-01T%02d:%02d:%02d.%03d", 8 + moment / 3'600'000 % 12,
                      moment / 60'000 % 60, moment / 1000 % 60, moment % 1000);
        const int gate = 1 + (line / 3) % 3;
        vyx::app::ActivityEntry entry;
        entry.timestamp = stamp;
        if (line % 3 == 0) {
            entry.category = vyx::gui::screens::RAW_PHOTOCELL_CATEGORY;
            entry.action = std::to_string(gate) + ". kapu: sugármegszakítás";
            entry.metadata = {
                {"event",
                 {{"node_id", gate},
                  {"sequence", line},
                  {"node_time_us", 1000000LL + line * 1000LL},
                  {"base_time_us", 2000000LL + line * 1000LL},
                  {"base_receive_us", 2012400LL + line * 1000LL}}},
                {"competition_id", std::to_string(100 + line / 5000)},
                {"gate_active", true},
                {"timer_running", line % 2 == 0},
                {"roles_passed", nlohmann::json::array({"start"})},
                {"rider", {{"rider_name", "Lovas " + std::to_string(line / 300)}, {"horse_name", "Ló"}}}};
        } else if (line % 17 == 0) {
            entry.category = "Fotocella";
            entry.action = "Automata élesítés a 12. ugrásnál";
        } else {
            entry.category = "Fotocella";
            entry.action = std::to_string(gate) + ". kapu: CÉL";
        }
        // One compact JSON object per line; dump() escapes line breaks inside strings, so an entry
        // cannot spill onto a second line.
        out << vyx::app::to_json_line(entry).dump() << '\n';
    }
}

void BM_OpenPhotocellLog(benchmark::State& state)
{
    // The dialog is built and destroyed inside the loop, so both count towards the time.
    for (auto _ : state) {
        vyx::gui::screens::PhotocellLogDialog dialog;
        benchmark::DoNotOptimize(dialog.row_count());
    }
    state.counters["lines"] = JOURNAL_LINES;
}
BENCHMARK(BM_OpenPhotocellLog)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadJournal(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(vyx::app::read_activities());
    }
}
BENCHMARK(BM_ReadJournal)->Unit(benchmark::kMillisecond);

void BM_CorrelateJournal(benchmark::State& state)
{
    // The journal is read before the loop, which leaves only the pairing in the measurement.
    const std::vector<vyx::app::ActivityEntry> entries = vyx::app::read_activities();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vyx::gui::screens::correlate_photocell_entries(entries));
    }
}
BENCHMARK(BM_CorrelateJournal)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so the variable must be set
    // before that. A value given by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    const std::filesystem::path folder = journal_folder();
    // The journal and the paths have to be in place before the benchmarks run, because
    // read_activities() and the dialog are given no path of their own.
    write_journal(folder / "activity-log.jsonl");
    vyx::app::set_activity_log_paths(
        vyx::app::ActivityLogPaths{folder / "activity-log.jsonl", folder / "fallback-activity-log.jsonl"});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
