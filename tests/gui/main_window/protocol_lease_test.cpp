#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>

#include "../../support/tcp_relay.h"
#include "app/activity_log.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "http/response.h"
#include "loopback_server.h"
#include "venue_machines_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using look::PromptKind;

// Asks the venue server from outside the windows and looks for recovery files on disk, so that a
// test does not have to trust the window's own flags.
class ProtocolLease : public vyx::test::VenueMachinesFixture
{
protected:
    // Whether a machine of that client id is granted the lease now.
    bool granted_to(const std::string& client_id)
    {
        // Asking is also taking: a true answer leaves the lease with this client id, and no
        // release follows. The tests therefore ask as one of their last steps. An answer without a
        // "granted" field counts as a refusal.
        net::client::KavroSyncClient client(config_of(client_id));
        return client.acquire_protocol_lock(EVENT, CLASS_ID).value("granted", false) == true;
    }

    // Lists the files under root whose direct parent directory is called "recovery" and whose name
    // contains the reason.
    static std::vector<fs::path> recovery_snapshots(const fs::path& root, const std::string& reason)
    {
        std::vector<fs::path> found;
        // The error_code overloads keep a missing or unreadable directory from throwing. The walk
        // then ends at once and the list holds what was found so far, so a root that does not
        // exist gives an empty list.
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().parent_path().filename() == "recovery" &&
                it->path().filename().string().find(reason) != std::string::npos)
                found.push_back(it->path());
        }
        return found;
    }
};

TEST_F(ProtocolLease, TheSecondWindowIsToldWhoHoldsTheLeaseAndGetsItOnceGivenBack)
{
    MainWindow& tower = *machine("torony-a", "tower").window;
    MainWindow& office = *machine("iroda-b", "office").window;

    // The tower must ask first. The office's refusal below, and the holder named in its box,
    // depend on this lease being taken already.
    ASSERT_TRUE(tower.services.protocol_lock->acquire_protocol_lock());
    EXPECT_TRUE(tower.session().round().state().protocol_lock_acquired);
    EXPECT_EQ(tower.venue_link_state.protocol_lock_competition_id.toStdString(), CLASS_ID);

    EXPECT_FALSE(office.services.protocol_lock->acquire_protocol_lock());
    EXPECT_FALSE(office.session().round().state().protocol_lock_acquired);
    const auto warnings = prompts(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // The recorded prompt is compared as title, slash and text. The holder appears under its
    // client id, which is what the judge needs to find the other machine.
    EXPECT_EQ(warnings[0],
              "A jegyzőkönyv már használatban van / Ezt a versenyt jelenleg egy másik gépen írják.\n\n"
              "Zárolta: torony-a\n\nZárd be ott a jegyzőkönyvet, utána ezen a gépen is megnyitható "
              "lesz.");

    tower.services.protocol_lock->release_protocol_lock();
    EXPECT_FALSE(tower.session().round().state().protocol_lock_acquired);
    EXPECT_TRUE(tower.venue_link_state.protocol_lock_competition_id.isEmpty());
    // The same call that was refused above now succeeds, so a refusal leaves nothing behind in the
    // office window that would block a later attempt.
    EXPECT_TRUE(office.services.protocol_lock->acquire_protocol_lock());
    EXPECT_FALSE(granted_to("torony-a")) << "the office machine holds it now";
}

// A venue server that cannot keep leases, none at all, and a role the server does not admit: each
// refuses with its own box and takes no lease.
TEST_F(ProtocolLease, AServerThatCannotGrantTheLeaseRefusesWithItsBox)
{
    vyx::test::LoopbackServer old_server;
    old_server.router().get("/api/health", [](const http::Request&) {
        return http::json_response(json{{"ok", true}, {"service", "kavro"}});
    });
    old_server.start();
    // Only the relay is cut. The venue server behind it keeps running, so the last check of this
    // test can still ask it who holds the lease.
    vyx::test::TcpRelay unreachable(venue->port());
    unreachable.set_down(true);

    struct Case
    {
        const char* name;
        std::string url;
        std::string role;
        // The expected beginning of the box. For the server out of reach it stops before the
        // details, since the wording of a connection error is not fixed.
        std::string prompt;
    };
    const std::vector<Case> cases = {
        {"old server", old_server.url(""), "tower",
         "A központi szervert frissíteni kell / A kliens már az új verziót használja, de a központi "
         "szerveren "
         "még a régi háttérfolyamat fut.\n\nA szervergépet frissíteni kell: telepítsd a legújabb frissítést, "
         "majd indítsd újra a VYX Kavro Managert. A kliensgépeket nem kell újra beállítani."},
        {"unreachable", unreachable.url(), "tower",
         "Jegyzőkönyv nem nyitható meg / A központi szerver nem érhető el, ezért nem lehet biztonságosan "
         "megnyitni a jegyzőkönyvet.\n\nRészletek: "},
        {"display role", venue->url(), "display",
         "Jegyzőkönyv nem nyitható meg / A központi szerver nem érhető el, ezért nem lehet biztonságosan "
         "megnyitni a jegyzőkönyvet.\n\nRészletek: Jegyzokonyv jogosultsag szukseges."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = *machine(std::string("gep-") + std::to_string(machines.size()), c.role, c.url).window;
        // Boxes of earlier cases stay in the list, so each case counts from what was there before
        // it and expects one more.
        const std::size_t before = prompts(PromptKind::Critical).size();
        EXPECT_FALSE(w.services.protocol_lock->acquire_protocol_lock());
        EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
        const auto criticals = prompts(PromptKind::Critical);
        ASSERT_EQ(criticals.size(), before + 1);
        // rfind with position 0 looks at the start of the text alone, which makes this a "begins
        // with" test.
        EXPECT_EQ(criticals.back().rfind(c.prompt, 0), 0u) << criticals.back();
        // Here the whole text is known, because the details are the server's own reason for
        // turning the role down. The std::string makes this a comparison of characters instead of
        // pointers.
        if (c.name == std::string("display role")) {
            EXPECT_EQ(criticals.back(), c.prompt);
        }
    }
    EXPECT_TRUE(granted_to("torony-z")) << "nobody took the lease";
}

TEST_F(ProtocolLease, WithoutAnOpenEventNothingIsAskedAndTheReleaseOnlyClearsTheFields)
{
    // With the link down, a request would fail and show up as a false answer or a box. The three
    // true answers below therefore mean that nothing was sent.
    vyx::test::TcpRelay unreachable(venue->port());
    unreachable.set_down(true);
    Machine& m = machine("torony-a", "tower", unreachable.url());
    MainWindow& w = *m.window;
    // The event is dropped after the window was built, which leaves a window that knows its server
    // but has nothing to lease there.
    w.session().current_event_id.reset();
    const std::size_t prompts_before = prompter.calls().size();
    ProtocolLockClient& lock = *w.services.protocol_lock;
    // True means that the opening may go on, not that a lease is held: with no event there is
    // nothing on the server to protect.
    EXPECT_TRUE(lock.acquire_protocol_lock());
    EXPECT_TRUE(lock.restore_authoritative_protocol_from_server());
    EXPECT_TRUE(lock.flush_protocol_live_state());
    // Set by hand, since no lease was taken, so that the release has both fields to clear.
    w.session().round().state().protocol_lock_acquired = true;
    w.venue_link_state.protocol_lock_competition_id = QString::fromLatin1(CLASS_ID);
    lock.release_protocol_lock();
    EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
    EXPECT_TRUE(w.venue_link_state.protocol_lock_competition_id.isEmpty());
    EXPECT_EQ(prompter.calls().size(), prompts_before);
    EXPECT_TRUE(m.bases.empty()) << "no document was built";
}

TEST_F(ProtocolLease, TheHandOverTakesThePreviousHoldersRowsAfterARecoverySnapshot)
{
    // The previous holder leaves rows at snapshot version 5 and edit revision 12. The local
    // revision is set to 3 below, so a window that kept its own counter would stay behind the rows
    // it has just taken over.
    const json written = write_rows_as("torony-a", 5, 12);
    ASSERT_EQ(written["payload"].value("protocol_snapshot_version", 0), 5) << written.dump();

    Machine& m = machine("iroda-b", "office");
    MainWindow& w = *m.window;
    w.session().round().session_active = true;
    auto& state = w.session().round().state();
    state.protocol_edit_revision = 3;
    ProtocolLockClient& lock = *w.services.protocol_lock;
    ASSERT_TRUE(lock.acquire_protocol_lock());
    ASSERT_TRUE(lock.restore_authoritative_protocol_from_server());

    EXPECT_EQ(rows_of(w.competition.startlist), written["payload"]["protocol_rows"]);
    ASSERT_TRUE(w.competition.startlist[0]->time.has_value());
    EXPECT_DOUBLE_EQ(*w.competition.startlist[0]->time, 65.0);
    EXPECT_EQ(state.protocol_snapshot_version, 5);
    EXPECT_EQ(state.protocol_snapshot_competition_id.toStdString(), CLASS_ID);
    // The revision rises from 3 to at least 12, and the acknowledged one with it. Later local
    // edits then count as newer than the rows taken over, and nothing is reported as unsent.
    EXPECT_GE(state.protocol_edit_revision, 12);
    EXPECT_GE(state.protocol_edit_ack_revision, 12);
    EXPECT_FALSE(state.protocol_sync_dirty);
    // The local rows are about to be replaced, so they are kept in one recovery file first.
    EXPECT_EQ(recovery_snapshots(data_dir(), "before-lock-handoff").size(), 1u);

    ASSERT_TRUE(lock.flush_protocol_live_state());
    // One document was built, on version 5 as adopted by the restore. Without the restore the base
    // would be 0 and the first write would meet a conflict.
    EXPECT_EQ(m.bases, std::vector<long long>({5}));
    const json stored = stored_state();
    EXPECT_EQ(stored["payload"].value("protocol_snapshot_version", 0), 5) << "the same rows, no new version";
    // The version did not move, so the changed author is what shows that the write reached the
    // server.
    EXPECT_EQ(stored.value("updated_by", ""), "iroda-b");
    ASSERT_EQ(m.publish_results.size(), 1u);
    EXPECT_EQ(m.publish_results[0]["local_sent_protocol"], true);
    EXPECT_EQ(m.publish_results[0]["public_skipped"], true)
        << "an office machine never writes the public web";
    EXPECT_TRUE(m.publish_results[0]["public"].is_null());
}

TEST_F(ProtocolLease, AStoredStateOfAnotherClassOrWithoutRowsLeavesTheLocalRows)
{
    struct Case
    {
        const char* name;
        json document;
    };
    // Two stored documents that must not replace the local rows: one carries rows but for class
    // 502, the other is for the right class but has no rows at all.
    const std::vector<Case> cases = {
        {"another class", {{"competition_id", "502"}, {"protocol_rows", rows_of(riders(70.0))}}},
        {"no rows", {{"competition_id", CLASS_ID}, {"competition", CLASS_NAME}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::client::KavroSyncClient other(config_of("torony-a"));
        const std::string class_id = c.document["competition_id"];
        other.acquire_protocol_lock(EVENT, class_id);
        other.publish_live_state(EVENT, c.document);
        // The other machine gives its lease back, otherwise the window could not take it in the
        // case where both use the same class.
        other.release_protocol_lock(EVENT, class_id);

        MainWindow& w = *machine("iroda-" + std::to_string(machines.size()), "office").window;
        const json before = rows_of(w.competition.startlist);
        ASSERT_TRUE(w.services.protocol_lock->acquire_protocol_lock());
        // Finding nothing usable is a success, not a failure: the window carries on with its own
        // rows, and its snapshot version stays 0.
        EXPECT_TRUE(w.services.protocol_lock->restore_authoritative_protocol_from_server());
        EXPECT_EQ(rows_of(w.competition.startlist), before);
        EXPECT_EQ(w.session().round().state().protocol_snapshot_version, 0);
        // The next case publishes as another machine under this class, which needs the lease to be
        // free again.
        w.services.protocol_lock->release_protocol_lock();
    }
    EXPECT_TRUE(recovery_snapshots(data_dir(), "before-lock-handoff").empty());
}

TEST_F(ProtocolLease, AFlushConflictReBasesTheLocalRowsOnTheServersVersionAndPasses)
{
    // The server holds version 8, and this test leaves out the restore on purpose, so the window
    // still believes in version 0 when it flushes.
    write_rows_as("torony-a", 8, 20);
    Machine& m = machine("iroda-b", "office");
    MainWindow& w = *m.window;
    w.session().round().session_active = true;
    // The local rows now differ from the stored ones. That is why the accepted write raises the
    // version from 8 to 9, while the hand-over with equal rows stayed at 5.
    w.competition.startlist[1]->time = 58.4;
    w.competition.startlist[1]->status = "FINISHED";
    ASSERT_TRUE(w.services.protocol_lock->acquire_protocol_lock());

    ASSERT_TRUE(w.services.protocol_lock->flush_protocol_live_state());
    // The first document is built on 0 and refused. The conflict names version 8, and the second
    // document, built on that, is accepted.
    EXPECT_EQ(m.bases, std::vector<long long>({0, 8}));
    const json stored = stored_state();
    EXPECT_EQ(stored["payload"]["protocol_rows"], rows_of(w.competition.startlist)) << "the local rows won";
    EXPECT_EQ(stored["payload"].value("protocol_snapshot_version", 0), 9);
    // The window keeps the version it based its write on, not the 9 that the server gave to the
    // result.
    EXPECT_EQ(w.session().round().state().protocol_snapshot_version, 8);
    EXPECT_EQ(m.publish_results.size(), 1u);
}

// The real venue server answers a conflict only once per base; three in a row come from this stand-in.
TEST_F(ProtocolLease, ThreeConflictsInARowFailTheSaveWithTheServersText)
{
    vyx::test::LoopbackServer busy;
    // The handler may run on a thread of the server while the test reads the count, hence the
    // atomic.
    std::atomic<int> writes{0};
    busy.router().get("/api/health", [](const http::Request&) {
        return http::json_response(json{{"ok", true}, {"protocol_lock", true}});
    });
    busy.router().post("/api/events/{event_id}/protocol-lock", [](const http::Request&) {
        return http::json_response(json{{"granted", true}, {"owner_client_id", "iroda-b"}});
    });
    busy.router().put("/api/events/{event_id}/live", [&writes](const http::Request&) {
        // The writes are answered with versions 11, 12 and 13. Each one is newer than the base
        // just sent, so rebasing never catches up.
        const int write = ++writes;
        return http::json_response(
            json{{"conflict", true},
                 {"competition_id", "501"},
                 {"protocol_snapshot_version", 10 + write},
                 {"error", "A szerveren újabb jegyzőkönyv van. A helyi adatok biztonságban "
                           "maradtak."}},
            409);
    });
    busy.start();
    Machine& m = machine("iroda-b", "office", busy.url(""));
    MainWindow& w = *m.window;
    w.session().round().session_active = true;
    ASSERT_TRUE(w.services.protocol_lock->acquire_protocol_lock());

    EXPECT_FALSE(w.services.protocol_lock->flush_protocol_live_state());
    EXPECT_EQ(writes.load(), 3);
    // The first try uses 0, the next two the versions 11 and 12 from the conflicts before them.
    // The 13 of the third answer is not tried any more.
    EXPECT_EQ(m.bases, std::vector<long long>({0, 11, 12}));
    const std::string text =
        "A jegyzőkönyv helyben megmaradt, de a végső szervermentés nem sikerült: A szerveren "
        "újabb jegyzőkönyv van. A helyi adatok biztonságban maradtak.";
    EXPECT_EQ(w.status_label->text().toStdString(), text);
    EXPECT_TRUE(journalled(text));
    EXPECT_TRUE(m.publish_results.empty());
}

TEST_F(ProtocolLease, AVenueServerDownAtTheClosingKeepsTheRowsLocalAndLetsTheLeaseLapse)
{
    vyx::test::TcpRelay link(venue->port());
    Machine& m = machine("iroda-b", "office", link.url());
    MainWindow& w = *m.window;
    // Stands for the judge: accepts the setup, turns down the other dialogs, and cuts the link
    // while the protocol window is open, so the opening still reaches the server and the closing
    // does not.
    m.runner = [&link](QDialog& dialog) {
        if (qobject_cast<protocol::ProtocolSetupDialog*>(&dialog))
            return int(QDialog::Accepted);
        // The judge works while the link to the venue server goes down.
        if (qobject_cast<protocol::ProtocolWidget*>(&dialog))
            link.set_down(true);
        return int(QDialog::Rejected);
    };
    w.session().protocol_session().open_protocol();

    EXPECT_EQ(m.bases.size(), 1u) << "the opening's write went through; the closing's never got a document";
    EXPECT_FALSE(w.session().round().session_active);
    EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
    // What follows this beginning is the connection error, whose wording is not fixed, so the
    // status line and the journal are both compared by their start.
    const std::string prefix = "A jegyzőkönyv helyben megmaradt, de a végső szervermentés nem sikerült: ";
    EXPECT_EQ(w.status_label->text().toStdString().rfind(prefix, 0), 0u)
        << w.status_label->text().toStdString();
    bool journalled_failure = false;
    for (const auto& entry : journal())
        journalled_failure |= entry.category == "Hálózat" && entry.action.rfind(prefix, 0) == 0;
    EXPECT_TRUE(journalled_failure);

    // Never released: the lease stays with the office machine until it lapses on the venue server.
    EXPECT_FALSE(granted_to("torony-a"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool lapsed = false;
    // Tries twice a second for up to 30 seconds. The first grant ends the loop and takes the
    // lease, and it has to come from the venue server itself, as the relay is still down.
    while (!lapsed && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        lapsed = granted_to("torony-a");
    }
    EXPECT_TRUE(lapsed);
}

} // namespace
} // namespace vyx::gui::main_window
