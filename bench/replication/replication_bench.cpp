// The replication worker draining a backlog of 10,000 outbox operations with back-to-back passes (the
// worker itself waits 2 s between passes of a backlog, 600 operations a minute), a tower's live state from
// its PUT at the venue server to the replica of the web (five writes a second, the worker running; alone,
// beside an event the web fails on, and behind a backlog of 10,000 rows; twice a second behind the live
// states of 1,000 other events, with the drain rate of those), and the
// main window's live publish through the public web client, all against the TLS loopback fake of the
// public web.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../../tests/support/temp_dir.h"
#include "fake_public_web.h"
#include "http/client.h"
#include "net/client/public_web_client.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/kavro_database.h"
#include "net/venue/kavro_http_server.h"

namespace
{

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using namespace vyx::net;

constexpr const char* TOKEN = "bench-organiser-credential";
constexpr int BACKLOG = 10000;
constexpr int PUBLISHES = 500;
constexpr int LIVE_WRITES = 100;
constexpr auto LIVE_WRITE_GAP = std::chrono::milliseconds(200);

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

// A tower's live state from its PUT at the venue server to the web's replica, five writes a second with
// the worker running. refused: the web fails (500) on every push that carries another event, which is
// written five times a second alongside; backlog: that many payment rows wait in the outbox at the start.
// A tower's live write of one event to the venue server, numbered so the replica shows which arrived.
void put_live(vyx::http::HttpClient& client, int port, const std::string& event_id, int number)
{
    vyx::http::ClientRequest request;
    request.method = "PUT";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/events/" + event_id + "/live";
    request.body = json{{"payload", {{"competition_id", "c1"}, {"write", number}}}}.dump();
    request.headers.set("Content-Type", "application/json");
    request.headers.set("X-Kavro-Key", "bench-venue-key");
    request.headers.set("X-Kavro-Client", "tower-" + event_id);
    request.headers.set("X-Kavro-Role", "tower");
    request.throw_on_error_status = false;
    client.send(request);
}

// Watches event 812's replica until `done`: the write whose number is there, and every earlier one, has
// arrived by the time it is seen.
std::thread watch_arrivals(vyx::test::FakePublicWeb& web, const std::string& source_id,
                           std::vector<SteadyClock::time_point>& seen, const std::atomic<bool>& done,
                           std::chrono::milliseconds poll)
{
    return std::thread([&web, source_id, &seen, &done, poll] {
        int arrived = -1;
        const int writes = static_cast<int>(seen.size());
        while (!done) {
            const auto rows = web.replica(source_id, "812");
            if (auto found = rows.find({"live_state", "c1"}); found != rows.end()) {
                const int number = found->second["payload"]["payload"].value("write", -1);
                const auto now = SteadyClock::now();
                for (int i = arrived + 1; i <= number && i < writes; ++i)
                    seen[i] = now;
                arrived = std::max(arrived, number);
            }
            std::this_thread::sleep_for(poll);
        }
    });
}

// The write-to-web times of the writes that arrived, shortest first.
std::vector<double> sorted_delays(const std::vector<SteadyClock::time_point>& written,
                                  const std::vector<SteadyClock::time_point>& seen)
{
    std::vector<double> milliseconds;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (seen[i] != SteadyClock::time_point::max())
            milliseconds.push_back(std::chrono::duration<double, std::milli>(seen[i] - written[i]).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    return milliseconds;
}

void live_put_to_web_replica(benchmark::State& state, bool refused, int backlog)
{
    vyx::test::TempDir dir;
    vyx::test::FakePublicWeb web(TOKEN);
    web.start();
    auto db = std::make_shared<venue::KavroDatabase>(dir / "kavro.db");
    if (backlog > 0) {
        auto& connection = db->connection();
        venue::WriteTransaction transaction(connection);
        for (int i = 0; i < backlog; ++i)
            db->enqueue_cloud(connection, "900", "payment_row", "row-" + std::to_string(i), 1,
                              json{{"rider", "Kovács Anna"}, {"amount", 5000 + i}});
        transaction.commit();
    }
    if (refused)
        web.fail_on_event("813");
    venue::KavroServerOptions options;
    options.venue_key = "bench-venue-key";
    venue::KavroHTTPServer server(db, std::move(options));
    server.listen("127.0.0.1", 0);
    auto worker = venue::CloudSyncWorker::create(db, web.url(), TOKEN, db->source_id());
    server.set_cloud_sync_worker(worker);
    worker->start();

    std::vector<SteadyClock::time_point> written(LIVE_WRITES);
    std::vector<SteadyClock::time_point> seen(LIVE_WRITES, SteadyClock::time_point::max());
    std::atomic<bool> done{false};
    std::thread watcher = watch_arrivals(web, db->source_id(), seen, done, std::chrono::milliseconds(1));
    std::thread refused_writer([&] {
        vyx::http::HttpClient client;
        for (int i = 0; refused && !done; ++i) {
            put_live(client, server.port(), "813", i);
            std::this_thread::sleep_for(LIVE_WRITE_GAP);
        }
    });
    vyx::http::HttpClient client;
    for (auto _ : state) {
        auto next = SteadyClock::now();
        for (int i = 0; i < LIVE_WRITES; ++i) {
            std::this_thread::sleep_until(next);
            next += LIVE_WRITE_GAP;
            put_live(client, server.port(), "812", i);
            written[i] = SteadyClock::now();
        }
        const auto until = SteadyClock::now() + std::chrono::seconds(10);
        while (seen.back() == SteadyClock::time_point::max() && SteadyClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    watcher.join();
    refused_writer.join();
    server.server_close();
    const std::vector<double> milliseconds = sorted_delays(written, seen);
    const double p50 = milliseconds.empty() ? 0 : milliseconds[milliseconds.size() / 2];
    const double p99 = milliseconds.empty() ? 0 : milliseconds[milliseconds.size() * 99 / 100];
    const double worst = milliseconds.empty() ? 0 : milliseconds.back();
    // Beside a backlog the worker keeps the pace of a pass every 2 s: two passes is the mark there.
    const double target = backlog > 0 ? 4000.0 : 500.0;
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = worst;
    state.counters["p99_target_ratio"] = p99 / target;
    std::printf("venue PUT to web replica%s%s (%zu of %d arrived): p50 %.0f ms, p99 %.0f ms, max %.0f ms "
                "(target p99 %.0f ms)\n",
                refused ? ", one refused event beside" : "",
                backlog > 0 ? (", behind a backlog of " + std::to_string(backlog)).c_str() : "",
                milliseconds.size(), LIVE_WRITES, p50, p99, worst, target);
}

void BM_LivePutToWebReplica(benchmark::State& state)
{
    live_put_to_web_replica(state, false, 0);
}
BENCHMARK(BM_LivePutToWebReplica)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LivePutToWebReplicaBesideARefusedEvent(benchmark::State& state)
{
    live_put_to_web_replica(state, true, 0);
}
BENCHMARK(BM_LivePutToWebReplicaBesideARefusedEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LivePutToWebReplicaBehindABacklog(benchmark::State& state)
{
    live_put_to_web_replica(state, false, BACKLOG);
}
BENCHMARK(BM_LivePutToWebReplicaBehindABacklog)->Iterations(1)->Unit(benchmark::kMillisecond);

// A tower writing one event twice a second behind the live states of many other events, queued while
// the link was cut, with the worker at its own pace (a pass every 2 s): that event's write-to-web
// times, and how fast the backlog drains meanwhile.
void BM_ContinuousLiveStateBehindOtherEventsStates(benchmark::State& state)
{
    constexpr int OTHER_EVENTS = 1000;
    constexpr int WRITES = 120;
    constexpr auto GAP = std::chrono::milliseconds(500);
    vyx::test::TempDir dir;
    vyx::test::FakePublicWeb web(TOKEN);
    web.start();
    auto db = std::make_shared<venue::KavroDatabase>(dir / "kavro.db");
    for (int i = 0; i < OTHER_EVENTS; ++i)
        db->put_live(std::to_string(3000 + i), json{{"competition_id", "c1"}, {"rider", "Kovács Anna"}},
                     "tower-" + std::to_string(i));
    venue::KavroServerOptions options;
    options.venue_key = "bench-venue-key";
    venue::KavroHTTPServer server(db, std::move(options));
    server.listen("127.0.0.1", 0);
    auto worker = venue::CloudSyncWorker::create(db, web.url(), TOKEN, db->source_id());
    server.set_cloud_sync_worker(worker);
    const auto pending = [&] { return db->cloud_sync_status().pending; };
    std::vector<SteadyClock::time_point> written(WRITES);
    std::vector<SteadyClock::time_point> seen(WRITES, SteadyClock::time_point::max());
    std::atomic<bool> done{false};
    std::thread watcher = watch_arrivals(web, db->source_id(), seen, done, std::chrono::milliseconds(2));
    vyx::http::HttpClient client;
    long long drained = 0;
    double window = 0;
    for (auto _ : state) {
        worker->start();
        const long long before = pending();
        const auto first = SteadyClock::now();
        auto next = first;
        for (int i = 0; i < WRITES; ++i) {
            std::this_thread::sleep_until(next);
            next += GAP;
            put_live(client, server.port(), "812", i);
            written[i] = SteadyClock::now();
        }
        drained = before - pending();
        window = std::chrono::duration<double>(SteadyClock::now() - first).count();
        // At the worker's pace the whole backlog takes 100 s; a state behind it waits that long.
        const auto until = SteadyClock::now() + std::chrono::seconds(150);
        while (seen.back() == SteadyClock::time_point::max() && SteadyClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    watcher.join();
    server.server_close();
    const std::vector<double> milliseconds = sorted_delays(written, seen);
    const double p50 = milliseconds.empty() ? 0 : milliseconds[milliseconds.size() / 2];
    const double p99 = milliseconds.empty() ? 0 : milliseconds[milliseconds.size() * 99 / 100];
    const double rate = window > 0 ? static_cast<double>(drained) / window * 60.0 : 0;
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p99_target_ratio"] = p99 / 5000.0;
    state.counters["drained_per_minute"] = rate;
    std::printf(
        "a state written twice a second behind %d other events' states (%zu of %d arrived): p50 %.0f ms, "
        "p99 %.0f ms (target p99 5000 ms); the backlog drained %.0f a minute meanwhile (the pace: 600)\n",
        OTHER_EVENTS, milliseconds.size(), WRITES, p50, p99, rate);
}
BENCHMARK(BM_ContinuousLiveStateBehindOtherEventsStates)->Iterations(1)->Unit(benchmark::kSecond);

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
