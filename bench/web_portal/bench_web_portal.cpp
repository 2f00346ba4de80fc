// The portal's two heavy reads over a season of data: the dashboard of an office account (with the
// office billing view of every payment row) and the name suggestions of a guest, over 10,000 starts
// and 10,000 payment rows of 2,000 riders in 20 events, on an SQLite file. The dashboard is measured
// up to its answer's text. Target: under 100 ms each.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "web/platform/database.h"
#include "web/portal/account_routes.h"
#include "web/portal/dashboard.h"
#include "web/portal/rider_candidates.h"
#include "web/platform/record_store.h"
#include "../common/rider_names.h"

namespace
{

using namespace vyx::web;

// The first three multiply to the number of starts: 20 x 10 x 50 = 10,000.
constexpr int EVENTS = 20;
constexpr int COMPETITIONS_PER_EVENT = 10;
constexpr int STARTS_PER_COMPETITION = 50;
constexpr int RIDERS = 2000;
constexpr int PAYMENT_ROWS = 10000;

using vyx::bench::rider_name;

// Builds the whole data set in one transaction and keeps the two account records for the
// benchmarks to pass on. The data follows from counters, so its shape is the same on each run;
// only the folder, the e-mail addresses and the clock times change.
struct Fixture
{
    std::filesystem::path folder;
    std::unique_ptr<Database> database;
    Settings settings;
    std::optional<Record> office;
    std::optional<Record> guest;

    Fixture()
    {
        folder = std::filesystem::temp_directory_path() / ("vyx-bench-portal-" + vyx::common::random_hex(6));
        std::filesystem::create_directories(folder);
        database = Database::open("sqlite:///" + (folder / "web.db").string());
        database->create_schema();
        auto session = database->session();
        // Runs on across competitions and events instead of starting again at 0, so the riders are
        // spread over the season.
        int start = 0;
        for (int e = 0; e < EVENTS; ++e) {
            const auto event_id = std::to_string(900 + e);
            Record event("events");
            event.set("id", event_id)
                .set("name", "Kupa " + event_id)
                .set("information", "")
                .set("is_public", Value{true});
            // The first event lies 20 days back and the last one 1 day back.
            event.set("starts_at", Value{session.clock().now_utc() - std::chrono::hours(24 * (EVENTS - e))});
            insert(session, std::move(event));
            for (int c = 0; c < COMPETITIONS_PER_EVENT; ++c) {
                Record competition("competitions");
                competition.set("event_id", event_id)
                    .set("external_id", std::to_string(c))
                    .set("name", std::to_string(c + 1) + ". 110 cm");
                competition.set("scheduled_at",
                                Value{session.clock().now_utc() - std::chrono::hours(24 * (EVENTS - e))});
                // The entries need the id of the stored competition, so it is taken from the
                // record that insert returns.
                const auto id = insert(session, std::move(competition)).integer("id");
                for (int s = 1; s <= STARTS_PER_COMPETITION; ++s, ++start) {
                    // 7 and 2000 share no factor, so 2000 starts in a row use each rider once and
                    // 10,000 starts give each rider five. Start 1 goes to rider 7. A rider returns
                    // after 2000 starts, which is four events later.
                    const int rider = (start * 7) % RIDERS;
                    Record entry("entries");
                    entry.set("competition_id", id)
                        .set("start_order", s)
                        .set("rider_name", rider_name(rider));
                    entry.set("license_no", std::to_string(100000 + rider))
                        .set("horse_name", "Ló " + std::to_string(start % 900));
                    // The first three in the start order get a prize, so every competition has
                    // entries with and without one.
                    entry.set("prize_huf", s <= 3 ? 15000 : 0);
                    insert(session, std::move(entry));
                }
            }
        }
        for (int r = 0; r < PAYMENT_ROWS; ++r) {
            // 13 shares no factor with 2000 either, so each rider gets five rows. They are 2000
            // rows apart, and 20 divides 2000, so the five fall in the same event: rider 42 has
            // rows 1234, 3234, 5234, 7234 and 9234, all in event 914.
            const int rider = (r * 13) % RIDERS;
            Record row("rider_invoices");
            row.set("event_id", std::to_string(900 + r % EVENTS)).set("row_key", "row-" + std::to_string(r));
            row.set("rider_name", rider_name(rider)).set("license_no", std::to_string(100000 + rider));
            // The total has to match the items stored below: 6000 + 3000 = 9000. Every third row
            // is paid, starting with row 0.
            row.set("horse_name", "Ló " + std::to_string(r % 900))
                .set("total_huf", Value{9000.0})
                .set("paid", Value{r % 3 == 0});
            row.set("payment_method", "").set("payment_note", "").set("paid_at", "");
            row.set("billing_document_type", "").set("billing_document_number", "");
            row.set("billing_document_reference", "").set("billing_document_issued_at", "");
            // The items are stored as JSON text in one column, so a reader has to parse them row
            // by row.
            row.set("items_json",
                    nlohmann::json::array(
                        {{{"label", "Startdíj: 1. 110 cm"}, {"amount", 6000}, {"kind", "start"}},
                         {{"label", "Boksz"}, {"amount", 3000}, {"kind", "box"}}})
                        .dump());
            insert(session, std::move(row));
        }
        // Uses the session that is still open, so the accounts join the same transaction. The
        // random address keeps two accounts from sharing an e-mail.
        auto make_account = [&](const std::string& name, const std::string& role) {
            Record account("user_accounts");
            account.set("email", vyx::common::random_hex(4) + "@kavro.test").set("display_name", name);
            account.set("role", role).set("status", "active").set("password_hash", "");
            return insert(session, std::move(account));
        };
        office = make_account("Iroda", "admin");
        // The guest bears the name of rider 42, whose licence number is 100000 + 42. The link
        // below must carry the same number, or it would not point at that rider's starts and
        // payment rows.
        guest = make_account(rider_name(42), "guest");
        Record link("account_rider_links");
        link.set("account_id", guest->integer("id"))
            .set("rider_key", "license:100042")
            .set("license_no", "100042");
        link.set("rider_name", rider_name(42))
            .set("normalized_name", "")
            .set("status", "active")
            .set("source", "admin");
        insert(session, std::move(link));
        // Nothing above is visible to the benchmarks' own sessions until this commit.
        session.commit();
    }

    ~Fixture()
    {
        // Closes the database before its file is removed with the folder.
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Built on the first call and then shared by the four benchmarks, so the inserts run once per
// process. Callers fetch it before their timed loop. A benchmark that wrote to the database would
// change what the later ones measure.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_OfficeDashboard(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        // A new session per round, so the time includes opening and closing it, as in the
        // benchmarks below.
        auto session = f.database->session();
        benchmark::DoNotOptimize(portal::dashboard_text(f.settings, session, *f.office));
    }
}
BENCHMARK(BM_OfficeDashboard)->Unit(benchmark::kMillisecond);

// The office billing view alone: every payment row with its items.
void BM_OfficeBillingView(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto session = f.database->session();
        benchmark::DoNotOptimize(portal::operator_billing_text(session));
    }
}
BENCHMARK(BM_OfficeBillingView)->Unit(benchmark::kMillisecond);

// The same call as for the office account, with the guest's record, so the two times show what the
// account changes.
void BM_GuestDashboard(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto session = f.database->session();
        benchmark::DoNotOptimize(portal::dashboard_text(f.settings, session, *f.guest));
    }
}
BENCHMARK(BM_GuestDashboard)->Unit(benchmark::kMillisecond);

// Runs for the guest whose link to rider 42 is already active.
void BM_RiderSuggestions(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto session = f.database->session();
        benchmark::DoNotOptimize(portal::rider_suggestions(session, *f.guest));
    }
}
BENCHMARK(BM_RiderSuggestions)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
