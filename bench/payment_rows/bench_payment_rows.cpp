/*
 * Measures loading an event's charge rows into a PaymentBook, receiving a download equal to the
 * loaded one, and the snapshot comparison alone. The rows come from memory, while the saved state
 * and the prizes lie in a scratch folder named by environment variables, so folder() has to run
 * before a book is made. The file name and event number must be the same in the folder and in the
 * calls.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/files.h"
#include "payments/payment_book.h"

namespace
{

namespace fs = std::filesystem;
using namespace vyx;

// 1,000 riders on 1,500 rows (every second rider has two horses) with 5,000 items: a box on every
// third row, one entry fee and one or two starts per row, and a prize and a saved extra on every
// sixth row.
std::vector<excel::ChargeRow> event_rows()
{
    std::vector<excel::ChargeRow> rows;
    rows.reserve(1500);
    for (int rider = 0; rider < 1000; ++rider)
        for (int horse = 0; horse < (rider % 2 == 0 ? 2 : 1); ++horse) {
            excel::ChargeRow row;
            const int index = static_cast<int>(rows.size());
            row.license_no = std::to_string(100000 + rider);
            row.rider_name = "Lovas " + std::to_string(rider);
            row.age = std::to_string(12 + rider % 40);
            row.payer = "lovas" + std::to_string(rider) + "@example.test";
            row.horse_no = "H" + std::to_string(index);
            row.horse_name = "Ló " + std::to_string(index);
            row.club = "Klub " + std::to_string(rider % 60);
            row.stable_fee = index % 3 == 0 ? 25000.0 : 0.0;
            row.entry_fees.set("Nevezési díj 2025.06." + std::to_string(14 + index % 3), 5000.0);
            // Starts come to 500 × 1 + 1,000 × 2 = 2,500. With 500 boxes, 1,500 entry fees, and
            // the 250 prizes and 250 extras from the folder, that makes 5,000 items.
            const int starts = index % 3 == 0 ? 1 : 2;
            for (int s = 0; s < starts; ++s) {
                // Index 13 gives "2.) 100 cm" first. As 12 is a multiple of 6, a competition
                // number always comes with the same height.
                const std::string label = std::to_string(1 + (index + s) % 12) + ".) " +
                                          std::to_string(90 + 10 * ((index + s) % 6)) + " cm";
                row.starts.set(label, 4000.0);
                row.start_counts.set(label, 1);
            }
            // Summed once the fees and starts are in; prizes and extras come from the folder and
            // are not part of it.
            row.total = row.stable_fee + row.entry_total() + row.start_total();
            rows.push_back(std::move(row));
        }
    return rows;
}

// A state file with 250 paid rows holding an extra, and a prize cache for 250 other rows.
struct EventFolder
{
    EventFolder()
    {
        root = fs::temp_directory_path() / ("bench-payment-rows-" + std::to_string(::getpid()));
        fs::create_directories(root / "events/555/payments");
        ::setenv("VYX_APP_DATA_DIR", root.string().c_str(), 1);
        ::setenv("VYX_OUTPUT_DIR", (root / "output").string().c_str(), 1);
        const auto rows = event_rows();
        nlohmann::ordered_json saved = nlohmann::ordered_json::object();
        common::Json prizes = common::Json::object();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Licence and horse number together name a row in both files; the horse number alone
            // is already unique.
            const std::string key = rows[i].license_no + "|" + rows[i].horse_no;
            if (i % 6 == 3)
                saved[key] = {{"paid", true}, {"payment_method", "Készpénz"}, {"extras", {{"Széna", 1500}}}};
            // Remainders 3 and 0 never meet, so no row has both a saved extra and a prize. Row 6
            // gets a prize of 20,000 - 600 = 19,400 under competition 7, the number of its first
            // start.
            if (i % 6 == 0)
                prizes[key] = {
                    {"total", 20000},
                    {"details",
                     {{std::to_string(1 + i % 12), {{"name", "Díj"}, {"amount", 20000 - 100 * (i % 7)}}}}}};
        }
        nlohmann::ordered_json state = {{"source_file_name", "charges.xlsx"},
                                        {"pending_extra_operations", nlohmann::ordered_json::array()},
                                        {"extra_item_audit", nlohmann::ordered_json::array()},
                                        {"settings", nlohmann::ordered_json::object()},
                                        {"rows", saved}};
        common::write_json_atomic(root / "events/555/payments/charges.xlsx.json", state);
        common::write_json_atomic(root / "events/555/prizes.json", prizes);
    }
    ~EventFolder() { fs::remove_all(root); }
    fs::path root;
};

EventFolder& folder()
{
    // Made on first use and removed at program exit, so the benchmarks share one folder.
    static EventFolder instance;
    return instance;
}

void LoadPipeline(benchmark::State& state)
{
    folder();
    const auto records = event_rows();
    payments::PaymentBook book(std::string("555"));
    std::size_t items = 0;
    // The checkout view rebuilds its item list at the end of every load.
    book.hooks().rebuild_view = [&] { items = book.transfer_items().size(); };
    for (auto _ : state) {
        book.apply_loaded_rows("charges.xlsx", records);
        benchmark::DoNotOptimize(book.rows.data());
    }
    state.counters["rows"] = static_cast<double>(book.rows.size());
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(LoadPipeline)->Unit(benchmark::kMillisecond);

void UnchangedDownload(benchmark::State& state)
{
    folder();
    const auto records = event_rows();
    payments::PaymentBook book(std::string("555"));
    // This untimed load gives the book the rows that each timed download then matches.
    book.apply_loaded_rows("charges.xlsx", records);
    for (auto _ : state) {
        // Copying is kept out of the time; a new copy is needed each round because the call is
        // given it by move.
        state.PauseTiming();
        auto copy = records; // the worker hands over its own records
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            book.download_succeeded("charges.xlsx", std::move(copy), "2026-05-02 10:00:00"));
    }
}
BENCHMARK(UnchangedDownload)->Unit(benchmark::kMillisecond);

// The comparison alone: the snapshot of the new records against the stored one.
void SnapshotComparison(benchmark::State& state)
{
    const auto records = event_rows();
    // Both sides come from the same records, so no early difference cuts the comparison short.
    const auto stored = payments::payment_snapshot(records);
    for (auto _ : state)
        benchmark::DoNotOptimize(payments::payment_snapshot(records) == stored);
}
BENCHMARK(SnapshotComparison)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
