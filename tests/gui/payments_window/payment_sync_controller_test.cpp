/*
 * Drives the payment sync controller through an outage and recovery of the venue server, the tower
 * role, and the handing over of start lists to the public web. The controller takes its rows and
 * event id from hooks, runs each synchronisation as a task on the dispatcher and reports back
 * through the status hook and the activity log. Most tests use the default peers against a real
 * local venue server that may not be running yet; the start list test swaps in scripted peers.
 * Each synchronisation is waited for before its effects are checked.
 */
#include "gui/payments_window/payment_sync_controller.h"

#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../../support/free_port.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "net/client/sync_config.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

std::vector<payments::PaymentRow> event_rows()
{
    payments::PaymentRow row;
    row.license_no = "L1";
    row.rider_name = "Kovács Anna";
    row.horse_no = "7";
    row.horse_name = "Villám";
    // The key is the licence and the horse number joined by a bar.
    row.payment_key = "L1|7";
    return {row};
}

// Peers with the venue server out and a public web that answers once it is up; what it was sent stays.
struct WebSide
{
    // The tests flip up and read startlists between runs, while no task is going; the lock covers
    // the calls made during a synchronisation.
    std::mutex lock;
    bool up = false;
    std::vector<Json> startlists;
};

// The controller's factory builds a new object on each call, so whatever must survive from one
// synchronisation to the next lives in the WebSide it refers to.
class WebOnlyPeers final : public payments::PaymentSyncPeers
{
public:
    explicit WebOnlyPeers(WebSide& web) : m_web(web) {}
    // Health answers although every exchange of rows fails, so the outage shows up at the row
    // calls.
    Json venue_health() override { return Json{{"server_id", "srv"}}; }
    Json sync_payment_rows(const std::string&, const Json&) override { return venue_out(); }
    Json payment_rows(const std::string&) override { return venue_out(); }
    Json apply_extra_operations(const std::string&, const Json&) override { return venue_out(); }
    Json audit_entries(const std::string&, const std::string&, int) override { return Json::object(); }
    Json sync_event_files(const std::string&) override { return Json::object(); }
    Json publish_invoices(const std::string&, const Json&, const Json& startlists, const Json&,
                          std::optional<bool>, std::optional<bool>, const std::string&) override
    {
        std::lock_guard guard(m_web.lock);
        // Throws before recording, so startlists holds the successful publications alone, one
        // entry per call, even when the list sent was empty.
        if (!m_web.up)
            throw std::runtime_error("A web nem érhető el.");
        m_web.startlists.push_back(startlists);
        return Json{{"updated", 0}, {"startlists", startlists.size()}};
    }
    Json pending_extra_operations(const std::string&) override { return Json{{"operations", Json::array()}}; }
    Json acknowledge_extra_operations(const std::string&, const std::vector<std::string>&) override
    {
        return Json::object();
    }
    std::string download_document(const std::string&) override { throw std::runtime_error("nincs"); }
    Json server_rendezvous() override { return Json{{"available", true}, {"server_name", "src-1"}}; }
    Json local_first_replica(const std::string&, const std::string&, bool) override
    {
        return Json{{"source_id", "src-1"}, {"replica", Json::array()}};
    }
    Json queue_local_first_command(const std::string&, const std::string&, const std::string&, const Json&,
                                   const std::string&) override
    {
        return Json{{"status", "pending"}};
    }
    Json sync_finance(const std::string&, const std::string&, const Json&, const Json&) override
    {
        return Json{{"accepted", Json::array()}, {"records", Json::array()}, {"cursor", 0}};
    }

private:
    // Declared to return Json so that the overrides can write it as a return value, though it
    // leaves by the exception each time.
    static Json venue_out() { throw std::runtime_error("A torony nem érhető el."); }
    WebSide& m_web;
};

class PaymentSyncControllerTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(std::nullopt);
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        // The port is chosen without anything listening on it. Synchronisations therefore fail
        // until a test starts a venue server on this same port, with no change to the settings.
        port = vyx::test::free_port();
        settings->set_value(QStringLiteral("network/server_url"),
                            QStringLiteral("http://127.0.0.1:%1").arg(port));
        settings->set_value(QStringLiteral("network/client_id"), QStringLiteral("A"));
        settings->set_value(QStringLiteral("network/role"), QStringLiteral("office"));
        settings->set_value(QStringLiteral("network/public_web_url"), QStringLiteral("http://127.0.0.1:1"));
        secrets.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
        // The hooks refer back to the fixture: rows is handed out as a pointer to the member, and
        // status texts are collected in order for the tests.
        PaymentSyncControllerHooks hooks;
        hooks.event_id = [] { return std::optional<std::string>("19824"); };
        hooks.rows = [this] { return &rows; };
        hooks.status = [this](const std::string& text) { statuses.push_back(text); };
        controller = std::make_unique<PaymentSyncController>(dispatcher, *settings, &secrets, hooks);
    }
    void TearDown() override
    {
        // The controller holds a reference to the dispatcher, so it goes before the dispatcher is
        // closed.
        controller.reset();
        dispatcher.close();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // Starts a synchronisation and waits until its task is done, so the caller can check results
    // on the next line. It suits starts that really launch a task; the tower test, which expects
    // none, calls the controller directly.
    void run(const std::function<void()>& start)
    {
        start();
        ASSERT_TRUE(dispatcher.wait_for(PaymentSyncController::TASK_KEY, 60));
    }

    int journal_count(const std::string& action)
    {
        // Counts entries matching both category and action, so other log lines written by the same
        // synchronisation do not disturb the number.
        int count = 0;
        for (const auto& entry : app::read_activities())
            count += entry.category == "Fizetés" && entry.action == action ? 1 : 0;
        return count;
    }

    app::BackgroundTaskDispatcher dispatcher;
    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    std::uint16_t port = 0;
    std::vector<payments::PaymentRow> rows = event_rows();
    std::vector<std::string> statuses;
    std::unique_ptr<PaymentSyncController> controller;
};

TEST_F(PaymentSyncControllerTest, AfterAFailureTicksRunFullSynchronisationsUntilTheVenueServerAnswers)
{
    run([&] { controller->start_network_sync(); });
    // The failure slows the timer down; it returns to the fast interval once the venue server
    // answers.
    EXPECT_EQ(controller->timer().interval(), PaymentSyncController::SLOW_INTERVAL_MS);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), PaymentSyncController::UNAVAILABLE_TEXT);
    EXPECT_EQ(controller->lan_sync_available(), false);

    // A tick while the venue server is out is a full synchronisation; the same failure journals once.
    run([&] { controller->start_network_lan_refresh(); });
    // Two synchronisations have failed by now, yet the log has one entry: the change of state is
    // journalled, not every attempt.
    EXPECT_EQ(journal_count("Központi fizetési szinkronhiba"), 1);

    // Takes the address the settings have named all along, so the next tick succeeds without the
    // controller being told.
    vyx::test::VenueServer server(root().path() / "venue", "127.0.0.1", port);
    run([&] { controller->start_network_lan_refresh(); });
    EXPECT_EQ(controller->lan_sync_available(), true);
    EXPECT_EQ(controller->timer().interval(), PaymentSyncController::FAST_INTERVAL_MS);
    // Set by the tick itself, which shows that it ran a full synchronisation and not a plain poll.
    EXPECT_TRUE(controller->state().initialized);
    // Now a plain poll; the recovery was journalled once.
    run([&] { controller->start_network_lan_refresh(); });
    // Still one after a second successful run, and the failure count below has not moved either.
    EXPECT_EQ(journal_count("Központi fizetési szinkron helyreállt"), 1);
    EXPECT_EQ(journal_count("Központi fizetési szinkronhiba"), 1);
}

TEST_F(PaymentSyncControllerTest, ATowerPollsNoPaymentRows)
{
    // The controller already exists, so the new role has to be noticed when a synchronisation is
    // requested.
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
    // The server is up on purpose: with it reachable, the missing task can only come from the
    // role.
    vyx::test::VenueServer server(root().path() / "venue", "127.0.0.1", port);
    controller->start_network_lan_refresh();
    EXPECT_FALSE(dispatcher.is_running(PaymentSyncController::TASK_KEY));
    controller->start_network_sync();
    EXPECT_FALSE(dispatcher.is_running(PaymentSyncController::TASK_KEY));
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PaymentSyncControllerTest, StartListsWaitUntilThePublicWebHasAnswered)
{
    WebSide web;
    // Stands for the caller's queue. The startlists hook hands out a copy of it, and
    // public_web_answered empties it.
    Json waiting = Json::array({Json{{"competition_external_id", "10"}, {"startlist", Json::array()}}});
    PaymentSyncControllerHooks hooks;
    hooks.event_id = [] { return std::optional<std::string>("19824"); };
    hooks.rows = [this] { return &rows; };
    hooks.startlists = [&waiting] { return waiting; };
    hooks.public_web_answered = [&waiting] { waiting = Json::array(); };
    // The fixture's controller is dropped first, since the one built next uses the same dispatcher
    // and the same task key.
    controller.reset();
    // Declared after web, waiting and hooks, so it is destroyed before the objects its callbacks
    // refer to.
    PaymentSyncController synced(
        dispatcher, *settings, &secrets, hooks, nullptr,
        [&web](const net::client::SyncConfig&, double) { return std::make_unique<WebOnlyPeers>(web); });
    run([&] { synced.start_network_sync(); });
    // The publication threw, so public_web_answered was not called and the list stays queued for
    // the next run.
    EXPECT_EQ(waiting.size(), 1u) << "the web did not answer";
    web.up = true;
    run([&] { synced.start_network_sync(); });
    // The web gets the start lists although the venue server is still out: a failure there does
    // not hold back the publication.
    ASSERT_EQ(web.startlists.size(), 1u);
    // The first index picks the publication, the second the start list within it.
    EXPECT_EQ(web.startlists[0][0]["competition_external_id"], "10");
    EXPECT_TRUE(waiting.empty()) << synced.last_error();
    run([&] { synced.start_network_sync(); });
    // The third run publishes again, but with an empty array, because the queue was cleared after
    // the second.
    ASSERT_EQ(web.startlists.size(), 2u);
    EXPECT_TRUE(web.startlists[1].empty()) << "sent once";
}

} // namespace
} // namespace vyx::gui::payments_window
