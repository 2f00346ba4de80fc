/*
 * Measures three billing jobs on made-up event data: turning charge rows into settlement items,
 * picking the issuer for a selection of items, and comparing a finance snapshot with the state
 * saved on disk to queue what changed. Each benchmark builds its input before the timed loop. The
 * snapshot ones first bring the state file into the condition they measure: absent, all queued or
 * all known. They share one temp folder per process, so each clears it before its first timed pass
 * and again at the end.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "billing/billing_companies.h"
#include "billing/finance_cloud_sync.h"
#include "billing/settlement_items.h"

namespace
{

using namespace vyx;

// Settings held in memory. The transparent std::less<> lets find take a string_view without
// building a string, while operator[] and erase are given a real std::string key. A missing key
// gives nullopt, which differs from a stored empty text.
class MapSettings final : public billing::BillingSettings
{
public:
    std::map<std::string, std::string, std::less<>> values;
    std::optional<std::string> value(std::string_view key) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void set_value(std::string_view key, const std::string& value) override
    {
        values[std::string(key)] = value;
    }
    void remove(std::string_view key) override { values.erase(std::string(key)); }
};

// 1,000 rows of ten items each: box, two entry fees, four starts, two extras and a prize.
std::vector<excel::ChargeRow> event_rows()
{
    std::vector<excel::ChargeRow> rows(1000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        row.license_no = "L" + std::to_string(i);
        // Neighbouring rows share a horse: rows 6 and 7 are L6 and L7, both on H3. Licence plus
        // horse still differs for each row, as the key in BuildSettlementItems needs.
        row.horse_no = "H" + std::to_string(i / 2);
        row.rider_name = "Lovas " + std::to_string(i);
        row.horse_name = "Ló " + std::to_string(i / 2);
        row.stable_fee = 10000;
        row.entry_fees.set("Nevezés 2025.06.14", 5000);
        row.entry_fees.set("Nevezés 2025.06.15", 5000);
        for (int s = 1; s <= 4; ++s) {
            // s = 1 gives "1.) 100 cm" and s = 4 gives "4.) 130 cm". The same label is the key in
            // starts and start_dates, which ties each start to its day.
            const std::string label = std::to_string(s) + ".) " + std::to_string(90 + s * 10) + " cm";
            row.starts.set(label, 3000);
            row.start_dates.set(label, s <= 2 ? "2025.06.14" : "2025.06.15");
        }
        row.extras.set("Áram", 1500);
        row.extras.set("Forgács", 800);
        row.prizes.set("1.) 100 cm díj", 6000);
    }
    return rows;
}

void BuildSettlementItems(benchmark::State& state)
{
    auto rows = event_rows();
    billing::SettlementItemOptions options;
    // The policy is given the address of rows, so rows has to stay alive and in place through the
    // whole loop.
    options.facility = billing::FacilityPolicy{[](const excel::ChargeRow&) { return 2000.0; }, &rows, true};
    for (auto _ : state) {
        auto items = billing::build_settlement_items(
            rows, [](const excel::ChargeRow& row) { return row.license_no + "|" + row.horse_no; }, options);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BuildSettlementItems)->Unit(benchmark::kMillisecond);

void RouteSelection(benchmark::State& state)
{
    MapSettings settings;
    settings.values = {{"szamlazz_hu/two_companies_enabled", "true"},
                       {"szamlazz_hu/company_profiles",
                        R"({"exempt": {"name": "Egyesület", "tax_number": "11111111-1-11"},
                            "taxable": {"name": "Kft.", "tax_number": "22222222-2-22"}})"},
                       {"szamlazz_hu/vat_defaults", R"({"entry|*": "TAM", "start|*": "TAM"})"}};
    std::vector<billing::PaymentItem> items(500);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].id = "r" + std::to_string(i) + "|start|" + std::to_string(i);
        items[i].kind = i % 2 ? "start" : "entry";
        items[i].label = "Tétel " + std::to_string(i);
        items[i].amount = -3000;
    }
    billing::issuer_for_selection(settings, items); // warm the caches
    for (auto _ : state)
        benchmark::DoNotOptimize(billing::issuer_for_selection(settings, items));
}
BENCHMARK(RouteSelection)->Unit(benchmark::kMicrosecond);

} // namespace

// 2,000 finance records of an event: 1,000 payment rows, 600 settlements, 399 cash entries and the meta.
struct FinanceSnapshot
{
    common::Json rows = common::Json::array();
    common::Json settlements;
    common::Json cash;
};

FinanceSnapshot finance_snapshot()
{
    FinanceSnapshot s;
    for (int i = 0; i < 1000; ++i)
        s.rows.push_back(
            {{"row_key", "L" + std::to_string(i) + "|H" + std::to_string(i / 2)},
             {"payload", {{"paid", i % 3 == 0}, {"payment_method", "Készpénz"}, {"amount", 5000 + i}}}});
    common::Json list = common::Json::array();
    for (int i = 0; i < 600; ++i)
        list.push_back({{"id", "S" + std::to_string(i)},
                        {"paid", i % 2 == 0},
                        {"item_ids", {"entry|L" + std::to_string(i), "box|L" + std::to_string(i)}},
                        {"breakdown", {{"competitor_pays", 12700.0}, {"setoff", 0.0}}},
                        {"buyer_name", "Lovas " + std::to_string(i)}});
    s.settlements = {{"version", 1},
                     {"settlements", list},
                     {"item_transfers", common::Json::object()},
                     {"item_notes", {{"entry|L1", "késve fizet"}}}};
    common::Json entries = common::Json::array();
    for (int i = 0; i < 399; ++i)
        entries.push_back({{"id", "C" + std::to_string(i)}, {"amount", 1000 * i}, {"kind", "in"}});
    s.cash = {{"version", 1}, {"entries", entries}};
    return s;
}

std::filesystem::path bench_event_dir()
{
    // The process id keeps two runs at the same time out of each other's folder; within one run
    // the path stays the same.
    return std::filesystem::temp_directory_path() / ("vyx-bench-finance-" + std::to_string(::getpid()));
}

// A first pass: nothing known, every record queued and the state file written.
void EnqueueSnapshotFirstPass(benchmark::State& state)
{
    const auto snapshot = finance_snapshot();
    const auto dir = bench_event_dir();
    for (auto _ : state) {
        state.PauseTiming();
        // Without this the second iteration would find the state file left by the first and would
        // no longer be a first pass.
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            billing::enqueue_snapshot(dir, snapshot.rows, snapshot.settlements, snapshot.cash));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(EnqueueSnapshotFirstPass)->Unit(benchmark::kMillisecond);

// A pass after a long time offline: all 2,000 records still queued, one changed.
void EnqueueSnapshotLaterPass(benchmark::State& state)
{
    auto snapshot = finance_snapshot();
    const auto dir = bench_event_dir();
    std::filesystem::remove_all(dir);
    billing::enqueue_snapshot(dir, snapshot.rows, snapshot.settlements, snapshot.cash);
    int round = 0;
    for (auto _ : state) {
        // Row 0 gets an amount the state file does not hold: round 1 compares 1 with the 5000
        // queued above, round 2 compares 2 with the 1 queued below.
        snapshot.rows[0]["payload"]["amount"] = ++round;
        benchmark::DoNotOptimize(
            billing::enqueue_snapshot(dir, snapshot.rows, snapshot.settlements, snapshot.cash));
        state.PauseTiming();
        // Rebuilds the queue from the snapshot as it now stands, so what the timed call wrote does
        // not pile up over the iterations.
        std::filesystem::remove_all(dir);
        billing::enqueue_snapshot(dir, snapshot.rows, snapshot.settlements, snapshot.cash);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(EnqueueSnapshotLaterPass)->Unit(benchmark::kMillisecond);

// The usual pass: the web knows all 2,000 records and one has changed since.
void EnqueueSnapshotKnownPass(benchmark::State& state)
{
    auto snapshot = finance_snapshot();
    const auto dir = bench_event_dir();
    std::filesystem::remove_all(dir);
    common::Json known = common::Json::object();
    // Records and hashes come from the billing functions themselves, so the known entries describe
    // this very snapshot. It has to run before row 0 is changed: its known hash then stands for
    // the amount 5000.
    for (const auto& record : billing::snapshot_records(snapshot.rows, snapshot.settlements, snapshot.cash))
        known[record.collection + "/" + record.record_id] = {
            {"hash", billing::canonical_hash(record.payload)},
            {"revision", 7},
            {"paid", false},
            {"deleted", false}};
    const common::Json saved{
        {"version", 1}, {"cursor", 9000}, {"known", known}, {"pending", common::Json::array()}};
    // An ofstream does not create folders, so the parent must be made first. The stream is a
    // temporary, flushed and closed at the end of its statement, before the timed pass reads the
    // file.
    const auto write_state = [&] {
        std::filesystem::create_directories(billing::finance_state_path(dir).parent_path());
        std::ofstream(billing::finance_state_path(dir)) << saved.dump(2);
    };
    write_state();
    int round = 0;
    for (auto _ : state) {
        snapshot.rows[0]["payload"]["amount"] = ++round;
        benchmark::DoNotOptimize(
            billing::enqueue_snapshot(dir, snapshot.rows, snapshot.settlements, snapshot.cash));
        state.PauseTiming();
        // Puts back the known hashes and the empty queue, so round 3 is compared with the amount
        // 5000 again and not with the 2 of round 2.
        write_state();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(EnqueueSnapshotKnownPass)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
