/*
 * Checks how a window's live state reaches the venue server and, where allowed, the public web. A
 * test changes the window's state and asks for a publication; the publisher builds a document,
 * compares it with what it last sent and starts one background job, holding back further requests
 * until that job ends. settle() waits for this to finish, and the stored version is then read
 * straight from the server, so counting versions counts sends. Time comes from a fake clock, which
 * makes the whole-second and unchanged-interval rules exact. Some tests call the job directly with
 * the parameters of another machine, and the last one checks only the text built for the web.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalBlocker>
#include <QTest>
#include <QTimer>

#include "../../support/free_port.h"
#include "../../support/venue_server.h"
#include "../../support/web/real_public_web.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/json.h"
#include "gui/startup/network_config.h"
#include "gui/venue_link/live_mirroring.h"
#include "gui/venue_link/live_publishing.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/startup/network_config.h"
#include "models/rider_status.h"
#include "main_window_fixture.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sync_config.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
using venue_link::desktop_live_body_text;
using venue_link::LivePublishParams;
using venue_link::LivePublishResult;
using venue_link::perform_live_publish;
using venue_link::VenueLiveMirroring;
using venue_link::WindowLivePublishing;
using namespace std::chrono_literals;

// The same id is used for the window's event, the venue server's live row and the public web's
// event; a document would not be found again if they differed.
constexpr const char* EVENT = "812";

// A window whose live loop is the real one, against the real venue server on loopback; the publish timer
// is stopped so that only the test's calls publish.
class LivePublishingWindow : public vyx::test::MainWindowFixture
{
protected:
    // The venue server has to be running before its address can be written to the settings. The
    // role is a tower by default; tests that need another role or address overwrite the setting
    // before they open the window.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        server = std::make_unique<vyx::test::VenueServer>(venue_folder.path());
        secrets.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
        settings->set_value("network/server_url", QString::fromStdString(server->url()));
        settings->set_value("network/client_id", QStringLiteral("tower-1"));
        settings->set_value("network/role", QStringLiteral("tower"));
        // No test reaches a public web that is not its own.
        settings->set_value("network/public_web_url", QString::fromStdString(unused_address()));
    }

    // Asks for a TCP port that is free and leaves it unused, so that a connection to this address
    // fails at once on loopback instead of reaching a real service.
    static std::string unused_address()
    {
        return "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
    }

    // The event is created through the admin interface first, because the UPDATE that sets its
    // owner only changes an existing row. The address setting comes last and replaces the unused
    // one from SetUp.
    void start_public_web()
    {
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", std::string("/api/admin/events/") + EVENT,
            {{"id", EVENT}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
        web->execute(std::string("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '") + EVENT + "'");
        settings->set_value("network/public_web_url", QString::fromStdString(web->url()));
    }

    // Returns the raw body so that tests can search it for a rider's name, whatever the structure
    // around it.
    std::string public_live_text()
    {
        return web->call("GET", std::string("/api/live?event_id=") + EVENT).body;
    }

    // Builds a window ready to publish: three riders, class 501 selected, the event set and the
    // first rider on display. Settings such as the role must be written before this call. Each
    // call makes a new publisher and puts it into live, so a test that opens a second window works
    // with the second one's publisher from then on.
    MainWindow& opened()
    {
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        // Dialogs are not shown: the test's runner answers them, and without a runner each gets 0,
        // which is the value of QDialog::Rejected.
        d.dialog_runner = [this](QDialog& dialog) { return runner ? runner(dialog) : 0; };
        d.result_workbook_writer = [](const auto&, const auto&, const auto&, const auto*, bool) {};
        live = std::make_shared<WindowLivePublishing>();
        d.services.live = live;
        if (real_mirroring)
            d.services.mirroring = std::make_shared<VenueLiveMirroring>();
        MainWindow& w = build(std::nullopt, std::move(d));
        // With the timer running, sends of its own would raise the stored version and spoil the
        // counts the tests rely on.
        w.timers.live_publish_timer->stop();
        models::RiderList riders;
        for (int i = 0; i < 3; ++i)
            riders.push_back(models::make_rider(i + 1, "L-" + std::to_string(i + 1),
                                                "Lovas " + std::to_string(i + 1),
                                                "H-" + std::to_string(i + 1), "Ló", "Klub", ""));
        w.competition.load_startlist(riders);
        {
            // Selecting the class would otherwise fire the combo's change signals. The blocker
            // ends with this scope, and the class name and event that go with the selection are
            // set by hand below.
            const QSignalBlocker quiet(w.event_competition_combo);
            w.event_competition_combo->addItem(QStringLiteral("A1 100 cm"), QStringLiteral("501"));
            w.event_competition_combo->setCurrentIndex(w.event_competition_combo->count() - 1);
        }
        w.session().current_class_name = QStringLiteral("A1 100 cm");
        w.session().current_event_id = QString::fromLatin1(EVENT);
        w.session().event_context_ready = true;
        w.session().round().display_rider = riders[0];
        return w;
    }

    // Until no job runs and no resend waits.
    void settle()
    {
        // A finished job may start another one for a request held back meanwhile. After each job
        // the event loop gets 30 ms to start it; if none is running then, everything has been
        // sent. Five rounds are the limit, so a publisher that keeps resending cannot hang the
        // test.
        for (int round = 0; round < 5; ++round) {
            ASSERT_TRUE(QTest::qWaitFor([this] { return !live->job_in_flight(); }, 20000));
            QTest::qWait(30);
            if (!live->job_in_flight())
                return;
        }
    }

    // The venue's live row once it holds a document: on a loaded machine the job may start only
    // after the settling.
    json venue_document()
    {
        json stored = venue_live();
        // A timeout is reported with the last answer but does not stop the test; the caller still
        // receives that answer.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                stored = venue_live();
                return stored.contains("payload");
            },
            20000))
            << stored.dump();
        return stored;
    }

    // Asks the venue server directly, not through the publisher, so it shows what was really
    // stored. It uses the window's configuration and therefore needs opened() first. Before the
    // first document the answer has version 0 and no payload.
    json venue_live()
    {
        net::client::SyncConfig config = window->network_config();
        return net::client::KavroSyncClient(config).live_state(EVENT);
    }

    // Parameters for running the publish job directly, as any machine and role, without the
    // publisher's checks before it. The addresses come from the open window, so opened() must come
    // first. The public web is allowed by default; the job raises the shared local_finished flag
    // when the venue server's part is done.
    LivePublishParams params_as(const std::string& client_id, const std::string& role, json payload)
    {
        LivePublishParams p;
        p.config = window->network_config();
        p.config.client_id = client_id;
        p.config.role = role;
        p.event_id = EVENT;
        p.payload = std::move(payload);
        p.event_name = "Tavaszi Kupa";
        p.external_id = "501";
        p.public_allowed = true;
        p.local_finished = std::make_shared<std::atomic<bool>>(false);
        return p;
    }

    // The smallest document these tests need. The class id decides whether a server machine relays
    // it, and the rider's name shows later whose document was stored.
    static json document(const std::string& competition_id, const std::string& rider, bool protocol)
    {
        return json{
            {"competition_id", competition_id},    {"competition", "A1 100 cm"}, {"current_rider", rider},
            {"protocol_session_active", protocol}, {"time_seconds", 0.0},        {"faults", 0},
            {"startlist", json::array()}};
    }

    // Stands for the judge in the dialogs the window runs; none answers 0.
    std::function<int(QDialog&)> runner;
    // The window's own mirroring instead of the recorder.
    bool real_mirroring = false;
    common::FakeClock fake_clock;
    // Declared before the server, so that members destroyed in reverse order end the server first
    // and its folder afterwards.
    vyx::test::TempDir venue_folder;
    std::unique_ptr<vyx::test::VenueServer> server;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::shared_ptr<WindowLivePublishing> live;
};

TEST_F(LivePublishingWindow, TheVersionRisesAndTwoChangesDuringOneJobGiveOneLaterSend)
{
    MainWindow& w = opened();
    live->publish_live_state();
    settle();
    const json first = venue_document();
    EXPECT_EQ(first["payload"]["current_rider"], "Lovas 1") << first.dump();
    const long long version = first["version"].get<long long>();

    // Both changes arrive while the next job is still in flight: only the later one follows it.
    w.session().round().display_rider = w.competition.startlist[1];
    live->publish_live_state();
    // The rest of the test depends on this: if the job had already ended, the next two changes
    // would be sent one by one.
    ASSERT_TRUE(live->job_in_flight());
    w.session().round().display_rider = w.competition.startlist[2];
    live->publish_live_state();
    w.session().round().display_rider = w.competition.startlist[0];
    live->publish_live_state();
    EXPECT_TRUE(live->pending());
    settle();
    const json after = venue_live();
    EXPECT_EQ(after["version"].get<long long>(), version + 2);
    EXPECT_EQ(after["payload"]["current_rider"], "Lovas 1");

    // Nothing changed: nothing is sent within the unchanged interval, again once it has passed.
    live->publish_live_state();
    settle();
    EXPECT_EQ(venue_live()["version"].get<long long>(), version + 2);
    // Well past the unchanged interval. However much of it has passed, one call makes one send,
    // and the version rises by one even though the content is the same.
    fake_clock.advance(15s);
    live->publish_live_state();
    settle();
    EXPECT_EQ(venue_live()["version"].get<long long>(), version + 3);
}

TEST_F(LivePublishingWindow, TheRunningClockSendsOncePerWholeSecond)
{
    MainWindow& w = opened();
    // From 10.05 the nine steps of 100 ms end at about 10.95, still inside the tenth second. They
    // add up to 0.9 s, too little for the unchanged interval to cause a send of its own.
    w.live_timer->synchronize(10.05, true);
    live->publish_live_state();
    settle();
    const long long version = venue_live()["version"].get<long long>();
    for (int step = 0; step < 9; ++step) {
        fake_clock.advance(100ms);
        live->publish_live_state();
        settle();
    }
    EXPECT_EQ(venue_live()["version"].get<long long>(), version) << w.live_timer->elapsed();
    // The fake clock's large monotonic reading leaves the difference a few tenths of a microsecond short:
    // one millisecond more is the eleventh second for certain.
    fake_clock.advance(51ms);
    live->publish_live_state();
    settle();
    const json at_eleven = venue_live();
    EXPECT_EQ(at_eleven["version"].get<long long>(), version + 1);
    EXPECT_EQ(at_eleven["payload"]["timer_running"], true);
    EXPECT_NEAR(at_eleven["payload"]["time_seconds"].get<double>(), 11.0, 0.002);
    // About 11.1 now: the eleventh second has already gone out, so nothing is sent.
    fake_clock.advance(100ms);
    live->publish_live_state();
    settle();
    EXPECT_EQ(venue_live()["version"].get<long long>(), version + 1);
}

// With the protocol window open, the clock's ticks refresh its time cell and the displays, but only the
// whole second goes out.
TEST_F(LivePublishingWindow, WithTheProtocolOpenTheRunningClockSendsOncePerWholeSecond)
{
    MainWindow& w = opened();
    bool ran = false;
    // Stands for the judge through the whole opening: it accepts the setup dialog, does the checks
    // while the protocol window is open, and rejects anything else. It returns an int, so only
    // EXPECT can be used here; the ASSERT macros need a function that returns void.
    runner = [&](QDialog& dialog) {
        if (qobject_cast<protocol::ProtocolSetupDialog*>(&dialog))
            return int(QDialog::Accepted);
        auto* protocol = qobject_cast<protocol::ProtocolWidget*>(&dialog);
        if (!protocol)
            return int(QDialog::Rejected);
        ran = true;
        const auto time_cell = [&] {
            const QTableWidgetItem* item = protocol->table()->item(0, protocol->col("time"));
            return item ? item->text().toStdString() : std::string("<none>");
        };
        w.live_timer->synchronize(10.05, true);
        live->publish_live_state();
        settle();
        const long long version = venue_live()["version"].get<long long>();
        // Remembered to show that writing the time cell from a tick does not count as an edit,
        // which would mark the rows as changed and send them.
        const long long revision = w.session().round().state().protocol_edit_revision;
        for (int step = 0; step < 9; ++step) {
            fake_clock.advance(100ms);
            // Here the clock's own update drives everything: the test does not ask for a
            // publication, so any send comes from the tick.
            w.live_timer->update();
            settle();
        }
        EXPECT_EQ(time_cell(), "10.95");
        EXPECT_EQ(venue_live()["version"].get<long long>(), version) << "no new send within the second";
        EXPECT_EQ(w.session().round().state().protocol_edit_revision, revision) << "a tick is no edit";
        fake_clock.advance(51ms);
        w.live_timer->update();
        settle();
        EXPECT_EQ(time_cell(), "11.00");
        const json at_eleven = venue_live();
        EXPECT_EQ(at_eleven["version"].get<long long>(), version + 1);
        EXPECT_EQ(at_eleven["payload"]["protocol_session_active"], true);
        EXPECT_NEAR(at_eleven["payload"]["time_seconds"].get<double>(), 11.0, 0.002);
        // A tick and another change in one turn: the tick's publication carries the change at once.
        fake_clock.advance(100ms);
        w.live_timer->update();
        // The clock is at about 11.1, a second already sent, so the tick alone would send nothing.
        // The changed status makes the document differ, and the tick and the queued request
        // together raise the version by exactly one.
        w.competition.startlist[2]->status = models::STATUS_RET;
        w.queue_live_publish();
        settle();
        EXPECT_EQ(venue_live()["version"].get<long long>(), version + 2) << "the change within the second";
        return int(QDialog::Rejected);
    };
    w.session().protocol_session().open_protocol();
    // Had the protocol window not opened, the runner's checks would have been skipped and the test
    // would pass without testing anything.
    EXPECT_TRUE(ran);
}

TEST_F(LivePublishingWindow, AnOfficeWithAProtocolWritesAsTowerAndNeverToThePublicWeb)
{
    start_public_web();
    settings->set_value("network/role", QStringLiteral("office"));
    MainWindow& w = opened();
    // Without a protocol session an office machine talks to nobody.
    live->publish_live_state();
    settle();
    // Version 0 means the venue server has stored nothing for this event.
    EXPECT_EQ(venue_live()["version"], 0);

    // An open protocol session is what turns an office machine into a publisher. The public web is
    // running and reachable here, so the missing rider there is due to the rule and not to a
    // failed connection.
    w.session().round().session_active = true;
    live->publish_live_state();
    settle();
    const json stored = venue_document();
    EXPECT_EQ(stored["payload"]["current_rider"], "Lovas 1") << stored.dump();
    EXPECT_EQ(stored["updated_by"], "tower-1");
    EXPECT_EQ(public_live_text().find("Lovas 1"), std::string::npos);

    // The job itself, as an office's raised configuration gives it: the venue server only.
    auto params = params_as("tower-1", "tower", document("501", "Irodai lovas", true));
    // With the public web not allowed, the job reports it as skipped: no answer and no error. The
    // venue server's part still finishes and raises its flag.
    params.public_allowed = false;
    const LivePublishResult result = perform_live_publish(params);
    EXPECT_TRUE(result.public_skipped);
    EXPECT_FALSE(result.public_answer.has_value());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(params.local_finished->load());
    EXPECT_EQ(public_live_text().find("Irodai lovas"), std::string::npos);
}

TEST_F(LivePublishingWindow, AServerMachineRelaysATowersDocumentOfTheSameClassAndHeartbeats)
{
    start_public_web();
    opened();
    // The window is open only to supply the configuration; the jobs run directly, one as a tower
    // and one as a server machine. The tower's document reaches both servers, and its version is
    // the reference for the heartbeat below.
    const LivePublishResult tower =
        perform_live_publish(params_as("tower-1", "tower", document("501", "Toronyból", true)));
    ASSERT_TRUE(tower.public_answer.has_value())
        << (tower.errors.empty() ? "" : tower.errors.begin()->second);
    const long long version = venue_live()["version"].get<long long>();
    // The window never reads the rider lists of the answer to its own document: the job leaves them
    // null, and the rest as the venue server answered.
    ASSERT_TRUE(tower.local.has_value());
    const json& answered = (*tower.local)["payload"];
    EXPECT_TRUE(answered.contains("startlist") && answered["startlist"].is_null()) << tower.local->dump();
    EXPECT_EQ(answered["current_rider"], "Toronyból");
    EXPECT_EQ((*tower.local)["version"].get<long long>(), version);

    const LivePublishResult relay =
        perform_live_publish(params_as("server-1", "server", document("501", "Szerver saját", false)));
    // The server machine finds a tower's document of its own class 501 on the venue server, so it
    // drops its own document, forwards the tower's to the public web and only refreshes the stored
    // row. The version therefore stays as the tower left it.
    EXPECT_TRUE(relay.relayed_authoritative);
    EXPECT_FALSE(relay.local_sent_protocol);
    ASSERT_TRUE(relay.local.has_value());
    EXPECT_EQ((*relay.local)["refreshed"], true) << relay.local->dump();
    // A relayed document is mirrored whole.
    EXPECT_TRUE((*relay.local)["payload"]["startlist"].is_array()) << relay.local->dump();
    EXPECT_TRUE(relay.public_answer.has_value());
    const std::string public_text = public_live_text();
    EXPECT_NE(public_text.find("Toronyból"), std::string::npos) << public_text;
    EXPECT_EQ(public_text.find("Szerver saját"), std::string::npos);
    // The heartbeat renews the stored row without rewriting it.
    const json stored = venue_live();
    EXPECT_EQ(stored["payload"]["current_rider"], "Toronyból");
    EXPECT_EQ(stored["version"].get<long long>(), version);

    // The tower moved on to another class: the server machine writes its own document.
    perform_live_publish(params_as("tower-1", "tower", document("502", "Toronyból", true)));
    const LivePublishResult own =
        perform_live_publish(params_as("server-1", "server", document("501", "Szerver saját", false)));
    EXPECT_FALSE(own.relayed_authoritative);
    EXPECT_EQ(venue_live()["payload"]["current_rider"], "Szerver saját");
}

TEST_F(LivePublishingWindow, ATowerWithTheVenueServerDownReachesNobody)
{
    start_public_web();
    // Overwrites the running server's address before the window opens. The public web stays
    // reachable, so the test shows that a tower does not send there when its local send has
    // failed.
    settings->set_value("network/server_url", QString::fromStdString(unused_address()));
    MainWindow& w = opened();
    live->publish_live_state();
    settle();
    const QString status = w.status_label->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Élő kijelző-küldési hiba: local: ")))
        << status.toStdString();
    // An entry for the public web would mean that the job had tried it too. The rider's absence
    // from its live text confirms that nothing arrived.
    EXPECT_FALSE(status.contains(QStringLiteral("public:"))) << status.toStdString();
    EXPECT_EQ(public_live_text().find("Lovas 1"), std::string::npos);
    EXPECT_TRUE(journalled(status.toStdString()));
}

TEST_F(LivePublishingWindow, AStaleProtocolBaseConflictsAndTheResendCarriesTheAdoptedVersion)
{
    // An office machine with its protocol open: the venue server only, so the status line keeps the
    // conflict's text.
    settings->set_value("network/role", QStringLiteral("office"));
    MainWindow& w = opened();
    // The same machine wrote rows twice before (version 2), then lost track of the version.
    net::client::SyncConfig config = w.network_config();
    // The client has the window's own client id but a tower's role. The lock it takes on class 501
    // thus belongs to the same machine the window publishes as.
    config.role = "tower";
    net::client::KavroSyncClient client(config);
    ASSERT_EQ(client.acquire_protocol_lock(EVENT, "501")["granted"], true);
    const auto rows_of = [](const std::string& name) {
        return json::array({{{"row", 0}, {"values", {{"rider_name", name}}}}});
    };
    json earlier = document("501", "Lovas 1", true);
    earlier["protocol_rows"] = rows_of("Régi 1");
    earlier["protocol_edit_revision"] = 1;
    // Each write names the version it builds on: base 0 is stored as version 1, base 1 as version
    // 2. The window, which knows nothing of these writes, still holds 0.
    earlier["protocol_base_version"] = 0;
    client.publish_live_state(EVENT, earlier);
    earlier["protocol_rows"] = rows_of("Régi 2");
    earlier["protocol_base_version"] = 1;
    client.publish_live_state(EVENT, earlier);
    ASSERT_EQ(venue_live()["payload"]["protocol_snapshot_version"], 2);

    // Puts the window into the middle of an unsent edit: session open, lock held for class 501,
    // rows changed, edit revision 4. Its document then carries rows with base version 0, which the
    // server at version 2 must refuse.
    w.session().round().session_active = true;
    w.session().round().state().protocol_lock_acquired = true;
    w.venue_link_state.protocol_lock_competition_id = QStringLiteral("501");
    w.session().round().state().protocol_sync_dirty = true;
    w.session().round().state().protocol_edit_revision = 4;
    ASSERT_EQ(live->live_state_payload().value()["protocol_base_version"], 0);
    // One request leads to two jobs. The first is refused, the window adopts version 2 from the
    // answer and sends its rows again on that base, and the server stores them as version 3. The
    // settling covers both.
    live->publish_live_state();
    settle();

    EXPECT_EQ(w.status_label->text(),
              QStringLiteral("Jegyzőkönyv-verzió frissítve, helyi módosítás újraküldése…"));
    const json stored = venue_live()["payload"];
    EXPECT_EQ(stored["protocol_snapshot_version"], 3) << stored.dump();
    // The window takes only the version number from the conflict, not the rows: the local rows
    // replace the earlier ones on the server.
    EXPECT_EQ(stored["protocol_rows"][0]["values"]["rider_name"], "Lovas 1");
    EXPECT_EQ(stored["protocol_edit_revision"], 4);
    EXPECT_EQ(w.session().round().state().protocol_snapshot_version, 3);
    EXPECT_EQ(w.session().round().state().protocol_snapshot_competition_id, QStringLiteral("501"));
    // Revision 4 is now acknowledged, so no edit is left to send and the next document leaves the
    // rows out.
    EXPECT_EQ(w.session().round().state().protocol_edit_ack_revision, 4);
    EXPECT_FALSE(w.session().round().state().protocol_sync_dirty);
    EXPECT_FALSE(live->live_state_payload().value().contains("protocol_rows"));
}

TEST_F(LivePublishingWindow, ACourseChangeTheVenueServerEchoesIsSentOnce)
{
    MainWindow& w = opened();
    // Marks the course as edited, which is what puts course_data into the document.
    w.session().round().course.course_sync_dirty = true;
    ASSERT_TRUE(live->live_state_payload().value().contains("course_data"));
    live->publish_live_state();
    settle();
    const json stored = venue_live();
    EXPECT_EQ(stored["version"], 1) << stored.dump();
    ASSERT_TRUE(stored["payload"].contains("course_data"));
    // The answer returns the course under the version the server gave it. The window takes over
    // that version with its class and clears the flag; if the flag stayed up, each later document
    // would carry the course again.
    EXPECT_FALSE(w.session().round().course.course_sync_dirty);
    EXPECT_EQ(w.session().round().course.course_snapshot_version,
              stored["payload"]["course_snapshot_version"].get<long long>());
    EXPECT_GT(w.session().round().course.course_snapshot_version, 0);
    EXPECT_EQ(w.session().round().course.course_snapshot_competition_id, QStringLiteral("501"));
    EXPECT_FALSE(live->live_state_payload().value().contains("course_data"));
}

// The protocol open and nothing changing: the 200 ms check and the 2 s poll, which remembers each new
// stored document (this machine's own), over 20 s. Only the unchanged interval's resend keeps the state
// alive, each the interval after the last send, whether the stored document holds rows and a course
// this machine sent earlier or not.
TEST_F(LivePublishingWindow, AtRestWithTheProtocolOpenOnlyTheUnchangedIntervalResends)
{
    // The publisher and the real mirroring share the signature of what was last sent, so this must
    // be set before the window is opened, where the choice is made.
    real_mirroring = true;
    for (const bool rows_sent : {false, true}) {
        SCOPED_TRACE(rows_sent ? "rows and course sent before" : "nothing but the state");
        // Each round has its own folder and server, so the second starts with an empty store and
        // its versions are not mixed with the first round's.
        const std::filesystem::path folder = venue_folder.path() / (rows_sent ? "rows" : "plain");
        std::filesystem::create_directories(folder);
        server = std::make_unique<vyx::test::VenueServer>(folder);
        settings->set_value("network/server_url", QString::fromStdString(server->url()));
        MainWindow& w = opened();
        w.session().round().session_active = true;
        w.session().round().state().protocol_lock_acquired = true;
        w.venue_link_state.protocol_lock_competition_id = QStringLiteral("501");
        // In the second round both rows and course are waiting, so the first publication sends
        // them and the stored document keeps them. Later documents leave them out, and remembering
        // the fuller stored document must not make the two look different.
        w.session().round().state().protocol_sync_dirty = rows_sent;
        w.session().round().course.course_sync_dirty = rows_sent;
        live->publish_live_state();
        settle();
        ASSERT_FALSE(w.session().round().state().protocol_sync_dirty);
        ASSERT_FALSE(w.session().round().course.course_sync_dirty);
        ASSERT_EQ(venue_document()["payload"].contains("protocol_rows"), rows_sent);
        // The venue server's course of the first answer is adopted and goes out once more.
        live->publish_live_state();
        settle();

        long long version = venue_live()["version"].get<long long>();
        long long polled = 0;
        std::vector<int> resent_at_ms;
        // A hundred checks at 200 ms of fake time. The clock has not moved since the last send, so
        // the intervals count from zero.
        for (int ms = 200; ms <= 20000; ms += 200) {
            fake_clock.advance(200ms);
            // The poll remembers a state it has not seen yet.
            if (const json stored = venue_live(); ms % 2000 == 0 && stored["version"] > polled) {
                // Only a version not yet seen is remembered, so after each resend the next poll
                // takes in this machine's own document once.
                polled = stored["version"].get<long long>();
                w.services.mirroring->remember_remote_live_state(stored["payload"]);
            }
            live->publish_live_state();
            settle();
            const long long now = venue_live()["version"].get<long long>();
            if (now != version)
                resent_at_ms.push_back(ms);
            version = now;
        }
        // Each resend comes the interval after the one before, however the polls fall.
        EXPECT_EQ(resent_at_ms, (std::vector<int>{5000, 10000, 15000, 20000}));
    }
}

TEST_F(LivePublishingWindow, ADocumentThatCannotBeBuiltIsReportedAtMostOnceInFiveSeconds)
{
    MainWindow& w = opened();
    // A jump-off list whose rider record is missing cannot be turned into a document.
    w.competition.jump_off_startlist = {w.competition.startlist[0], nullptr};
    w.competition.jump_off_index = 0;
    w.competition.jump_off_active = true;
    // Counts the journal entries by their action text, so other entries the window makes do not
    // matter.
    const auto entries = [this] {
        int count = 0;
        for (const auto& entry : journal())
            count += entry.action == "Az élő közvetítés állapota nem állítható össze";
        return count;
    };
    // Both calls fall on the same reading of the fake clock, so the second failure is inside the
    // five seconds and adds no entry.
    live->publish_live_state();
    live->publish_live_state();
    EXPECT_EQ(w.status_label->text(), QStringLiteral("Az élő állapot frissítése átmenetileg sikertelen."));
    EXPECT_EQ(entries(), 1);
    // Exactly five seconds later a failure is reported again, so the limit itself already counts
    // as passed.
    fake_clock.advance(5s);
    live->publish_live_state();
    EXPECT_EQ(entries(), 2);
    EXPECT_FALSE(live->job_in_flight());
    // A failed build starts no job, so the venue server has still stored nothing.
    EXPECT_EQ(venue_live()["version"], 0);
}

// The web's body is put together from the document's own text: it must read as the whole body
// would, written the one way the system writes JSON, with the start list taken from the document.
TEST(LivePublishBody, ReadsAsTheWholeBodyOfTheForwardedDocument)
{
    LivePublishParams p;
    // Accented letters, a long dash, quotes and a line break make sure that these texts are
    // escaped just as the JSON writer would do it.
    p.event_name = "Tavaszi Kupa – Őrbottyán";
    p.event_venue = "Fedeles \"A\" pálya";
    p.event_information = "Első sor\nmásodik sor";
    p.external_id = "501";
    const json startlist = json::array(
        {{{"rider", "Lovas 1"}, {"start_order", 1}}, {{"rider", "Ügető Éva"}, {"start_order", 2}}});
    struct Case
    {
        const char* name;
        json forwarded;
        json competition_external_id;
        json startlist;
    };
    // The document's own class id goes before the one in the parameters: "77" stays, and 501 is
    // used only where the document has none. A start list that is missing or not an array becomes
    // an empty array in the body, while the payload keeps the document as it came, "none"
    // included.
    const Case cases[] = {
        {"a document with its start list",
         {{"competition_id", "77"},
          {"competition", "A1 100 cm"},
          {"startlist", startlist},
          {"time_seconds", 61.5}},
         "77",
         startlist},
        {"no start list and no id of its own",
         {{"competition", "A2"}, {"results", json::array({1, 2})}},
         "501",
         json::array()},
        {"a start list that is not a list",
         {{"competition_id", "9"}, {"startlist", "none"}},
         "9",
         json::array()},
        {"an empty document", json::object(), "501", json::array()},
    };
    for (const auto& c : cases) {
        const std::string text = desktop_live_body_text(p, c.forwarded);
        const json body = json::parse(text);
        // Parsing the text and writing it again must give the same characters. This catches
        // differences in key order, spacing or escaping that comparing the parsed values below
        // would miss.
        EXPECT_EQ(common::dumps(body), text) << c.name;
        // Built independently of the function under test. A document without a competition, like
        // the empty one, gives an empty string there, not a missing field.
        const json expected = {{"event_name", p.event_name},
                               {"event_venue", p.event_venue},
                               {"event_information", p.event_information},
                               {"competition", c.forwarded.value("competition", std::string())},
                               {"competition_external_id", c.competition_external_id},
                               {"payload", c.forwarded},
                               {"startlist", c.startlist}};
        EXPECT_EQ(body, expected) << c.name;
    }
}

} // namespace
} // namespace vyx::gui::main_window
