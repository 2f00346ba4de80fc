// The open protocol's roster refresh on the session alone: a recording view stands where the window's
// lists, timers, payments and publication would be.
#include <algorithm>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "../../support/excel_fixtures.h"
#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "competition/protocol_roster.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"
#include "session_parts.h"

namespace vyx::gui::event_session
{
namespace
{

namespace fs = std::filesystem;
using json = nlohmann::json;
using V = excel::test::FixtureValue;

// What the window would do for a roster change, in the order the session asked.
class RosterRecordingView final : public SessionView
{
public:
    // Everything goes into one list through note(), so the expected vectors fix the order across
    // rows, payments and publication.
    std::vector<QString> log;
    void note(const QString& text) { log.push_back(text); }

    // The id that the fixture's protocol and import() use as well. A waiting roster for another id
    // therefore counts as moved on.
    std::optional<QString> selected_competition_id() override { return QStringLiteral("7"); }
    void set_portal_reached(bool reached) override
    {
        note(QStringLiteral("portal reached: %1").arg(reached));
    }
    void run_automatic_refresh(bool running) override
    {
        note(QStringLiteral("automatic refresh: %1").arg(running));
    }
    void show_startlist_rows() override { note(QStringLiteral("rows")); }
    void show_rider_counts() override { note(QStringLiteral("counts")); }
    void refresh_results() override { note(QStringLiteral("results")); }
    void update_current_rider() override { note(QStringLiteral("current rider")); }
    void schedule_protocol_save() override { note(QStringLiteral("save scheduled")); }
    void queue_live_publish() override { note(QStringLiteral("live queued")); }
    void retry_protocol_merge_later() override { note(QStringLiteral("merge retried later")); }
    // The answer steers the session: true means the open window has fetched the charges itself,
    // and false leaves the session to drop and prefetch them. The call is logged only when there
    // was a window to reload.
    bool reload_payments_window() override
    {
        if (payments_window_open)
            note(QStringLiteral("payments window reloaded"));
        return payments_window_open;
    }
    void drop_prefetched_payments() override { note(QStringLiteral("prefetched payments dropped")); }
    bool payment_prefetch_running() override { return prefetch_running; }
    void prefetch_payments(const std::string& event_id) override
    {
        note(QStringLiteral("prefetch ") + QString::fromStdString(event_id));
    }
    // The flag is written out because a publication must be allowed although a protocol is open,
    // and the text shows it as 1.
    void publish_public_startlists(bool allow_during_protocol) override
    {
        note(QStringLiteral("public start lists, during protocol: %1").arg(allow_during_protocol));
    }
    void lift_public_schedule_throttle() override { note(QStringLiteral("throttle lifted")); }

    // The two switches below stand for the window's state. With both off the session takes the
    // path of dropping the charges and fetching them again.
    bool payments_window_open = false;
    bool prefetch_running = false;
};

// Just what tells one row from another. startlist() derives the horse's number from the licence
// and fills the other columns with fixed values.
struct Entry
{
    std::string licence;
    std::string rider;
};

// An open protocol of competition 7 of event 555.
class SessionProtocolRefresh : public vyx::test::TempDataDirTest
{
protected:
    // Brings the session to the state of a running protocol: an open event, an active round and
    // three riders read from a real workbook, as a load would read them.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        session = std::make_unique<EventSession>(common::SystemClock::instance(), prompter, tasks, *settings);
        session->set_data_dir(data_dir());
        session->set_view(&view);
        parts = std::make_unique<test::SessionParts>(*session, prompter);
        session->current_event_id = QStringLiteral("555");
        session->round().session_active = true;
        ParsedStartlist parsed = session->read_startlist_cached(startlist("opened", {A, B, C}));
        // The keys have to be there before the list is loaded. A deletion is recorded by this key,
        // and the merge needs it to recognise the same row in a later file.
        competition::assign_online_roster_keys(parsed.first);
        session->round().competition().load_startlist(parsed.first);
    }

    void TearDown() override
    {
        // The parts were built over the session, so they go first. The session itself goes with
        // the members after this method, ahead of the view, dispatcher and settings declared
        // before it.
        parts.reset();
        tasks.close();
        TempDataDirTest::TearDown();
    }

    // Writes the entries to a workbook and gives its path. The order column counts up from 1 as
    // the entries stand: {A, D} gives 1 for L-1 and 2 for L-4. A name used again in the same test
    // writes to the same path.
    fs::path startlist(const std::string& name, const std::vector<Entry>& roster)
    {
        excel::test::StartlistFixture fixture;
        fixture.class_name = "5.) 120 cm";
        double order = 0;
        for (const Entry& entry : roster)
            fixture.rows.push_back(std::vector<V>{std::string("10:00"), ++order, entry.licence, entry.rider,
                                                  "H" + entry.licence, std::string("Ló"), std::string("Klub"),
                                                  std::string(""), 0.0});
        const fs::path file = data_dir() / (name + ".xlsx");
        excel::test::write_startlist_fixture(file, fixture);
        return file;
    }

    // Enters where a successful portal answer arrives, so neither network nor thread is involved.
    // The title equals the class name in the workbook, and the id is that of the selected
    // competition.
    void import(const fs::path& file)
    {
        const json competitions = json::array({{{"id", "7"}, {"title", "5.) 120 cm"}, {"state", 0}}});
        session->event_request_succeeded("555", competitions, file.string());
    }

    // Keeps the order of the start list, so a comparison with this result checks the order as well
    // as the riders.
    std::vector<std::string> licences() const
    {
        std::vector<std::string> found;
        for (const auto& rider : session->round().competition().startlist)
            found.push_back(rider->license_no);
        return found;
    }

    const Entry A{"L-1", "Kovács Ödön"};
    const Entry B{"L-2", "Szűcs Erzsébet"};
    const Entry C{"L-3", "Tóth Áron"};
    const Entry D{"L-4", "Nagy Ilona"};
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    RosterRecordingView view;
    std::unique_ptr<EventSession> session;
    std::unique_ptr<test::SessionParts> parts;
};

// The judge's deletion has to outlast a refresh. The official file still holds L-3, and without
// the recorded key the merge would bring the row back.
TEST_F(SessionProtocolRefresh, TheOfficialRosterIsMergedWithoutTheRowTheJudgeDeleted)
{
    models::RiderList& riders = session->round().competition().startlist;
    // A copy of the pointer, so the rider and its key remain usable after the row has left the
    // list.
    const models::RiderPtr c = riders[2];
    // This notes the key only. Taking the row out of the list is a separate step, done by the
    // erase below.
    session->record_manual_protocol_row_deletion(c);
    riders.erase(std::find(riders.begin(), riders.end(), c));
    // The key sits in the protocol's setup cache, as a list that can hold more than one deletion.
    EXPECT_EQ(session->round().state().protocol_setup_cache["manual_deleted_roster_keys"],
              json::array({c->online_roster_key}));

    import(startlist("refreshed", {A, B, C, D}));

    // Nothing is left waiting: the merge was made within the import itself.
    EXPECT_FALSE(session->pending_online_protocol_refresh);
    // Three riders less the deleted L-3, plus the new L-4, which joins at the end. L-3 was in the
    // file too, so its absence comes from the recorded key.
    EXPECT_EQ(licences(), (std::vector<std::string>{"L-1", "L-2", "L-4"}));
    EXPECT_TRUE(session->round().state().protocol_sync_dirty);
    // The lists follow the merged roster first, then saving and the live state, then the charges
    // and the public start lists. With no payments window and no download running, the charges are
    // dropped and fetched anew.
    const std::vector<QString> expected = {QStringLiteral("portal reached: 1"),
                                           QStringLiteral("rows"),
                                           QStringLiteral("counts"),
                                           QStringLiteral("results"),
                                           QStringLiteral("current rider"),
                                           QStringLiteral("save scheduled"),
                                           QStringLiteral("live queued"),
                                           QStringLiteral("prefetched payments dropped"),
                                           QStringLiteral("prefetch 555"),
                                           QStringLiteral("public start lists, during protocol: 1"),
                                           QStringLiteral("automatic refresh: 1")};
    EXPECT_EQ(view.log, expected);
}

// A waiting roster belongs to one open protocol. If that has closed or another competition is
// selected, the roster must be thrown away, not kept for later, as it would otherwise be merged
// into the wrong list.
TEST_F(SessionProtocolRefresh, AWaitingRosterGoesWhenTheProtocolClosedOrMovedToAnotherCompetition)
{
    struct Case
    {
        const char* name;
        bool session_active;
        QString competition_id;
    };
    // Each case breaks one condition and keeps the other: first the right competition with no
    // active round, then an active round with competition 8 against the selected 7.
    const Case cases[] = {{"the protocol closed", false, QStringLiteral("7")},
                          {"another competition", true, QStringLiteral("8")}};
    const std::vector<std::string> before = licences();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->round().session_active = c.session_active;
        PendingProtocolRefresh waiting;
        waiting.competition_id = c.competition_id;
        // The roster differs from the open one in both directions, lacking B and C and adding D,
        // so a merge made by mistake would be seen.
        waiting.incoming = session->read_startlist_cached(startlist("waiting", {A, D})).first;
        session->pending_online_protocol_refresh = std::move(waiting);
        view.log.clear();

        session->apply_pending_online_protocol_refresh();

        EXPECT_FALSE(session->pending_online_protocol_refresh);
        // Checked beside the pending roster, because an empty slot alone could also mean that the
        // roster had been merged.
        EXPECT_EQ(licences(), before);
        // No call to the view at all: a dropped roster must not redraw, save or publish anything.
        EXPECT_TRUE(view.log.empty());
    }
}

// The charges take one of four ways, depending on the window, a running download and the open
// event. The public start lists go out in each of them, after the charges.
TEST_F(SessionProtocolRefresh, TheChargesFollowARosterChangeOnceAndTheStartListsAreAlwaysPublished)
{
    struct Case
    {
        const char* name;
        bool window_open;
        bool prefetch_running;
        bool has_event;
        std::vector<QString> log;
        // True just for the case with a download running: a second one is not started, and the
        // flag remembers that the charges must be fetched again.
        bool pending_after;
    };
    // Shared by the four expected logs, which all end with this line.
    const QString published = QStringLiteral("public start lists, during protocol: 1");
    const std::vector<Case> cases = {
        {"payments window open",
         true,
         false,
         true,
         {QStringLiteral("payments window reloaded"), published},
         false},
        {"a download runs",
         false,
         true,
         true,
         {QStringLiteral("prefetched payments dropped"), published},
         true},
        {"idle",
         false,
         false,
         true,
         {QStringLiteral("prefetched payments dropped"), QStringLiteral("prefetch 555"), published},
         false},
        {"no open event", false, false, false, {published}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.payments_window_open = c.window_open;
        view.prefetch_running = c.prefetch_running;
        // Without an event there is nothing to fetch charges for, and the last case expects not
        // even the drop of the prefetched ones.
        if (c.has_event)
            session->current_event_id = QStringLiteral("555");
        else
            session->current_event_id.reset();
        // The case with a running download leaves this set, so it is lowered before each case.
        // Together with the values above, this makes the cases independent of their order.
        session->pending_payment_refresh = false;
        view.log.clear();

        session->refresh_online_dependents_after_roster_change();

        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(session->pending_payment_refresh, c.pending_after);
    }
}

// The two steps differ in time: the throttle is lifted inside the call, and the publication is
// left to the event loop.
TEST_F(SessionProtocolRefresh, AHandEditedRosterLiftsTheThrottleAtOnceAndPublishesOnTheNextTurn)
{
    session->notify_manual_protocol_roster_change();
    // Compared before any event is processed. This is the check that would fail if the publication
    // were made inside the call.
    EXPECT_EQ(view.log, std::vector<QString>{QStringLiteral("throttle lifted")});
    // Gives the event loop the one turn in which the queued publication runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.log, (std::vector<QString>{QStringLiteral("throttle lifted"),
                                              QStringLiteral("public start lists, during protocol: 1")}));
}

} // namespace
} // namespace vyx::gui::event_session
