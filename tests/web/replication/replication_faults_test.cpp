// The venue server (in this process, on a clock the test steps) replicating to the real public web
// program through a loopback relay that plays outages and slow links.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/mount.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "../../support/tcp_relay.h"
#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "http/client.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/kavro_database.h"
#include "net/venue/kavro_http_server.h"
#include "web/platform/database.h"
#include "web/platform/session.h"

namespace vyx::web
{
namespace
{

namespace venue = vyx::net::venue;
using namespace std::chrono_literals;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr const char* VENUE_KEY = "venue-key-for-the-replication-faults";
// Generous: each case converges within a few passes once its fault is gone.
constexpr auto DEADLINE = 120s;

// The system's time, stepped by the test as a venue's clock is when its time is set by hand.
class SteppedClock final : public common::Clock
{
public:
    common::UtcTime now_utc() const override
    {
        std::lock_guard lock(m_mutex);
        return std::chrono::system_clock::now() + m_offset;
    }
    common::MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
    void step(std::chrono::seconds by)
    {
        std::lock_guard lock(m_mutex);
        m_offset += by;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::seconds m_offset{0};
};

class ReplicationFaults : public testing::Test
{
protected:
    void SetUp() override
    {
        before_web();
        if (IsSkipped())
            return;
        web = std::make_unique<vyx::test::RealPublicWeb>(dir / "web", "sqlite");
        token = web->token_of(web->organiser_desktop("org-1"));
        const auto port = static_cast<std::uint16_t>(std::stoi(web->base.substr(web->base.rfind(':') + 1)));
        relay = std::make_unique<vyx::test::TcpRelay>(port);
    }

    void TearDown() override
    {
        if (server)
            server->server_close();
    }

    // Runs before the web starts (a fixture that prepares the web's folder).
    virtual void before_web() {}

    // The web's SQLite file.
    std::filesystem::path web_database() const { return dir / "web" / "web" / "vyx_web.db"; }

    // A first state that has arrived: the venue is known to the web and the link works.
    void start_delivering()
    {
        start_venue();
        put_live("900", "Előlovas");
        wait_until([&] { return web_rider("900") == "Előlovas"; }, "the first state");
    }

    void start_venue(double interval = 2.0, double timeout = 8.0)
    {
        db = std::make_shared<venue::KavroDatabase>(dir / "venue" / "kavro.db", std::nullopt, clock);
        venue::KavroServerOptions options;
        options.venue_key = VENUE_KEY;
        server = std::make_unique<venue::KavroHTTPServer>(db, std::move(options), clock);
        server->listen("127.0.0.1", 0);
        worker = venue::CloudSyncWorker::create(db, relay->url(), token, db->source_id(), interval, nullptr,
                                                timeout);
        server->set_cloud_sync_worker(worker);
        worker->start();
        venue_url = "http://127.0.0.1:" + std::to_string(server->port());
    }

    http::ClientResponse venue_call(const std::string& method, const std::string& path, const json& body)
    {
        http::ClientRequest request;
        request.method = method;
        request.url = venue_url + path;
        request.body = body.dump();
        request.headers.set("Content-Type", "application/json");
        request.headers.set("X-Kavro-Key", VENUE_KEY);
        request.headers.set("X-Kavro-Client", "tower-1");
        request.headers.set("X-Kavro-Role", "tower");
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // A tower's live state of one competition, as the venue acknowledges it.
    void put_live(const std::string& event_id, const std::string& rider)
    {
        const auto answer =
            venue_call("PUT", "/api/events/" + event_id + "/live",
                       json{{"payload", {{"competition_id", "c1"}, {"current_rider", rider}}}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        acknowledged[event_id] = rider;
    }

    json health() { return json::parse(client.get(venue_url + "/api/health").body)["local_first"]; }

    // The web's own health answer: status and body.
    std::pair<int, json> web_health()
    {
        const auto answer = web->call("GET", "/api/health");
        return {answer.status, json::parse(answer.body, nullptr, false)};
    }

    // The replica of an event on the web, keyed by entity type and key.
    std::map<std::pair<std::string, std::string>, json> replica(const std::string& event_id)
    {
        const auto answer =
            web->admin("GET", "/api/admin/local-first/replica/" + db->source_id() + "/events/" + event_id);
        std::map<std::pair<std::string, std::string>, json> rows;
        if (answer.status != 200)
            return rows;
        const json view = json::parse(answer.body);
        for (const json& row : view["replica"])
            rows[{row["entity_type"], row["entity_key"]}] = row;
        return rows;
    }

    std::string web_rider(const std::string& event_id)
    {
        const auto rows = replica(event_id);
        const auto found = rows.find({"live_state", "c1"});
        if (found == rows.end())
            return {};
        return found->second["payload"]["payload"].value("current_rider", "");
    }

    bool web_has_every_acknowledged_state()
    {
        for (const auto& [event_id, rider] : acknowledged) {
            if (web_rider(event_id) != rider)
                return false;
        }
        return true;
    }

    // Polls until every acknowledged state is on the web, the outbox is empty and health says synced;
    // health never says synced while something waits.
    void expect_converged()
    {
        const auto until = Steady::now() + DEADLINE;
        json last;
        json synced_while_waiting;
        bool equal = false;
        while (Steady::now() < until) {
            last = health();
            if (last["state"] == "synced" && last["pending"] != 0)
                synced_while_waiting = last;
            equal = web_has_every_acknowledged_state();
            if (equal && last["state"] == "synced" && last["pending"] == 0)
                break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(equal);
        EXPECT_TRUE(synced_while_waiting.is_null()) << synced_while_waiting.dump();
        EXPECT_EQ(last["state"], "synced") << last.dump();
        EXPECT_EQ(last["pending"], 0) << last.dump();
        EXPECT_EQ(last["last_error"], "") << last.dump();
        expect_no_duplicate_receipt();
    }

    // Every state of an entity at one version was received once.
    void expect_no_duplicate_receipt()
    {
        auto database = Database::open(web->database_url);
        Session session = database->session();
        const auto rows =
            session.query("SELECT COUNT(*) FROM (SELECT entity_type, entity_key, entity_version "
                          "FROM local_first_operations GROUP BY source_id, event_id, entity_type, "
                          "entity_key, entity_version HAVING COUNT(*) > 1) AS repeated",
                          {}, {ColumnKind::integer});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(std::get<std::int64_t>(rows[0][0]), 0);
    }

    template <class Condition>
    void wait_until(Condition condition, const char* what)
    {
        const auto until = Steady::now() + DEADLINE;
        while (!condition()) {
            ASSERT_LT(Steady::now(), until) << "waited in vain: " << what << "\n" << health().dump();
            std::this_thread::sleep_for(50ms);
        }
    }

    // Waits until each of the outbox's pending rows has failed at least once.
    void wait_for_failed_pushes()
    {
        wait_until(
            [&] {
                auto statement = db->connection().prepare(
                    "SELECT COUNT(*) AS n FROM cloud_outbox WHERE state = 'pending' AND attempts = 0");
                return statement.step() && statement.integer("n") == 0 && health()["state"] == "offline";
            },
            "failed pushes");
    }

    vyx::test::TempDir dir;
    SteppedClock clock;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::string token;
    std::unique_ptr<vyx::test::TcpRelay> relay;
    std::shared_ptr<venue::KavroDatabase> db;
    std::unique_ptr<venue::KavroHTTPServer> server;
    std::shared_ptr<venue::CloudSyncWorker> worker;
    std::string venue_url;
    http::HttpClient client;
    std::map<std::string, std::string> acknowledged;
};

TEST_F(ReplicationFaults, AFreshVenueIsSyncedWithoutAWrite)
{
    start_venue();
    wait_until([&] { return health()["state"] == "synced"; }, "synced health");
    EXPECT_EQ(health()["last_error"], "");
}

TEST_F(ReplicationFaults, FinalStatesArriveInTheFirstGoodPassAfterAnOutage)
{
    start_delivering();
    relay->set_down(true);
    for (const char* event_id : {"901", "902", "903"})
        put_live(event_id, std::string("Lovas ") + event_id);
    wait_for_failed_pushes();
    // Several failed passes, so the back-off of the rows has grown past one pass.
    const std::string failed_at = health()["last_error"];
    wait_until(
        [&] {
            auto statement = db->connection().prepare(
                "SELECT MIN(attempts) AS n FROM cloud_outbox WHERE state = 'pending'");
            return statement.step() && statement.integer("n") >= 3;
        },
        "three failures of every row");
    const std::string before = health()["last_success_at"];
    relay->set_down(false);
    // The first pass that ends well has brought every final state over.
    wait_until([&] { return health()["last_success_at"] != before; }, "a good pass");
    EXPECT_TRUE(web_has_every_acknowledged_state()) << failed_at;
    expect_converged();
}

TEST_F(ReplicationFaults, AClockSteppedBackHoldsNoStateAndHealthWaitsForIt)
{
    start_delivering();
    relay->set_down(true);
    for (const char* event_id : {"901", "902", "903"})
        put_live(event_id, std::string("Lovas ") + event_id);
    wait_for_failed_pushes();
    clock.step(-3600s);
    relay->set_down(false);
    expect_converged();
}

TEST_F(ReplicationFaults, ALargeFileOverASlowUplinkArrivesAndLiveStatesPassIt)
{
    start_delivering();
    // 3 MiB as Base64 over 320 KB/s: longer than the old fixed limit of 8 s, and long enough that the
    // live state written after it must overtake it to arrive first.
    relay->set_upload_rate(320 * 1024);
    const net::venue::Blob content(3 * 1024 * 1024, 'x');
    db->put_file("901", "event-data", "nevezes.xlsx", content, 0, "office-1");
    wait_until([&] { return relay->largest_upload() > 64 * 1024; }, "the upload under way");
    put_live("901", "Kovács Anna");
    wait_until([&] { return web_rider("901") == "Kovács Anna"; }, "the live state");
    EXPECT_FALSE(replica("901").count({"event_file", "event-data/nevezes.xlsx"}))
        << "the live state waited for the file";
    wait_until(
        [&] {
            return replica("901").count({"event_file", "event-data/nevezes.xlsx"}) > 0;
        },
        "the file");
    EXPECT_EQ(replica("901").at({"event_file", "event-data/nevezes.xlsx"})["content_sha256"],
              common::sha256_hex(std::string(content.begin(), content.end())));
    expect_converged();
}

TEST_F(ReplicationFaults, ARowQueuedWhileTheWorkerIsIdleWakesIt)
{
    // An interval far longer than the deadline: only the wake brings the states over.
    start_venue(3600.0);
    wait_until([&] { return health()["state"] == "synced"; }, "registration");
    for (const char* rider : {"Kovács Anna", "Nagy Béla", "Szabó Csilla"}) {
        put_live("901", rider);
        wait_until([&] { return web_rider("901") == rider; }, rider);
    }
    expect_converged();
}

TEST_F(ReplicationFaults, AnEntityTheWebFailsOnIsHeldAloneWhileTheOthersFlow)
{
    start_delivering();
    const auto started = Steady::now();
    relay->refuse_pushes_carrying(R"("event_id":"902")");
    // The refused event is written on and on, five times a second, as a tower does.
    std::atomic<bool> writing{true};
    std::atomic<int> refused_writes{0};
    std::thread tower([&] {
        http::HttpClient own;
        for (int i = 0; writing; ++i) {
            http::ClientRequest request;
            request.method = "PUT";
            request.url = venue_url + "/api/events/902/live";
            request.body =
                json{{"payload", {{"competition_id", "c1"}, {"current_rider", "Lovas " + std::to_string(i)}}}}
                    .dump();
            request.headers.set("Content-Type", "application/json");
            request.headers.set("X-Kavro-Key", VENUE_KEY);
            request.headers.set("X-Kavro-Client", "tower-2");
            request.headers.set("X-Kavro-Role", "tower");
            request.throw_on_error_status = false;
            if (own.send(request).status == 200)
                refused_writes = i;
            std::this_thread::sleep_for(200ms);
        }
    });
    // Healthy events written one after another reach the web while the refusal lasts.
    for (int round = 0; round < 3; ++round) {
        for (const char* event_id : {"901", "903", "904"}) {
            const std::string rider = std::string("Lovas ") + event_id + "/" + std::to_string(round);
            put_live(event_id, rider);
            wait_until([&] { return web_rider(event_id) == rider; }, event_id);
        }
    }
    const json status = health();
    writing = false;
    tower.join();
    ASSERT_TRUE(status.contains("held")) << status.dump();
    ASSERT_EQ(status["held"].size(), 1u) << status.dump();
    EXPECT_EQ(status["held"][0]["event_id"], "902");
    EXPECT_EQ(status["held"][0]["entity_type"], "live_state");
    EXPECT_EQ(status["held"][0]["error"],
              "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500).");
    EXPECT_NE(status["state"], "offline") << status.dump();
    // Its newest state kept the back-off that the refusals gave it (a new write would start at none): the
    // web saw the event only on the back-off's schedule, not once a pass.
    {
        auto statement = db->connection().prepare("SELECT attempts, next_attempt_at FROM cloud_outbox WHERE "
                                                  "event_id = '902' AND state = 'pending'");
        ASSERT_TRUE(statement.step());
        EXPECT_GE(statement.integer("attempts"), 1);
    }
    const int refused = relay->refused_pushes();
    const double seconds = std::chrono::duration<double>(Steady::now() - started).count();
    // Each refusal of the entity alone doubles its wait, the first push that carried it is split in
    // halves (at most five pushes carry it): far fewer than one push a pass.
    EXPECT_LE(refused, 12 + 2 * static_cast<int>(std::log2(seconds + 2)))
        << refused << " refused pushes in " << seconds << " s";
    // Back from the fault, the held state arrives once its wait is over, and then the web equals the venue.
    relay->refuse_pushes_carrying("");
    acknowledged["902"] = "Lovas " + std::to_string(refused_writes.load());
    clock.step(300s);
    expect_converged();
    EXPECT_FALSE(health().contains("held"));
}

TEST_F(ReplicationFaults, AnEntityRefusedWhileANewerStateOfItIsWrittenIsHeld)
{
    start_delivering();
    // Each refusal answers only after a newer state of the refused event has replaced the one pushed,
    // as when a tower writes faster than the web refuses.
    std::atomic<int> written{0};
    relay->before_refusal([&] {
        http::HttpClient own;
        http::ClientRequest request;
        request.method = "PUT";
        request.url = venue_url + "/api/events/902/live";
        request.body =
            json{{"payload",
                  {{"competition_id", "c1"}, {"current_rider", "Lovas " + std::to_string(written + 1)}}}}
                .dump();
        request.headers.set("Content-Type", "application/json");
        request.headers.set("X-Kavro-Key", VENUE_KEY);
        request.headers.set("X-Kavro-Client", "tower-2");
        request.headers.set("X-Kavro-Role", "tower");
        request.throw_on_error_status = false;
        if (own.send(request).status == 200)
            ++written;
    });
    relay->refuse_pushes_carrying(R"("event_id":"902")");
    put_live("902", "Lovas 0");
    // Healthy events reach the web meanwhile.
    for (int round = 0; round < 2; ++round) {
        for (const char* event_id : {"901", "903"}) {
            const std::string rider = std::string("Lovas ") + event_id + "/" + std::to_string(round);
            put_live(event_id, rider);
            wait_until([&] { return web_rider(event_id) == rider; }, event_id);
        }
    }
    wait_until([&] { return health().contains("held"); }, "the refused event held");
    json status = health();
    ASSERT_EQ(status["held"].size(), 1u) << status.dump();
    EXPECT_EQ(status["held"][0]["event_id"], "902");
    EXPECT_EQ(status["held"][0]["entity_type"], "live_state");
    EXPECT_EQ(status["held"][0]["error"],
              "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500).");
    EXPECT_GT(written, 0);
    // Quiet but for the refused event: its refusals alone leave the web counted as up.
    const int attempts = status["held"][0]["attempts"];
    clock.step(300s);
    wait_until(
        [&] {
            const json now = health();
            return now.contains("held") && now["held"][0]["attempts"] > attempts;
        },
        "the held event refused again");
    status = health();
    EXPECT_NE(status["state"], "offline") << status.dump();
    EXPECT_EQ(status["last_error"], "") << status.dump();
    // Taken again, its newest state arrives and the hold ends.
    relay->refuse_pushes_carrying("");
    relay->before_refusal({});
    acknowledged["902"] = "Lovas " + std::to_string(written.load());
    clock.step(300s);
    expect_converged();
    EXPECT_FALSE(health().contains("held"));
}

TEST_F(ReplicationFaults, AStateWrittenOnAndOnPassesABacklogOfOtherEventsStates)
{
    start_venue(0.5);
    put_live("900", "Előlovas");
    wait_until([&] { return web_rider("900") == "Előlovas"; }, "the first state");
    // 400 events' states queue while the link is cut: 20 passes at 20 operations a pass.
    relay->set_down(true);
    for (int i = 0; i < 400; ++i)
        put_live(std::to_string(2000 + i), "Lovas " + std::to_string(i));
    put_live("905", "Élő");
    relay->set_down(false);
    const auto backlog = [&] {
        auto statement = db->connection().prepare(
            "SELECT COUNT(*) AS n FROM cloud_outbox WHERE event_id <> '905' AND state = 'pending'");
        return statement.step() ? statement.integer("n") : 0;
    };
    // Each state of the event written on and on reaches the web while the backlog still waits.
    for (int i = 0; i < 4; ++i) {
        const std::string rider = "Élő " + std::to_string(i);
        put_live("905", rider);
        wait_until([&] { return web_rider("905") == rider; }, "the state written now");
        EXPECT_GT(backlog(), 0) << "the state written now waited for the backlog";
    }
    // The backlog itself is delivered in full.
    wait_until([&] { return backlog() == 0; }, "the backlog");
    expect_converged();
}

TEST_F(ReplicationFaults, AWebAnsweringLateIsCalledSlowByTheAgeOfTheOldestWaitingWrite)
{
    // Answers 12 s late, inside the worker's time limit: nothing fails, it is only slow.
    start_venue(2.0, 60.0);
    put_live("900", "Előlovas");
    wait_until([&] { return web_rider("900") == "Előlovas"; }, "the first state");
    relay->set_answer_delay(12s);
    put_live("901", "Lovas 901");
    wait_until([&] { return health().contains("slow"); }, "the web called slow");
    const json status = health();
    EXPECT_GE(status["oldest_waiting_seconds"], venue::SLOW_WEB_AFTER_SECONDS) << status.dump();
    EXPECT_NE(status["slow"].get<std::string>().find(
                  std::to_string(status["oldest_waiting_seconds"].get<long long>()) + " masodperce var"),
              std::string::npos)
        << status.dump();
    EXPECT_NE(status["state"], "offline") << status.dump();
    relay->set_answer_delay(0ms);
    expect_converged();
    EXPECT_FALSE(health().contains("slow"));
}

TEST_F(ReplicationFaults, ALiveStateWrittenOnAndOnPassesABacklog)
{
    start_delivering();
    // A backlog of 600 payment rows: 30 passes at the pace of 20 operations a pass.
    json changes = json::array();
    for (int i = 0; i < 600; ++i)
        changes.push_back(
            {{"row_key", "r" + std::to_string(i)}, {"payload", {{"amount", i}}}, {"base_version", 0}});
    http::ClientRequest request;
    request.method = "POST";
    request.url = venue_url + "/api/events/906/payments/sync";
    request.body = json{{"changes", changes}}.dump();
    request.headers.set("Content-Type", "application/json");
    request.headers.set("X-Kavro-Key", VENUE_KEY);
    request.headers.set("X-Kavro-Client", "office-1");
    request.headers.set("X-Kavro-Role", "office");
    request.throw_on_error_status = false;
    const auto answer = client.send(request);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto backlog = [&] {
        auto statement = db->connection().prepare(
            "SELECT COUNT(*) AS n FROM cloud_outbox WHERE event_id = '906' AND state = 'pending'");
        return statement.step() ? statement.integer("n") : 0;
    };
    // Written on and on, each state reaches the web while most of the backlog still waits.
    for (int i = 0; i < 4; ++i) {
        const std::string rider = "Élő " + std::to_string(i);
        for (int again = 0; again < 3; ++again)
            put_live("905", again == 2 ? rider : rider + "?");
        wait_until([&] { return web_rider("905") == rider; }, "the live state");
        EXPECT_GT(backlog(), 300) << "the live state waited for the backlog";
    }
    // The backlog itself is delivered in full.
    wait_until([&] { return backlog() == 0; }, "the backlog");
    const auto rows = replica("906");
    ASSERT_EQ(rows.size(), 600u);
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(rows.at({"payment_row", "r" + std::to_string(i)})["payload"]["payload"]["amount"], i) << i;
    expect_converged();
}

TEST_F(ReplicationFaults, AWebWhoseDatabaseFileIsGoneAcknowledgesNothing)
{
    start_delivering();
    // The operator's copy, from before the files went.
    const auto copy = dir / "vyx_web.copy.db";
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(web_database().c_str(), &handle), SQLITE_OK);
        const std::string sql = "VACUUM INTO '" + copy.string() + "'";
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(handle);
        sqlite3_close(handle);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(web_database().string() + suffix);
    for (const char* event_id : {"901", "902"})
        put_live(event_id, std::string("Lovas ") + event_id);
    // The web refuses what it could not keep, and says so; the venue keeps the states.
    wait_until([&] { return health()["state"] == "offline"; }, "a refused push");
    const json status = health();
    EXPECT_EQ(status["last_error"], "A webes szolgaltatas most nem tudja tarolni a valtozasokat (HTTP 503).")
        << status.dump();
    EXPECT_EQ(status["last_error_status"], 503) << status.dump();
    EXPECT_EQ(status["pending"], 2) << status.dump();
    const auto [code, body] = web_health();
    EXPECT_EQ(code, 503) << body.dump();
    EXPECT_EQ(body["ok"], false) << body.dump();
    // Its database back in place, the web gets what the venue kept.
    web->kill_hard();
    std::filesystem::rename(copy, web_database());
    web->restart();
    expect_converged();
    EXPECT_EQ(web_health().first, 200);
}

// The web's database on a small file system of its own, which the test fills up.
class WebDiskFaults : public ReplicationFaults
{
protected:
    void before_web() override { mount_small(dir / "web" / "web"); }

    void mount_small(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=24m") != 0)
            GTEST_SKIP() << "a small file system needs the right to mount one: " << std::strerror(errno);
        mounted.push_back(folder);
    }

    void TearDown() override
    {
        ReplicationFaults::TearDown();
        if (web)
            web->kill_hard();
        server.reset();
        worker.reset();
        db.reset();
        for (const auto& folder : mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }

    // Fills the file system that holds folder; the filler goes again with empty().
    void fill(const std::filesystem::path& folder)
    {
        filler = folder / "filler";
        std::FILE* out = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string block(64 * 1024, 'f');
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
        }
        std::fclose(out);
    }
    void empty() { std::filesystem::remove(filler); }

    std::vector<std::filesystem::path> mounted;
    std::filesystem::path filler;
};

TEST_F(WebDiskFaults, AWebThatCannotWriteFailsItsHealthWithTheLastFailure)
{
    start_delivering();
    fill(web_database().parent_path());
    // States go on until one finds the web's disk full.
    for (int i = 0; web_health().first == 200; ++i) {
        ASSERT_LT(i, 400) << "the web kept taking writes on a full disk";
        put_live(std::to_string(910 + i % 50), "Lovas " + std::to_string(i));
        std::this_thread::sleep_for(100ms);
    }
    const auto [code, body] = web_health();
    EXPECT_EQ(code, 503);
    EXPECT_EQ(body["database"], "error") << body.dump();
    EXPECT_FALSE(body.value("last_commit_error", "").empty()) << body.dump();
    EXPECT_TRUE(common::parse_iso(body.value("last_commit_error_at", ""))) << body.dump();
    // With room again, the next push clears it and the web catches up.
    empty();
    put_live("960", "Lovas 960");
    expect_converged();
    EXPECT_EQ(web_health().first, 200);
}

// The venue server's folder on a small file system of its own.
class VenueDiskFaults : public WebDiskFaults
{
protected:
    void before_web() override { mount_small(dir / "venue"); }
};

TEST_F(VenueDiskFaults, AFullDiskIsToldInHungarianWithoutTheServersFolders)
{
    start_delivering();
    fill(dir / "venue");
    http::ClientResponse refused;
    // New events, so that the database has to grow.
    for (int i = 0; i < 3000; ++i) {
        const std::string event_id = std::to_string(1000 + i);
        const std::string rider(2000, static_cast<char>('a' + i % 26));
        refused = venue_call("PUT", "/api/events/" + event_id + "/live",
                             json{{"payload", {{"competition_id", "c1"}, {"current_rider", rider}}}});
        if (refused.status != 200)
            break;
        acknowledged[event_id] = rider;
    }
    ASSERT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(json::parse(refused.body)["error"], "Megtelt a szerver lemeze, a valtozas nem lett mentve.");
    // Health stays ok (a false answer would have the server restarted), and says what is wrong.
    {
        const json whole = json::parse(client.get(venue_url + "/api/health").body);
        EXPECT_EQ(whole["ok"], true);
        EXPECT_EQ(whole["local_first"]["store_error"],
                  "Megtelt a szerver lemeze, a valtozas nem lett mentve.")
            << whole.dump();
        EXPECT_TRUE(common::parse_iso(whole["local_first"].value("store_error_at", ""))) << whole.dump();
    }

    http::ClientRequest upload;
    upload.method = "PUT";
    upload.url = venue_url + "/api/events/901/files/results/eredmeny.json";
    upload.body = std::string(2 * 1024 * 1024, '{');
    upload.headers.set("X-Kavro-Key", VENUE_KEY);
    upload.headers.set("X-Kavro-Client", "office-1");
    upload.headers.set("X-Kavro-Role", "office");
    upload.headers.set("X-Kavro-File-Version", "0");
    upload.throw_on_error_status = false;
    const auto file = client.send(upload);
    ASSERT_EQ(file.status, 500) << file.body;
    const std::string error = json::parse(file.body)["error"];
    EXPECT_EQ(error, "A fajl nem lett mentve (901 / results / eredmeny.json): megtelt a szerver lemeze.");
    EXPECT_EQ(error.find(dir.path().string()), std::string::npos) << error;

    // Room again: writes are taken, and every acknowledged state reaches the web.
    empty();
    put_live("902", "Lovas 902");
    EXPECT_FALSE(health().contains("store_error")) << health().dump();
    expect_converged();
}

TEST_F(VenueDiskFaults, AFileCostsTheVenueDiskItsOwnSizeOnce)
{
    start_delivering();
    // A third of the venue's 24 MiB disk: kept once more in the outbox and once in the checkpoint's
    // copy, it would fill the disk.
    const std::string content(8 * 1024 * 1024, 'x');
    http::ClientRequest upload;
    upload.method = "PUT";
    upload.url = venue_url + "/api/events/901/files/results/eredmeny.json";
    upload.body = content;
    upload.headers.set("X-Kavro-Key", VENUE_KEY);
    upload.headers.set("X-Kavro-Client", "office-1");
    upload.headers.set("X-Kavro-Role", "office");
    upload.headers.set("X-Kavro-File-Version", "0");
    upload.throw_on_error_status = false;
    const auto stored = client.send(upload);
    ASSERT_EQ(stored.status, 200) << stored.body;
    wait_until([&] { return replica("901").count({"event_file", "results/eredmeny.json"}) > 0; }, "the file");
    EXPECT_EQ(replica("901").at({"event_file", "results/eredmeny.json"})["content_sha256"],
              common::sha256_hex(content));
    // The venue goes on taking writes.
    put_live("902", "Lovas 902");
    expect_converged();
    EXPECT_FALSE(health().contains("store_error"));
}

} // namespace
} // namespace vyx::web
