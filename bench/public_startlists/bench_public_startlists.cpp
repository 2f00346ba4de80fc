/*
 * Times how long it takes to turn one event's startlist workbooks and result PDFs into startlist
 * packages and official result classes. The event is generated once in a temporary folder, where
 * each competition's two files share the id that its JSON entry carries. The first call of
 * event_folder() writes it all, and the benchmark makes that call ahead of its timing loop, so
 * file generation is not measured. Each iteration then runs both builders on the same folder and
 * JSON and checks the counts they return.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "../../tests/support/excel_fixtures.h"
#include "../../tests/support/pdf/tiny_pdf.h"
#include "payments/public_startlists.h"

namespace
{

namespace fs = std::filesystem;
using namespace vyx;
using V = std::vector<excel::test::FixtureValue>;

constexpr int COMPETITIONS = 30;
constexpr int RIDERS = 60;

// An event of 30 finished competitions of 60 riders, each with its workbook and published result list.
struct EventFolder
{
    EventFolder()
    {
        // The process id keeps two benchmark processes running at once out of each other's folder.
        root = fs::temp_directory_path() / ("bench-public-startlists-" + std::to_string(::getpid()));
        // The 555 here must match the event id passed to both builders.
        const fs::path startlists = root / "events/555/startlists";
        fs::create_directories(startlists);
        competitions = nlohmann::json::array();
        for (int c = 1; c <= COMPETITIONS; ++c) {
            excel::test::StartlistFixture fixture;
            test::PdfPage page = {"Eredménylista", "Hely Pont Lovas Ló Hiba Idő"};
            for (int r = 1; r <= RIDERS; ++r) {
                const std::string license = "L-" + std::to_string(1000 + r);
                // Riders stay below 100, so horse numbers never collide between competitions: the
                // first ends at H-160, the second starts at H-201.
                const std::string horse_no = "H-" + std::to_string(c * 100 + r);
                // Letters repeat after 26 riders, so riders 1 and 27 share a name and only the
                // licence tells them apart.
                const std::string rider = "Lovas " + std::string(1, static_cast<char>('A' + r % 26)) + "né";
                const std::string horse = "Ló " + std::string(1, static_cast<char>('A' + (r * 7) % 26));
                fixture.rows.push_back(V{std::string("10:00"), static_cast<double>(r), license, rider,
                                         horse_no, horse, std::string("Klub"),
                                         std::string(r % 2 ? "Junior" : "Senior"), 4000.0});
                // Rider 5 of competition 1 gives "5 0 Lovas Fné (L-1005) Ló J (H-105) 8,00 65,00",
                // with the same licence and horse number as the workbook row.
                page.push_back(std::to_string(r) + " 0 " + rider + " (" + license + ") " + horse + " (" +
                               horse_no + ") " + std::to_string(r % 3 * 4) + ",00 " + std::to_string(60 + r) +
                               ",00");
            }
            const std::string id = std::to_string(c);
            excel::test::write_startlist_fixture(startlists / ("competition-" + id + ".xlsx"), fixture);
            test::write_tiny_pdf(startlists / ("competition-" + id + ".results.pdf"), {page});
            competitions.push_back({{"id", id},
                                    {"title", std::to_string(c) + ".) 120 cm"},
                                    {"state", 4},
                                    {"starts", RIDERS},
                                    {"start_time", "08:00"},
                                    {"end_time", "10:00"}});
        }
    }
    ~EventFolder()
    {
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the process.
        std::error_code error;
        fs::remove_all(root, error);
    }

    fs::path root;
    nlohmann::json competitions;
};

EventFolder& event_folder()
{
    static EventFolder folder;
    return folder;
}

// The prize synchronisation's two builders over the whole event (target: 3 s).
void BM_PublicStartlistsOfAnEvent(benchmark::State& state)
{
    auto& folder = event_folder();
    for (auto _ : state) {
        auto packages = payments::build_cached_public_startlists("555", folder.competitions, folder.root);
        std::vector<payments::OfficialResultWarning> warnings;
        auto classes = payments::build_cached_official_result_classes("555", folder.competitions, &warnings,
                                                                      folder.root);
        // A builder that skipped competitions would finish sooner and look fast, so a short result
        // is reported as an error instead of a time.
        if (packages.size() != COMPETITIONS || classes.size() != COMPETITIONS)
            state.SkipWithError("the event was not read whole");
        benchmark::DoNotOptimize(packages);
        benchmark::DoNotOptimize(classes);
    }
}
BENCHMARK(BM_PublicStartlistsOfAnEvent)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
