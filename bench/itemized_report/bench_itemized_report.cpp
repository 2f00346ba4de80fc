// The itemized payment summary of 1,000 ticked items: 250 horses with a box, two dated entries and a
// prize each, half of them paid, so every line carries its payment state.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "payments/itemized_report.h"

namespace
{

using namespace vyx;

std::vector<payments::ItemizedReportRow> report_rows()
{
    std::vector<payments::ItemizedReportRow> rows;
    rows.reserve(1000);
    for (int horse = 0; horse < 250; ++horse) {
        const std::string source = std::to_string(100000 + horse) + "|H" + std::to_string(horse);
        const auto add = [&](const char* kind, std::string label, double amount) {
            payments::ItemizedReportRow row;
            row.item.kind = kind;
            row.item.label = std::move(label);
            row.item.amount = amount;
            row.item.source_key = source;
            row.item.horse = "Csillag " + std::to_string(horse);
            row.item.rider = "Lovas " + std::to_string(horse / 2);
            row.item.id = source + "|" + row.item.kind + "|" + row.item.label;
            row.paid = rows.size() % 2 == 0;
            if (row.paid)
                row.settlement = {{"saved_at", "2026-05-02T10:15:00+02:00"}};
            rows.push_back(std::move(row));
        };
        add("box", "Boxdíj", -20000);
        add("entry", "1. 100 cm 2026.05.02 nevezés", -5000);
        add("entry", "2. 110 cm 2026.05.03 nevezés", -6000);
        add("prize", "1. 100 cm helyezés", 12000);
    }
    return rows;
}

void ItemizedReport(benchmark::State& state)
{
    const auto rows = report_rows();
    const auto now = competition::make_local_time(2026, 5, 3, 18, 0);
    for (auto _ : state) {
        std::string html = payments::checkout_itemized_report_html(rows, std::string("555"), now);
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(ItemizedReport)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
