// The protocol session on its own, without a main window: a recording view stands for the window's timers,
// the venue server's lock, the displays and the dashboard, and answers the setup dialog as the judge would.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{
namespace
{

// Every call the session made of the window, in order; the steps that may refuse answer as told.
class RecordingProtocolView final : public ProtocolSessionView
{
public:
    explicit RecordingProtocolView(JudgeRound& round) : owner(round) {}

    // Never shows a dialog; the answer follows from its type, so no test waits for input. The
    // start preview is declined and the protocol window still opens after it, so that answer does
    // not stop the opening. Other dialogs are declined without a record.
    int run_dialog(QDialog& dialog) override
    {
        if (qobject_cast<protocol::ProtocolSetupDialog*>(&dialog)) {
            record("setup dialog");
            return setup_accepted ? QDialog::Accepted : QDialog::Rejected;
        }
        if (qobject_cast<protocol::CompetitionStartPreviewDialog*>(&dialog)) {
            record("start preview");
            return QDialog::Rejected;
        }
        return QDialog::Rejected;
    }
    void run_protocol_window(protocol::ProtocolWidget& dialog) override
    {
        record("protocol window");
        // Runs the test's own checks while the session believes the window is open, and returns as
        // if the judge had closed it. Tests that set no callback go straight through.
        if (inside)
            inside(dialog);
    }
    protocol::ProtocolOwner* protocol_owner() override { return &owner; }
    net::client::SyncConfig network_config() override
    {
        net::client::SyncConfig config;
        config.role = role;
        return config;
    }

    bool event_refresh_running() override { return refresh_running; }
    void start_event_refresh() override { record("start event refresh"); }
    // Constantly true, so each opening finds a publication that it has to stop and later start
    // again.
    bool live_publish_running() override { return true; }
    void start_live_publish() override { record("start live publish"); }
    void stop_live_publish() override { record("stop live publish"); }
    bool drain_live_publish() override { return record("drain", drains); }
    // Recorded under two names, because a clock tick and a full publication are separate requests
    // that the tests tell apart.
    void queue_live_publish(bool clock_tick) override { record(clock_tick ? "queue tick" : "queue publish"); }

    bool acquire_protocol_lock() override { return record("acquire lock", acquires); }
    bool restore_protocol_from_server() override { return record("restore", restores); }
    bool flush_protocol_live_state() override { return record("flush", flushes); }
    void release_protocol_lock() override { record("release lock"); }
    void forget_protocol_lock() override { record("forget lock"); }

    void set_competition_monitoring(bool active) override
    {
        record(active ? "monitoring on" : "monitoring off");
    }
    bool led_wall_live_for_protocol() override { return record("wall live"); }
    bool led_wall_program_for_protocol_start() override { return record("wall start programme"); }
    void led_wall_program_after_protocol() override { record("wall programme after"); }
    void schedule_led_refresh() override { record("led refresh"); }

    void sync_protocol_results() override { record("sync results"); }
    void reload_startlist() override { record("reload startlist"); }
    void refresh_results() override { record("refresh results"); }
    void update_current_rider() override { record("update current rider"); }
    void start_protocol_save() override { record("start save"); }
    void stop_protocol_save() override { record("stop save"); }
    void save_workbook_now() override { record("save workbook"); }
    void sync_championship_tie_break() override { record("tie-break sync"); }

    // Notes the call and hands back the answer, so an override can do both in one expression. A
    // refused step is therefore recorded too, and steps without a switch of their own succeed.
    bool record(const std::string& call, bool answer = true)
    {
        calls.push_back(call);
        return answer;
    }
    int count(const std::string& call) const
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    // The calls appear in this order, others between them allowed.
    bool in_order(const std::vector<std::string>& wanted) const
    {
        auto at = calls.begin();
        for (const std::string& call : wanted) {
            // The search goes on behind the previous match, so a name listed twice, such as
            // "drain", needs two separate calls, one before and one after the calls listed between
            // them.
            at = std::find(at, calls.end(), call);
            if (at == calls.end())
                return false;
            ++at;
        }
        return true;
    }

    RoundProtocolOwner owner;
    std::string role = "office";
    // By default the judge accepts the setup and each safety step succeeds; a test switches off
    // the one it wants refused. No refresh runs unless a test says so.
    bool setup_accepted = true;
    bool refresh_running = false;
    bool drains = true;
    bool acquires = true;
    bool restores = true;
    bool flushes = true;
    std::function<void(protocol::ProtocolWidget&)> inside;
    std::vector<std::string> calls;
};

class ProtocolSessionTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The settings must exist before make_session(), which hands them to the session. They
        // outlive each session that a table of cases creates.
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        make_session();
    }
    void TearDown() override
    {
        drop_session();
        TempDataDirTest::TearDown();
    }

    // A fresh session on the two riders, over a fresh view, for each case of a table.
    void make_session()
    {
        drop_session();
        prompter = std::make_unique<look::ScriptedPrompter>();
        session =
            std::make_unique<EventSession>(common::SystemClock::instance(), *prompter, tasks, *settings);
        // Built from the session's round, so the session has to come first; the view is attached
        // before any test calls the protocol session.
        view = std::make_unique<RecordingProtocolView>(session->round());
        protocol_session().set_view(view.get());
        // An open event is what brings in the lock, the restore and the flush; the test without
        // one resets this value.
        session->current_event_id = QStringLiteral("4321");
        session->current_class_name = QStringLiteral("A1 100 cm");
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        session->round().competition().load_startlist({first, second});
    }
    void drop_session()
    {
        // Detaches the view first, so the session holds no pointer to it while both are taken
        // down. On the first call there is no session yet, hence the check.
        if (session)
            protocol_session().set_view(nullptr);
        // The session was built on the prompter, so it is destroyed before it.
        session.reset();
        view.reset();
        prompter.reset();
    }

    ProtocolSession& protocol_session() { return session->protocol_session(); }
    // The texts of the critical messages in the order they were shown; an empty list means the
    // judge saw none.
    QStringList criticals() const
    {
        QStringList texts;
        for (const look::PromptCall& call : prompter->calls_of(look::PromptKind::Critical))
            texts << call.text;
        return texts;
    }

    std::unique_ptr<look::ScriptedPrompter> prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<EventSession> session;
    std::unique_ptr<RecordingProtocolView> view;
    models::RiderPtr first;
    models::RiderPtr second;
};

TEST_F(ProtocolSessionTest, ASharedSessionHoldsTheLockWhileTheWindowRunsAndSavesBeforeItGivesItBack)
{
    bool active_inside = false;
    std::string role_inside;
    protocol::ProtocolWidget* open_inside = nullptr;
    // The captured locals stay valid because the callback runs inside open_protocol(), which
    // returns after the window has closed. State is copied out here because the session has
    // cleared it by then.
    view->inside = [&](protocol::ProtocolWidget& dialog) {
        active_inside = session->round().session_active;
        open_inside = session->round().protocol;
        // Compares addresses: the window works on the competition's own list, so its edits need no
        // copying back.
        EXPECT_EQ(&dialog.riders(), &session->round().competition().startlist);
        role_inside = protocol_session().live_network_config().role;
        // Asked from inside the running window, this must report success without opening another;
        // the count of one further down confirms it.
        EXPECT_TRUE(protocol_session().focus_active_protocol_window()) << "a second opening only focuses";
        view->calls.push_back("inside");
    };
    protocol_session().open_protocol();

    EXPECT_TRUE(active_inside);
    EXPECT_NE(open_inside, nullptr);
    EXPECT_EQ(role_inside, "tower") << "an office machine with its protocol open acts as the tower";
    EXPECT_EQ(protocol_session().live_network_config().role, "office") << "and is an office again after";
    // On the way in, pending publications are drained before the lock is requested, and the
    // server's rows are restored before the first write. On the way out, the workbook is saved and
    // the last state flushed while the lock is still held; releasing it earlier would let another
    // machine take over before the final rows arrived. Publication resumes after the lock is gone.
    EXPECT_TRUE(view->in_order({"setup dialog",
                                "stop live publish",
                                "drain",
                                "acquire lock",
                                "restore",
                                "flush",
                                "start live publish",
                                "start preview",
                                "protocol window",
                                "inside",
                                "stop live publish",
                                "drain",
                                "sync results",
                                "stop save",
                                "save workbook",
                                "flush",
                                "release lock",
                                "forget lock",
                                "monitoring off",
                                "queue publish",
                                "start live publish",
                                "wall programme after"}))
        << ::testing::PrintToString(view->calls);
    EXPECT_EQ(view->count("protocol window"), 1);
    EXPECT_FALSE(session->round().session_active);
    EXPECT_EQ(session->round().protocol, nullptr);
    EXPECT_FALSE(session->round().state().protocol_lock_acquired);
    EXPECT_FALSE(protocol_session().focus_active_protocol_window()) << "no session, nothing to focus";
    EXPECT_TRUE(criticals().empty());
    // Lets pending events run and then delivers the deferred deletions, so objects handed to
    // deleteLater() go while the session still exists and not after TearDown.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ProtocolSessionTest, EachRefusedSafetyStepKeepsTheWindowClosedAndTheLockAsTheServerHasIt)
{
    struct Case
    {
        const char* name;
        bool drains, acquires, restores, flushes;
        // The lock given back, and forgotten (given back or left to the server's lease).
        int releases, forgets;
        // The beginning of the expected critical message; empty means that the refusal must add no
        // message of the session's own.
        QString critical;
    };
    // Each row fails one step and leaves the others able to succeed. Before the lock is held there
    // is nothing to release or forget. Unreadable rows give it back and forget it; a failed first
    // write forgets it here without a release.
    const std::vector<Case> cases = {
        {"drain unfinished", false, true, true, true, 0, 0, QStringLiteral("Egy korábbi hálózati mentés")},
        {"lock refused", true, false, true, true, 0, 0, QString()},
        {"server rows unreadable", true, true, false, true, 1, 1,
         QStringLiteral("A szerveren tárolt utolsó jegyzőkönyv")},
        {"first write failed", true, true, true, false, 0, 1,
         QStringLiteral("A jegyzőkönyv kezdeti szervermentése")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view starts with an empty call list, so the counts below belong to this case
        // alone.
        make_session();
        view->drains = c.drains;
        view->acquires = c.acquires;
        view->restores = c.restores;
        view->flushes = c.flushes;
        // Gives the session a refresh to restart after the refusal; with false, the expected
        // restart would have no cause.
        view->refresh_running = true;
        protocol_session().open_protocol();
        EXPECT_EQ(view->count("protocol window"), 0);
        EXPECT_EQ(session->round().protocol, nullptr);
        EXPECT_FALSE(session->round().session_active);
        EXPECT_FALSE(session->round().state().protocol_lock_acquired);
        EXPECT_EQ(view->count("release lock"), c.releases);
        EXPECT_EQ(view->count("forget lock"), c.forgets);
        EXPECT_EQ(view->count("start event refresh"), 1) << "the refresh that ran runs again";
        EXPECT_EQ(view->count("start live publish"), 1) << "and so does the publication";
        if (c.critical.isEmpty()) {
            EXPECT_TRUE(criticals().empty());
        } else {
            // Stops before front() could be called on an empty list. Only the start of the text is
            // compared, so its ending may vary.
            ASSERT_EQ(criticals().size(), 1);
            EXPECT_TRUE(criticals().front().startsWith(c.critical)) << criticals().front().toStdString();
        }
    }
}

TEST_F(ProtocolSessionTest, WithoutAStartListOrWithTheSetupDeclinedNothingOpens)
{
    session->round().competition().load_startlist({});
    protocol_session().open_protocol();
    ASSERT_EQ(prompter->calls_of(look::PromptKind::Information).size(), 1u);
    EXPECT_EQ(prompter->calls_of(look::PromptKind::Information).front().text,
              QStringLiteral("Előbb tölts be egy startlistát."));
    // The refusal comes before anything is touched: no setup dialog, no stopped publication and no
    // lock request.
    EXPECT_TRUE(view->calls.empty()) << ::testing::PrintToString(view->calls);

    session->round().competition().load_startlist({first, second});
    // The setup is asked before the lock, so declining it leaves no lock to hand back.
    view->setup_accepted = false;
    protocol_session().open_protocol();
    EXPECT_EQ(view->count("setup dialog"), 1);
    EXPECT_EQ(view->count("acquire lock"), 0);
    EXPECT_EQ(view->count("protocol window"), 0);
    EXPECT_FALSE(session->round().session_active);
}

TEST_F(ProtocolSessionTest, WithoutAnOpenEventTheProtocolIsThisMachinesAloneAndAStartedRoundSkipsThePreview)
{
    session->current_event_id.reset();
    // One recorded time is enough to count as competition activity, and that is what skips the
    // start preview.
    first->time = 61.25;
    EXPECT_TRUE(protocol_session().protocol_has_competition_activity());
    protocol_session().open_protocol();
    EXPECT_EQ(view->count("protocol window"), 1);
    // Counts cannot be negative, so a sum of zero means that none of the four calls was made.
    EXPECT_EQ(view->count("acquire lock") + view->count("restore") + view->count("flush") +
                  view->count("release lock"),
              0)
        << "no lock, no server rows, no server write";
    EXPECT_EQ(view->count("start preview"), 0) << "a competition with a result has started";
    // With no preview to wait for, the beams are watched before the window opens, and the watching
    // ends after it closes.
    EXPECT_TRUE(view->in_order({"monitoring on", "wall live", "protocol window", "monitoring off"}));
    EXPECT_EQ(view->count("wall start programme"), 0);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ProtocolSessionTest, TheClocksTickAndALiveRowFollowTheRunningRiderOnlyWhileAFullChangeFollowsTheRound)
{
    struct Case
    {
        const char* name;
        // A pointer to the session's method, so one loop can drive the three kinds of change.
        void (ProtocolSession::*change)();
        bool clock_running;
        // The complete list of expected calls in order, with nothing else allowed between them.
        std::vector<std::string> calls;
    };
    // A tick updates the current rider only while the clock stands. A row in progress saves and
    // queues a tick, but leaves the results and the tie-break alone; a finished row brings both up
    // to date and queues a full publication.
    const std::vector<Case> cases = {
        {"tick, clock standing",
         &ProtocolSession::protocol_live_tick,
         false,
         {"update current rider", "queue tick"}},
        {"tick, clock running", &ProtocolSession::protocol_live_tick, true, {"queue tick"}},
        {"row in progress, clock running",
         &ProtocolSession::protocol_live_result_changed,
         true,
         {"reload startlist", "start save", "queue tick"}},
        {"finished row",
         &ProtocolSession::protocol_result_changed,
         true,
         {"sync results", "reload startlist", "refresh results", "update current rider", "start save",
          "queue publish", "tie-break sync"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one session, so the calls of the previous one have to go first.
        view->calls.clear();
        timer::LiveTimer& clock = session->round().live_timer();
        if (c.clock_running)
            clock.start();
        (protocol_session().*c.change)();
        // Keeps the event loop running for a few milliseconds, so calls that arrive through a
        // timer or a queued signal are recorded before the comparison.
        QTest::qWait(5);
        // Compares the whole list, unlike in_order(), so one superfluous call fails the case.
        EXPECT_EQ(view->calls, c.calls) << ::testing::PrintToString(view->calls);
        // Leaves the clock standing for the next case, which starts it again if it needs it
        // running.
        if (c.clock_running)
            clock.stop();
    }
}

} // namespace
} // namespace vyx::gui::event_session
