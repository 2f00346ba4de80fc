// The driving side of bench/e2e_road/run.sh: the road of the road tests (the desktop driver with the
// venue server it starts, the receiver on a pseudo-terminal, the public web) on one start list, its
// riders timed one after the other, each finish with the stored times of the states that first hold it
// and the times of its round. It speaks the lines of bench/e2e_road/road_load.py on its standard streams.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hardware/lora_protocol.h"
#include "http/client.h"
#include "raw_client.h"
#include "road_fixture.h"

namespace
{

using nlohmann::json;
using vyx::test::e2e::Road;

// Seconds since the epoch on the wall clock, the clock the programs stamp their stored times with.
double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void say(const json& message)
{
    std::cout << "@road " << message.dump() << std::endl;
}

// One read of a live state: its version, stored time and payload.
struct LiveRead
{
    std::int64_t version = 0;
    std::string updated_at;
    json payload;
};

// Whether a payload's results hold the rider finished with a time; each rider finishes once a road.
bool holds_finish(const json& payload, const std::string& rider)
{
    if (!payload.is_object() || !payload.contains("results") || !payload["results"].is_array())
        return false;
    for (const auto& row : payload["results"]) {
        if (row.is_object() && row.value("rider", std::string()) == rider &&
            row.value("status", std::string()) == "FINISHED" && row.contains("time") &&
            row["time"].is_number())
            return true;
    }
    return false;
}

// The web's live notices on the road's event, as one more listener hears them: the newest version a
// notice named. The web's watch reads the stored state once per notice instead of polling the whole
// document, so that watching costs the web and this process the same at 200 finished as at 10.
class WebNotices
{
public:
    WebNotices(std::uint16_t port, const std::string& event_id) : m_socket(port, "/ws/events/" + event_id)
    {
        m_socket.answer_pings();
        if (m_socket.handshake_ok())
            m_thread = std::thread([this] { run(); });
        else
            m_closed = true;
    }
    ~WebNotices()
    {
        ::shutdown(m_socket.connection().fd(), SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }
    WebNotices(const WebNotices&) = delete;
    WebNotices& operator=(const WebNotices&) = delete;

    // Waits until a notice names a version above `seen` or until `until`; false when the listener was
    // closed (the watch then reads on a timer).
    bool wait_beyond(std::int64_t seen, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, until, [&] { return m_closed || m_latest > seen; });
        return !m_closed;
    }

private:
    void run()
    {
        while (auto frame = m_socket.read_text()) {
            const json notice = json::parse(*frame, nullptr, false);
            if (!notice.is_object() || notice.value("type", std::string()) != "live" ||
                !notice.contains("version") || !notice["version"].is_number_integer())
                continue;
            std::lock_guard lock(m_mutex);
            m_latest = std::max(m_latest, notice["version"].get<std::int64_t>());
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    vyx::test::RawWebSocket m_socket;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_latest = 0;
    bool m_closed = false;
    std::thread m_thread;
};

// Reads a live state from before a finish is written until one of its versions holds the finish;
// exact when the version before it was read too, so that no unread write between them could have been
// the first. `next` waits for the next read: a few milliseconds, or a notice of a version above the
// last one read. A read gives nothing for a version already read.
class FinishWatch
{
public:
    struct Found
    {
        std::int64_t version = 0;
        std::string updated_at;
        bool exact = false;
        // The size of the document that holds the finish, written compactly.
        std::size_t payload_bytes = 0;
    };

    FinishWatch(std::function<std::optional<LiveRead>()> read, std::function<void(std::int64_t)> next,
                std::string rider)
        : m_read(std::move(read)), m_next(std::move(next)), m_rider(std::move(rider)),
          m_thread([this] { run(); })
    {}
    ~FinishWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    FinishWatch(const FinishWatch&) = delete;
    FinishWatch& operator=(const FinishWatch&) = delete;

    // The first version holding the finish; empty when none did within the limit.
    std::optional<Found> wait(std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(m_mutex);
                if (m_found)
                    return m_found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    void run()
    {
        std::optional<std::int64_t> last_without;
        while (!m_stop) {
            std::optional<LiveRead> read;
            try {
                read = m_read();
            } catch (const std::exception&) {
                // A read that fails under load is read again.
            }
            if (read) {
                if (holds_finish(read->payload, m_rider)) {
                    std::lock_guard lock(m_mutex);
                    m_found = Found{read->version, read->updated_at,
                                    last_without && *last_without == read->version - 1,
                                    read->payload.dump().size()};
                    return;
                }
                last_without = read->version;
            }
            m_next(last_without.value_or(0));
        }
    }

    std::function<std::optional<LiveRead>()> m_read;
    std::function<void(std::int64_t)> m_next;
    std::string m_rider;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::optional<Found> m_found;
    std::thread m_thread;
};

// The venue server's envelope ends in its own members after the payload's text ({"payload":...,
// "server_time":...,"updated_at":...,"updated_by":...,"version":N}): its version is read there, and
// the payload is parsed only for a version not read before.
std::optional<LiveRead> venue_read(const std::string& body, std::int64_t& last_version)
{
    constexpr std::string_view AFTER = ",\"server_time\":";
    const auto at = body.rfind(AFTER);
    if (at == std::string::npos)
        return std::nullopt;
    const json members = json::parse("{" + body.substr(at + 1), nullptr, false);
    if (!members.is_object() || !members.contains("version") || !members["version"].is_number_integer() ||
        !members["updated_at"].is_string())
        return std::nullopt;
    const auto version = members["version"].get<std::int64_t>();
    if (version == last_version)
        return std::nullopt;
    const json envelope = json::parse(body, nullptr, false);
    if (!envelope.is_object())
        return std::nullopt;
    last_version = version;
    return LiveRead{version, members["updated_at"].get<std::string>(), envelope.value("payload", json())};
}

std::string tail(const std::string& text)
{
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

json parsed(const std::string& text)
{
    return text.empty() ? json() : json::parse(text, nullptr, false);
}

// A beam at `at_us` on the receiver's synchronised clock, its packet arriving 40 ms later.
vyx::test::e2e::Beam beam(int gate, long long at_us)
{
    return {gate, at_us - 2'000'000LL * gate, at_us, at_us + 40'000,
            static_cast<int>(vyx::hardware::FLAG_TIME_SYNCED)};
}

long long steady_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ms_since(long long steady_at_us)
{
    return static_cast<double>(steady_us() - steady_at_us) / 1000.0;
}

// One road on a start list of `finishes` riders, every one of them timed in turn while the load side
// holds the web; false when a finish did not reach the venue server or the web.
bool run_road(int finishes, int segment, long long& clock_us)
{
    Road road(Road::Backend::sqlite, finishes);
    road.start();
    if (testing::Test::HasFailure())
        return false;

    vyx::http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(10);
    vyx::http::HttpClient client(options);
    const std::string web = "http://127.0.0.1:" + std::to_string(road.web().port);
    const json live = client.get(web + "/api/live?event_id=" + Road::EVENT_ID).json();
    const std::string current = web + "/api/competitions/" + live["competition_id"].dump() + "/current";
    auto read_web = [&client, current]() -> std::optional<LiveRead> {
        const json row = client.get(current).json()["live"];
        if (!row.is_object())
            return std::nullopt;
        return LiveRead{row["version"].get<std::int64_t>(), row["updated_at"].get<std::string>(),
                        parsed(row.value("payload_json", std::string()))};
    };
    WebNotices notices(road.web().port, Road::EVENT_ID);
    // A notice lost under load is made up for by a read a second later.
    auto next_web = [&notices](std::int64_t seen) {
        if (!notices.wait_beyond(seen, std::chrono::steady_clock::now() + std::chrono::seconds(1)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    vyx::http::HttpClient venue_client(options);
    vyx::http::Headers venue_headers;
    venue_headers.set("X-Kavro-Key", Road::VENUE_KEY);
    venue_headers.set("X-Kavro-Client", "road-observer");
    venue_headers.set("X-Kavro-Role", "office");
    const std::string venue_live = road.venue_url() + "/api/events/" + Road::EVENT_ID + "/live";
    auto next_venue = [](std::int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };

    say({{"kind", "ready"},
         {"segment", segment},
         {"web_port", road.web().port},
         {"event_id", Road::EVENT_ID}});
    std::string go;
    std::getline(std::cin, go);

    for (int i = 0; i < finishes; ++i) {
        // A live finish: the radio clocks agree with the desktop's own clock, which times the round.
        clock_us += 200'000'000LL;
        const long long started_us = steady_us();
        const json started = road.start_beam(beam(1, clock_us));
        const double start_ms = ms_since(started_us);
        const std::string rider = started.value("rider", std::string());
        // A few running states go out before the finish, as in a real round.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        FinishWatch venue(
            [&venue_client, &venue_headers, &venue_live, last = std::int64_t{-1}]() mutable {
                return venue_read(venue_client.get(venue_live, venue_headers).body, last);
            },
            next_venue, rider);
        FinishWatch web_state(read_web, next_web, rider);
        const double written = wall_seconds();
        const long long finish_written_us = steady_us();
        const std::size_t before_finish = road.driver_lines().size();
        road.finish_beam(beam(2, clock_us + (steady_us() - started_us)));
        const double finish_ms = ms_since(finish_written_us);
        const long long answered_us = steady_us();
        const auto at_venue = venue.wait(std::chrono::seconds(30));
        const double venue_ms = ms_since(answered_us);
        const auto at_web = web_state.wait(std::chrono::seconds(30));
        const double web_ms = ms_since(answered_us);
        if (!at_venue || !at_web || testing::Test::HasFailure()) {
            const auto lines = road.driver_lines();
            std::cerr << "the finish of " << rider << " did not reach the "
                      << (at_venue ? "web" : "venue server")
                      << "; the web's live row: " << client.get(current).body.substr(0, 400)
                      << "; the driver's last line: " << (lines.empty() ? json() : lines.back()).dump()
                      << "\nthe web's output ends: " << tail(road.web().child->output())
                      << "\nthe desktop's output ends: " << tail(road.driver().output()) << std::endl;
            return false;
        }
        json replica = json::object();
        if (const json row = road.replica_live(); row.is_object() && row.contains("replicated_at"))
            replica = {{"version", row.value("entity_version", 0)},
                       {"source_updated_at",
                        row.value("payload", json::object()).value("updated_at", std::string())},
                       {"replicated_at", row.value("replicated_at", std::string())}};
        // The driver selects the next rider after a finish; that write settles before the next start.
        const long long selecting_us = steady_us();
        if (i + 1 < finishes &&
            road.wait_for_driver([i](const json& line) { return line.value("row", -1) == i + 1; },
                                 "the next rider selected", before_finish)
                .is_null())
            return false;
        const double next_ms = ms_since(selecting_us);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        say({{"kind", "finish"},
             {"segment", segment},
             {"rider", rider},
             {"version", at_web->version},
             {"exact", at_venue->exact && at_web->exact},
             {"stamps", json::array({json::array({"pty write", written}),
                                     json::array({"venue write", at_venue->updated_at}),
                                     json::array({"web write", at_web->updated_at})})},
             {"replica", replica},
             // The round: start beam to the next start, the driver's answers to the two beams, and from
             // the finish's answer until the venue server and the web hold it (read as the watchers read
             // them) and the next rider is selected.
             {"round",
              {{"finished_before", i},
               {"round_ms", ms_since(started_us)},
               {"start_ms", start_ms},
               {"finish_ms", finish_ms},
               {"venue_ms", venue_ms},
               {"web_ms", web_ms},
               {"next_ms", next_ms},
               {"document_bytes", at_venue->payload_bytes}}}});
    }
    // The load side lets go of the web before it ends.
    say({{"kind", "segment_done"}, {"segment", segment}});
    std::getline(std::cin, go);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The road reports its failures through GoogleTest's assertions; outside a test they are printed.
    testing::InitGoogleTest(&argc, argv);
    const int finishes = argc > 1 ? std::atoi(argv[1]) : 200;
    if (finishes < 1) {
        std::cerr << "bench_e2e_road: the number of finishes must be at least 1" << std::endl;
        return 2;
    }
    long long clock_us = 1'000'000'000LL;
    if (!run_road(finishes, 0, clock_us))
        return 1;
    say({{"kind", "done"}});
    return 0;
}
