/*
 * Runs protocol windows against a venue server on the loopback address and checks who may hold a
 * competition's lease, when a window closes and which remote state it takes in. Each Machine pairs
 * a fake owner with a window, and machines affect one another through the server alone. Time does
 * not pass by waiting: tests advance the fake clock given to the database and the server, and call
 * poll() for each round of requests. The server has to be listening before a Machine is made,
 * since its address goes into the machine's settings. The status label test stands apart and needs
 * no server.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QCoreApplication>
#include <QLabel>

#include "competition/protocol_roster.h"
#include "net/client/kavro_sync_client.h"
#include "net/venue/kavro_database.h"
#include "net/venue/kavro_http_server.h"
#include "protocol_test_support.h"
#include "../../support/tcp_relay.h"
#include "../../support/temp_dir.h"

namespace vyx::gui::protocol
{
namespace
{

using nlohmann::json;
using test::ProtocolFixture;

// The server requires this key, and a Machine uses it unless it is given another; the test of
// refused requests passes an empty one.
constexpr const char* KEY = "collaboration-test-key";
constexpr const char* EVENT = "E1";
constexpr const char* COMPETITION = "12";

// One venue machine: a fake owner with an open event and a protocol window over it.
struct Machine
{
    // Everything the window reads about its event and connection is set here, before open() builds
    // it. The event id matters most: a window without one has no collaboration timer, and open()
    // stops that timer without checking for null. The lock flag starts as true, so a test can see
    // whether losing the lease clears it.
    Machine(const std::string& client_id, const std::string& server_url, const std::string& key = KEY)
        : fixture(models::MODE_FAULTS_TIME.data(), 4)
    {
        net::client::SyncConfig& config = fixture.owner.sync_config;
        config.server_url = server_url;
        config.client_id = client_id;
        config.role = "tower";
        config.venue_key = key;
        fixture.owner.network_config = true;
        fixture.owner.state.current_event_id = QString::fromLatin1(EVENT);
        fixture.owner.state.current_competition_id = QString::fromLatin1(COMPETITION);
        fixture.owner.state.protocol_lock_acquired = true;
    }

    // Builds the window and takes over its polling. The handler captures this object's address, so
    // a Machine has to stay where it is while its window lives. It notes a close as such when the
    // dialog ends with Rejected.
    ProtocolWidget& open()
    {
        widget = &fixture.build();
        QObject::connect(widget, &QDialog::finished,
                         [this](int result) { closed = result == QDialog::Rejected; });
        // The test drives every poll itself.
        widget->collaboration_timer()->stop();
        own_poll_pending = true;
        return *widget;
    }

    // One poll with every answer handled. The first is the window's own first poll: a second one
    // beside it would count twice whenever the first had already ended.
    void poll()
    {
        // Lets the window's own queued first poll start, so that the flag below can stand for it.
        QCoreApplication::processEvents();
        if (!own_poll_pending) {
            widget->poll_collaboration();
        }
        own_poll_pending = false;
        // Requests run as background tasks and their answers are handled in the event loop.
        // Waiting and then processing events once more is what makes counters, labels and dialogs
        // current when poll() returns; without the second pass a test would read the state of the
        // round before.
        fixture.owner.background_tasks.wait_for_all(10.0);
        QCoreApplication::processEvents();
    }

    std::vector<look::PromptCall> criticals() const
    {
        return fixture.prompter.calls_of(look::PromptKind::Critical);
    }

    ProtocolFixture fixture;
    // Points at the window that the fixture built, and is null until open() has been called.
    ProtocolWidget* widget = nullptr;
    bool closed = false;
    bool own_poll_pending = false;
};

// Gives each test its own server, database and clock in temporary folders, so leases and live
// states don't carry over between tests.
class ProtocolCollaboration : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        database = std::make_shared<net::venue::KavroDatabase>(folder / "kavro.db", std::nullopt, clock);
        net::venue::KavroServerOptions options;
        options.venue_key = KEY;
        options.access_log = false;
        server = std::make_unique<net::venue::KavroHTTPServer>(database, options, clock);
        // Port 0 lets the system pick a free one, so the address can be put together only after
        // listen() has returned.
        server->listen("127.0.0.1", 0);
        url = "http://127.0.0.1:" + std::to_string(server->port());
    }

    void TearDown() override
    {
        // The server goes first, while the folders its database works in still exist.
        stop_server();
        TempDataDirTest::TearDown();
    }

    void stop_server()
    {
        // May run twice in one test: a test that stops the server itself leaves a null pointer,
        // and TearDown then finds nothing to do.
        if (server) {
            server->server_close();
            server.reset();
        }
    }

    // Counts the recovery files at any depth of the data folder by a part of their name. A data
    // folder that does not exist yet counts as 0. Files of earlier steps stay, so callers compare
    // the numbers before and after.
    int recovery_snapshots() const
    {
        int count = 0;
        if (std::filesystem::exists(data_dir())) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
                count += entry.path().filename().string().find("before-server-v") != std::string::npos;
            }
        }
        return count;
    }

    // Members are destroyed in reverse order, so the server and the database are gone before the
    // folder that holds kavro.db.
    vyx::test::TempDir folder;
    common::FakeClock clock;
    std::shared_ptr<net::venue::KavroDatabase> database;
    std::unique_ptr<net::venue::KavroHTTPServer> server;
    std::string url;
};

// Being offline outranks the user count, so 3 users without a server still show it as unavailable.
// Online, the count picks the text: 0 means still connecting, 1 has its own wording, and from 2 on
// the number is shown in brackets.
TEST(ProtocolMultiuserStatus, TextAndColoursFollowTheServer)
{
    struct Case
    {
        int count;
        bool online;
        const char* text;
        const char* background;
    };
    const std::vector<Case> cases = {
        {3, false, "Szerver nem elérhető", "#334155"},
        {2, true, "Több felhasználó online (2)", "#166534"},
        {1, true, "1 felhasználó online", "#0e4f72"},
        {0, true, "Kapcsolódás a szerverhez…", "#783f0f"},
    };
    ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
    ProtocolWidget& widget = fixture.build();
    // Without an open event the window works alone: no polling, and the label stays hidden.
    EXPECT_EQ(widget.collaboration_timer(), nullptr);
    EXPECT_TRUE(widget.multiuser_label()->isHidden());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        widget.set_multiuser_status(c.count, c.online);
        EXPECT_EQ(widget.multiuser_label()->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(widget.multiuser_label()->styleSheet().startsWith(QStringLiteral("background: ") +
                                                                      QLatin1String(c.background)));
    }
}

const QString LOST_TITLE = QStringLiteral("A jegyzőkönyv kapcsolata megszakadt");

// The machine that polls first gets the lease. The second one is refused on its first poll and has
// to wind up in good order: stop and save the running clock, give up the lock flag, tell the user
// who holds the competition, and close.
TEST_F(ProtocolCollaboration, SecondMachineIsRefusedAndCloses)
{
    Machine a("A", url);
    a.open();
    a.poll();
    EXPECT_FALSE(a.closed);
    EXPECT_EQ(a.widget->protocol_lock_failures(), 0);

    Machine b("B", url);
    models::Rider& timed = *b.fixture.riders()[0];
    timed.time = 70.0;
    timed.status = "FINISHED";
    // The finished rider is at index 0 and the current one at index 1, so stopping the clock must
    // leave the stored 70.0 alone.
    b.fixture.owner.competition_state.current_index = 1;
    b.open();
    // A running clock gives the loss something to stop; the fake owner records the save as a call
    // that can be counted.
    b.fixture.owner.timer.start();
    b.poll();

    EXPECT_TRUE(b.widget->protocol_lock_lost());
    EXPECT_EQ(b.fixture.owner.count("stop_and_save_result"), 1);
    EXPECT_FALSE(b.fixture.owner.timer.running);
    EXPECT_EQ(timed.time, 70.0);
    EXPECT_FALSE(b.fixture.owner.state.protocol_lock_acquired);
    ASSERT_EQ(b.criticals().size(), 1u);
    EXPECT_EQ(b.criticals()[0].title, LOST_TITLE);
    EXPECT_TRUE(b.criticals()[0].text.endsWith(QStringLiteral("\n\nAktív gép: A")))
        << b.criticals()[0].text.toStdString();
    EXPECT_TRUE(b.closed);

    // A late loss report changes nothing.
    b.widget->handle_protocol_lock_lost("C", true);
    EXPECT_EQ(b.criticals().size(), 1u);
    EXPECT_FALSE(a.closed);
}

// A server that can't be reached is tolerated for four polls in a row, and the fifth failure
// closes the window. The counter has to be at 0 before the server stops, or the loop's expected
// values would be off.
TEST_F(ProtocolCollaboration, FiveFailedRenewalsCloseTheWindow)
{
    Machine a("A", url);
    a.open();
    a.poll();
    ASSERT_EQ(a.widget->protocol_lock_failures(), 0);
    stop_server();
    for (int i = 1; i <= 4; ++i) {
        a.poll();
        EXPECT_EQ(a.widget->protocol_lock_failures(), i);
        EXPECT_FALSE(a.closed);
    }
    EXPECT_EQ(a.widget->multiuser_label()->text(), QStringLiteral("Szerver nem elérhető"));
    a.poll();
    EXPECT_TRUE(a.closed);
    ASSERT_EQ(a.criticals().size(), 1u);
    EXPECT_TRUE(
        a.criticals()[0].text.startsWith(QStringLiteral("A központi szerverrel megszakadt a kapcsolat.")));
    // Unlike a refusal in favour of another machine, which clears this flag, losing the connection
    // leaves it set.
    EXPECT_TRUE(a.fixture.owner.state.protocol_lock_acquired);
}

// A request turned down for its key counts as a failure just like an unreachable server. The limit
// applies to failures in a row: there are eight here, but the grant in the middle resets the
// count, so it stands at 4 and the window stays open.
TEST_F(ProtocolCollaboration, RequestsWithoutTheKeyFailAndAGrantStartsTheCountAgain)
{
    Machine a("A", url, "");
    a.open();
    for (int i = 0; i < 4; ++i) {
        a.poll();
    }
    EXPECT_EQ(a.widget->protocol_lock_failures(), 4);
    // The setting is changed while the window is open, and the very next poll already uses it.
    a.fixture.owner.sync_config.venue_key = KEY;
    a.poll();
    EXPECT_EQ(a.widget->protocol_lock_failures(), 0);
    EXPECT_EQ(a.widget->multiuser_label()->text(), QStringLiteral("1 felhasználó online"));
    a.fixture.owner.sync_config.venue_key.clear();
    for (int i = 0; i < 4; ++i) {
        a.poll();
    }
    EXPECT_EQ(a.widget->protocol_lock_failures(), 4);
    EXPECT_FALSE(a.closed);
    EXPECT_TRUE(a.criticals().empty());
}

// Machine B publishes rows and then stops renewing, and C takes over its lease. C adopts B's rows
// unless it holds an edit of its own that the server has not confirmed; then its rows stay as they
// are.
TEST_F(ProtocolCollaboration, RowsOfALapsedHolderReachTheNextMachine)
{
    for (const bool unacknowledged : {false, true}) {
        SCOPED_TRACE(unacknowledged ? "over an unacknowledged edit" : "clean");
        // Both rounds use the same server, so each gets an event of its own and doesn't meet the
        // lease or live state the other left behind.
        const std::string event = std::string(EVENT) + (unacknowledged ? "b" : "a");
        Machine b("B", url);
        b.fixture.owner.state.current_event_id = QString::fromStdString(event);
        b.open();
        b.poll();
        ASSERT_FALSE(b.closed);

        // B writes its rows and clock as the lease holder.
        models::RiderList written;
        for (const models::RiderPtr& rider : b.fixture.riders()) {
            written.push_back(std::make_shared<models::Rider>(*rider));
        }
        written[0]->time = 70.0;
        written[0]->status = "FINISHED";
        written[0]->total_faults = 4.0;
        json rows = json::array();
        for (const competition::ProtocolRow& row : competition::make_protocol_rows(written)) {
            json value;
            to_json(value, row);
            rows.push_back(value);
        }
        net::client::KavroSyncClient writer(b.fixture.owner.sync_config);
        // The state names row 2 as the current one and a paused clock at 30 seconds; the checks on
        // C look for these values.
        writer.publish_live_state(event, {{"competition_id", COMPETITION},
                                          {"protocol_rows", rows},
                                          {"protocol_updated_by", "B"},
                                          {"protocol_edit_revision", 1},
                                          {"current_protocol_row", 2},
                                          {"jump_off_active", false},
                                          {"time_seconds", 30.0},
                                          {"timer_running", false},
                                          {"timer_paused", true}});
        // Shutting down ends the renewals, and 13 seconds later the lease has run out, so C is
        // granted it without a refusal.
        b.widget->shutdown_collaboration();
        clock.advance(std::chrono::seconds(13));

        Machine c("C", url);
        c.fixture.owner.state.current_event_id = QString::fromStdString(event);
        c.fixture.owner.state.imported_file = QString::fromStdString((folder / "startlist.xlsx").string());
        if (unacknowledged) {
            // Gives C a local edit revision, which is what makes the server's rows count as
            // conflicting with its own.
            c.fixture.owner.state.protocol_edit_revision = 1;
        }
        const int snapshots_before = recovery_snapshots();
        c.open();
        c.poll();
        ASSERT_FALSE(c.closed);
        EXPECT_EQ(c.widget->protocol_lock_failures(), 0);

        const models::Rider& first = *c.fixture.riders()[0];
        EXPECT_EQ(first.time.has_value(), !unacknowledged);
        // Rider and clock are taken over either way.
        EXPECT_EQ(c.fixture.owner.competition_state.current_index, 2u);
        std::string shown;
        // Keeps the last such call, as the display may have been set several times while the
        // window opened. Index 2 is counted from zero, so the owner is asked to show rider 3.
        for (const std::string& call : c.fixture.owner.calls) {
            if (call.rfind("set_display_rider", 0) == 0) {
                shown = call;
            }
        }
        EXPECT_EQ(shown, "set_display_rider 3");
        EXPECT_DOUBLE_EQ(c.fixture.owner.timer.elapsed(), 30.0);
        EXPECT_TRUE(c.fixture.owner.state.timer_paused);

        // A recovery file is written when C's rows are about to be replaced, so there is one in
        // the first round and none in the second, where they are kept.
        EXPECT_EQ(recovery_snapshots() - snapshots_before, unacknowledged ? 0 : 1);
        if (!unacknowledged) {
            EXPECT_EQ(first.time, 70.0);
            // The state before the server's rows is the step that undo goes back to.
            c.widget->undo_protocol_change();
            EXPECT_FALSE(c.fixture.riders()[0]->time.has_value());
        }
        c.widget->shutdown_collaboration();
    }
}

// The live poll names the state it holds: while that state is still the stored one the venue server
// answers without the document, so the window has nothing to parse, take in or free; a changed state
// comes back whole and is taken in.
TEST_F(ProtocolCollaboration, AnUnchangedLiveStateComesBackWithoutItsDocument)
{
    // The window and the writer both reach the server through this relay, which counts the bytes
    // coming back.
    vyx::test::TcpRelay relay(server->port());
    Machine a("A", relay.url());
    a.open();
    a.poll();
    ASSERT_FALSE(a.closed);
    // Far larger than all of a poll's other answers together.
    const std::string padding(64 * 1024, 'x');
    net::client::KavroSyncClient writer(a.fixture.owner.sync_config);
    const auto publish = [&](int row) {
        writer.publish_live_state(
            EVENT, {{"competition_id", COMPETITION}, {"current_protocol_row", row}, {"note", padding}});
    };
    // Measures one poll by the growth of the relay's counter, so whatever publishing sent back
    // earlier is left out.
    const auto poll_carries = [&] {
        const std::size_t before = relay.downloaded();
        a.poll();
        return relay.downloaded() - before;
    };
    const auto taken_in = [&] { return a.fixture.owner.count("remember_remote_live_state"); };

    publish(1);
    // The padding is 65536 bytes, so a poll that carries more must have brought the whole
    // document, while one below 65536 / 8 = 8192 can't have.
    EXPECT_GT(poll_carries(), padding.size());
    EXPECT_EQ(taken_in(), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_LT(poll_carries(), padding.size() / 8);
    }
    EXPECT_EQ(taken_in(), 1);

    // After a change the document comes once more, and the poll after that is small again, which
    // shows that the window now names the new state.
    publish(2);
    EXPECT_GT(poll_carries(), padding.size());
    EXPECT_EQ(taken_in(), 2);
    EXPECT_LT(poll_carries(), padding.size() / 8);
    EXPECT_FALSE(a.closed);
    a.widget->shutdown_collaboration();
}

// Shutdown has to wait for a request already under way and block later ones. Otherwise a late
// renewal could keep the lease alive for a window that is gone.
TEST_F(ProtocolCollaboration, NothingReachesTheServerAfterShutdown)
{
    Machine a("A", url);
    a.open();
    a.poll();
    // A renewal under way when the window closes ends before shutdown returns.
    a.widget->poll_collaboration();
    a.widget->shutdown_collaboration();
    EXPECT_EQ(a.fixture.owner.background_tasks.active_count(), 0);
    a.widget->poll_collaboration();
    EXPECT_EQ(a.fixture.owner.background_tasks.active_count(), 0);
    // Handles whatever answers are still queued; none of them may close the window after shutdown.
    QCoreApplication::processEvents();
    EXPECT_FALSE(a.closed);

    // The lease lapses unrenewed, so another machine takes it.
    clock.advance(std::chrono::seconds(13));
    Machine b("B", url);
    b.open();
    b.poll();
    // Had A still been renewing, B would have been refused and closed, as in the test with two
    // machines above.
    EXPECT_FALSE(b.closed);
    EXPECT_FALSE(b.widget->protocol_lock_lost());
}

} // namespace
} // namespace vyx::gui::protocol
