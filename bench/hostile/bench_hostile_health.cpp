// Health latency of the venue server and the public web, each started as the real program, while a
// hostile shape holds connections: quiet (for comparison), every HTTP slot held by a dribbled body,
// 2,000 idle connections, and (web) 5,000 live-page listeners. Each health request is a fresh
// connection, as a monitor would make it.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../tests/hostile/hostile_client.h"
#include "../../tests/support/temp_dir.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace
{

using namespace vyx::hostile;

enum Shape
{
    quiet,
    dribblers,
    idle_crowd,
    listeners
};

std::vector<Socket> apply(Shape shape, Program program, std::uint16_t port)
{
    std::vector<Socket> held;
    const int count = shape == dribblers    ? (program == Program::venue ? 256 : 1024)
                      : shape == idle_crowd ? 2000
                      : shape == listeners  ? 5000
                                            : 0;
    for (int i = 0; i < count; ++i) {
        Socket socket = shape == listeners ? websocket(port, "/ws/events/e1") : Socket::connect(port);
        if (!socket.valid())
            continue;
        if (shape == dribblers) {
            const std::string path = program == Program::venue ? "/api/led-wall/heartbeat" : "/api/upload";
            socket.send("POST " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: 10000\r\n\r\n{");
        }
        held.push_back(std::move(socket));
    }
    return held;
}

void health_latency(benchmark::State& state)
{
    const auto program = static_cast<Program>(state.range(0));
    const auto shape = static_cast<Shape>(state.range(1));
    raise_own_file_limit();
    vyx::test::TempDir folder;
    if (program == Program::web) {
        auto database = vyx::web::Database::open(ServerProcess::database_url(folder.path()));
        database->create_schema();
        auto session = database->session();
        vyx::web::insert(session, vyx::web::Record("events").set("id", "e1").set("name", "Mero verseny"));
        session.commit();
    }
    ServerProcess server(program, folder.path());
    if (!server.started()) {
        state.SkipWithError("the server did not start");
        return;
    }
    auto held = apply(shape, program, server.port());
    std::vector<double> latencies;
    int failed = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const auto status = get_status(server.port(), "/api/health");
        const auto end = std::chrono::steady_clock::now();
        if (status != 200)
            ++failed;
        latencies.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    }
    state.counters["held"] = static_cast<double>(held.size());
    state.counters["failed"] = failed;
    held.clear();
    server.terminate();
}

void shapes(benchmark::internal::Benchmark* bench)
{
    for (const auto program : {Program::venue, Program::web}) {
        for (const auto shape : {quiet, dribblers, idle_crowd, listeners}) {
            if (shape == listeners && program == Program::venue)
                continue;
            bench->Args({static_cast<long>(program), static_cast<long>(shape)});
        }
    }
    bench->ArgNames({"program", "shape"});
}

BENCHMARK(health_latency)->Apply(shapes)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
