/*
 * Times the work that payment synchronisation does on made-up rows, without a network: all inputs
 * of a full round at two sizes, a repeated server answer, and single parts of the input work.
 * Rows, settlements and the network state are prepared ahead of the loops, so just the calls
 * inside them are timed.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "payments/item_transfers.h"
#include "payments/payment_sync.h"
#include "payments/payment_sync_state.h"
#include "payments/public_invoice_rows.h"

namespace
{

using namespace vyx;
using Json = common::Json;

// Riders on rows (every second rider has two horses) with about 3.3 items a row: a box on every third
// row, one entry fee and one or two starts per row, a prize and an extra on every sixth row.
std::vector<payments::PaymentRow> event_rows(int riders)
{
    std::vector<payments::PaymentRow> rows;
    for (int rider = 0; rider < riders; ++rider)
        for (int horse = 0; horse < (rider % 2 == 0 ? 2 : 1); ++horse) {
            payments::PaymentRow row;
            // Read before the push, so it is the row's own position and makes each horse number
            // unique.
            const int index = static_cast<int>(rows.size());
            row.license_no = std::to_string(100000 + rider);
            row.rider_name = "Lovas " + std::to_string(rider);
            row.age = std::to_string(12 + rider % 40);
            row.horse_no = "H" + std::to_string(index);
            row.horse_name = "Ló " + std::to_string(index);
            row.stable_fee = index % 3 == 0 ? 25000.0 : 0.0;
            row.entry_fees.set("Nevezési díj", 5000.0);
            // A row with a box has one start, the others two. On average that gives 1/3 + 1 + 5/3
            // + 1/6 + 1/6, about 3.3 items a row.
            for (int s = 0; s < (index % 3 == 0 ? 1 : 2); ++s) {
                const std::string label = std::to_string(1 + (index + s) % 12) + ".) 110 cm";
                row.starts.set(label, 4000.0);
                row.start_counts.set(label, 1);
            }
            if (index % 6 == 0) {
                row.prizes.set("1.) 110 cm", 12000.0);
                row.extras.set("Széna", 3000.0);
            }
            // Needs the licence and horse number set above; row 2 gets "100001|H2".
            row.payment_key = row.license_no + "|" + row.horse_no;
            rows.push_back(std::move(row));
        }
    return rows;
}

Json settlements_of(const std::vector<billing::PaymentItem>& items)
{
    Json list = Json::array();
    // Every tenth item gets a settlement of its own: 25 items give three, for items 0, 10 and 20,
    // and an empty list gives an empty array.
    for (std::size_t index = 0; index < items.size(); index += 10)
        list.push_back(Json{{"id", std::to_string(index)},
                            {"item_ids", Json::array({items[index].id})},
                            {"billing_name", "Vevő Kft."}});
    return list;
}

// What the GUI thread captures for one full synchronisation: the items once, every invoice row, every
// row's payload and the changed rows.
void full_synchronisation_inputs(benchmark::State& state, int riders)
{
    auto rows = event_rows(riders);
    const Json settlements = settlements_of(payments::build_payment_items(rows, {}));
    payments::PaymentNetworkState network;
    // Puts the state where an earlier synchronisation would have left it: initialised, with the
    // payload of each row on record.
    network.initialized = true;
    for (const auto& row : rows)
        network.payloads[payments::row_key(row)] = payments::payment_payload_value(row);
    // Changed after the payloads were recorded; done earlier, row 5 would match its record. The
    // index needs at least six rows, so four riders or more.
    rows[5].payer = "Módosított";
    for (auto _ : state) {
        const auto items = payments::build_payment_items(rows, {});
        const auto invoices = payments::public_invoice_rows(rows, items, settlements, {});
        Json payloads = Json::array();
        for (const auto& row : rows)
            payloads.push_back(
                Json{{"row_key", payments::row_key(row)}, {"payload", payments::payment_payload_value(row)}});
        const Json changes = payments::payment_row_changes(rows, network);
        // The sum uses all three results, so none of the work can be optimised away.
        benchmark::DoNotOptimize(invoices.size() + payloads.size() + changes.size());
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}

void BM_FullSynchronisationInputs1500Rows(benchmark::State& state)
{
    // 500 riders with two horses and 500 with one make 1,500 rows.
    full_synchronisation_inputs(state, 1000);
}
BENCHMARK(BM_FullSynchronisationInputs1500Rows)->Unit(benchmark::kMillisecond);

void BM_FullSynchronisationInputs3000Rows(benchmark::State& state)
{
    // Twice the riders, to show how the time grows with the rows.
    full_synchronisation_inputs(state, 2000);
}
BENCHMARK(BM_FullSynchronisationInputs3000Rows)->Unit(benchmark::kMillisecond);

// A poll that brings nothing new is dropped by its signature before any row is touched.
void BM_UnchangedPollDropped(benchmark::State& state)
{
    auto rows = event_rows(1000);
    Json answer{{"accepted", Json::object()}, {"conflicts", Json::object()}, {"settlements", Json::array()}};
    Json stored = Json::object();
    for (const auto& row : rows)
        stored[payments::row_key(row)] = Json{{"payload", payments::payment_payload_value(row)},
                                              {"version", 3},
                                              {"updated_at", "2026-05-01T10:00:00.000+00:00"}};
    answer["rows"] = std::move(stored);
    payments::PaymentNetworkState network;
    // The first, untimed application leaves its mark in network; the loop then hands over the very
    // same answer again.
    payments::apply_payment_sync_result(rows, network, answer);
    for (auto _ : state) {
        const auto applied = payments::apply_payment_sync_result(rows, network, answer);
        benchmark::DoNotOptimize(applied.dropped);
    }
}
BENCHMARK(BM_UnchangedPollDropped)->Unit(benchmark::kMillisecond);

// The parts of the inputs, to see where the time goes.
void BM_PaymentItems1500Rows(benchmark::State& state)
{
    auto rows = event_rows(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(payments::build_payment_items(rows, {}).size());
}
BENCHMARK(BM_PaymentItems1500Rows)->Unit(benchmark::kMillisecond);
void BM_InvoiceRows1500Rows(benchmark::State& state)
{
    auto rows = event_rows(1000);
    // Items and settlements are made here once, so the loop times the invoice rows alone.
    const auto items = payments::build_payment_items(rows, {});
    const Json settlements = settlements_of(items);
    for (auto _ : state)
        benchmark::DoNotOptimize(payments::public_invoice_rows(rows, items, settlements, {}).size());
}
BENCHMARK(BM_InvoiceRows1500Rows)->Unit(benchmark::kMillisecond);
void BM_RowPayloads1500Rows(benchmark::State& state)
{
    auto rows = event_rows(1000);
    // One iteration is a pass over all 1,500 rows, not a single payload.
    for (auto _ : state)
        for (const auto& row : rows)
            benchmark::DoNotOptimize(payments::payment_payload_value(row).size());
}
BENCHMARK(BM_RowPayloads1500Rows)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
