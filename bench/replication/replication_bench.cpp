// The replication worker draining a backlog of 10,000 outbox operations with back-to-back passes (the
// worker itself waits 2 s between passes, 600 operations a minute), and the main window's live publish
// through the public web client, both against the TLS loopback fake of the public web.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../../tests/support/temp_dir.h"
#include "fake_public_web.h"
#include "net/client/public_web_client.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/kavro_database.h"

namespace
{

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using namespace vyx::net;

constexpr const char* TOKEN = "bench-organiser-credential";
constexpr int BACKLOG = 10000;
constexpr int PUBLISHES = 500;

void BM_DrainBacklog(benchmark::State& state)
{
    vyx::test::TempDir dir;
    vyx::test::FakePublicWeb web(TOKEN);
    web.start();
    auto db = std::make_shared<venue::KavroDatabase>(dir / "kavro.db");
    {
        auto& connection = db->connection();
        venue::WriteTransaction transaction(connection);
        for (int i = 0; i < BACKLOG; ++i)
            db->enqueue_cloud(connection, "812", "payment_row", "row-" + std::to_string(i), 1,
                              json{{"rider", "Kovács Anna"}, {"amount", 5000 + i}, {"paid", i % 2 == 0}});
        transaction.commit();
    }
    auto worker = venue::CloudSyncWorker::create(db, web.url(), TOKEN, db->source_id());
    int passes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        while (worker->run_once().pending > 0)
            ++passes;
        ++passes;
        seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    }
    state.counters["passes"] = passes;
    state.counters["seconds"] = seconds;
    state.counters["target_ratio"] = seconds / 5.0;
    std::printf("drained %d operations in %d passes: %.2f s (target 5 s; the worker's own pace: %.0f s)\n",
                BACKLOG, passes, seconds, BACKLOG / 600.0 * 60.0);
}
BENCHMARK(BM_DrainBacklog)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PublishEventLive(benchmark::State& state)
{
    vyx::test::FakePublicWeb web(TOKEN);
    web.start();
    json rows = json::array();
    for (int i = 0; i < 60; ++i)
        rows.push_back(json{{"start_order", i + 1},
                            {"rider", "Lovas " + std::to_string(i)},
                            {"horse", "Ló"},
                            {"faults", i % 3 * 4},
                            {"time", 61.25 + i}});
    const json payload{{"competition_id", "c1"}, {"current_rider", "Kovács Anna"}, {"results", rows}};
    client::PublicWebClient client(web.url(), TOKEN, 4.0);
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int i = 0; i < PUBLISHES; ++i) {
            const auto start = SteadyClock::now();
            client.publish_event_live("812", payload);
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const double p50 = milliseconds[milliseconds.size() / 2];
    const double p99 = milliseconds[milliseconds.size() * 99 / 100];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p99_target_ratio"] = p99 / 50.0;
    std::printf("publish_event_live: p50 %.2f ms, p99 %.2f ms (target 50 ms)\n", p50, p99);
}
BENCHMARK(BM_PublishEventLive)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
