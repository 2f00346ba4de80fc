/*
 * Times the making of invoice rows for an event of 1,000 riders from its charge rows, the locally
 * saved payment state and the venue server's rows. event_rows() generates the charges, and
 * EventFolder writes matching payment and prize files under a temporary root and points the
 * application's folders there through environment variables. The folder must therefore be set up
 * before the first snapshot is made. Every pass builds a new snapshot, lays the server rows over
 * it and asks for the invoices.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/files.h"
#include "payments/closed_window_publication.h"

namespace
{

namespace fs = std::filesystem;
using namespace vyx;

// 1,000 riders with a horse each: a box on every third row, an entry fee and one or two starts per
// row.
std::vector<excel::ChargeRow> event_rows()
{
    std::vector<excel::ChargeRow> rows;
    rows.reserve(1000);
    for (int index = 0; index < 1000; ++index) {
        excel::ChargeRow row;
        row.license_no = std::to_string(100000 + index);
        row.rider_name = "Lovas " + std::to_string(index);
        row.age = std::to_string(12 + index % 40);
        row.horse_no = "H" + std::to_string(index);
        row.horse_name = "Ló " + std::to_string(index);
        row.club = "Klub " + std::to_string(index % 60);
        // Row 0 has a box for 25000 and one start at 4000; row 1 has no box and two such starts.
        row.stable_fee = index % 3 == 0 ? 25000.0 : 0.0;
        row.entry_fees.set("Nevezési díj 2025.06." + std::to_string(14 + index % 3), 5000.0);
        const int starts = index % 3 == 0 ? 1 : 2;
        for (int s = 0; s < starts; ++s) {
            // Consecutive starts get different labels, so the second does not replace the first:
            // row 1 has "2.) 100 cm" and "3.) 110 cm". As 12 is a multiple of 6, a class number
            // has the same height wherever it occurs.
            const std::string label = std::to_string(1 + (index + s) % 12) + ".) " +
                                      std::to_string(90 + 10 * ((index + s) % 6)) + " cm";
            row.starts.set(label, 4000.0);
            row.start_counts.set(label, 1);
        }
        // Added up last, once the fees and starts it draws on are set.
        row.total = row.stable_fee + row.entry_total() + row.start_total();
        rows.push_back(std::move(row));
    }
    return rows;
}

// A local state with 200 paid rows, a prize cache for 200 others, and the venue server's payload of
// every row.
struct EventFolder
{
    EventFolder()
    {
        root = fs::temp_directory_path() / ("bench-payment-snapshot-" + std::to_string(::getpid()));
        fs::create_directories(root / "events/555/payments");
        ::setenv("VYX_APP_DATA_DIR", root.string().c_str(), 1);
        ::setenv("VYX_OUTPUT_DIR", (root / "output").string().c_str(), 1);
        const auto rows = event_rows();
        common::Json saved = common::Json::object();
        common::Json prizes = common::Json::object();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Licence and horse number together name a row, as in "100000|H0". The saved state,
            // the prizes and the server rows all use this form, so their entries meet on the same
            // row.
            const std::string key = rows[i].license_no + "|" + rows[i].horse_no;
            // Remainder 1 marks the 200 paid rows and remainder 0 the 200 with prizes, so no row
            // has both.
            if (i % 5 == 1)
                saved[key] = {{"paid", true}, {"payment_method", "Készpénz"}, {"extras", {{"Széna", 1500}}}};
            if (i % 5 == 0)
                prizes[key] = {
                    {"details", {{std::to_string(1 + i % 12), {{"name", "Díj"}, {"amount", 20000}}}}}};
            // The server calls every row unpaid, including the 200 that are paid locally, so the
            // two sources disagree on those when they are combined.
            server_rows[key] = {{"version", 1},
                                {"payload", {{"paid", false}, {"rider_name", rows[i].rider_name}}}};
        }
        common::write_json_atomic(root / "events/555/payments/charges.xlsx.json",
                                  common::Json{{"source_file_name", "charges.xlsx"}, {"rows", saved}});
        common::write_json_atomic(root / "events/555/prizes.json", prizes);
    }
    // Runs at program exit, since the only instance is the static one in folder().
    ~EventFolder() { fs::remove_all(root); }
    fs::path root;
    common::Json server_rows = common::Json::object();
};

EventFolder& folder()
{
    // Built on the first call and kept, so repeated calls of the benchmark function do not write
    // the files again.
    static EventFolder instance;
    return instance;
}

// Everything between the download and the publication: the load pipeline, the venue server's rows
// laid over them and the invoice rows.
void SnapshotRows(benchmark::State& state)
{
    // Comes first because building the folder sets the environment variables and files that the
    // snapshot relies on.
    EventFolder& event = folder();
    const auto records = event_rows();
    std::size_t published = 0;
    for (auto _ : state) {
        // A new snapshot from the unchanged records on each pass, so server rows applied earlier
        // do not carry over.
        payments::PublicPaymentSnapshot snapshot("555", "charges.xlsx", records);
        // Has to precede invoices(), which would otherwise be made without the server's rows.
        snapshot.apply_central_rows(event.server_rows);
        const auto invoices = snapshot.invoices(2026);
        published = invoices.size();
        benchmark::DoNotOptimize(invoices.data());
    }
    state.counters["rows"] = static_cast<double>(published);
}
BENCHMARK(SnapshotRows)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
