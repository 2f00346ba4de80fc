// The itemized summary of a large selection: 500 items over 120 horses and a few horseless rows, with
// VAT remarks on the boxes and the extras, built as the document the preview and the PDF print.
// Target: 50 ms.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gui/settlement/settlement_printout.h"

namespace
{

using vyx::billing::PaymentItem;
using vyx::gui::settlement::SettlementPrintout;

constexpr int ITEMS = 500;

SettlementPrintout large_printout()
{
    SettlementPrintout printout;
    printout.billing_name = "Lovasklub & Társa Kft.";
    printout.billing_address = "1111 Budapest, Lovarda utca 4.";
    printout.payment_method = "Átutalás";
    printout.note = "Hétvégi díjak";
    printout.printed_at = "2026-05-01 10:00:00";
    printout.vat.defaults = {{"entry|*", "TAM"}, {"start|*", "TAM"}, {"facility|*", "27"}};
    printout.vat.box_rate = "27";
    printout.vat.extra_rates = {{"Széna", "5,5"}};
    const char* const kinds[] = {"box", "entry", "start", "extra", "prize"};
    for (int index = 0; index < ITEMS; ++index) {
        const int row = index % 125;
        PaymentItem item;
        item.kind = kinds[index % 5];
        item.label = item.kind == "extra" ? "Széna" : "Tétel " + std::to_string(index);
        item.amount = item.kind == "prize" ? 15000.0 : -(3000.0 + index % 9 * 500.0);
        item.source_key = "row-" + std::to_string(row);
        item.id = item.source_key + "|" + item.kind + "|" + std::to_string(index);
        item.rider = "Lovas " + std::to_string(row % 80);
        // Five of the rows have no horse; the rest share 120 horses, spelt in two cases.
        item.horse = row < 5 ? "" : (index % 2 ? "Csillag " : "CSILLAG ") + std::to_string(row);
        printout.items.push_back(std::move(item));
    }
    return printout;
}

void BM_SettlementHtml(benchmark::State& state)
{
    const SettlementPrintout printout = large_printout();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string html = vyx::gui::settlement::settlement_html(printout);
        size = html.size();
        benchmark::DoNotOptimize(html.data());
    }
    state.counters["items"] = ITEMS;
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SettlementHtml)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
