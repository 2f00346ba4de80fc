#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "gui/venue_link/public_publishing.h"
#include "models/rider.h"

namespace
{

using namespace vyx;
using nlohmann::json;

// The official result list of a class read again with the same riders, as every start-list load of a
// finished class does: the record is built and compared with the stored one.
void BM_RememberResultEntries(benchmark::State& state)
{
    models::RiderList riders;
    for (int i = 0; i < state.range(0); ++i) {
        auto rider =
            models::make_rider(i + 1, " L-" + std::to_string(i + 1), "Lovas " + std::to_string(i + 1),
                               "H-" + std::to_string(i + 1), "Ló " + std::to_string(i + 1), "Klub",
                               i % 2 ? "Nyitott" : "2. Start");
        rider->status = i % 10 == 9 ? "DNS" : "FINISHED";
        rider->start_fee = 8000;
        riders.push_back(rider);
    }
    const json schedule = {{"id", "501"}, {"title", "12) 120-130 cm Hiba-idő"}, {"day", "Szombat"}};
    const json stored = gui::venue_link::official_result_class(schedule, riders, true);
    for (auto _ : state) {
        const json record = gui::venue_link::official_result_class(schedule, riders, true);
        benchmark::DoNotOptimize(record == stored);
    }
}
BENCHMARK(BM_RememberResultEntries)->Arg(250)->Unit(benchmark::kMicrosecond);

// The read-back's comparison of an event's prizes: every class's published awards against the web's.
void BM_CompareAwards(benchmark::State& state)
{
    const int classes = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    std::vector<json> published;
    std::vector<json> web;
    for (int c = 0; c < classes; ++c) {
        json list = json::array();
        for (int r = 0; r < rows; ++r)
            list.push_back({{"license_no", "L-" + std::to_string(r)},
                            {"horse_no", "H-" + std::to_string(r)},
                            {"category", r % 2 ? "Nyitott  Kategória" : "2. Start"},
                            {"prize_huf", r < 12 ? 50000 - r * 1000 : 0}});
        published.push_back(list);
        web.push_back(list);
    }
    for (auto _ : state) {
        int differing = 0;
        for (int c = 0; c < classes; ++c)
            differing += gui::venue_link::prize_awards(published[static_cast<std::size_t>(c)]) !=
                         gui::venue_link::prize_awards(web[static_cast<std::size_t>(c)]);
        benchmark::DoNotOptimize(differing);
    }
}
BENCHMARK(BM_CompareAwards)->Args({30, 60})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
