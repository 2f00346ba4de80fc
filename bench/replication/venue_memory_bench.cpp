// The venue server's memory while many entities pass through it: live states of 100,000 new events
// written through its API and sent by the replication worker (passes back to back) to a web that
// accepts every operation and keeps nothing, so that what grows is the venue's own. Side by side, the
// same number of writes rewriting a fixed 64 events: sending 100,000 entities should cost what
// sending the same writes of a few does. The heap in use is measured after each step's rows are sent.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../../tests/support/http/loopback_server.h"
#include "../../tests/support/temp_dir.h"
#include "http/client.h"
#include "http/response.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/kavro_database.h"
#include "net/venue/kavro_http_server.h"

namespace
{

using nlohmann::json;
using namespace vyx::net;

constexpr const char* TOKEN = "bench-organiser-credential";
constexpr int WRITERS = 8;
constexpr int STEPS[] = {10000, 25000, 50000, 100000};

// The web's replication routes answering every operation accepted, remembering nothing.
class ForgetfulWeb
{
public:
    ForgetfulWeb()
    {
        m_server.router().post("/api/admin/sync/local-first/operations", [this](const vyx::http::Request& r) {
            const json body = json::parse(r.body_text(), nullptr, false);
            json accepted = json::array();
            if (body.is_object() && body.contains("operations"))
                for (const json& op : body["operations"])
                    accepted.push_back(op.value("operation_id", ""));
            m_accepted += static_cast<long long>(accepted.size());
            return vyx::http::json_response(json{{"accepted", accepted}, {"conflicts", json::object()}});
        });
        m_server.router().get("/api/admin/sync/local-first/commands", [](const vyx::http::Request&) {
            return vyx::http::json_response(json{{"commands", json::array()}});
        });
        m_server.start();
    }
    std::string url() const { return m_server.url(""); }
    long long accepted() const { return m_accepted; }

private:
    vyx::test::LoopbackServer m_server;
    std::atomic<long long> m_accepted{0};
};

// Bytes the allocator hands out now, once freed pages went back and the release thread had its turn.
double heap_in_use_mb()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// events: how many distinct events the writes go to (0: every write a new event).
void venue_memory(benchmark::State& state, int events)
{
    vyx::test::TempDir dir;
    ForgetfulWeb web;
    auto db = std::make_shared<venue::KavroDatabase>(dir / "kavro.db");
    venue::KavroServerOptions options;
    options.venue_key = "bench-venue-key";
    venue::KavroHTTPServer server(db, std::move(options));
    server.listen("127.0.0.1", 0);
    auto worker = venue::CloudSyncWorker::create(db, web.url(), TOKEN, db->source_id());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/events/";

    std::vector<double> heap;
    std::vector<double> resident;
    double start_heap = 0;
    for (auto _ : state) {
        start_heap = heap_in_use_mb();
        int written = 0;
        for (const int step : STEPS) {
            std::atomic<int> next{written};
            std::vector<std::thread> writers;
            for (int w = 0; w < WRITERS; ++w) {
                writers.emplace_back([&, w] {
                    vyx::http::HttpClient client;
                    for (int i = next++; i < step; i = next++) {
                        const int event = events > 0 ? i % events : i;
                        vyx::http::ClientRequest request;
                        request.method = "PUT";
                        request.url = base + std::to_string(100000 + event) + "/live";
                        request.body =
                            json{{"payload",
                                  {{"competition_id", "c1"},
                                   {"current_rider", "Kovács Anna"},
                                   {"write", i},
                                   {"results", json::array({{{"rider", "Nagy Béla"}, {"faults", 4}}})}}}}
                                .dump();
                        request.headers.set("Content-Type", "application/json");
                        request.headers.set("X-Kavro-Key", "bench-venue-key");
                        request.headers.set("X-Kavro-Client", "tower-" + std::to_string(w));
                        request.headers.set("X-Kavro-Role", "tower");
                        request.throw_on_error_status = false;
                        client.send(request);
                    }
                });
            }
            for (auto& writer : writers)
                writer.join();
            written = step;
            while (worker->run_once().pending > 0) {
            }
            heap.push_back(heap_in_use_mb());
            resident.push_back(resident_mb());
        }
    }
    server.server_close();
    const int first = STEPS[0];
    const int last = STEPS[std::size(STEPS) - 1];
    const double per_write = (heap.back() - heap.front()) * 1024.0 * 1024.0 / (last - first);
    std::printf("%s: heap in use at start %.1f MB;",
                events > 0 ? "64 events rewritten" : "every write a new event", start_heap);
    for (std::size_t i = 0; i < heap.size(); ++i)
        std::printf(" after %d sent %.1f MB (resident %.1f MB);", STEPS[i], heap[i], resident[i]);
    std::printf(" growth from %d to %d: %.0f bytes a write; web accepted %lld\n", first, last, per_write,
                web.accepted());
    state.counters["heap_start_mb"] = start_heap;
    state.counters["heap_end_mb"] = heap.back();
    state.counters["bytes_per_write"] = per_write;
}

void BM_VenueMemoryNewEventEachWrite(benchmark::State& state)
{
    venue_memory(state, 0);
}
BENCHMARK(BM_VenueMemoryNewEventEachWrite)->Iterations(1)->Unit(benchmark::kSecond);

void BM_VenueMemoryFixedEvents(benchmark::State& state)
{
    venue_memory(state, 64);
}
BENCHMARK(BM_VenueMemoryFixedEvents)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
