#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "billing/cash_ledger.h"
#include "common/files.h"
#include "common/json.h"

namespace
{

using namespace vyx;
namespace fs = std::filesystem;

// A scratch event folder removed at the end of the program.
struct Scratch
{
    fs::path root;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "vyx-bench-cash-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(root); }
};

Scratch& scratch()
{
    static Scratch folder;
    return folder;
}

// An event's ledger of `count` entries, mostly mirrored settlements as a busy show leaves it.
fs::path ledger_of(std::size_t count)
{
    const fs::path file =
        scratch().root / ("base-" + std::to_string(count)) / "payments" / "cash_drawer.json";
    if (fs::exists(file))
        return file;
    billing::CashLedger ledger(file);
    ledger.batch([&] {
        for (std::size_t i = 0; i < count; ++i) {
            const bool settlement = i % 4 != 0;
            ledger.add_entry({.type = i % 5 == 0 ? "expense" : "income",
                              .amount = 2000.0 + static_cast<double>(i % 37) * 500.0,
                              .category = settlement ? "Versenyzői befizetés" : "Bírói díj",
                              .description = "Rajtszám " + std::to_string(i),
                              .operator_name = "Kiss Anna",
                              .machine = "iroda-1",
                              .source = settlement ? "settlement" : "manual",
                              .source_id = settlement ? "S" + std::to_string(i) + ":income" : std::string()});
        }
    });
    if (!fs::exists(file))
        ledger.save();
    return file;
}

// The two halves of every change on a ledger of 5,000: reading the file and writing it back.
void BM_LoadLargeLedger(benchmark::State& state)
{
    billing::CashLedger ledger(ledger_of(5000));
    for (auto _ : state)
        benchmark::DoNotOptimize(ledger.load());
}
BENCHMARK(BM_LoadLargeLedger)->Unit(benchmark::kMillisecond);

// The parse of that read alone, by the quick reader the ledger uses and, for reference, by nlohmann's
// own parser.
void BM_ParseLargeLedger(benchmark::State& state)
{
    const bool quick = state.range(0) == 1;
    const std::string text = *common::read_file(ledger_of(5000));
    for (auto _ : state) {
        if (quick)
            benchmark::DoNotOptimize(common::try_parse_plain_ordered_json(text));
        else
            benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    }
}
BENCHMARK(BM_ParseLargeLedger)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SaveLargeLedger(benchmark::State& state)
{
    const fs::path file = scratch().root / "save" / "payments" / "cash_drawer.json";
    fs::create_directories(file.parent_path());
    fs::copy_file(ledger_of(5000), file, fs::copy_options::overwrite_existing);
    billing::CashLedger ledger(file);
    for (auto _ : state)
        ledger.save();
}
BENCHMARK(BM_SaveLargeLedger)->Unit(benchmark::kMillisecond);

// One manual entry on a ledger of 5,000 or, for reference, 10 entries (the file grows by one entry an
// iteration). First arg 0: nobody wrote the file since this ledger last read or wrote it; 1: another
// writer replaced it just before, so the change reads it again. Second arg: entries.
void BM_AddEntryToLargeLedger(benchmark::State& state)
{
    const bool replaced = state.range(0) == 1;
    const auto count = static_cast<std::size_t>(state.range(1));
    const fs::path base = ledger_of(count);
    const fs::path file = scratch().root / ("add-" + std::to_string(count)) / "payments" / "cash_drawer.json";
    fs::create_directories(file.parent_path());
    fs::copy_file(base, file, fs::copy_options::overwrite_existing);
    billing::CashLedger ledger(file);
    for (auto _ : state) {
        if (replaced) {
            state.PauseTiming();
            fs::copy_file(base, file, fs::copy_options::overwrite_existing);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(
            ledger.add_entry({.type = "income", .amount = 5000, .category = "Pénztár feltöltése"}));
    }
}
BENCHMARK(BM_AddEntryToLargeLedger)
    ->Args({0, 5000})
    ->Args({1, 5000})
    ->Args({1, 10})
    ->Unit(benchmark::kMillisecond);

// A settlement mirror of 200 entries in one batch: one read and one write of the file.
void BM_BatchOf200SettlementEntries(benchmark::State& state)
{
    const fs::path base = ledger_of(static_cast<std::size_t>(state.range(0)));
    const fs::path file = scratch().root / "batch" / "payments" / "cash_drawer.json";
    fs::create_directories(file.parent_path());
    billing::CashLedger ledger(file);
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(base, file, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        ledger.batch([&] {
            for (int i = 0; i < 200; ++i)
                ledger.add_entry({.type = "income",
                                  .amount = 3000,
                                  .category = "Versenyzői befizetés",
                                  .source = "settlement",
                                  .source_id = "B" + std::to_string(i) + ":income",
                                  .created_at = "2026-05-01T10:00:00+02:00"});
        });
    }
}
BENCHMARK(BM_BatchOf200SettlementEntries)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
