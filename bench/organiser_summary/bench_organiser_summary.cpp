// The organiser's summary of 1,500 payment rows of 1,000 riders against 1,000 saved settlements: every
// figure, then the screen report.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "payments/organizer_summary.h"

namespace
{

using namespace vyx;

struct Event
{
    std::vector<payments::PaymentRow> rows;
    payments::SummaryInputs inputs;
};

Event& event()
{
    // Built on the first call and shared by both benchmarks. Each calls event() ahead of its loop,
    // so this work is never timed.
    static Event data = [] {
        Event e;
        // Even riders get two horses, odd ones one: 500 × 2 + 500 = 1,500 rows.
        for (int rider = 0; rider < 1000; ++rider)
            for (int horse = 0; horse < (rider % 2 == 0 ? 2 : 1); ++horse) {
                payments::PaymentRow row;
                // The index the row will have, since it is pushed only at the end; the remainders
                // of n decide which fees it gets.
                const auto n = e.rows.size();
                row.license_no = std::to_string(100000 + rider);
                row.rider_name = "Lovas " + std::to_string(rider);
                row.horse_no = "H" + std::to_string(n);
                row.horse_name = "Csillag " + std::to_string(n);
                row.stable_fee = n % 3 == 0 ? 40000 : 0;
                row.entry_fees.set("2026.05.0" + std::to_string(2 + n % 3) + " nevezés", 5000);
                for (int c = 0; c < 3; ++c) {
                    // Row 11 gets "12.) 100 cm", then "1.) 105 cm" and "2.) 110 cm": the number
                    // wraps after 12 to stay within the official competitions below, and a row
                    // never repeats a label.
                    const std::string label =
                        std::to_string(1 + (n + c) % 12) + ".) " + std::to_string(100 + 5 * c) + " cm";
                    row.starts.set(label, 4000);
                    row.start_counts.set(label, 1);
                }
                if (n % 4 == 0)
                    row.extras.set("Parkolás", 2540);
                if (n % 5 == 0)
                    row.prizes.set("1. 100 cm helyezés", 12000);
                row.paid = n % 3 == 1;
                row.partially_paid = n % 7 == 0;
                e.rows.push_back(std::move(row));
            }
        e.inputs.charges = &e.rows;
        e.inputs.box_vat_enabled = true;
        e.inputs.extra_vat = {{"Parkolás", true}};
        // Rows with a box get no facility fee, the others 3,175.
        e.inputs.facility_fee_getter = [](const payments::PaymentRow& row) -> std::optional<double> {
            return row.stable_fee > 0 ? 0.0 : 3175.0;
        };
        e.inputs.box_fee_options = {{"Box", 40000, 50800}};
        for (int c = 1; c <= 12; ++c) {
            billing::OfficialCompetition competition;
            competition.title = std::to_string(c) + ". versenyszám";
            competition.starts = 120;
            e.inputs.official_competitions.push_back(competition);
        }
        // Has to come before the settlements, which look up their item ids in settlement_items.
        payments::prepare_summary_items(e.inputs);
        const char* methods[] = {"Készpénz", "Átutalás", "Bankkártya", "SimplePay online"};
        // Settlement s belongs to row s, so rows 1,000 to 1,499 have none. Horse numbers are
        // unique, so the key fits one row: settlement 2 gets "100001|H2", as rows 0 and 1 belong
        // to rider 0.
        for (int s = 0; s < 1000; ++s) {
            const auto& row = e.rows[static_cast<std::size_t>(s)];
            const std::string source = row.license_no + "|" + row.horse_no;
            common::Json ids = common::Json::array();
            for (const auto& item : e.inputs.settlement_items)
                if (item.source_key == source)
                    ids.push_back(item.id);
            common::Json settlement = {{"paid", s % 10 != 0},
                                       {"payment_method", methods[s % 4]},
                                       {"item_ids", ids},
                                       {"organizer_claim", 17000}};
            // Half of the settlements carry the split amounts and half lack the keys, so both
            // forms are in the input.
            if (s % 2 == 0) {
                settlement["competitor_pays"] = 17000;
                settlement["organizer_pays"] = 0;
                settlement["setoff_amount"] = 0;
            }
            if (s % 3 == 0)
                settlement["receipt_number"] = "NY-" + std::to_string(s);
            // Twenty reversals, at 0, 50 and so on up to 950; they fall on unpaid settlements, as
            // 50 is a multiple of 10.
            if (s % 50 == 0)
                settlement["payment_reversed"] = true;
            e.inputs.settlements.push_back(std::move(settlement));
        }
        return e;
    }();
    return data;
}

void OrganiserSummary(benchmark::State& state)
{
    const Event& e = event();
    // A fixed time, so that each run makes the same report.
    const auto now = competition::make_local_time(2026, 5, 3, 18, 0);
    for (auto _ : state) {
        const auto figures = payments::summary_figures(e.inputs);
        std::string html = payments::summary_html(figures, false, {}, now);
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(OrganiserSummary)->Unit(benchmark::kMillisecond);

void OrganiserWorkbookRows(benchmark::State& state)
{
    const Event& e = event();
    // Taken before the loop, so only building the workbook is timed, unlike above, where the
    // figures count too.
    const auto figures = payments::summary_figures(e.inputs);
    const auto now = competition::make_local_time(2026, 5, 3, 18, 0);
    for (auto _ : state) {
        auto book = payments::organizer_workbook(figures, now);
        benchmark::DoNotOptimize(book);
    }
}
BENCHMARK(OrganiserWorkbookRows)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
