// The venue server (in this process, on a clock the test steps) replicating to the real public web
// program through a loopback relay that plays outages and slow links.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

    // A first state that has arrived: the venue is known to the web and the link works.
    void start_delivering()
    {
        start_venue();
        put_live("900", "Előlovas");
        wait_until([&] { return web_rider("900") == "Előlovas"; }, "the first state");
    }

    void start_venue(double interval = 2.0)
    {
        db = std::make_shared<venue::KavroDatabase>(dir / "venue" / "kavro.db", std::nullopt, clock);
        venue::KavroServerOptions options;
        options.venue_key = VENUE_KEY;
        server = std::make_unique<venue::KavroHTTPServer>(db, std::move(options), clock);
        server->listen("127.0.0.1", 0);
        worker = venue::CloudSyncWorker::create(db, relay->url(), token, db->source_id(), interval);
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

} // namespace
} // namespace vyx::web
