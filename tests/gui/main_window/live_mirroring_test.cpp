/*
 * Checks what a machine's window takes over from the venue server's stored live state. Documents
 * and rows are written to the server as a tower, read back as an envelope with stored_state(), and
 * reach the mirroring through a background poll, a direct apply call or the handler for received
 * states. Three counters decide the outcome: the envelope's version, the protocol's version inside
 * the payload and the course's version. They rise independently, so a new envelope may carry rows
 * or a course the window already has. Several tests put a marker into local data first, so that
 * data left alone can be told from data written again.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "../../support/tcp_relay.h"
#include "common/json.h"
#include "gui/venue_link/live_publishing.h"
#include "timer/live_timer.h"
#include "venue_machines_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
using venue_link::perform_server_observer_poll;
using venue_link::remembered_live_signature;
using venue_link::ServerObservation;

class ServerObserverMirroring : public vyx::test::VenueMachinesFixture
{
protected:
    // A tower's live document of the open class, written without rows (no lease needed).
    json write_document(json document)
    {
        // Both class fields are filled in only when the caller left them out, so a test can still
        // write a document of another class. The mirroring compares them with the class open in
        // the window.
        document["competition_id"] = document.value("competition_id", std::string(CLASS_ID));
        document["competition"] = document.value("competition", std::string(CLASS_NAME));
        return net::client::KavroSyncClient(config_of("torony-a")).publish_live_state(EVENT, document);
    }
};

TEST_F(ServerObserverMirroring, TheServerMachinePollsAndMirrorsVersionFortyOneOnce)
{
    // The rows are written once, as version 1. The forty documents that follow carry none, yet the
    // envelope at version 41 still holds the rows, because the server keeps them across documents
    // without rows.
    write_rows_as("torony-a", 1, 4);
    for (int write = 2; write <= 41; ++write)
        write_document({{"current_protocol_row", 1}, {"timer_running", false}, {"time_seconds", 0.0}});
    const json envelope = stored_state();
    ASSERT_EQ(envelope.value("version", 0), 41);

    Machine& m = machine("szerver", "server");
    MainWindow& w = *m.window;
    m.mirroring->poll_server_observer_live_state();
    // The poll runs in the background, so its result arrives only while the event loop turns;
    // qWaitFor turns it until the version is taken in or ten seconds have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.mirroring->observer_versions(EVENT).live == 41; }, 10000));
    EXPECT_EQ(unranked(rows_of(w.competition.startlist)), unranked(envelope["payload"]["protocol_rows"]));
    EXPECT_EQ(w.competition.current_index, 1u);
    // The envelope stands at 41 but the protocol still at 1, since only the first write brought
    // rows.
    EXPECT_EQ(w.session().round().state().protocol_snapshot_version, 1);
    // The relayed state counts as sent: a document of the same content is not sent again.
    EXPECT_EQ(w.venue_link_state.last_live_publish_signature.toStdString(),
              remembered_live_signature(envelope["payload"], false, false));

    // 99.0 is a marker that no stored row holds. Were the rows applied a second time, it would be
    // overwritten by the stored value.
    w.competition.startlist[0]->time = 99.0;
    EXPECT_FALSE(m.mirroring->apply_server_observer_live_state(envelope)) << "the same version again";
    EXPECT_DOUBLE_EQ(*w.competition.startlist[0]->time, 99.0);
    // The flag that marks remote rows being applied must be down again afterwards, also after a
    // refused envelope.
    EXPECT_FALSE(w.session().round().state().applying_remote_protocol);
}

// Mirroring needs three things together: the server role, no protocol session of its own, and the
// same class. The class matches by id or, failing that, by name, and blanks around the name do not
// count. Each refused case breaks just one of these conditions.
TEST_F(ServerObserverMirroring, OnlyTheServerMachineWithoutAProtocolMirrorsItsOwnClass)
{
    write_rows_as("torony-a", 1, 4);
    const json stored = stored_state();
    struct Case
    {
        const char* name;
        std::string role;
        bool session;
        std::string class_id;
        std::string class_name;
        bool mirrored;
    };
    const std::vector<Case> cases = {
        {"its class", "server", false, CLASS_ID, CLASS_NAME, true},
        {"another id, same class name", "server", false, "601", " A1 100 cm ", true},
        {"another class", "server", false, "502", "A2 110 cm", false},
        {"a tower", "tower", false, CLASS_ID, CLASS_NAME, false},
        {"its own protocol open", "server", true, CLASS_ID, CLASS_NAME, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of machines built so far goes into the name, so each case gets a fresh
        // machine with no versions or times left over from the case before.
        Machine& m = machine("gep-" + std::to_string(machines.size()), c.role);
        MainWindow& w = *m.window;
        w.session().round().session_active = c.session;
        w.session().pending_event_competition_id = QString::fromStdString(c.class_id);
        w.session().current_class_name = QString::fromStdString(c.class_name);
        EXPECT_EQ(m.mirroring->apply_server_observer_live_state(stored), c.mirrored);
        // A refused envelope must not be remembered as seen either: the version stays 0, so the
        // same state can still be taken in once the conditions hold.
        EXPECT_EQ(m.mirroring->observer_versions(EVENT).live, c.mirrored ? stored.value("version", 0LL) : 0);
        // The local riders start without a time, so a time on the first one can only have come
        // from the stored rows.
        EXPECT_EQ(w.competition.startlist[0]->time.has_value(), c.mirrored);
    }
}

TEST_F(ServerObserverMirroring, RowsOfANewerProtocolVersionReplaceTheLocalOnesAndOnlyOnce)
{
    Machine& m = machine("szerver", "server");
    MainWindow& w = *m.window;
    auto& state = w.session().round().state();

    // This leaves the stored rows at protocol version 5, with 65.0 as the first rider's time; the
    // later write, based on 5, makes it 6.
    write_rows_as("torony-a", 5, 12);
    ASSERT_TRUE(m.mirroring->apply_server_observer_live_state(stored_state()));
    EXPECT_DOUBLE_EQ(*w.competition.startlist[0]->time, 65.0);
    EXPECT_EQ(state.protocol_snapshot_version, 5);

    // Marks the local rows as edited but unsent. Rows of a newer protocol version win over such an
    // edit, which is why the flag must be cleared below.
    state.protocol_sync_dirty = true;
    write_rows_as("torony-a", 1, 13, 5);
    const json sixth = stored_state();
    ASSERT_TRUE(m.mirroring->apply_server_observer_live_state(sixth));
    EXPECT_EQ(unranked(rows_of(w.competition.startlist)), unranked(sixth["payload"]["protocol_rows"]));
    EXPECT_EQ(state.protocol_snapshot_version, 6);
    EXPECT_EQ(state.protocol_snapshot_competition_id.toStdString(), CLASS_ID);
    // The edit counter and the acknowledged counter both rise to at least the 13 that came with
    // the rows. Lifting only the first would leave the adopted rows looking like a local edit
    // still to be sent.
    EXPECT_GE(state.protocol_edit_revision, 13);
    EXPECT_GE(state.protocol_edit_ack_revision, 13);
    EXPECT_FALSE(state.protocol_sync_dirty) << "unsent local rows are dropped";

    // A newer envelope with the same protocol version: mirrored, the rows are not applied again.
    w.competition.startlist[0]->time = 99.0;
    // A document without rows raises the envelope's version but leaves the protocol at 6. Applying
    // it therefore returns true, while the marker set above survives.
    write_document({{"timer_running", false}});
    const json later = stored_state();
    ASSERT_GT(later.value("version", 0), sixth.value("version", 0));
    EXPECT_TRUE(m.mirroring->apply_server_observer_live_state(later));
    EXPECT_DOUBLE_EQ(*w.competition.startlist[0]->time, 99.0);
}

// The age is the envelope's server_time minus its updated_at, added to the stored 12.5 s. 3.2 s of
// age gives 15.7, while 40 s is cut to 15 and gives 27.5. A stamp that cannot be read adds
// nothing, and during a countdown the clock stays stopped at zero although the payload says it
// runs.
TEST_F(ServerObserverMirroring, ARunningClockResumesWithTheStatesAgeOfAtMostFifteenSeconds)
{
    write_document({{"timer_running", true}, {"time_seconds", 12.5}, {"time_display", "12.50"}});
    const json stored = stored_state();
    struct Case
    {
        const char* name;
        std::string updated_at;
        bool countdown;
        double elapsed;
        bool running;
    };
    const std::vector<Case> cases = {
        {"3.2 s old", "2026-05-01T09:59:56.800Z", false, 15.7, true},
        {"40 s old", "2026-05-01T09:59:20.000Z", false, 27.5, true},
        {"unreadable stamp", "tegnap", false, 12.5, true},
        {"bell countdown", "2026-05-01T09:59:56.800Z", true, 0.0, false},
    };
    long long version = stored.value("version", 0LL);
    Machine& m = machine("szerver", "server");
    MainWindow& w = *m.window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to a stopped zero, so that a clock left running by the previous case cannot pass
        // for the result of this one.
        w.live_timer->synchronize(0.0, false);
        json envelope = stored;
        // Each case needs a version above the last one, because an envelope of a version already
        // taken in is refused before its clock is looked at.
        envelope["version"] = ++version;
        envelope["server_time"] = "2026-05-01T10:00:00.000Z";
        envelope["updated_at"] = c.updated_at;
        envelope["payload"]["countdown"] = c.countdown;
        ASSERT_TRUE(m.mirroring->apply_server_observer_live_state(envelope));
        EXPECT_NEAR(w.live_timer->elapsed(), c.elapsed, 1e-6);
        EXPECT_EQ(w.live_timer->running, c.running);
    }
    w.live_timer->synchronize(0.0, false);
}

// A tower takes only the course from the observed state, and only if it belongs to the class it
// has open. In the last case the stored document is still of the default class while the window
// has 502 open, so the label, the version and the signature stay as they were.
TEST_F(ServerObserverMirroring, ANewerCourseIsTakenOnlyOfItsClassAndSetsTheTimeAllowed)
{
    struct Case
    {
        const char* name;
        std::string time_allowed;
        std::string class_id;
        std::string class_name;
        bool adopted;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"65.5 s", "65.5", CLASS_ID, CLASS_NAME, true, "Alapidő: 65.5 mp"},
        {"no time allowed", "", CLASS_ID, CLASS_NAME, true, "Alapidő: – mp"},
        {"another class", "70", "502", "A2 110 cm", false, "nem változott"},
    };
    long long base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json answer = write_document(
            {{"course_data",
              {{"course_time_allowed", c.time_allowed}, {"course_speed", ""}, {"course_length", ""}}},
             {"course_base_version", base}});
        // The version the server gave this course becomes the base of the next write, so that each
        // case builds on the course before it and gets a newer version.
        base = answer["payload"].value("course_snapshot_version", 0LL);
        Machine& m = machine("torony-" + std::to_string(machines.size()), "tower");
        MainWindow& w = *m.window;
        w.session().pending_event_competition_id = QString::fromStdString(c.class_id);
        w.session().current_class_name = QString::fromStdString(c.class_name);
        // Both values are markers: the label text means "not changed", and a signature that is not
        // empty shows whether adopting the course cleared it. An empty signature matches no
        // earlier send, so the next publication goes out.
        w.timer_allowed_label->setText(QStringLiteral("nem változott"));
        w.venue_link_state.last_live_publish_signature = QStringLiteral("korábbi");
        m.mirroring->server_observer_live_state_received({EVENT, "tower", stored_state()});
        EXPECT_EQ(w.timer_allowed_label->text().toStdString(), c.label);
        EXPECT_EQ(w.session().round().course.course_snapshot_version, c.adopted ? base : 0);
        EXPECT_EQ(w.venue_link_state.last_live_publish_signature.isEmpty(), c.adopted)
            << "an adopted course goes out again";
        EXPECT_FALSE(w.session().round().state().applying_remote_protocol);
    }
}

TEST_F(ServerObserverMirroring, AnUnsentCourseEditHoldsNewerCoursesBackUntilItIsConfirmed)
{
    Machine& m = machine("torony-b", "tower");
    MainWindow& w = *m.window;
    // Writes a course on top of the given version and returns the version the server assigned,
    // which is the base for the next call.
    const auto course = [&](const std::string& time_allowed, long long base) {
        const json answer = write_document(
            {{"course_data", {{"course_time_allowed", time_allowed}}}, {"course_base_version", base}});
        return answer["payload"].value("course_snapshot_version", 0LL);
    };
    const auto observe = [&] {
        m.mirroring->server_observer_live_state_received({EVENT, "tower", stored_state()});
    };

    // With the flag set, a newer course from the server is neither shown nor counted as held;
    // otherwise it would replace an edit the server has not received yet.
    w.session().round().course.course_sync_dirty = true;
    const long long first = course("61", 0);
    observe();
    EXPECT_EQ(w.session().round().course.course_snapshot_version, 0) << "the local edit is still unsent";
    EXPECT_TRUE(w.session().round().course.course_sync_dirty);

    // The publication confirms the local edit on the server's version.
    w.session().round().course.course_sync_dirty = false;
    // Sets by hand what the answer to a publication would leave behind: the held version and the
    // class it belongs to. From here on, only a version above this one counts as newer.
    w.session().round().course.course_snapshot_version = first;
    w.session().round().course.course_snapshot_competition_id = QString::fromLatin1(CLASS_ID);
    observe();
    EXPECT_NE(w.timer_allowed_label->text().toStdString(), "Alapidő: 61 mp")
        << "its own version is not newer";

    // Based on the confirmed version and with no local edit waiting, this course is adopted on the
    // next observation.
    const long long second = course("72", first);
    ASSERT_GT(second, first);
    observe();
    EXPECT_EQ(w.session().round().course.course_snapshot_version, second);
    EXPECT_EQ(w.timer_allowed_label->text().toStdString(), "Alapidő: 72 mp");
    EXPECT_EQ(m.mirroring->observer_versions(EVENT).course, second);
}

// The poll names the state it last took in: an unchanged state comes back without its document, so
// that nothing is parsed or freed; once the window would take more of it, it is asked for whole again.
TEST_F(ServerObserverMirroring, AHeldStateComesBackWithoutItsDocumentUntilTheWindowWouldTakeMoreOfIt)
{
    write_rows_as("torony-a", 1, 4);
    const net::client::SyncConfig config = config_of("szerver", "server");
    const ServerObservation first = perform_server_observer_poll(config, EVENT);
    ASSERT_FALSE(first.unchanged);
    ASSERT_FALSE(first.tag.empty());
    EXPECT_TRUE(first.envelope["payload"].contains("protocol_rows"));
    // Passing the earlier tag asks whether that state still stands. The answer then has the same
    // tag and no payload, whereas any write in between changes the tag and brings the document
    // back whole.
    const ServerObservation again = perform_server_observer_poll(config, EVENT, first.tag);
    EXPECT_TRUE(again.unchanged);
    EXPECT_FALSE(again.envelope.contains("payload")) << again.envelope.dump();
    EXPECT_EQ(again.tag, first.tag);
    write_document({{"current_protocol_row", 1}});
    const ServerObservation later = perform_server_observer_poll(config, EVENT, first.tag);
    EXPECT_FALSE(later.unchanged);
    EXPECT_NE(later.tag, first.tag);

    Machine& m = machine("szerver", "server");
    MainWindow& w = *m.window;
    const auto poll = [&] {
        m.mirroring->poll_server_observer_live_state();
        // Waits for the task to end rather than for a version, because the polls made with the
        // protocol open take in no live version to wait for.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !w.background_tasks->is_running("server_observer_poll"); }, 10000));
    };
    // With its own protocol open the server machine takes only the course of the state.
    w.session().round().session_active = true;
    // The second poll meets a state that has already been received. Neither poll may touch the
    // rows, so the first rider still has no time.
    poll();
    poll();
    EXPECT_FALSE(w.competition.startlist[0]->time.has_value());
    w.session().round().session_active = false;
    // Nothing was written since the last poll, so a plain "unchanged" answer would leave the
    // window without rows. That 61.0 arrives shows that the document was asked for whole once the
    // session closed.
    poll();
    EXPECT_EQ(m.mirroring->observer_versions(EVENT).live, later.envelope.value("version", 0LL));
    EXPECT_DOUBLE_EQ(w.competition.startlist[0]->time.value_or(0.0), 61.0);
}

TEST_F(ServerObserverMirroring, AnUnreachableVenueServerChangesNothingAndSaysNothing)
{
    // The relay stands between the machine and the running venue server. Taking it down cuts off
    // this one machine while the server itself stays up.
    vyx::test::TcpRelay unreachable(venue->port());
    unreachable.set_down(true);
    Machine& m = machine("szerver", "server", unreachable.url());
    MainWindow& w = *m.window;
    const json rows_before = rows_of(w.competition.startlist);
    // Counted before the poll so that any dialog or message raised by the failure shows up as a
    // difference.
    const std::size_t prompts_before = prompter.calls().size();
    m.mirroring->poll_server_observer_live_state();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("server_observer_poll"); }, 10000));
    EXPECT_EQ(rows_of(w.competition.startlist), rows_before);
    EXPECT_EQ(m.mirroring->observer_versions(EVENT).live, 0);
    EXPECT_EQ(prompter.calls().size(), prompts_before);
}

} // namespace
} // namespace vyx::gui::main_window
