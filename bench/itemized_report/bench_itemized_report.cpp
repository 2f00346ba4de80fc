// The itemized payment summary of 1,000 ticked items: 250 horses with a box, two dated entries and a
// prize each, half of them paid, so every line carries its payment state. And the prize payouts of
// 1,500 payment rows of 1,000 riders against 1,000 saved settlements.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "payments/itemized_report.h"
#include "payments/prize_payouts.h"

namespace
{

using namespace vyx;

// Four rows for each of 250 horses, in a fixed order that also decides which are paid.
std::vector<payments::ItemizedReportRow> report_rows()
{
    std::vector<payments::ItemizedReportRow> rows;
    rows.reserve(1000);
    for (int horse = 0; horse < 250; ++horse) {
        // Horse 7 gives "100007|H7". The item id extends this key, for example to
        // "100007|H7|box|Boxdíj".
        const std::string source = std::to_string(100000 + horse) + "|H" + std::to_string(horse);
        const auto add = [&](const char* kind, std::string label, double amount) {
            payments::ItemizedReportRow row;
            row.item.kind = kind;
            row.item.label = std::move(label);
            row.item.amount = amount;
            row.item.source_key = source;
            row.item.horse = "Csillag " + std::to_string(horse);
            // Integer division gives two neighbouring horses the same rider name: 6 and 7 both get
            // "Lovas 3". Their source keys still differ.
            row.item.rider = "Lovas " + std::to_string(horse / 2);
            // Built from the row's own fields, since label has been moved from by now.
            row.item.id = source + "|" + row.item.kind + "|" + row.item.label;
            // Uses the index the row is about to get. With four rows per horse, the box and the
            // second entry are paid, the first entry and the prize are not.
            row.paid = rows.size() % 2 == 0;
            if (row.paid)
                row.settlement = {{"saved_at", "2026-05-02T10:15:00+02:00"}};
            rows.push_back(std::move(row));
        };
        // Charges are negative and prizes positive, so each horse comes to -20000 - 5000 - 6000 +
        // 12000 = -19000.
        add("box", "Boxdíj", -20000);
        add("entry", "1. 100 cm 2026.05.02 nevezés", -5000);
        add("entry", "2. 110 cm 2026.05.03 nevezés", -6000);
        add("prize", "1. 100 cm helyezés", 12000);
    }
    return rows;
}

void ItemizedReport(benchmark::State& state)
{
    // The rows and the fixed time are made outside the loop, so only the report is timed and its
    // input is the same on any day.
    const auto rows = report_rows();
    const auto now = competition::make_local_time(2026, 5, 3, 18, 0);
    for (auto _ : state) {
        std::string html = payments::checkout_itemized_report_html(rows, std::string("555"), now);
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(ItemizedReport)->Unit(benchmark::kMillisecond);

struct PayoutData
{
    std::vector<payments::PaymentRow> rows;
    std::vector<common::Json> settlements;
};

// Even riders get two horses and odd ones one: 500 * 2 + 500 = 1500 rows.
PayoutData payout_data()
{
    PayoutData data;
    for (int rider = 0; rider < 1000; ++rider)
        for (int horse = 0; horse < (rider % 2 == 0 ? 2 : 1); ++horse) {
            payments::PaymentRow row;
            row.license_no = std::to_string(100000 + rider);
            row.rider_name = "Lovas " + std::to_string(rider);
            // The row's index serves as horse number, so it is unique: rider 0 has H0 and H1,
            // rider 1 has H2.
            row.horse_no = "H" + std::to_string(data.rows.size());
            row.horse_name = "Csillag " + std::to_string(data.rows.size());
            row.payer = "lovas" + std::to_string(rider) + "@example.hu";
            row.prizes.set("1. 100 cm helyezés", 12000);
            row.prizes.set("2. 110 cm helyezés", 8000);
            // Every fourth row, 375 in all, has a settled total equal to its second prize.
            row.settled_prize_total = data.rows.size() % 4 == 0 ? 8000 : 0;
            data.rows.push_back(std::move(row));
        }
    // Settlement n belongs to row n, so the last 500 rows have none. Fewer than 1000 rows would
    // make the index below run past the end.
    for (int index = 0; index < 1000; ++index) {
        const payments::PaymentRow& row = data.rows[static_cast<std::size_t>(index)];
        const std::string source = row.license_no + "|" + row.horse_no;
        common::Json settlement = {{"id", index},
                                   {"paid", true},
                                   {"item_ids", {source + "|box|box", source + "|prize|2. 110 cm helyezés"}}};
        // Multiples of 3 get a document number and multiples of 6 are verified too: 167 have both,
        // 167 only the number and 666 neither.
        if (index % 3 == 0)
            settlement["counter_document_number"] = "SZ-" + std::to_string(index);
        if (index % 6 == 0)
            settlement["nav_verified"] = true;
        data.settlements.push_back(std::move(settlement));
    }
    return data;
}

void PrizePayouts(benchmark::State& state)
{
    const PayoutData data = payout_data();
    for (auto _ : state) {
        auto outgoing = payments::outgoing_prize_transfer_rows(data.rows, data.settlements);
        auto unresolved = payments::unresolved_prize_rows(data.rows, data.settlements);
        benchmark::DoNotOptimize(outgoing);
        benchmark::DoNotOptimize(unresolved);
    }
}
BENCHMARK(PrizePayouts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
