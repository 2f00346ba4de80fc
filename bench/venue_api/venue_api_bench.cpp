// A venue at full load over real loopback connections: ten desktops each publish their live state every
// 200 ms (holding their protocol lease), read it back every 300 ms and check health every 3 s, while
// twenty display pages poll /api/live every 300 ms. Reports latency percentiles per kind of request.
// The desktops follow the answers as the live publishing loop does: protocol rows go only with an entered
// result, on the protocol version last answered (VYX_BENCH_LOAD=conflict: every write a conflict, as before).
// VYX_BENCH_SECONDS sets the length (default 60).
// Then, on the same disk, what the disk allows: the ten desktops writing as fast as they can, plain
// SQLite's durable floor for the same writers (one row per commit with the bodies they sent, WAL,
// synchronous=FULL), the same floor writing one unchanged body again and again, and a raw fsync;
// VYX_BENCH_FLOOR_SECONDS sets each of those (default 10).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "common/json.h"
#include "net/venue/kavro_database.h"
#include "net/venue/kavro_http_server.h"
#include "net/venue/venue_server_main.h"

namespace
{

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int DESKTOPS = 10;
constexpr int DISPLAYS = 20;

// VYX_BENCH_DESKTOPS and VYX_BENCH_DISPLAYS shrink the load to see where the time goes.
int from_env(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}
constexpr int RIDERS = 60;
constexpr const char* KEY = "bench-venue-key";

// One kept-alive HTTP/1.1 connection to 127.0.0.1.
class Connection
{
public:
    explicit Connection(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
    }
    ~Connection() { ::close(m_fd); }

    // The status of one answer, 0 when the connection failed.
    int request(const std::string& method, const std::string& target, const std::string& headers,
                const std::string& body, std::string* answer = nullptr)
    {
        std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // A large body goes out from where it is rather than copied behind the head.
        const bool apart = body.size() > 1024 * 1024;
        if (!apart)
            out += body;
        for (std::string_view part :
             {std::string_view(out), apart ? std::string_view(body) : std::string_view()}) {
            for (std::string_view rest = part; !rest.empty();) {
                const auto n = ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    return 0;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill())
                return 0;
        }
        const int status = std::atoi(m_buffer.c_str() + 9);
        std::size_t length = 0;
        const auto field = m_buffer.find("Content-Length: ");
        if (field != std::string::npos && field < end)
            length = std::strtoull(m_buffer.c_str() + field + 16, nullptr, 10);
        while (m_buffer.size() < end + 4 + length) {
            if (!fill())
                return 0;
        }
        if (answer)
            answer->assign(m_buffer, end + 4, length);
        m_buffer.erase(0, end + 4 + length);
        return status;
    }

private:
    bool fill()
    {
        char block[65536];
        const auto n = ::recv(m_fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        m_buffer.append(block, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

// A live payload as a tower publishes it for a 60-rider competition: its protocol rows (the roster and
// result fields), results, start list and next starters.
// Without protocol, the payload between two protocol changes: no rows, as a desktop sends it.
struct ProtocolPart
{
    int step = 0; // which rider's result was entered last
    long long base_version = 0;
    long long edit_revision = 0;
};

json live_payload(int desktop, int publish, const std::optional<ProtocolPart>& protocol)
{
    json rows = json::array(), results = json::array(), startlist = json::array(), upcoming = json::array();
    for (int i = 0; i < RIDERS; ++i) {
        json values = json::object();
        values["start_order"] = i + 1;
        values["license_no"] = "HU" + std::to_string(100000 + i);
        values["rider_name"] = "Versenyző Ágnes " + std::to_string(i);
        values["horse_name"] = "Villám " + std::to_string(i);
        values["club"] = "Lovasklub Kecskemét";
        values["category"] = i % 3 ? "Amatőr" : "Junior";
        values["faults"] = i == (protocol ? protocol->step : 0) % RIDERS ? 4 : 0;
        values["time_seconds"] = 61.23 + i * 0.01;
        for (int field = 0; field < 44; ++field)
            values["field_" + std::to_string(field)] = field % 3 == 0 ? json(nullptr) : json(field * 1.5);
        rows.push_back({{"row", i}, {"values", values}});
        results.push_back({{"rank", i + 1},
                           {"start_order", i + 1},
                           {"rider", values["rider_name"]},
                           {"horse", values["horse_name"]},
                           {"club", values["club"]},
                           {"category", values["category"]},
                           {"faults", values["faults"]},
                           {"time", values["time_seconds"]}});
        startlist.push_back({{"start_order", i + 1},
                             {"rider_name", values["rider_name"]},
                             {"horse_name", values["horse_name"]},
                             {"club", values["club"]}});
        if (i < 3)
            upcoming.push_back({{"order", i + 2},
                                {"rider", values["rider_name"]},
                                {"horse", values["horse_name"]},
                                {"status", "Felkészül"}});
    }
    json payload = {{"competition_id", "C" + std::to_string(desktop)},
                    {"competition", "Nyitott kategória 120 cm"},
                    {"current_order", publish % RIDERS + 1},
                    {"timer_running", true},
                    {"time_seconds", publish * 0.2},
                    {"results", results},
                    {"startlist", startlist},
                    {"upcoming", upcoming}};
    if (protocol) {
        payload["protocol_rows"] = rows;
        payload["protocol_edit_revision"] = protocol->edit_revision;
        payload["protocol_base_version"] = protocol->base_version;
    }
    return json{{"payload", payload}};
}

// The load a desktop makes: VYX_BENCH_LOAD=conflict gives the earlier rounds' one instead, where every
// write carried the rows on base version 0, so each was a protocol conflict (rows copied back, no audit).
bool conflict_load()
{
    const char* load = std::getenv("VYX_BENCH_LOAD");
    return load && std::string_view(load) == "conflict";
}

// A desktop's protocol as the live publishing loop keeps it: an entered result is a new local revision,
// sent with the rows on the version it last saw until an answer acknowledges it; a conflict's answer
// gives the version to send on again. VYX_BENCH_PROTOCOL_EVERY sets how many publishes lie between two
// entered results (default 25, one every 5 s).
class DesktopProtocol
{
public:
    explicit DesktopProtocol(bool conflicts) : m_conflicts(conflicts) {}

    // Called once per publish; what to send with it, if anything.
    std::optional<ProtocolPart> before_publish(int publish, int every)
    {
        if (m_conflicts)
            return ProtocolPart{publish, 0, 0};
        if (publish % every == 0) {
            ++m_revision;
            m_step = publish / every;
        }
        if (m_acknowledged >= m_revision)
            return std::nullopt;
        return ProtocolPart{m_step, m_version, m_revision};
    }

    void after_answer(const std::string& answer, bool sent_protocol)
    {
        if (m_conflicts || !sent_protocol)
            return;
        const json local = json::parse(answer, nullptr, false);
        if (!local.is_object())
            return;
        if (local.value("conflict", false)) {
            m_version = local.value("protocol_snapshot_version", m_version);
            return;
        }
        const json stored = local.value("payload", json::object());
        const long long revision = stored.value("protocol_edit_revision", 0LL);
        if (const long long version = stored.value("protocol_snapshot_version", 0LL); version != 0)
            m_version = version;
        if (stored.contains("protocol_rows"))
            m_acknowledged = std::max(m_acknowledged, revision);
    }

private:
    bool m_conflicts;
    int m_step = 0;
    long long m_version = 0;
    long long m_revision = 0;
    long long m_acknowledged = 0;
};

struct Samples
{
    std::mutex mutex;
    std::vector<double> put_live, get_live, health, display;
    std::atomic<long long> errors{0};
    std::atomic<long long> protocol_writes{0};
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5))];
}

double millis(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Latencies of one phase and how many were done in how long.
struct Phase
{
    std::vector<double> took;
    double seconds = 0.0;
    long long errors = 0;

    double rate() const { return seconds > 0.0 ? static_cast<double>(took.size()) / seconds : 0.0; }
};

// Runs writer(index, until) on threads of their own, all at once, and gathers what they measured.
template <typename Writer>
Phase run_writers(int count, std::chrono::seconds length, Writer writer)
{
    std::vector<Phase> each(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + length;
    for (int index = 0; index < count; ++index)
        threads.emplace_back([&, index] { writer(index, until, each[static_cast<std::size_t>(index)]); });
    for (auto& thread : threads)
        thread.join();
    Phase all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const Phase& one : each) {
        all.took.insert(all.took.end(), one.took.begin(), one.took.end());
        all.errors += one.errors;
    }
    return all;
}

// Plain SQLite's durable floor: count writers, each on its own connection, committing one row of its
// own event with body(writer, version) as the payload, as fast as they can. They take turns in the order they
// came, rather than on SQLite's busy handler, whose back-off sleeps would make the floor slower than the
// disk, or on a bare mutex, which lets one writer go again and again while the others starve.
Phase sqlite_floor(const std::filesystem::path& path, int count, std::chrono::seconds length,
                   const std::function<const std::string&(int, long long)>& body)
{
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE live_state (event_id TEXT PRIMARY KEY, payload "
                     "TEXT NOT NULL, version INTEGER NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT "
                     "NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A ticket queue: each writer waits for the ticket it drew.
    std::mutex gate;
    std::condition_variable turn;
    unsigned long long drawn = 0, serving = 0;
    return run_writers(count, length, [&](int index, Clock::time_point until, Phase& phase) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA busy_timeout=10000; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_stmt* upsert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO live_state VALUES (?, ?, ?, ?, ?) ON CONFLICT(event_id) DO UPDATE "
                           "SET payload = excluded.payload, version = excluded.version, updated_at = "
                           "excluded.updated_at, updated_by = excluded.updated_by",
                           -1, &upsert, nullptr);
        const std::string event = "E" + std::to_string(index);
        const std::string writer = "desktop-" + std::to_string(index);
        for (long long version = 1; Clock::now() < until; ++version) {
            const auto start = Clock::now();
            const std::string now =
                std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
            {
                std::unique_lock lock(gate);
                const auto ticket = drawn++;
                turn.wait(lock, [&] { return serving == ticket; });
            }
            const std::string& payload = body(index, version);
            bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_bind_text(upsert, 1, event.data(), static_cast<int>(event.size()), SQLITE_STATIC);
            sqlite3_bind_text(upsert, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
            sqlite3_bind_int64(upsert, 3, version);
            sqlite3_bind_text(upsert, 4, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
            sqlite3_bind_text(upsert, 5, writer.data(), static_cast<int>(writer.size()), SQLITE_STATIC);
            ok = ok && sqlite3_step(upsert) == SQLITE_DONE;
            sqlite3_reset(upsert);
            ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (!ok) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                ++phase.errors;
            }
            {
                std::lock_guard lock(gate);
                ++serving;
            }
            turn.notify_all();
            phase.took.push_back(millis(Clock::now() - start));
        }
        sqlite3_finalize(upsert);
        sqlite3_close(db);
    });
}

// The payload the venue server stored for event at the end of the run: what each of its writes
// committed, the desktop's body together with the protocol rows it keeps.
std::string stored_payload(const std::filesystem::path& path, const std::string& event)
{
    std::string payload;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT payload FROM live_state WHERE event_id = ?", -1, &select, nullptr) ==
            SQLITE_OK) {
        sqlite3_bind_text(select, 1, event.data(), static_cast<int>(event.size()), SQLITE_STATIC);
        if (sqlite3_step(select) == SQLITE_ROW)
            payload.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return payload;
}

// The disk's own flush: a write of bytes (one commit's worth) and an fsync, one after the other.
Phase raw_fsync(const std::filesystem::path& path, std::chrono::seconds length, std::size_t bytes)
{
    return run_writers(1, length, [&](int, Clock::time_point until, Phase& phase) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(bytes, 'x');
        for (off_t offset = 0; Clock::now() < until; offset = (offset + 1) % 64) {
            const auto start = Clock::now();
            if (::pwrite(fd, block.data(), block.size(), offset * static_cast<off_t>(bytes)) !=
                    static_cast<ssize_t>(block.size()) ||
                ::fsync(fd) != 0)
                ++phase.errors;
            phase.took.push_back(millis(Clock::now() - start));
        }
        ::close(fd);
    });
}

void BM_VenueApiTenDesktopsTwentyDisplays(benchmark::State& state)
{
    // As the server's own entry does; VYX_BENCH_HEAP=trim leaves glibc's default, for comparison.
    const char* heap = std::getenv("VYX_BENCH_HEAP");
    if (!heap || std::string_view(heap) != "trim")
        vyx::net::venue::keep_freed_memory();
    const char* configured = std::getenv("VYX_BENCH_SECONDS");
    const auto seconds = std::chrono::seconds(configured ? std::atoi(configured) : 60);
    const auto root =
        std::filesystem::temp_directory_path() / ("vyx-bench-venue-api-" + std::to_string(::getpid()));
    // Process ids repeat: a folder left by an earlier run that was killed is not built upon.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const int desktops = from_env("VYX_BENCH_DESKTOPS", DESKTOPS);
    const auto floor_seconds = std::chrono::seconds(from_env("VYX_BENCH_FLOOR_SECONDS", 10));
    const bool conflicts = conflict_load();
    const int protocol_every = std::max(1, from_env("VYX_BENCH_PROTOCOL_EVERY", 25));
    for (auto _ : state) {
        Samples samples;
        std::size_t payload_bytes = 0;
        Phase flat_out;
        // The flat-out bodies, made beforehand, as the floor's are: the rate is the server's alone.
        constexpr int BODIES = 8;
        std::vector<std::vector<std::string>> bodies(static_cast<std::size_t>(desktops));
        for (int d = 0; d < desktops; ++d) {
            for (int publish = 0; publish < BODIES; ++publish)
                bodies[static_cast<std::size_t>(d)].push_back(
                    live_payload(d, publish,
                                 conflicts ? std::optional<ProtocolPart>(ProtocolPart{publish, 0, 0})
                                           : std::nullopt)
                        .dump());
        }
        // The connection threads end on their own after server_close returns, and each closes its
        // SQLite connection (the last close checkpoints and deletes the WAL files) holding the
        // database for that long: the folder is removed only once the database is gone.
        std::promise<void> database_gone;
        {
            std::shared_ptr<vyx::net::venue::KavroDatabase> database(
                new vyx::net::venue::KavroDatabase(root / "kavro.db"),
                [&database_gone](vyx::net::venue::KavroDatabase* closing) {
                    delete closing;
                    database_gone.set_value();
                });
            vyx::net::venue::KavroServerOptions options;
            options.venue_key = KEY;
            options.access_log = false;
            vyx::net::venue::KavroHTTPServer server(database, options);
            server.listen("127.0.0.1", 0);
            const auto port = server.port();
            const auto stop_at = Clock::now() + seconds;
            std::vector<std::thread> clients;
            auto record = [&](std::vector<double>& into, Clock::time_point start, int status) {
                const double took = millis(Clock::now() - start);
                if (status != 200)
                    ++samples.errors;
                std::lock_guard lock(samples.mutex);
                into.push_back(took);
            };
            // What most writes carry: between two entered results, no rows.
            const std::string sample =
                live_payload(0, 1, conflicts ? std::optional<ProtocolPart>(ProtocolPart{}) : std::nullopt)
                    .dump();
            payload_bytes = sample.size();
            for (int d = 0; d < desktops; ++d) {
                clients.emplace_back([&, d] {
                    const std::string event = "E" + std::to_string(d);
                    const std::string headers = std::string("X-Kavro-Key: ") + KEY +
                                                "\r\nX-Kavro-Role: tower\r\n" + "X-Kavro-Client: desktop-" +
                                                std::to_string(d) + "\r\n";
                    Connection writer(port), reader(port);
                    writer.request("POST", "/api/events/" + event + "/protocol-lock", headers,
                                   json{{"competition_id", "C" + std::to_string(d)}}.dump());
                    auto next_put = Clock::now(), next_get = next_put + 100ms, next_health = next_put;
                    int publish = 0;
                    DesktopProtocol desktop(conflicts);
                    while (Clock::now() < stop_at) {
                        const auto now = Clock::now();
                        if (now >= next_put) {
                            if (publish % 25 == 0) // the protocol window renews the lease every 2 s or so
                                writer.request("POST", "/api/events/" + event + "/protocol-lock", headers,
                                               json{{"competition_id", "C" + std::to_string(d)}}.dump());
                            const auto protocol = desktop.before_publish(publish, protocol_every);
                            const std::string body = live_payload(d, publish++, protocol).dump();
                            const auto start = Clock::now();
                            std::string answer;
                            record(samples.put_live, start,
                                   writer.request("PUT", "/api/events/" + event + "/live", headers, body,
                                                  &answer));
                            desktop.after_answer(answer, protocol.has_value());
                            if (protocol)
                                ++samples.protocol_writes;
                            next_put += 200ms;
                        }
                        if (now >= next_get) {
                            const auto start = Clock::now();
                            record(samples.get_live, start,
                                   reader.request("GET", "/api/events/" + event + "/live", headers, ""));
                            next_get += 300ms;
                        }
                        if (now >= next_health) {
                            const auto start = Clock::now();
                            record(samples.health, start, reader.request("GET", "/api/health", "", ""));
                            next_health += 3s;
                        }
                        std::this_thread::sleep_until(std::min({next_put, next_get, next_health}));
                    }
                });
            }
            for (int p = 0; p < from_env("VYX_BENCH_DISPLAYS", DISPLAYS); ++p) {
                clients.emplace_back([&, p] {
                    Connection page(port);
                    auto next = Clock::now() + std::chrono::milliseconds(15 * p);
                    while (Clock::now() < stop_at) {
                        std::this_thread::sleep_until(next);
                        const auto start = Clock::now();
                        record(samples.display, start, page.request("GET", "/api/live", "", ""));
                        next += 300ms;
                    }
                });
            }
            for (auto& client : clients)
                client.join();
            // The same desktops with nothing else running, each writing again as soon as it is answered.
            flat_out =
                run_writers(desktops, floor_seconds, [&](int d, Clock::time_point until, Phase& phase) {
                    const std::string event = "E" + std::to_string(d);
                    const std::string headers = std::string("X-Kavro-Key: ") + KEY +
                                                "\r\nX-Kavro-Role: tower\r\n" + "X-Kavro-Client: desktop-" +
                                                std::to_string(d) + "\r\n";
                    const std::string lease = json{{"competition_id", "C" + std::to_string(d)}}.dump();
                    Connection writer(port);
                    auto renew_at = Clock::now();
                    // As a desktop just opened: its first rows meet the version the paced phase left, and go
                    // again on the one the answer gives.
                    DesktopProtocol desktop(conflicts);
                    for (int publish = 0; Clock::now() < until; ++publish) {
                        if (Clock::now() >= renew_at) {
                            writer.request("POST", "/api/events/" + event + "/protocol-lock", headers, lease);
                            renew_at += 2s;
                        }
                        const auto protocol =
                            conflicts ? std::nullopt : desktop.before_publish(publish, protocol_every);
                        const std::string made =
                            protocol ? live_payload(d, publish, protocol).dump() : std::string();
                        const std::string& body = protocol
                                                      ? made
                                                      : bodies[static_cast<std::size_t>(d)]
                                                              [static_cast<std::size_t>(publish % BODIES)];
                        const auto start = Clock::now();
                        std::string answer;
                        if (writer.request("PUT", "/api/events/" + event + "/live", headers, body, &answer) !=
                            200)
                            ++phase.errors;
                        phase.took.push_back(millis(Clock::now() - start));
                        desktop.after_answer(answer, protocol.has_value());
                    }
                });
            server.server_close();
        }
        database_gone.get_future().wait();
        // What the server stored for a write, as large as what the desktop sent now that the protocol
        // rows are kept apart.
        const std::string stored = stored_payload(root / "kavro.db", "E0");
        // The floor writes the flat-out desktops' bodies in their order: a state changes between two
        // writes, and SQLite writes again only the pages of a row that changed.
        const Phase durable = sqlite_floor(
            root / "floor.db", desktops, floor_seconds,
            [&](int writer, long long version) -> const std::string& {
                return bodies[static_cast<std::size_t>(writer)][static_cast<std::size_t>(version % BODIES)];
            });
        // The same floor writing one body again and again: all but a page of each row stays as it was.
        const Phase unchanged =
            sqlite_floor(root / "floor_unchanged.db", desktops, floor_seconds,
                         [&](int, long long) -> const std::string& { return bodies[0][1]; });
        const Phase flush = raw_fsync(root / "fsync.probe", floor_seconds, bodies[0][1].size());
        std::vector<double> all;
        for (auto* list : {&samples.put_live, &samples.get_live, &samples.health, &samples.display})
            all.insert(all.end(), list->begin(), list->end());
        state.counters["seconds"] = static_cast<double>(seconds.count());
        state.counters["payload_kb"] = static_cast<double>(payload_bytes) / 1024.0;
        state.counters["conflict_load"] = conflicts ? 1.0 : 0.0;
        state.counters["protocol_puts"] = static_cast<double>(samples.protocol_writes.load());
        state.counters["requests"] = static_cast<double>(all.size());
        state.counters["all_p50_ms"] = percentile(all, 0.50);
        state.counters["all_p99_ms"] = percentile(all, 0.99);
        state.counters["put_live_p50_ms"] = percentile(samples.put_live, 0.50);
        state.counters["put_live_p99_ms"] = percentile(samples.put_live, 0.99);
        // A stall of the disk or of the log's copy shows here before it reaches the p99.
        state.counters["put_live_max_ms"] = percentile(samples.put_live, 1.0);
        state.counters["get_live_p50_ms"] = percentile(samples.get_live, 0.50);
        state.counters["get_live_p99_ms"] = percentile(samples.get_live, 0.99);
        state.counters["health_p99_ms"] = percentile(samples.health, 0.99);
        state.counters["display_p50_ms"] = percentile(samples.display, 0.50);
        state.counters["display_p99_ms"] = percentile(samples.display, 0.99);
        state.counters["flat_put_per_s"] = flat_out.rate();
        state.counters["flat_put_p50_ms"] = percentile(flat_out.took, 0.50);
        state.counters["flat_put_p99_ms"] = percentile(flat_out.took, 0.99);
        state.counters["floor_per_s"] = durable.rate();
        state.counters["floor_p50_ms"] = percentile(durable.took, 0.50);
        state.counters["floor_p99_ms"] = percentile(durable.took, 0.99);
        state.counters["fsync_p50_ms"] = percentile(flush.took, 0.50);
        state.counters["fsync_p99_ms"] = percentile(flush.took, 0.99);
        state.counters["put_to_floor"] = durable.rate() > 0.0 ? flat_out.rate() / durable.rate() : 0.0;
        state.counters["stored_kb"] = static_cast<double>(stored.size()) / 1024.0;
        state.counters["unchanged_floor_per_s"] = unchanged.rate();
        state.counters["unchanged_floor_p50_ms"] = percentile(unchanged.took, 0.50);
        state.counters["put_to_unchanged_floor"] =
            unchanged.rate() > 0.0 ? flat_out.rate() / unchanged.rate() : 0.0;
        state.counters["errors"] = static_cast<double>(samples.errors.load() + flat_out.errors +
                                                       durable.errors + unchanged.errors + flush.errors);
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_VenueApiTenDesktopsTwentyDisplays)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One media upload after another on a kept-alive connection, each to a new name, as large as the
// argument in MiB: the kit spills the body to a file and the store copies it into place. Set beside the
// kit's BM_KitUploadToFile (bench_http_kit), which spills the body and stores nothing.
void BM_VenueMediaUpload(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const auto root =
        std::filesystem::temp_directory_path() / ("vyx-bench-venue-upload-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    {
        auto database = std::make_shared<vyx::net::venue::KavroDatabase>(root / "kavro.db");
        vyx::net::venue::KavroServerOptions options;
        options.venue_key = KEY;
        options.access_log = false;
        vyx::net::venue::KavroHTTPServer server(database, options);
        server.listen("127.0.0.1", 0);
        Connection client(server.port());
        const std::string headers =
            std::string("X-Kavro-Key: ") + KEY + "\r\nX-Kavro-Role: tower\r\nX-Kavro-Client: desktop-0\r\n";
        std::string body(bytes, 'x');
        int n = 0;
        for (auto _ : state) {
            body[0] = static_cast<char>('a' + n % 26);
            const std::string name = "clip-" + std::to_string(n++) + ".mp4";
            if (client.request("PUT", "/api/events/_led-wall/files/led-media/" + name, headers, body) !=
                200) {
                state.SkipWithError("upload failed");
                break;
            }
            state.PauseTiming();
            std::filesystem::remove(database->file_target("_led-wall", "led-media", name));
            state.ResumeTiming();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
        server.server_close();
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_VenueMediaUpload)->Arg(16)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
