/*
 * Measures reloading a finished class of 250 riders, once through the main window's session and
 * once with only the workbook calls. Both benchmarks build a LoadFixture, which writes the
 * start-list workbook into a scratch event folder. Each then stores results on disk before its
 * timed loop, so that every pass has earlier results to read. The first loop repeats the session's
 * load, while the second reads, copies and rewrites the workbooks itself.
 */
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "competition/protocol_document.h"
#include "common/files.h"
#include "excel/protocol_workbook.h"
#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"
#include "excel_fixtures.h"
#include "gui/main_window/main_window.h"
#include "rules/rule_profiles.h"
#include "window_fixture.h"

namespace
{

using namespace vyx;
namespace fs = std::filesystem;

constexpr int RIDERS = 250;

// One event folder with a start list of 250 riders, all finished, their results in the result workbook
// and in the protocol document, as a competition is reloaded at the end of its day.
struct LoadFixture
{
    LoadFixture()
    {
        folder.use_as_program_folders(folder.path());
        excel::test::StartlistFixture fixture;
        // Row i gets number i + 1, licence L-(1000 + i) and horse H-(2000 + i): the last one, i =
        // 249, is number 250 with L-1249 and H-2249.
        for (int i = 0; i < RIDERS; ++i)
            fixture.rows.push_back({std::string("10:00"), double(i + 1), fmt::format("L-{}", 1000 + i),
                                    fmt::format("Lovas {}", i + 1), fmt::format("H-{}", 2000 + i),
                                    fmt::format("Ló {}", i + 1), std::string("Klub"), std::string(""), 0.0});
        startlist = folder.path() / "events" / "77" / "startlists" / "competition-501.xlsx";
        fs::create_directories(startlist.parent_path());
        excel::test::write_startlist_fixture(startlist, fixture);
    }

    bench::ScratchFolder folder{"vyx-bench-load-startlist"};
    fs::path startlist;
    nlohmann::json schedule = {{"id", "501"}, {"title", "A1 110 cm"}, {"state", 0}};
};

// The whole load of a competition whose 250 riders all have results and a protocol document.
void BM_LoadStartlistFile(benchmark::State& state)
{
    LoadFixture fixture;
    bench::WindowServices services(fixture.folder.path());
    auto deps = services.deps(fixture.folder.path());
    bench::without_portal(deps);
    gui::main_window::MainWindow window(std::nullopt, std::move(deps));
    window.session().current_event_id = QStringLiteral("77");
    // This untimed first load fills the window's start list, whose riders the next loop then gives
    // results.
    window.session().load_startlist_file(fixture.startlist, fixture.schedule, true);
    for (std::size_t i = 0; i < window.competition.startlist.size(); ++i) {
        auto& rider = *window.competition.startlist[i];
        rider.status = "FINISHED";
        // Faults cycle through 0, 4 and 8 and times through 60 to 76 seconds: i = 20 gets 8 faults
        // and 63.0.
        rider.total_faults = double(i % 3) * 4;
        rider.time = 60.0 + double(i % 17);
    }
    // The start-list workbook was written before these results were set, so they go to disk here,
    // ahead of the timed reloads.
    window.session().files().save_named_result_excel_now();
    competition::ProtocolStore(fixture.folder.path())
        .save_protocol_state(window.session().files().named_result_excel_file, window.competition.startlist,
                             nlohmann::json::object());
    for (auto _ : state) {
        window.session().load_startlist_file(fixture.startlist, fixture.schedule, true);
        benchmark::DoNotOptimize(window.competition.startlist.size());
    }
}
// The fixed count of 10 spares the trial runs with which the library would otherwise choose one,
// each of them repeating the whole setup.
BENCHMARK(BM_LoadStartlistFile)->Unit(benchmark::kMillisecond)->Iterations(10);

// The bare workbook work of the same load: the start list read, the earlier results read back, the copy,
// the protocol workbook and the result workbook written.
void BM_BareWorkbookReadsAndWrites(benchmark::State& state)
{
    LoadFixture fixture;
    const rules::RuleEngine engine("238.2.1", *rules::RULE_PROFILES.find("238.2.1"));
    const fs::path results = fixture.folder.path() / "output" / "results";
    fs::create_directories(results);
    const fs::path result = results / "A1_result.xlsx";
    {
        auto [riders, info] = excel::read_startlist_and_info(fixture.startlist);
        for (std::size_t i = 0; i < riders.size(); ++i) {
            riders[i]->status = "FINISHED";
            riders[i]->time = 60.0 + double(i % 17);
        }
        excel::export_results(fixture.startlist, result, riders, &engine);
    }
    for (auto _ : state) {
        auto [riders, info] = excel::read_startlist_and_info(fixture.startlist);
        excel::read_existing_results(fixture.startlist, riders, &engine);
        // From the second pass on this reads the workbook that the previous pass exported at its
        // end.
        excel::read_existing_results(result, riders, &engine);
        // Without overwrite_existing the copy would throw from the second pass on, since copy.xlsx
        // is then already there.
        fs::copy_file(fixture.startlist, results / "copy.xlsx", fs::copy_options::overwrite_existing);
        excel::export_protocol_excel(results / "protocol.xlsx", riders, "110 cm", "238.2.1",
                                     nlohmann::json::object());
        excel::export_results(results / "copy.xlsx", result, riders, &engine);
        benchmark::DoNotOptimize(riders.size());
    }
}
BENCHMARK(BM_BareWorkbookReadsAndWrites)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
