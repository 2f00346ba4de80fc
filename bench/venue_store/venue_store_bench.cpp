// The tower publishes the live state of a 250-rider competition five times a second while ten machines
// poll it; this measures the publish (merge, store, audit, outbox, commit with fsync) and the reads.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/json.h"
#include "net/venue/kavro_database.h"
#include "net/venue/sqlite_connection.h"

namespace
{

using vyx::net::venue::Json;
using vyx::net::venue::KavroDatabase;
using Clock = std::chrono::steady_clock;

constexpr int RIDERS = 250;
// With a 20 ms pause after each read, a reader makes at most 50 reads a second, so ten of them
// stay below 500 a second however fast the reads are.
constexpr int READERS = 10;
constexpr int PUBLISHES = 20; // four seconds at five per second
constexpr auto PUBLISH_PERIOD = std::chrono::milliseconds(200);
constexpr auto POLL_PERIOD = std::chrono::milliseconds(20);

// Depends only on its arguments, so two calls with the same index differ in nothing but faults,
// and repeated publishes carry otherwise identical rows.
Json rider_values(int index, int faults)
{
    Json values = Json::object();
    values["start_order"] = index + 1;
    values["license_no"] = "HU" + std::to_string(100000 + index);
    values["rider_name"] = "Versenyző Ágnes " + std::to_string(index);
    values["horse_no"] = std::to_string(5000 + index);
    values["horse_name"] = "Villám " + std::to_string(index);
    values["club"] = "Lovasklub Kecskemét";
    values["category"] = "Amatőr";
    values["faults"] = faults;
    values["time_seconds"] = 61.23 + index * 0.01;
    // Every third field is null: field_0 and field_3 are null, field_1 is 1.5 and field_2 is 3.0,
    // which makes 15 nulls and 30 numbers per row.
    for (int field = 0; field < 45; ++field)
        values["field_" + std::to_string(field)] = field % 3 == 0 ? Json(nullptr) : Json(field * 1.5);
    return values;
}

// The faults follow the publish number: publish 3 gives index 3 seven faults, and publish 4 puts
// that rider back to 0 and gives index 4 eight. Consecutive payloads therefore differ in two
// riders' rows.
Json live_payload(int publish, long long base_version)
{
    Json rows = Json::array();
    Json results = Json::array();
    Json startlist = Json::array();
    for (int i = 0; i < RIDERS; ++i) {
        // One rider's faults change per publish, as while judging.
        const int faults = (i == publish % RIDERS) ? 4 + publish : 0;
        Json values = rider_values(i, faults);
        rows.push_back({{"row", i}, {"values", values}});
        results.push_back({{"rank", i + 1},
                           {"start_order", i + 1},
                           {"rider", values["rider_name"]},
                           {"horse", values["horse_name"]},
                           {"status", "FINISHED"},
                           {"time", values["time_seconds"]},
                           {"faults", faults}});
        startlist.push_back({{"start_order", i + 1},
                             {"license_no", values["license_no"]},
                             {"rider_name", values["rider_name"]},
                             {"horse_name", values["horse_name"]},
                             {"club", values["club"]},
                             {"status", "FINISHED"}});
    }
    // current_order points at the rider whose faults are set, as publish 3 gives order 4, the
    // start_order of index 3. The clock advances 0.2 s per publish to match PUBLISH_PERIOD.
    return Json{{"competition_id", "4711"},
                {"competition", "Nyitott kategória 120 cm"},
                {"current_order", publish % RIDERS + 1},
                {"timer_running", true},
                {"time_seconds", publish * 0.2},
                {"protocol_rows", rows},
                {"protocol_base_version", base_version},
                {"course_data", {{"time_allowed", 72}, {"course_length", 420}, {"course_speed", 350}}},
                {"course_base_version", 1},
                {"results", results},
                {"startlist", startlist}};
}

// Takes the samples by value because it sorts them, and picks the nearest rank without
// interpolating. For 20 samples, 0.50 gives 0.50 * 19 + 0.5 = 10, the upper of the two middle
// values, and 0.99 gives 19, the maximum.
double percentile(std::vector<double> values, double fraction)
{
    // Must come first, since size() - 1 would wrap around on an empty vector.
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double millis(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_PutLive250RidersWithTenReaders(benchmark::State& state)
{
    std::string base = std::filesystem::temp_directory_path() / "vyx-bench-venue-XXXXXX";
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> folder(base.begin(), base.end());
    folder.push_back('\0');
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path root(folder.data());
    {
        // The inner scope destroys the database before remove_all deletes its folder.
        KavroDatabase db(root / "kavro.db");
        // Seeded before the readers start and outside the timing, so the timed publishes go to an
        // event that has already been stored.
        db.put_live("812", live_payload(0, 0), "tower");

        std::atomic<bool> stop{false};
        std::mutex reads_lock;
        std::vector<double> reads;
        std::vector<std::thread> readers;
        for (int r = 0; r < READERS; ++r) {
            readers.emplace_back([&] {
                // Samples collect in a vector of the thread's own and are merged once at the end,
                // so readers don't contend for reads_lock while being measured.
                std::vector<double> own;
                while (!stop.load()) {
                    const auto start = Clock::now();
                    auto envelope = db.get_live("812");
                    benchmark::DoNotOptimize(envelope);
                    own.push_back(millis(Clock::now() - start));
                    std::this_thread::sleep_for(POLL_PERIOD);
                }
                // Runs on the reader's own thread after its last read, and before the join that
                // lets db go out of scope.
                db.close_thread_connection();
                std::lock_guard lock(reads_lock);
                reads.insert(reads.end(), own.begin(), own.end());
            });
        }

        std::vector<double> writes;
        long long protocol_version = 1;
        int publish = 1;
        auto next = Clock::now();
        for (auto _ : state) {
            std::this_thread::sleep_until(next);
            // Advancing the deadline by a fixed step, not from the current time, keeps a slow put
            // from shifting the schedule. After a 250 ms put the next sleep returns at once and
            // the loop catches up.
            next += PUBLISH_PERIOD;
            // Built before the clock starts, so creating the JSON isn't counted as publish time.
            Json payload = live_payload(publish++, protocol_version);
            const auto start = Clock::now();
            auto result = db.put_live("812", payload, "tower");
            const auto elapsed = Clock::now() - start;
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            writes.push_back(millis(elapsed));
            // The next payload is based on the version this put returned; if the key is absent,
            // the previous version is kept.
            protocol_version = result.state.payload.value("protocol_snapshot_version", protocol_version);
        }
        // The joins must finish before reads is used below, because it is read there without the
        // lock.
        stop = true;
        for (auto& reader : readers)
            reader.join();

        state.counters["put_p50_ms"] = percentile(writes, 0.50);
        state.counters["put_p99_ms"] = percentile(writes, 0.99);
        state.counters["get_p50_ms"] = percentile(reads, 0.50);
        state.counters["get_p99_ms"] = percentile(reads, 0.99);
        state.counters["reads"] = static_cast<double>(reads.size());
        state.counters["payload_kb"] =
            static_cast<double>(vyx::common::dumps(live_payload(0, 0)).size()) / 1024.0;
    }
    std::filesystem::remove_all(root);
}

// The fixed iteration count gives exactly 20 write samples. Manual time reports just the put,
// leaving out the sleep between publishes.
BENCHMARK(BM_PutLive250RidersWithTenReaders)
    ->Iterations(PUBLISHES)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One read of a live row by its event, the statement prepared afresh each time (the reference) or taken
// from the connection's kept statements; compare the two lines' times.
template <bool Kept>
void BM_ReadOneLiveRow(benchmark::State& state)
{
    using vyx::net::venue::SqliteConnection;
    using vyx::net::venue::Statement;
    // The process id keeps concurrent runs in separate folders.
    const auto root =
        std::filesystem::temp_directory_path() / ("vyx-bench-statements-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    {
        SqliteConnection connection(root / "store.db");
        connection.exec("PRAGMA journal_mode=WAL;"
                        "CREATE TABLE live_state (event_id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
                        "version INTEGER NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL);");
        for (int event = 1; event <= 10; ++event) {
            connection.prepare("INSERT INTO live_state VALUES (?, ?, ?, ?, ?)")
                .bind_all(std::to_string(event), std::string(2048, 'x'), 1, "2026-01-01T00:00:00Z", "tower")
                .run();
        }
        constexpr const char* SQL =
            "SELECT event_id, payload, version, updated_at, updated_by FROM live_state WHERE event_id = ?";
        long long versions = 0;
        for (auto _ : state) {
            // Kept is a compile-time constant, so each instantiation uses one branch. The
            // statement lives for one iteration, which puts its preparation and its release inside
            // the timed loop.
            auto statement = Kept ? connection.prepare(SQL) : Statement(connection, SQL);
            statement.bind(1, "7");
            if (statement.step())
                versions += statement.integer("version");
        }
        // Summing the versions and handing over the total keeps the column read from being
        // optimized away.
        benchmark::DoNotOptimize(versions);
    }
    std::filesystem::remove_all(root);
}

BENCHMARK(BM_ReadOneLiveRow<false>)->Name("BM_ReadOneLiveRow/prepared_each_time");
BENCHMARK(BM_ReadOneLiveRow<true>)->Name("BM_ReadOneLiveRow/kept_statement");

} // namespace

BENCHMARK_MAIN();
