// The desktop at rest on the road of the road tests: the desktop driver (the real start-up sequence in
// the server role) with the venue server it starts, the protocol open on one class and the clock
// stopped. After a settling while, it reads for a while the CPU time of the desktop's process and of its
// venue server (from /proc/<pid>/stat) and how far the venue server's live version rises, and prints
// them as one JSON line: `bench_at_rest [riders (200)] [seconds (60)] [settle seconds (15)] [running]`;
// with `running` a start beam sets the clock running before the settling, and the line also holds the
// desktop's GUI thread (its main thread). It also counts how often, of its looks every 5 s, the public
// web showed the venue online. Run it under taskset on the same CPUs for the builds it
// compares.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "road_fixture.h"

namespace
{

using vyx::test::e2e::Road;

// User and system time of a process (or, with a thread id, of that thread) in seconds; negative when it
// has gone.
double cpu_seconds(int pid, int thread = 0)
{
    std::ifstream file("/proc/" + std::to_string(pid) +
                       (thread ? "/task/" + std::to_string(thread) + "/stat" : std::string("/stat")));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command's name is in parentheses and may hold spaces: the fields follow its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i < 14; ++i)
        fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long long live_version(Road& road)
{
    return road.venue_live().value("version", 0LL);
}

bool measure(int riders, int seconds, int settle, bool running)
{
    Road road(Road::Backend::sqlite, riders);
    road.start();
    if (testing::Test::HasFatalFailure())
        return false;
    if (running && !road.start_beam({1, 5'000'000, 10'000'000, 10'000'000, Road::SYNCED}).is_object())
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const int desktop = road.driver().pid();
    const int venue = road.venue_server_pid().value_or(0);
    if (venue <= 0) {
        std::cerr << "bench_at_rest: the venue server's process is not known" << std::endl;
        return false;
    }
    const double desktop_before = cpu_seconds(desktop);
    const double gui_before = cpu_seconds(desktop, desktop);
    const double venue_before = cpu_seconds(venue);
    const long long version_before = live_version(road);
    const auto started = std::chrono::steady_clock::now();
    // Every 5 s, whether the public web still shows the venue online (it asks nothing of either).
    int looks = 0;
    int online = 0;
    for (const auto until = started + std::chrono::seconds(seconds);;) {
        const auto next = std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        std::this_thread::sleep_until(next);
        if (next == until)
            break;
        const auto web = road.web_live();
        ++looks;
        online += web.is_object() && web.value("server_online", false) ? 1 : 0;
    }
    const double desktop_after = cpu_seconds(desktop);
    const double gui_after = cpu_seconds(desktop, desktop);
    const double venue_after = cpu_seconds(venue);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long long version_after = live_version(road);
    if (desktop_before < 0 || desktop_after < 0 || venue_before < 0 || venue_after < 0) {
        std::cerr << "bench_at_rest: a process ended while measured" << std::endl;
        return false;
    }
    nlohmann::json line = {
        {"riders", riders},
        {"clock_running", running},
        {"seconds", wall},
        {"desktop_cpu_percent", 100.0 * (desktop_after - desktop_before) / wall},
        {"venue_cpu_percent", 100.0 * (venue_after - venue_before) / wall},
        {"live_version_rise", version_after - version_before},
        {"web_online_looks", looks},
        {"web_online", online},
    };
    if (gui_before >= 0 && gui_after >= 0)
        line["gui_thread_cpu_percent"] = 100.0 * (gui_after - gui_before) / wall;
    std::cout << line.dump() << std::endl;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The road reports its failures through GoogleTest's assertions; outside a test they are printed.
    testing::InitGoogleTest(&argc, argv);
    const int riders = argc > 1 ? std::atoi(argv[1]) : 200;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int settle = argc > 3 ? std::atoi(argv[3]) : 15;
    const bool running = argc > 4 && std::string(argv[4]) == "running";
    if (riders < 1 || seconds < 1 || settle < 0) {
        std::cerr << "bench_at_rest: riders and seconds must be at least 1" << std::endl;
        return 2;
    }
    return measure(riders, seconds, settle, running) ? 0 : 1;
}
