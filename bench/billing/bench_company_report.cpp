/*
 * Measures the three steps of the company report: building records from payment items and
 * settlements, summing them, and rendering them as HTML. All three benchmarks read one shared
 * input that is built once and never changed. The totals and HTML benchmarks make their records
 * before the loop, so only their own step is timed.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "billing/company_report.h"

namespace
{

using namespace vyx;

struct ReportInput
{
    std::vector<billing::PaymentItem> items;
    std::vector<common::Json> settlements;
};

// 2,000 saved settlements over 2,000 rows of five items, issued by two companies and without issuer,
// plus 500 rows still unsettled.
const ReportInput& report_input()
{
    // A static filled by a lambda called on the spot: the first benchmark to ask pays for the
    // build, before its timed loop, and later calls get the same object.
    static const ReportInput input = [] {
        ReportInput out;
        for (int row = 0; row < 2500; ++row) {
            const std::string source = "row-" + std::to_string(row);
            common::Json ids = common::Json::array();
            for (const char* kind : {"entry", "start", "start", "box", "extra"}) {
                billing::PaymentItem item;
                // ids.size() is the item's position in its row, which keeps the two starts apart:
                // "row-7|start|1" and "row-7|start|2".
                item.id = source + "|" + kind + "|" + std::to_string(ids.size());
                item.kind = kind;
                item.label = std::string(kind) == "extra" ? "Alom" : "";
                item.amount = -3000;
                item.source_key = source;
                item.rider = "Lovas " + std::to_string(row);
                ids.push_back(item.id);
                out.items.push_back(std::move(item));
            }
            // The items of rows 2000 to 2499 are already in the list at this point, so skipping
            // only the settlement leaves 2,500 of the 12,500 items unsettled.
            if (row >= 2000)
                continue;
            common::Json settlement = {{"item_ids", ids},
                                       {"paid", row % 3 != 0},
                                       {"organizer_claim", 15000},
                                       {"competitor_pays", 15000},
                                       {"payment_method", "Készpénz"},
                                       {"saved_at", "2026-05-01 10:00"},
                                       {"receipt_number", "NYGTA-" + std::to_string(row)}};
            // Rows divisible by 4 get no issuer, 500 in all. Odd rows give the first company 1,000
            // settlements, and the remaining even rows, such as 2 and 6, give the second one 500.
            if (row % 4 != 0)
                settlement["issuer_company"] = {{"id", row % 2 ? "11111111" : "22222222"},
                                                {"name", row % 2 ? "Lovas Egyesület" : "Pálya Kft."},
                                                {"tax_number", row % 2 ? "11111111-1-11" : "22222222-2-22"}};
            out.settlements.push_back(std::move(settlement));
        }
        return out;
    }();
    return input;
}

void ReportRecords(benchmark::State& state)
{
    const auto& input = report_input();
    for (auto _ : state)
        benchmark::DoNotOptimize(billing::report_records(nullptr, input.items, input.settlements));
}
BENCHMARK(ReportRecords)->Unit(benchmark::kMillisecond);

void ReportTotals(benchmark::State& state)
{
    const auto& input = report_input();
    const auto records = billing::report_records(nullptr, input.items, input.settlements);
    for (auto _ : state)
        benchmark::DoNotOptimize(billing::totals(records));
}
BENCHMARK(ReportTotals)->Unit(benchmark::kMillisecond);

void ReportHtml(benchmark::State& state)
{
    const auto& input = report_input();
    const auto records = billing::report_records(nullptr, input.items, input.settlements);
    for (auto _ : state)
        benchmark::DoNotOptimize(billing::report_html(records, "Tavaszi Kupa", true));
}
BENCHMARK(ReportHtml)->Unit(benchmark::kMillisecond);

} // namespace
