/*
 * Checks the venue link's services one at a time, each attached to a fake host in place of a main
 * window. Apart from the queue test, they use a fixture that sets up a venue server and hands out
 * machines with the same event and class open. A test calls a service, waits on the Qt event loop
 * for the background work to end, then reads the result from the host's recorded fields or from
 * the server itself. Where two machines take part, they share nothing but that server, and
 * intervals are passed by advancing the host's fake clock.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include "app/activity_log.h"
#include "fake_venue_link_host.h"
#include "gui/venue_link/live_mirroring.h"
#include "gui/venue_link/live_publish_queue.h"
#include "gui/venue_link/live_publishing.h"
#include "gui/venue_link/protocol_lock_client.h"
#include "gui/venue_link/public_publishing.h"
#include "gui/venue_link/server_health.h"
#include "gui/venue_link/web_change_requests.h"
#include "net/client/kavro_sync_client.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/venue_server.h"
#include "support/web/real_public_web.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;
using namespace std::chrono_literals;
using test::FakeVenueLinkHost;

// The id is joined unescaped into SQL text in the web test and compared with the host's and the
// server's copies, so it has to stay a plain number.
constexpr const char* EVENT = "812";
constexpr const char* CLASS_ID = "501";
constexpr const char* CLASS_NAME = "A1 100 cm";

// Builds new riders on each call, so machines share no rider objects: a time seen on a second
// machine must have come through the server. The tests edit index 0 and expect two rows.
models::RiderList two_riders()
{
    return {models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", ""),
            models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "")};
}

// A closed port on loopback: every request is refused at once.
std::string refused_url()
{
    return "http://127.0.0.1:" + std::to_string(test::free_port(SOCK_STREAM));
}

TEST(LivePublishQueue, OneTurnSendsOnceAndARunningClockOnlyOnANewSecond)
{
    // Passed with each request as the object it belongs to, so it has to outlive the turns below.
    QObject context;
    LivePublishQueue queue;
    int published = 0;
    // Both lambdas capture by reference, so setting this later changes what the queue sees. Empty
    // means there is no clock second to compare yet.
    std::optional<long long> second;
    const auto ask = [&](bool tick) {
        queue.queue(
            tick, &context, [&] { return second; }, [&] { ++published; });
    };
    // The queue publishes from the event loop, so the count may be checked only after the loop has
    // run for a moment.
    const auto turn = [] { QTest::qWait(5); };

    // Two changes and a tick are asked for before the loop runs, and one publication answers all
    // three.
    ask(false);
    ask(false);
    ask(true);
    turn();
    EXPECT_EQ(published, 1) << "the callers of one turn share one publication";

    second = 12;
    ask(true);
    turn();
    EXPECT_EQ(published, 2) << "the clock reached another second";
    ask(true);
    turn();
    EXPECT_EQ(published, 2) << "a tick within the second already handed over sends nothing";
    // The second is still 12 here. A tick was just held back for that reason, but a change is not
    // measured against the clock.
    ask(false);
    turn();
    EXPECT_EQ(published, 3) << "a change goes out within the same second";
    second = 13;
    ask(true);
    turn();
    EXPECT_EQ(published, 4);
}

// The venue link's services built over a host without a main window, against the real venue server.
class VenueLinkOverHost : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because data_dir() and root() are used right after it.
        TempDataDirTest::SetUp();
        std::filesystem::create_directories(data_dir() / "logs");
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl",
                                                          data_dir() / "fallback-log.jsonl"});
        venue = std::make_unique<test::VenueServer>(root().path() / "venue");
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, so the server and the log paths are let go before the base
        // class finishes with the directories they lie in.
        venue.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // A machine of the venue with the event and class open; nothing of it reaches the internet.
    std::unique_ptr<FakeVenueLinkHost> machine(const std::string& role, const std::string& client_id,
                                               const std::string& server_url = {})
    {
        // An empty server_url selects the fixture's own server; the tests that need an unreachable
        // one pass refused_url().
        auto host = std::make_unique<FakeVenueLinkHost>(
            root().path(), server_url.empty() ? venue->url() : server_url, role, client_id);
        host->config.venue_key = test::VENUE_KEY;
        // Requests to this address are refused, and the publishing test relies on that when it
        // expects the web state "error".
        host->config.public_url = "http://127.0.0.1:1";
        host->open(EVENT, CLASS_ID, CLASS_NAME, two_riders());
        return host;
    }

    // Asks the server through a separate client with its own id, so a check sees what was really
    // stored and not what the sender remembers.
    json stored_state()
    {
        net::client::SyncConfig reader;
        reader.server_url = venue->url();
        reader.client_id = "reader";
        reader.venue_key = test::VENUE_KEY;
        return net::client::KavroSyncClient(reader, 2.0).live_state(EVENT);
    }

    // A failed ASSERT leaves just this helper. On a timeout the test is marked as failed, but the
    // caller carries on with its next line.
    static void settle(WindowLivePublishing& live)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !live.job_in_flight(); }, 20000));
    }

    std::unique_ptr<test::VenueServer> venue;
};

TEST_F(VenueLinkOverHost, PublishingSendsAChangedDocumentAndHoldsAnUnchangedOneForItsInterval)
{
    const auto tower = machine("tower", "tower-1");
    const auto live = std::make_shared<WindowLivePublishing>();
    tower->live_service = live;
    live->attach(*tower);

    live->publish_live_state();
    // Checked before waiting, because settle() would also succeed at once if no job had been
    // started.
    ASSERT_TRUE(live->job_in_flight());
    settle(*live);
    const json stored = stored_state();
    ASSERT_TRUE(stored.contains("payload")) << stored.dump();
    EXPECT_EQ(stored["payload"]["competition_id"], CLASS_ID);
    EXPECT_EQ(stored["payload"]["startlist"].size(), 2u);
    EXPECT_FALSE(tower->signature.isEmpty());
    // The public web refused: the badge's state says so.
    EXPECT_EQ(tower->web_state, QStringLiteral("error"));

    live->publish_live_state();
    EXPECT_FALSE(live->job_in_flight()) << "the same document within 15 s stays here";
    // Advances by exactly the interval, which shows that the limit itself already lets the
    // document out.
    tower->fake_clock.advance(15s);
    live->publish_live_state();
    EXPECT_TRUE(live->job_in_flight()) << "after 15 s the same document goes out again";
    settle(*live);

    // The clock has not moved since the last send, so the changed row is the one thing that can
    // release this document.
    tower->round().competition().startlist[0]->time = 61.5;
    tower->round().competition().startlist[0]->status = "FINISHED";
    live->publish_live_state();
    EXPECT_TRUE(live->job_in_flight()) << "a changed document goes out at once";
    settle(*live);
    EXPECT_EQ(stored_state()["payload"]["startlist"][0]["status"], "FINISHED");
}

TEST_F(VenueLinkOverHost, TheScheduleGoesOutOncePerThrottleAndAtOnceWithTheOpenProtocolsRows)
{
    const auto tower = machine("tower", "tower-1");
    tower->event_url = QStringLiteral("https://portal.example/event/812");
    tower->competitions = json::array({{{"id", CLASS_ID}, {"title", CLASS_NAME}}});
    const auto live = std::make_shared<WindowLivePublishing>();
    tower->live_service = live;
    live->attach(*tower);
    std::vector<PublicScheduleJob> jobs;
    PublicPublishingDeps deps;
    deps.build_startlists = [](const std::string&, const portal::PortalCompetitionList&) {
        return json::array();
    };
    // Replaces the real upload: it records the job and answers with one published class. The list
    // is read after the wait for the sync to end, so the job is no longer writing to it.
    deps.schedule_job = [&jobs](const PublicScheduleJob& job) {
        jobs.push_back(job);
        PublicScheduleSyncResult result;
        result.count = 1;
        result.event_id = EVENT;
        result.competitions = json::array({{{"id", CLASS_ID}, {"public_results_published", true}}});
        return result;
    };
    WindowPublicPublishing publishing(std::move(deps));
    publishing.attach(*tower);
    // Serves both outcomes: if the throttle holds the run back, nothing is in flight and the wait
    // ends at once. The caller then tells the cases apart by the number of jobs.
    const auto run = [&] {
        publishing.schedule_public_event_startlists(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !publishing.sync_in_flight(); }, 10000));
    };

    run();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].event_url, "https://portal.example/event/812");
    EXPECT_FALSE(jobs[0].active_protocol_override) << "outside a protocol no rows take precedence";
    EXPECT_GT(tower->state.last_public_schedule_sync_started_at, 0.0);

    // The first 30 s are below the 55 s limit. The next 30 s make 60 s since the last real run, so
    // a job goes out. Had the held-back attempt restarted the throttle, only 30 s would count and
    // the list would stay at one.
    tower->fake_clock.advance(30s);
    run();
    EXPECT_EQ(jobs.size(), 1u) << "within 55 s of the last one nothing goes out";
    tower->fake_clock.advance(30s);
    run();
    EXPECT_EQ(jobs.size(), 2u);

    tower->round().session_active = true;
    publishing.schedule_public_event_startlists(false);
    EXPECT_FALSE(publishing.sync_in_flight()) << "the timer's run waits while the protocol is open";
    // No time has passed since the second job, so a forced run steps over the throttle as well as
    // the open protocol.
    publishing.schedule_public_event_startlists(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publishing.sync_in_flight(); }, 10000));
    ASSERT_EQ(jobs.size(), 3u) << "a forced run goes at once";
    // The override is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(jobs[2].active_protocol_override);
    EXPECT_EQ((*jobs[2].active_protocol_override)["competition_external_id"], CLASS_ID);
    EXPECT_EQ((*jobs[2].active_protocol_override)["startlist"].size(), 2u);
}

TEST_F(VenueLinkOverHost, TheLockIsHeldByOneMachineUntilItGivesItBack)
{
    // Both machines have the same role and differ in client id, so the refusal below must come
    // from telling the machines apart.
    const auto first = machine("tower", "tower-1");
    const auto second = machine("tower", "tower-2");
    VenueProtocolLockClient first_lock;
    VenueProtocolLockClient second_lock;
    first_lock.attach(*first);
    second_lock.attach(*second);

    ASSERT_TRUE(first_lock.acquire_protocol_lock());
    EXPECT_TRUE(first->round().state().protocol_lock_acquired);
    EXPECT_EQ(first->lock_competition_id, QString::fromLatin1(CLASS_ID));

    EXPECT_FALSE(second_lock.acquire_protocol_lock());
    EXPECT_FALSE(second->round().state().protocol_lock_acquired);
    // A refusal shows one prompt, and its text names the holder by client id, so the operator
    // knows where the protocol is open.
    ASSERT_EQ(second->prompts.calls().size(), 1u);
    EXPECT_EQ(second->prompts.calls()[0].title, QStringLiteral("A jegyzőkönyv már használatban van"));
    EXPECT_TRUE(second->prompts.calls()[0].text.contains(QStringLiteral("tower-1")));

    // Releasing clears the marks on the host. That the server let go too is shown by the second
    // machine getting the lock.
    first_lock.release_protocol_lock();
    EXPECT_FALSE(first->round().state().protocol_lock_acquired);
    EXPECT_TRUE(first->lock_competition_id.isEmpty());
    EXPECT_TRUE(second_lock.acquire_protocol_lock()) << "the lock was given back";
    second_lock.release_protocol_lock();
}

TEST_F(VenueLinkOverHost, TheServerMachineMirrorsTheTowersProtocolRows)
{
    const auto tower = machine("tower", "tower-1");
    VenueProtocolLockClient lock;
    lock.attach(*tower);
    ASSERT_TRUE(lock.acquire_protocol_lock());
    const auto live = std::make_shared<WindowLivePublishing>();
    tower->live_service = live;
    live->attach(*tower);
    // Puts the tower in the state of an open protocol with an edit not yet sent: rider 0 finished
    // in 61.5 s at edit revision 1. All of it is set before publishing so that it travels in one
    // document.
    tower->round().session_active = true;
    tower->round().state().protocol_sync_dirty = true;
    tower->round().state().protocol_edit_revision = 1;
    tower->round().competition().startlist[0]->time = 61.5;
    tower->round().competition().startlist[0]->status = "FINISHED";
    live->publish_live_state();
    settle(*live);

    // Created after the tower's send has settled, so the first poll already finds the state. Its
    // own rows are still untouched.
    const auto server = machine("server", "server-1");
    VenueLiveMirroring mirroring;
    mirroring.attach(*server);
    mirroring.poll_server_observer_live_state();
    ASSERT_TRUE(server->tasks.wait_for("server_observer_poll", 10.0));

    // Taken from the round after the poll, so the check holds whether mirroring replaces the row
    // or updates it in place.
    const models::RiderPtr mirrored = server->round().competition().startlist[0];
    EXPECT_EQ(mirrored->status, "FINISHED");
    ASSERT_TRUE(mirrored->time);
    EXPECT_DOUBLE_EQ(*mirrored->time, 61.5);
    EXPECT_EQ(server->count("observe_schedule_advisor_state"), 1);
    EXPECT_EQ(server->count("show_mirrored_rows"), 1);
    EXPECT_EQ(server->count("show_mirrored_round"), 1);
    EXPECT_GT(server->round().state().protocol_snapshot_version, 0);
    // Mirrored rows are not this machine's own edits, so they must not leave the protocol marked
    // as unsent.
    EXPECT_FALSE(server->round().state().protocol_sync_dirty);
    // Remembered as if published here, so that it is not sent straight back.
    EXPECT_FALSE(server->signature.isEmpty());

    // The same state again: asked for by its tag, nothing is taken in twice.
    mirroring.poll_server_observer_live_state();
    ASSERT_TRUE(server->tasks.wait_for("server_observer_poll", 10.0));
    EXPECT_EQ(server->count("observe_unchanged_schedule_advisor_state"), 1);
    EXPECT_EQ(server->count("show_mirrored_round"), 1);
    lock.release_protocol_lock();
}

TEST_F(VenueLinkOverHost, HealthReportsTheVerdictAndAServerMachineRestartsItsServicesWhenItIsDown)
{
    const auto tower = machine("tower", "tower-1");
    VenueServerHealth health;
    health.attach(*tower);
    health.poll_server_health();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tower->server_checked; }, 10000));
    EXPECT_TRUE(tower->server_ok);
    EXPECT_EQ(tower->server_detail, QStringLiteral("elérhető"));
    EXPECT_GE(tower->count("update_online_badge"), 1) << "the badges are drawn again";

    // The same poll against a refused address. The role is "server", and for that role a failed
    // check also calls the starter.
    const auto server = machine("server", "server-1", refused_url());
    // Atomic because the starter may be called from a background task while the test thread waits.
    std::atomic<int> starts = 0;
    server->starter = [&starts] { ++starts; };
    VenueServerHealth down;
    down.attach(*server);
    down.poll_server_health();
    // Waits for the final text and not for server_checked, so that the restart has been reported
    // before the counter is read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server->server_detail == QStringLiteral("helyi szerver újraindítva"); }, 10000))
        << server->server_detail.toStdString();
    EXPECT_TRUE(server->server_checked);
    // Starting the services does not count as being up; the verdict stays down.
    EXPECT_FALSE(server->server_ok);
    EXPECT_EQ(starts.load(), 1);
    // The tasks are closed while the health objects and the counter still exist, since the starter
    // holds a reference to that counter.
    tower->tasks.close();
    server->tasks.close();
}

TEST_F(VenueLinkOverHost, WebChangeRequestsArePolledAndANewOneAlertsOnce)
{
    test::RealPublicWeb web(root().path() / "web");
    // The event has to exist before the statements below: an UPDATE that matches no row changes
    // nothing and reports no error.
    web.admin_json(
        "PUT", std::string("/api/admin/events/") + EVENT,
        {{"id", EVENT}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
    web.execute(std::string("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '") + EVENT + "'");
    web.execute("INSERT INTO entry_change_requests (event_id, requester_name, requester_email, request_type, "
                "details, status, admin_note, created_at, action, payload_json) VALUES ('" +
                std::string(EVENT) +
                "', 'Nagy Anna', 'anna@example.hu', 'withdraw', '', 'pending', '', "
                "'2026-03-01T10:00:01.000+00:00', 'withdraw', '{}')");
    // The venue server is unreachable for this machine, so the request it finds must have come
    // from the public web.
    const auto office = machine("office", "office-1", refused_url());
    office->config.public_url = web.url();
    office->config.public_admin_token = web.credential();
    WindowWebChangeRequests requests;
    int alerts = 0;
    requests.alert = [&alerts] { ++alerts; };
    requests.attach(*office);
    const auto poll = [&] {
        requests.poll_web_change_requests();
        // Without this check the wait would pass at once if the poll had not started.
        ASSERT_TRUE(requests.poll_in_flight());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.poll_in_flight(); }, 20000));
    };

    poll();
    ASSERT_EQ(office->pending_request_ids.size(), 1u);
    EXPECT_EQ(alerts, 1);
    // Marks the pending request as seen and adds 999, which has no request behind it. The next
    // poll must drop 999 and keep the real id.
    office->dismissed_request_ids = office->pending_request_ids;
    office->dismissed_request_ids.insert(QStringLiteral("999"));
    poll();
    EXPECT_EQ(alerts, 1) << "a request already seen does not alert again";
    EXPECT_EQ(office->dismissed_request_ids, office->pending_request_ids)
        << "a dismissal is kept only while its request is pending";
}

} // namespace
} // namespace vyx::gui::venue_link
