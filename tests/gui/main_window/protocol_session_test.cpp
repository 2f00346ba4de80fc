/*
 * Opens and closes the protocol session of a main window and checks the order of its steps, what
 * each failure leaves behind, and how edits and clock ticks spread to the displays, the server and
 * the result files. The services are a recorder that notes each call by name and gives scripted
 * answers, and the clock moves only when a test advances it. open_protocol() runs to its end
 * inside one call: setup, start preview, protocol window, closing. A test therefore looks at the
 * open session through hooks that the dialog runner calls, and at the closed one after the call
 * returns. Later tests cover gate arming, the rider on the scoreboard and the start of the clock.
 */
#include <atomic>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "common/clock.h"
#include "competition/rider_keys.h"
#include "gui/look/screenshot.h"
#include "../../support/free_port.h"
#include "gui/venue_link/live_publishing.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/startlist_widget.h"
#include "gui/screens/timing_progress_rail.h"
#include "main_window_fixture.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using venue_link::WindowLivePublishing;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The window on a clock only the test moves, with two riders; the dialog runner stands for the judge:
// it accepts the setup, answers the start preview and runs what the test wants inside the protocol window.
class ProtocolSessionWindow : public vyx::test::MainWindowFixture
{
protected:
    // Builds a fresh window with two riders, with or without an open event. Tests with a table of
    // cases call it once per case. The answers setup_accepted and preview_yes and the hooks are
    // not reset here, so they carry over until a test sets them anew.
    MainWindow& open_window(bool open_event = true, std::optional<MainWindowDeps> custom = std::nullopt)
    {
        // Each case of a table gets its own recorder and counts.
        window.reset();
        // Dependencies handed in were put together before this call and may already hold the
        // present recorder, so it is exchanged only when they are built here.
        if (!custom)
            fake = std::make_shared<vyx::test::RecordingMainWindowServices>();
        saves = setup_dialogs = previews = protocol_runs = 0;
        MainWindowDeps d = custom ? std::move(*custom) : deps();
        // These three are set on custom dependencies as well, so no test runs on the real clock or
        // opens a dialog that waits for a person.
        d.clock = &fake_clock;
        d.dialog_runner = [this](QDialog& dialog) { return run(dialog); };
        // Counts the save instead of writing a workbook. It runs on a worker, so a test has to
        // wait for the result workbooks before it reads the count.
        d.result_workbook_writer = [this](const auto&, const auto&, const auto&, const auto*, bool) {
            ++saves;
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().round().state().imported_file =
            QString::fromStdString((data_dir() / "loaded.xlsx").string());
        w.session().files().named_result_excel_file = data_dir() / "named_result.xlsx";
        if (open_event)
            w.session().current_event_id = QStringLiteral("E1");
        w.session().current_class_name = QStringLiteral("A1 100 cm");
        // The test and the start list share these objects: what a test sets on first or second is
        // at once what the window sees.
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        w.competition.load_startlist({first, second});
        return w;
    }

    // Takes the place of a modal dialog's own loop. It recognises the dialog by its type, counts
    // it, runs the hook for it and returns the scripted answer. An unknown dialog is turned down.
    int run(QDialog& dialog)
    {
        if (auto* setup = qobject_cast<protocol::ProtocolSetupDialog*>(&dialog)) {
            ++setup_dialogs;
            if (inside_setup)
                inside_setup(*setup);
            return setup_accepted ? QDialog::Accepted : QDialog::Rejected;
        }
        if (auto* preview = qobject_cast<protocol::CompetitionStartPreviewDialog*>(&dialog)) {
            ++previews;
            if (inside_preview)
                inside_preview(*preview);
            return preview_yes ? QDialog::Accepted : QDialog::Rejected;
        }
        if (auto* protocol = qobject_cast<protocol::ProtocolWidget*>(&dialog)) {
            ++protocol_runs;
            // Noted before the hook runs, because some hooks resize or minimise the window.
            shown_maximized = protocol->isVisible() && protocol->isMaximized();
            if (inside_protocol)
                inside_protocol(*protocol);
            // The protocol window has no answer to give. Returning simply ends it, and the closing
            // steps of the session follow.
            return QDialog::Rejected;
        }
        return QDialog::Rejected;
    }

    // Gives each critical box as title, slash and text, in the order shown. The prompter keeps
    // boxes from earlier cases, so a test with several cases has to skip those.
    std::vector<std::string> criticals() const
    {
        std::vector<std::string> texts;
        for (const auto& call : prompter.calls_of(look::PromptKind::Critical))
            texts.push_back(call.title.toStdString() + " / " + call.text.toStdString());
        return texts;
    }

    // Whether the calls hold these in this order (others may come between).
    bool in_order(const std::vector<std::string>& wanted) const
    {
        auto at = fake->calls().begin();
        for (const std::string& call : wanted) {
            at = std::find(at, fake->calls().end(), call);
            if (at == fake->calls().end())
                return false;
            // Steps past the call just matched, so a name listed twice needs two calls. For the
            // calls a, b, a the wish a, a holds, but b, b does not.
            ++at;
        }
        return true;
    }

    common::FakeClock fake_clock;
    models::RiderPtr first;
    models::RiderPtr second;
    // Counted on the worker that writes the result workbooks.
    std::atomic<int> saves = 0;
    int setup_dialogs = 0;
    int previews = 0;
    int protocol_runs = 0;
    // Unless a test says otherwise the setup is accepted and the start preview declined, so the
    // protocol window opens without the competition being started.
    bool setup_accepted = true;
    bool preview_yes = false;
    bool shown_maximized = false;
    // Called while the dialog in question is open; an empty hook is skipped. This is where a test
    // can see the session's state before the closing resets it.
    std::function<void(protocol::ProtocolSetupDialog&)> inside_setup;
    std::function<void(protocol::ProtocolWidget&)> inside_protocol;
    std::function<void(protocol::CompetitionStartPreviewDialog&)> inside_preview;
};

TEST_F(ProtocolSessionWindow, TheOpeningSecuresTheServerFirstAndTheClosingSavesBeforeItHandsOver)
{
    MainWindow& w = open_window();
    // Stopped before the opening, so a running timer seen inside the window was started by the
    // opening itself.
    w.timers.event_refresh_timer->stop();
    w.session().current_event_url = QStringLiteral("https://www.dijugratas.hu/event/E1");
    bool active_inside = false;
    bool lock_inside = false;
    bool refreshing_inside = false;
    protocol::ProtocolWidget* inside = nullptr;
    // Copies the flags out instead of looking at them later: by the time open_protocol() returns,
    // the closing has already cleared the session and the lock.
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        active_inside = w.session().round().session_active;
        refreshing_inside = w.timers.event_refresh_timer->isActive();
        lock_inside = w.session().round().state().protocol_lock_acquired;
        inside = &dialog;
        EXPECT_EQ(w.session().round().protocol, &dialog);
        EXPECT_EQ(&dialog.riders(), &w.competition.startlist) << "the protocol edits the start list in place";
        EXPECT_EQ(w.session().protocol_session().live_network_config().role, "tower")
            << "an office machine publishes as the tower";
        // Forgets the calls of the opening. What the recorder holds afterwards belongs to the
        // closing alone, whose order is checked below.
        fake->clear();
    };
    w.session().protocol_session().open_protocol();

    EXPECT_EQ(protocol_runs, 1);
    EXPECT_TRUE(shown_maximized);
    EXPECT_TRUE(active_inside);
    EXPECT_TRUE(lock_inside);
    EXPECT_TRUE(refreshing_inside) << "the official start list is merged into the open protocol";
    EXPECT_TRUE(criticals().empty());
    EXPECT_TRUE(journalled("Jegyzőkönyv megnyitva"));
    // Running publications are drained first, then the final state is written, and both that write
    // and the release still happen under the lock. Releasing earlier would let another machine
    // start writing before the last results are stored.
    EXPECT_TRUE(in_order({"drain_live_publish", "flush_protocol_live_state (lock held)",
                          "release_protocol_lock (lock held)", "stop_led_final_showcase",
                          "start_led_scene_transition(leaving)", "activate_led_wall_program_after_protocol"}))
        << ::testing::PrintToString(fake->calls());
    EXPECT_FALSE(w.session().round().session_active);
    EXPECT_EQ(w.session().round().protocol, nullptr);
    EXPECT_FALSE(w.timers.protocol_save_timer->isActive()) << "the pending save was made at once";
    EXPECT_TRUE(w.timers.live_publish_timer->isActive());
    // Made while the window object still exists. It turns null by itself when the object is
    // destroyed, which the raw pointer could not show.
    QPointer<protocol::ProtocolWidget> released(inside);
    EXPECT_FALSE(released.isNull());
    EXPECT_EQ(fake->count("publish_live_state"), 0) << "the closed session is published on the next turn";
    QTest::qWait(0);
    // Processing events alone leaves deferred deletions waiting, so they are delivered here by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(released.isNull()) << "the window object goes once the event loop runs";
    EXPECT_GE(fake->count("publish_live_state"), 1);
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(saves, 1) << "saved locally once at the closing";
}

TEST_F(ProtocolSessionWindow, TheOpeningAsksTheServerInOrderBeforeTheWindowIsShown)
{
    MainWindow& w = open_window();
    std::vector<std::string> before_window;
    // Copies the calls at the moment the window runs. Whatever is recorded after that, including
    // the whole closing, cannot make a late step look like an early one.
    inside_protocol = [&](protocol::ProtocolWidget&) { before_window = fake->calls(); };
    w.session().protocol_session().open_protocol();
    fake->clear();
    // The lock comes before the stored rows are read, and the rows before the first write;
    // otherwise another machine could still change them, or the local rows would overwrite the
    // previous holder's. The wall changes after the server steps, so a refused opening does not
    // show on it.
    const std::vector<std::string> wanted = {"active_championship_final_context",
                                             "current_championship_led_context",
                                             "drain_live_publish",
                                             "forget_competition_finished_answer",
                                             "acquire_protocol_lock",
                                             "restore_authoritative_protocol_from_server",
                                             "flush_protocol_live_state (lock held)",
                                             "activate_led_wall_program_for_protocol_start",
                                             "start_led_scene_transition(entering Kovács Ödön)"};
    auto at = before_window.begin();
    for (const std::string& call : wanted) {
        SCOPED_TRACE(call);
        // Each search starts where the last one ended, so a step that came too early is reported
        // as missing, with the whole list of calls printed.
        at = std::find(at, before_window.end(), call);
        ASSERT_NE(at, before_window.end()) << ::testing::PrintToString(before_window);
    }
    EXPECT_EQ(std::count(before_window.begin(), before_window.end(), "release_protocol_lock (lock held)"), 0);
}

TEST_F(ProtocolSessionWindow, EachFailingSafetyStepEndsTheOpeningWithItsTextAndRestoresTheTimers)
{
    struct Case
    {
        const char* name;
        // Scripted answers, taken one per call. An empty queue lets the step succeed, so each case
        // breaks exactly one step and the steps before it pass.
        std::deque<bool> drain, lock, restore, flush;
        const char* text; // empty: the lock shows its own message
        // Whether the lock is given back. When the stored rows cannot be read the lock is held and
        // returned. After a failed first write no release is sent, although the local lock fields
        // are cleared in that case too.
        bool released;
    };
    const Case cases[] = {
        {"an earlier publication still writing",
         {false},
         {},
         {},
         {},
         "Jegyzőkönyv nem nyitható meg / Egy korábbi hálózati mentés nem fejeződött be. A jegyzőkönyv az "
         "adatok "
         "védelmében nem nyílt meg.",
         false},
        {"the lock refused", {}, {false}, {}, {}, "", false},
        {"the server's rows unreadable",
         {},
         {},
         {false},
         {},
         "Jegyzőkönyv nem nyitható meg / A szerveren tárolt utolsó jegyzőkönyv nem tölthető be. Az ablak az "
         "adatok védelmében nem nyílt meg.",
         true},
        {"the first server write failed",
         {},
         {},
         {},
         {false},
         "Jegyzőkönyv nem nyitható meg / A jegyzőkönyv kezdeti szervermentése nem sikerült. Az ablak nem "
         "nyílt meg, így a helyi eredmények nem kerülhetnek veszélybe.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol_runs = 0;
        MainWindow& w = open_window();
        // Boxes of the earlier cases are still in the prompter. Counting them now lets the
        // comparison below look at the new ones only.
        const std::size_t shown_before = criticals().size();
        fake->drain_answers = c.drain;
        fake->lock_answers = c.lock;
        fake->restore_answers = c.restore;
        fake->flush_answers = c.flush;
        // Both timers run before the opening, which is what makes finding them active after the
        // failure a check that they were restored.
        w.timers.event_refresh_timer->start();
        ASSERT_TRUE(w.timers.live_publish_timer->isActive());
        const auto results_before = first->time;
        w.session().protocol_session().open_protocol();

        EXPECT_EQ(protocol_runs, 0) << "the window is never shown";
        EXPECT_EQ(w.session().round().protocol, nullptr);
        EXPECT_FALSE(w.session().round().session_active);
        EXPECT_TRUE(w.timers.event_refresh_timer->isActive());
        EXPECT_TRUE(w.timers.live_publish_timer->isActive());
        EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
        EXPECT_TRUE(w.venue_link_state.protocol_lock_competition_id.isEmpty());
        EXPECT_EQ(first->time, results_before);
        // The recorder's refused lock shows no box, so for that case the expected list is empty:
        // the session must not add a second message of its own.
        const std::vector<std::string> expected =
            *c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{};
        const auto shown = criticals();
        EXPECT_EQ(
            std::vector<std::string>(shown.begin() + static_cast<std::ptrdiff_t>(shown_before), shown.end()),
            expected);
        EXPECT_EQ(fake->count("release_protocol_lock (lock held)"), c.released ? 1 : 0);
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, AnOpenEventWithoutALockComponentRefusesTheProtocol)
{
    MainWindowDeps d = deps();
    // The event is open but there is nothing to lock it with. Opening anyway would leave two
    // machines free to write the same protocol, so the answer is a refusal with a box.
    d.services.protocol_lock = nullptr;
    MainWindow& w = open_window(true, std::move(d));
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 0);
    ASSERT_EQ(criticals().size(), 1u);
    // Checks the title and leaves the rest of the text open.
    EXPECT_EQ(criticals()[0].rfind("Jegyzőkönyv nem nyitható meg / ", 0), 0u) << criticals()[0];
    EXPECT_FALSE(w.session().round().session_active);
}

TEST_F(ProtocolSessionWindow, WithoutAnOpenEventTheVenueServerIsLeftAlone)
{
    MainWindow& w = open_window(false);
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
    // The recorder adds to some names whether the lock was held at the time of the call. The flush
    // is listed in both forms, so neither slips through.
    for (const char* call : {"acquire_protocol_lock", "restore_authoritative_protocol_from_server",
                             "flush_protocol_live_state (no lock)", "flush_protocol_live_state (lock held)",
                             "release_protocol_lock (no lock)"}) {
        EXPECT_EQ(fake->count(call), 0) << call;
    }
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(saves, 1) << "the closing still saves locally";
}

// The changes of one turn of the event loop share one publication on the next turn.
TEST_F(ProtocolSessionWindow, TheChangesOfOneTurnPublishOnce)
{
    MainWindow& w = open_window();
    // The periodic timer would add publications of its own and spoil the count.
    w.timers.live_publish_timer->stop();
    // Lets through what building the window had queued, so the count starts from a quiet state.
    QCoreApplication::processEvents();
    const int before = fake->count("publish_live_state");
    // Four requests by three different routes in the same turn. They must join into one
    // publication, so the count rises by one and not by four.
    w.session().protocol_session().protocol_live_result_changed();
    w.session().protocol_session().protocol_live_result_changed();
    w.session().protocol_session().protocol_result_changed();
    w.queue_live_publish();
    EXPECT_EQ(fake->count("publish_live_state"), before) << "nothing before the next turn";
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->count("publish_live_state"), before + 1);
    w.session().protocol_session().protocol_live_result_changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->count("publish_live_state"), before + 2) << "a later turn publishes again";
}

// With the protocol window open and the clock running, every tick refreshes the time cell, but a
// document goes to the publication job only when the whole second changes. Nothing listens at the venue
// server's address, so each hand-over is answered at once and journalled once.
TEST_F(ProtocolSessionWindow, WithTheProtocolOpenTheClockHandsOverADocumentOncePerWholeSecond)
{
    // An address on a free port where nothing listens. A send fails quickly, and the failure is
    // what leaves a countable trace.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
    settings->set_value(QStringLiteral("network/server_url"), QString::fromStdString(nobody));
    settings->set_value(QStringLiteral("network/public_web_url"), QString::fromStdString(nobody));
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
    MainWindowDeps d = deps();
    // The real publishing service takes the recorder's place here, because the rule under test,
    // one document per whole second, lies beyond the call that the recorder would note.
    auto live = std::make_shared<WindowLivePublishing>();
    d.services.live = live;
    MainWindow& w = open_window(true, std::move(d));
    w.timers.live_publish_timer->stop();
    w.session().event_context_ready = true;
    w.session().round().display_rider = first;
    // Counts hand-overs through their failures: each send to the unused address leaves one journal
    // entry that starts with this text.
    const auto sends = [this] {
        int count = 0;
        for (const auto& entry : journal())
            count += entry.action.rfind("Élő kijelző-küldési hiba", 0) == 0;
        return count;
    };
    const auto settle = [&] {
        // A finished job may be followed by another one queued for the next turn. Three rounds of
        // a short wait and a check for a running job let such a chain come to rest.
        for (int round = 0; round < 3; ++round) {
            QTest::qWait(20);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !live->job_in_flight(); }, 10000));
        }
    };
    bool ran = false;
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        ran = true;
        const auto time_cell = [&] {
            const QTableWidgetItem* item = dialog.table()->item(0, dialog.col("time"));
            return item ? item->text().toStdString() : std::string("<none>");
        };
        // Starts at 10.05 and not at 10.00, so that nine steps of 0.1 s end at 10.95, well within
        // the same second.
        w.live_timer->synchronize(10.05, true);
        // Sends the state of second 10 once, so that the counting begins after it and the nine
        // ticks have nothing new to hand over.
        live->publish_live_state();
        settle();
        const int before = sends();
        // If a tick counted as an edit, the revision would rise many times a minute and rows
        // without a change would look unsaved.
        const long long revision = w.session().round().state().protocol_edit_revision;
        for (int step = 0; step < 9; ++step) {
            fake_clock.advance(100ms);
            w.live_timer->update();
            settle();
        }
        EXPECT_EQ(time_cell(), "10.95");
        EXPECT_EQ(sends(), before) << "no new send within the second";
        EXPECT_EQ(w.session().round().state().protocol_edit_revision, revision) << "a tick is no edit";
        // 10.95 plus 0.051 gives 11.001: the cell shows 11.00, the whole second has changed, and
        // one more document goes out.
        fake_clock.advance(51ms);
        w.live_timer->update();
        settle();
        EXPECT_EQ(time_cell(), "11.00");
        EXPECT_EQ(sends(), before + 1);
    };
    w.session().protocol_session().open_protocol();
    // The checks sit inside the hook. Without this line a window that never opened would let the
    // test pass with nothing checked.
    EXPECT_TRUE(ran);
}

// A tick of the running clock refreshes the running rider's time and what shows it; the start list, the
// protocol's result cells and the round's prompts follow the round's changes, not its ticks.
TEST_F(ProtocolSessionWindow, ATickOfTheRunningClockLeavesTheStartListAndTheResultCellsAlone)
{
    MainWindow& w = open_window(false);
    w.timers.live_publish_timer->stop();
    // Looks through all cells of the main window's start list for the text, so it does not depend
    // on the column that holds the horse.
    const auto start_list_shows = [&](const QString& text) {
        for (int row = 0; row < w.startlist_box->rowCount(); ++row) {
            for (int column = 0; column < w.startlist_box->columnCount(); ++column) {
                const QTableWidgetItem* item = w.startlist_box->item(row, column);
                if (item && item->text().contains(text))
                    return true;
            }
        }
        return false;
    };
    bool ran = false;
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        ran = true;
        QTableWidget& table = *dialog.table();
        const auto tick = [&] {
            fake_clock.advance(100ms);
            w.live_timer->update();
            QCoreApplication::processEvents();
        };
        w.live_timer->synchronize(10.05, true);
        // One tick before the cells are noted, so that whatever the first running tick sets up is
        // already in place. With the three ticks that follow, the clock reads 10.05 + 4 × 0.1 =
        // 10.45.
        tick();
        std::vector<const QTableWidgetItem*> cells;
        for (int column = 0; column < table.columnCount(); ++column)
            cells.push_back(table.item(0, column));
        // A change the start list shows once the round reloads it.
        second->horse_name = "Villám";
        fake->clear();
        // The changed horse name waits in the rider object during these ticks. It would appear in
        // the start list if a tick reloaded it.
        for (int step = 0; step < 3; ++step)
            tick();
        EXPECT_EQ(table.item(0, dialog.col("time"))->text(), QStringLiteral("10.45"));
        for (int column = 0; column < table.columnCount(); ++column) {
            SCOPED_TRACE(table.horizontalHeaderItem(column)
                             ? table.horizontalHeaderItem(column)->text().toStdString()
                             : std::to_string(column));
            // Compares the address of the cell item and not its text. A refresh that puts in a new
            // item with the same text would still disturb a selection or an open editor.
            EXPECT_EQ(table.item(0, column), cells[static_cast<std::size_t>(column)])
                << "the cell was replaced";
        }
        EXPECT_FALSE(start_list_shows(QStringLiteral("Villám")));
        for (const char* call :
             {"maybe_confirm_competition_finished", "schedule_finished_championship_spotlight",
              "maybe_prepare_championship_second_round"})
            EXPECT_EQ(fake->count(call), 0) << call;
        // The second-round check follows a change after 1.5 s. Waiting 1.6 s would catch one that
        // a tick had queued.
        QTest::qWait(1600);
        EXPECT_EQ(fake->count("maybe_prepare_championship_second_round"), 0);

        // The same window reacts to a real change, which shows that the quiet during the ticks is
        // not due to a list that never reloads.
        w.session().protocol_session().protocol_result_changed();
        EXPECT_TRUE(start_list_shows(QStringLiteral("Villám"))) << "the round's own change reloads it";
    };
    w.session().protocol_session().open_protocol();
    EXPECT_TRUE(ran);
}

// The protocol window (maximized, as it opens) covers the main window: the running clock paints nothing
// beneath it, and the main window is painted again as soon as any of it shows.
TEST_F(ProtocolSessionWindow, BeneathTheProtocolWindowTheRunningClockPaintsNothingOfTheMainWindow)
{
    MainWindow& w = open_window(false);
    w.timers.live_publish_timer->stop();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Counts paint events and returns false, so the widget still handles them as usual.
    struct PaintCount : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } rail;
    // The progress rail stands for the whole main window: it moves with the running clock, so it
    // asks for a repaint while time passes.
    w.timer_progress->installEventFilter(&rail);
    // A repaint waits for the window's next frame: each step lets one pass.
    const auto paints_while_running = [&] {
        // Lets repaints that are still pending happen before the counter is set to zero; they
        // belong to the state before.
        QTest::qWait(40);
        rail.paints = 0;
        for (int step = 0; step < 5; ++step) {
            fake_clock.advance(100ms);
            w.live_timer->update();
            QTest::qWait(40);
        }
        return rail.paints;
    };
    // A loaded machine may hold the frame back a while.
    const auto painted_while_running = [&] {
        // If the five steps already painted something, the second half is skipped. Otherwise up to
        // 5 s remain for a frame that was held back, with no further clock steps in between.
        return paints_while_running() > 0 || QTest::qWaitFor([&] { return rail.paints > 0; }, 5000);
    };
    w.live_timer->synchronize(5.05, true);
    // Checked first without the protocol window. If the rail did not paint here, the zeros below
    // would prove nothing.
    EXPECT_TRUE(painted_while_running()) << "the uncovered window";
    bool ran = false;
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        ran = true;
        // The protocol window over the whole main window, whatever the test screen's size.
        const auto cover = [&] {
            // A maximized window takes the size of the test screen, which may be smaller than the
            // main window. As a normal window it can be given the main window's frame plus 20
            // pixels on each side.
            dialog.showNormal();
            dialog.setGeometry(w.frameGeometry().adjusted(-20, -20, 20, 20));
            QCoreApplication::processEvents();
            ASSERT_TRUE(dialog.frameGeometry().contains(w.frameGeometry()));
        };
        cover();
        w.live_timer->synchronize(10.05, true);
        EXPECT_EQ(paints_while_running(), 0);
        dialog.showMinimized();
        EXPECT_TRUE(painted_while_running()) << "the protocol window minimized";
        cover();
        EXPECT_EQ(paints_while_running(), 0);
        // Moves the left edge 200 pixels to the right and leaves the other edges, so a strip of
        // the main window is visible again.
        dialog.setGeometry(w.frameGeometry().adjusted(200, 0, 0, 0));
        EXPECT_TRUE(painted_while_running()) << "the protocol window over a part of it";
    };
    w.session().protocol_session().open_protocol();
    ASSERT_TRUE(ran);
    // Painting must be on again after the closing, otherwise the main window would stay frozen
    // with its last picture.
    EXPECT_TRUE(w.updatesEnabled()) << "the protocol window closed";
}

TEST_F(ProtocolSessionWindow, WithoutAStartListNothingOpens)
{
    MainWindow& w = open_window();
    // Empties the list that open_window() had loaded. The check for riders comes before the setup,
    // so the judge is not asked for a course that has nobody to ride it.
    w.competition.load_startlist({});
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(setup_dialogs, 0);
    const auto shown = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Jegyzőkönyv");
    EXPECT_EQ(shown[0].text, "Előbb tölts be egy startlistát.");
    EXPECT_FALSE(w.session().round().session_active);
}

TEST_F(ProtocolSessionWindow, ACancelledSetupLeavesTheSetupAndTheLockAlone)
{
    MainWindow& w = open_window();
    // Values that differ from an empty cache, so a setup that is stored in spite of the cancel
    // would be noticed.
    const json before = {{"jump_labels", {"1", "2"}}, {"course_speed", "350"}};
    w.session().round().state().protocol_setup_cache = before;
    w.timers.event_refresh_timer->start();
    setup_accepted = false;
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(w.session().round().state().protocol_setup_cache, before);
    EXPECT_TRUE(w.timers.event_refresh_timer->isActive());
    EXPECT_TRUE(w.timers.live_publish_timer->isActive());
    EXPECT_FALSE(w.session().round().session_active);
    // A cancelled setup ends the opening before the server is involved, so there is no lock to
    // return and no publication to wait for.
    EXPECT_EQ(fake->count("acquire_protocol_lock"), 0);
    EXPECT_EQ(fake->count("drain_live_publish"), 0);
}

TEST_F(ProtocolSessionWindow, PressingTheButtonAgainDuringASessionOnlyBringsItsWindowForward)
{
    MainWindow& w = open_window();
    bool focused_in_setup = false;
    // Presses the button again while the setup dialog is open, before any lock is taken. The
    // session must count as begun by then, otherwise a second setup would open on top of the
    // first.
    inside_setup = [&](protocol::ProtocolSetupDialog&) {
        focused_in_setup = w.session().protocol_session().focus_active_protocol_window();
        w.session().protocol_session().open_protocol();
    };
    // The same from inside the protocol window. The counts below stay at one setup, one window and
    // one lock request.
    inside_protocol = [&](protocol::ProtocolWidget&) { w.session().protocol_session().open_protocol(); };
    w.session().protocol_session().open_protocol();
    EXPECT_TRUE(focused_in_setup);
    EXPECT_EQ(setup_dialogs, 1);
    EXPECT_EQ(protocol_runs, 1);
    EXPECT_EQ(fake->count("acquire_protocol_lock"), 1);
    EXPECT_FALSE(w.session().protocol_session().focus_active_protocol_window())
        << "no session, nothing to focus";
}

TEST_F(ProtocolSessionWindow, TheHeaderAndFooterButtonsOpenTheSession)
{
    // One window per button, since a completed session leaves counts and state behind.
    for (const bool footer : {false, true}) {
        SCOPED_TRACE(footer ? "footer" : "header");
        MainWindow& w = open_window(false);
        QPushButton* button = footer ? w.footer_protocol_button : w.protocol_button;
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(setup_dialogs, 1);
        EXPECT_EQ(protocol_runs, 1);
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, AnAcceptedSetupKeepsOnlyWhatTheDialogCannotProduce)
{
    struct Case
    {
        const char* name;
        json previous;
        // What must outlast the new setup. It is laid over the values that the dialog itself
        // produced, so anything of the old cache that is neither in the dialog's answer nor listed
        // here has to be gone.
        json kept; // keys beside the dialog's own
    };
    // The first case also checks the order: the deleted keys go in as b|2, a|1 and come back as
    // a|1, b|2. In the second, the pairs are dropped together with the flag that is off, although
    // the list itself is not empty.
    const Case cases[] = {
        {"deleted rows sorted, the second round and the cleared course carried",
         {{"manual_deleted_roster_keys", {"b|2", "a|1"}},
          {"second_round_active", true},
          {"second_round_pairs", {{"L-1", "H-1", "Kovács Ödön", "Szellő"}}},
          {"course_data_cleared", true},
          {"course_speed", "350"},
          {"course_map_url", "https://example.invalid/map.pdf"},
          {"jump_labels", {"1", "2"}}},
         {{"manual_deleted_roster_keys", {"a|1", "b|2"}},
          {"second_round_active", true},
          {"second_round_pairs", {{"L-1", "H-1", "Kovács Ödön", "Szellő"}}},
          {"course_data_cleared", true}}},
        {"flags that are off and an empty key list are not carried",
         {{"manual_deleted_roster_keys", json::array()},
          {"second_round_active", false},
          {"second_round_pairs", {{"L-1", "H-1", "Kovács Ödön", "Szellő"}}},
          {"course_data_cleared", false},
          {"qualification_percent", "25"}},
         json::object()},
        {"nothing before", json::object(), json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        w.session().round().state().protocol_setup_cache = c.previous;
        json dialog_values;
        inside_setup = [&](protocol::ProtocolSetupDialog& dialog) {
            // Changes one value and then reads the whole setup as the dialog will report it. The 7
            // later shows that the cache took the dialog's answer and not the old one.
            dialog.jump_count_spin()->setValue(7);
            dialog_values = protocol::setup_to_json(dialog.setup_values());
        };
        w.session().protocol_session().open_protocol();
        json expected = dialog_values;
        expected.update(c.kept);
        EXPECT_EQ(w.session().round().state().protocol_setup_cache, expected);
        EXPECT_EQ(w.session().round().state().protocol_setup_cache.value("jump_count", 0), 7);
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, AnActivatedSecondRoundIsRebuiltWithoutAQuestionOnlyInAFinal)
{
    struct Case
    {
        const char* name;
        bool second_round;
        // No value means that the competition is no championship final.
        std::optional<json> final_context;
        // The second round is rebuilt only if both hold, the final and its active second round.
        // Each of the other two cases lacks one of them.
        int rebuilt;
    };
    const Case cases[] = {
        {"a final with its second round", true, json{{"championship_id", "7"}}, 1},
        {"no final", true, std::nullopt, 0},
        {"a final before its second round", false, json{{"championship_id", "7"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        fake->final_context = c.final_context;
        w.session().round().state().protocol_setup_cache = {{"second_round_active", c.second_round},
                                                            {"second_round_pairs", json::array()}};
        w.session().protocol_session().open_protocol();
        EXPECT_EQ(fake->count("prepare_championship_second_round"), c.rebuilt);
        // The recorder notes a rebuild that would ask the judge under a separate name. It must not
        // occur, as the question was settled when the round was first activated.
        EXPECT_EQ(fake->count("prepare_championship_second_round(confirm)"), 0);
        EXPECT_EQ(w.displays_state.active_championship_protocol_context, c.final_context);
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, EarlierActivityGoesStraightToTheLiveWallWithoutThePreview)
{
    struct Case
    {
        const char* name;
        std::function<void(models::Rider&)> prepare;
        bool activity;
    };
    // The first three must count as an untouched start list: a waiting status, a zero and a blank
    // cell are no results. In the others a single trace is enough, whether it is a status, a time
    // or a fault, in the first round or the jump-off.
    const Case cases[] = {
        {"an untouched start list", [](models::Rider&) {}, false},
        {"a waiting status", [](models::Rider& r) { r.status = "WAITING"; }, false},
        {"zero and empty fault cells",
         [](models::Rider& r) {
             r.protocol_faults = {{"1", 0LL}, {"2", std::string(" ")}};
         },
         false},
        {"a finished round", [](models::Rider& r) { r.status = "FINISHED"; }, true},
        {"an eliminated jump-off", [](models::Rider& r) { r.jump_off_status = "EL"; }, true},
        {"a measured time", [](models::Rider& r) { r.measured_time = 61.2; }, true},
        {"a jump-off time", [](models::Rider& r) { r.jump_off_time = 40.0; }, true},
        {"a fault cell",
         [](models::Rider& r) {
             r.protocol_faults = {{"3", 4LL}};
         },
         true},
        {"a refusal written in a jump-off cell",
         [](models::Rider& r) {
             r.protocol_jump_off_faults = {{"2", std::string("R")}};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        previews = 0;
        MainWindow& w = open_window(false);
        // Empty until the hook has run, which keeps "not monitoring" apart from "the window never
        // opened".
        std::optional<bool> monitoring_while_open;
        inside_protocol = [&](protocol::ProtocolWidget&) {
            monitoring_while_open = w.session().gates().competition_monitoring();
        };
        // The second rider gets the trace, not the current one, so the search has to go through
        // the whole list.
        c.prepare(*second);
        EXPECT_EQ(w.session().protocol_session().protocol_has_competition_activity(), c.activity);
        w.session().protocol_session().open_protocol();
        // Activity means that the competition is already under way: no start preview, and the wall
        // shows the live picture instead of the opening programme.
        EXPECT_EQ(previews, c.activity ? 0 : 1);
        EXPECT_EQ(fake->count("activate_led_wall_live_for_protocol"), c.activity ? 1 : 0);
        EXPECT_EQ(fake->count("activate_led_wall_program_for_protocol_start"), c.activity ? 0 : 1);
        ASSERT_TRUE(monitoring_while_open.has_value());
        EXPECT_EQ(*monitoring_while_open, c.activity) << "monitoring follows the restored activity";
        EXPECT_FALSE(w.session().gates().competition_monitoring()) << "and is off after the closing";
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, AWallWithoutAnOpeningProgrammeGoesLiveAndTheStartPreviewStartsTheCompetition)
{
    MainWindow& w = open_window(false);
    // The wall reports that it has no opening programme to show, so the session has to fall back
    // on the live picture.
    fake->wall_start_program = false;
    preview_yes = true;
    std::optional<bool> monitoring_while_open;
    inside_protocol = [&](protocol::ProtocolWidget&) {
        monitoring_while_open = w.session().gates().competition_monitoring();
    };
    w.session().protocol_session().open_protocol();
    // The live call is counted twice: once in place of the missing programme, and again when the
    // accepted preview starts the competition.
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(fake->count("activate_led_wall_live_for_protocol"), 2)
        << "instead of the programme, then the start";
    EXPECT_EQ(monitoring_while_open, std::optional<bool>(true))
        << "the accepted preview starts the competition";
    EXPECT_FALSE(w.session().gates().competition_monitoring());
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Warning).empty());
}

TEST_F(ProtocolSessionWindow, TheStartPreviewCountsDownToTheScoreboardsNextStartAndShowsItThere)
{
    struct Case
    {
        const char* name;
        std::optional<QDateTime> start;
        QString start_text;
    };
    // Taken once for the whole table, so the start and the text expected for it come from the same
    // moment.
    const QDateTime later = QDateTime::currentDateTime().addSecs(2 * 3600);
    const Case cases[] = {
        {"a planned start two hours ahead", later,
         QStringLiteral("Tervezett kezdés: ") + later.toString(QStringLiteral("HH:mm"))},
        {"no planned start", std::nullopt, QStringLiteral("Nincs megadott tervezett kezdési idő")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        // Fills the scripted answer even when the start itself is empty, so "no planned start" is
        // an answer of its own and not a missing script.
        fake->next_start.emplace(c.start);
        QString countdown;
        QString start_text;
        std::vector<std::string> calls_inside;
        // Reads the labels while the preview is open, and copies the calls so that later ones
        // cannot satisfy the checks.
        inside_preview = [&](protocol::CompetitionStartPreviewDialog& preview) {
            countdown = preview.countdown_label()->text();
            start_text = preview.start_label()->text();
            calls_inside = fake->calls();
        };
        w.session().protocol_session().open_protocol();
        ASSERT_EQ(previews, 1);
        EXPECT_EQ(start_text, c.start_text);
        // Some seconds may pass between choosing the start and reading the label, so the countdown
        // may say 02:00:00 or 01:59:58. The pattern allows both hours and leaves minutes and
        // seconds open.
        if (c.start)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^0[12]:[0-5][0-9]:[0-5][0-9]$"))
                            .match(countdown)
                            .hasMatch())
                << countdown.toStdString();
        else
            EXPECT_EQ(countdown, QStringLiteral("--:--:--"));
        EXPECT_NE(std::find(calls_inside.begin(), calls_inside.end(), "next_led_competition_start_at"),
                  calls_inside.end());
        // Uses the text read from the label, so the preview and the small scoreboard must agree to
        // the second.
        EXPECT_NE(std::find(calls_inside.begin(), calls_inside.end(),
                            "show_small_led_competition_start_countdown " + countdown.toStdString()),
                  calls_inside.end())
            << "the small scoreboard shows the same countdown";
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, AFailedDrainAtClosingSkipsTheFinalWriteButSavesLocally)
{
    MainWindow& w = open_window();
    // The first answer serves the opening, the second the closing: the session opens normally and
    // then finds a publication that does not finish.
    fake->drain_answers = {true, false};
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
    EXPECT_EQ(fake->count("flush_protocol_live_state (lock held)"), 1) << "only the opening's write";
    EXPECT_EQ(fake->count("release_protocol_lock (lock held)"), 0) << "the lease runs out on the server";
    // The window gives up its own claim at once, even though the server was not told. It must not
    // go on writing as the holder.
    EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
    EXPECT_TRUE(w.venue_link_state.protocol_lock_competition_id.isEmpty());
    ASSERT_TRUE(wait_for_result_workbooks(w));
    // The local file is written whatever the server does, so the results exist at least on this
    // machine.
    EXPECT_EQ(saves, 1);
}

TEST_F(ProtocolSessionWindow, AFailedFinalWriteLeavesTheLockToItsLease)
{
    MainWindow& w = open_window();
    // The opening's write succeeds and the closing's fails. Both calls are made, hence the count
    // of two below.
    fake->flush_answers = {true, false};
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(fake->count("flush_protocol_live_state (lock held)"), 2);
    // A release here would invite the next machine to take over rows that lack the last results.
    // Without it the lease has to run out first.
    EXPECT_EQ(fake->count("release_protocol_lock (lock held)"), 0);
    EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(saves, 1);
}

TEST_F(ProtocolSessionWindow, ClosingWhileTheClockRunsSavesTheRoundBeforeTheFinalWrite)
{
    MainWindow& w = open_window();
    std::optional<double> time_at_final_write;
    int writes = 0;
    inside_protocol = [&](protocol::ProtocolWidget&) {
        ASSERT_TRUE(w.session().round().start_timer());
        fake_clock.advance(42500ms);
        // Installed from inside the window, after the opening's own write, so the first flush it
        // sees is the closing's. It reads the rider's time at that very moment, which a check
        // after the closing could not do.
        fake->on_call = [&](const std::string& call) {
            if (call == "flush_protocol_live_state (lock held)" && ++writes == 1)
                time_at_final_write = first->time;
        };
    };
    w.session().protocol_session().open_protocol();
    // The callback refers to local variables of this test, so it is removed before they go.
    fake->on_call = nullptr;
    EXPECT_FALSE(w.live_timer->running);
    EXPECT_EQ(first->status, "FINISHED");
    ASSERT_TRUE(time_at_final_write.has_value()) << "the round was saved before the final write";
    // The clock ran for 42500 ms when the window closed, so the rider's time is 42.5 s.
    EXPECT_DOUBLE_EQ(*time_at_final_write, 42.5);
}

TEST_F(ProtocolSessionWindow, AnErrorInTheWindowStillClosesTheSession)
{
    MainWindow& w = open_window();
    // Thrown from within the dialog run. The error must reach the caller, but only after the
    // session was ended, the lock returned and the rows saved.
    inside_protocol = [](protocol::ProtocolWidget&) { throw std::runtime_error("grid failure"); };
    EXPECT_THROW(w.session().protocol_session().open_protocol(), std::runtime_error);
    EXPECT_FALSE(w.session().round().session_active);
    EXPECT_EQ(w.session().round().protocol, nullptr);
    EXPECT_EQ(fake->count("release_protocol_lock (lock held)"), 1);
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(saves, 1);
}

TEST_F(ProtocolSessionWindow, TenQuickEditsSaveOnceAfterTheLast)
{
    MainWindow& w = open_window(false);
    for (int edit = 1; edit <= 10; ++edit) {
        first->time = 60.0 + edit;
        // Each edit starts the 400 ms wait anew, so the save comes after the tenth and takes all
        // ten along.
        w.session().protocol_session().protocol_live_result_changed();
    }
    EXPECT_EQ(saves, 0) << "nothing saved while the judge types";
    EXPECT_TRUE(w.timers.protocol_save_timer->isActive());
    EXPECT_EQ(w.timers.protocol_save_timer->interval(), 400);
    EXPECT_TRUE(w.timers.protocol_save_timer->isSingleShot());
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves > 0; }, 5000));
    // A little more time after the first save, so that a second one close behind it would still be
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(saves, 1);
}

TEST_F(ProtocolSessionWindow, TheFullFanOutQueuesTheTieBreakCheckTheRowInProgressDoesNot)
{
    struct Case
    {
        const char* name;
        bool full;
        // How often the tie-break check runs. A row still being typed can look like a tie for a
        // moment, so only the completed change asks for it.
        int tie_breaks;
    };
    for (const Case& c : {Case{"a completed change", true, 1}, Case{"a row in progress", false, 0}}) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        w.timers.live_publish_timer->stop();
        fake->clear();
        if (c.full)
            w.session().protocol_session().protocol_result_changed();
        else
            w.session().protocol_session().protocol_live_result_changed();
        // One turn of the event loop is enough for the publication and the question whether the
        // competition has finished.
        QTest::qWait(0);
        EXPECT_EQ(fake->count("publish_live_state"), 1);
        EXPECT_EQ(fake->count("maybe_confirm_competition_finished"), 1);
        EXPECT_EQ(fake->count("maybe_prepare_championship_second_round"), 0) << "it waits 1.5 s";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fake->count("maybe_prepare_championship_second_round") == 1; }, 5000));
        // Read after the delayed call has come, so a tie-break check queued late for the
        // unfinished row would be counted too.
        EXPECT_EQ(fake->count("sync_active_championship_tie_break"), c.tie_breaks);
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, ConflictsAreMarkedAgainstPublishedResultsAndClearedWithoutThem)
{
    MainWindow& w = open_window(false);
    first->status = "FINISHED";
    first->time = 61.0;
    // A separate object with the same licence and horse. The two are matched by their data, as
    // published results do not share objects with the start list.
    auto published = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
    published->status = "FINISHED";
    published->time = 65.0;
    w.session().published_result_riders = models::RiderList{published};
    w.session().protocol_session().refresh_protocol_result_conflicts();
    EXPECT_TRUE(first->protocol_result_mismatch);
    EXPECT_TRUE(first->published_result_snapshot.has_value());
    EXPECT_EQ(first->time, 61.0) << "the local result stays";

    // With no published results there is nothing to differ from, so the marks have to go as well.
    // Otherwise a warning from an earlier comparison would stay on the row.
    w.session().published_result_riders.reset();
    w.session().protocol_session().refresh_protocol_result_conflicts();
    EXPECT_FALSE(first->protocol_result_mismatch);
    EXPECT_FALSE(first->published_result_snapshot.has_value());
    EXPECT_FALSE(first->protocol_original_result.has_value());
}

TEST_F(ProtocolSessionWindow, TheRoleIsRaisedToTheTowerOnlyWhileASessionIsOpen)
{
    struct Case
    {
        const char* role;
        bool session;
        const char* used;
    };
    // Office and display are raised while a session is open, since the machine that writes the
    // protocol has to publish it. The server role stays as it is, and without a session nothing
    // changes.
    const Case cases[] = {{"office", true, "tower"},
                          {"display", true, "tower"},
                          {"tower", true, "tower"},
                          {"server", true, "server"},
                          {"office", false, "office"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.session ? " in a session" : ""));
        MainWindow& w = open_window(false);
        settings->set_value(QStringLiteral("network/role"), QString::fromLatin1(c.role));
        w.session().round().session_active = c.session;
        EXPECT_EQ(w.session().protocol_session().live_network_config().role, c.used);
        EXPECT_EQ(w.network_config().role, c.role) << "the saved role is unchanged";
        // Taken back before the window is destroyed, as no session was really opened here and none
        // should be found open.
        w.session().round().session_active = false;
        window.reset();
    }
}

// Obstacles 1 to 12 put the finish gate at obstacle 12; its lead is 2.
class AutomaticArmingWindow : public ProtocolSessionWindow
{
protected:
    // Prepares a window in which obstacle progress can arm a gate: twelve obstacles, automatic
    // mode, a lead of two and no gate active. A gate found active later was therefore armed by the
    // call under test.
    MainWindow& armed_window()
    {
        MainWindow& w = open_window(false);
        json labels = json::array();
        for (int number = 1; number <= 12; ++number)
            labels.push_back(std::to_string(number));
        w.session().round().state().protocol_setup_cache = {{"mode", "faults_time"}, {"jump_labels", labels}};
        // Derives the gate positions from the labels just stored, so it has to come after them.
        w.session().gates().sync_protocol_layout();
        // The mode can only be toggled, so it is looked at first; an unconditional toggle would
        // switch an automatic panel to manual.
        if (!w.photocell_panel->automatic_mode())
            w.photocell_panel->toggle_mode();
        w.photocell_panel->finish_arm_before()->setValue(2);
        w.photocell_panel->deactivate_all();
        return w;
    }

    // Gives the gates in the order start, split, finish, which is the order of the expected values
    // in the table below.
    std::vector<bool> gates(const MainWindow& w) const
    {
        return {w.photocell_panel->is_gate_active(1), w.photocell_panel->is_gate_active(2),
                w.photocell_panel->is_gate_active(3)};
    }
};

TEST_F(AutomaticArmingWindow, ObstacleProgressArmsTheGateAhead)
{
    struct Case
    {
        const char* name;
        const char* label;
        std::set<QString> passed;
        bool other_rider;
        std::vector<bool> active; // start, split, finish
        const char* entry;        // empty: none
    };
    // The finish is at 12 and the lead is 2. Obstacle 10 is 12 - 10 = 2 away and arms it, obstacle
    // 9 is 3 away and does not, and 11b counts as 11.
    const Case cases[] = {
        {"two before the finish arms only the finish",
         "10",
         {},
         false,
         {false, false, true},
         "Automatikusan élesítve: finish (10. ugrás cellája)"},
        {"a label with a letter counts by its number",
         "11b",
         {},
         false,
         {false, false, true},
         "Automatikusan élesítve: finish (11b. ugrás cellája)"},
        {"a finish already passed disarms every gate",
         "11",
         {QStringLiteral("finish")},
         false,
         {false, false, false},
         ""},
        {"too far from the finish arms nothing", "9", {}, false, {false, false, false}, ""},
        {"a label without a number arms nothing", "X", {}, false, {false, false, false}, ""},
        {"another rider's row while a round runs: the gates stay as they were",
         "10",
         {},
         true,
         {},
         "Automatikus élesítés kihagyva: nem az aktuális lovas sorát szerkesztik"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = armed_window();
        w.competition.current_index = 0;
        if (c.other_rider) {
            // The clock has to run, because another rider's row is only turned away during a
            // round.
            ASSERT_TRUE(w.session().round().start_timer());
        }
        if (!c.passed.empty())
            w.photocell_panel->activate_only_role(QStringLiteral("finish"));
        w.session().round().photocell_roles_passed = c.passed;
        const std::vector<bool> before = gates(w);
        fake->clear();
        w.session().protocol_session().on_protocol_progress(c.other_rider ? second : first, c.label, "base");
        // In the case of the other rider the expected list is left empty, and the gates are
        // compared with their state before the call.
        EXPECT_EQ(gates(w), c.other_rider ? before : c.active);
        EXPECT_EQ(w.competition.current_rider(), first);
        // The running score is shown for the edited rider in every case, also where arming is
        // skipped.
        EXPECT_EQ(fake->count("show_led_progressive_score " + (c.other_rider ? second : first)->rider_name),
                  1);
        if (*c.entry) {
            EXPECT_TRUE(journalled(c.entry));
        }
        window.reset();
    }
}

TEST_F(AutomaticArmingWindow, ManualModeAndFirstPhaseEditsDuringTheSecondPhaseLeaveTheGates)
{
    {
        MainWindow& w = armed_window();
        // Back to manual from the prepared automatic mode. Obstacle 10 would arm the finish there,
        // but in manual mode the gates belong to the operator.
        w.photocell_panel->toggle_mode();
        ASSERT_FALSE(w.photocell_panel->automatic_mode());
        w.competition.current_index = 0;
        w.session().protocol_session().on_protocol_progress(first, "10", "base");
        EXPECT_EQ(gates(w), (std::vector<bool>{false, false, false}));
        window.reset();
    }
    MainWindow& w = armed_window();
    models::RuleProfile two_phase;
    two_phase.mode = "two_phase";
    w.rule_engine = rules::RuleEngine("X2", two_phase);
    w.competition.current_index = 0;
    // In a two-phase competition this flag stands for the second phase. An edit in the "base"
    // cells then belongs to the phase already ridden.
    w.competition.jump_off_active = true;
    ASSERT_TRUE(w.session().round().start_timer());
    const std::vector<bool> before = gates(w);
    fake->clear();
    // Neither a gate nor the score may react: correcting the first phase must not disturb the
    // round on the course. In the table above the score was still shown even when arming was
    // skipped.
    w.session().protocol_session().on_protocol_progress(first, "10", "base");
    EXPECT_EQ(gates(w), before);
    EXPECT_EQ(fake->count("show_led_progressive_score Kovács Ödön"), 0) << "the call is ignored";
}

TEST_F(ProtocolSessionWindow, ADisplayedRiderRedrawsTheScoreboardOnlyWhenItShowsSomethingElse)
{
    struct Case
    {
        const char* name;
        std::function<void(MainWindow&)> arrange;
        // Whether the scoreboard has to be drawn again for the second rider. It stays if it
        // already shows that rider, and also while a clock, a pause or a stopped countdown has
        // priority.
        bool redrawn;
        led::LedPhase phase; // what the scoreboard state shows afterwards
    };
    // The riders are made per case, so the arrangement names which one's result is up.
    const auto result_of = [this](bool second_rider) {
        return [this, second_rider](MainWindow& w) {
            w.session().round().display_rider = first;
            w.displays_state.led_display_state->finish(61.2, 4.0, 10.0);
            w.displays_state.led_finished_rider_key =
                competition::rider_key(*(second_rider ? second : first));
        };
    };
    const Case cases[] = {
        {"its name is already up",
         [this](MainWindow& w) {
             w.session().round().display_rider = second;
             w.displays_state.led_display_state->show_rider("Szűcs Erzsébet", 10.0, 2);
         },
         false, led::LedPhase::RIDER},
        {"its finished result is up", result_of(true), false, led::LedPhase::FINISHED},
        {"another rider's result is up", result_of(false), true, led::LedPhase::RIDER},
        {"already displayed while the scoreboard shows the title",
         [this](MainWindow& w) {
             w.session().round().display_rider = second;
             w.displays_state.led_display_state->show_title(10.0);
         },
         true, led::LedPhase::RIDER},
        {"the clock runs",
         [this](MainWindow& w) {
             w.session().round().display_rider = first;
             w.live_timer->start();
             w.displays_state.led_display_state->begin_running(0.0, 10.0);
             w.displays_state.led_finished_rider_key = competition::rider_key(*first);
         },
         false, led::LedPhase::RUNNING},
        {"the clock is paused",
         [](MainWindow& w) {
             w.session().round().state().timer_paused = true;
             w.displays_state.led_display_state->show_title(10.0);
         },
         false, led::LedPhase::TITLE},
        {"a stopped countdown is up",
         [](MainWindow& w) {
             w.session().round().state().countdown_stopped = true;
             w.displays_state.led_display_state->show_title(10.0);
         },
         false, led::LedPhase::TITLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        // The 200 ms publishing tick would count as the deferred publication on a slow turn of the loop.
        w.timers.live_publish_timer->stop();
        c.arrange(w);
        // Worked out before the call, which may clear the key. The key may survive only while the
        // finished result it names stays up. With the clock running it is set as well, but the
        // phase is RUNNING, so it is expected to be cleared.
        const bool held_result = !w.displays_state.led_finished_rider_key.empty() && !c.redrawn &&
                                 w.displays_state.led_display_state->phase() == led::LedPhase::FINISHED;
        // Lets publications queued by the arrangement pass before the recorder is cleared, so the
        // one counted at the end comes from the call.
        QTest::qWait(0);
        // A made-up signature of the last publication. A redraw has to empty it, because a
        // publication equal to the last one would be skipped.
        w.venue_link_state.last_live_publish_signature = QStringLiteral("previous");
        fake->clear();

        EXPECT_TRUE(w.session().round().set_display_rider(second));
        EXPECT_EQ(w.session().round().display_rider, second);
        EXPECT_EQ(fake->count("release_held_championship_results_for_rider Szűcs Erzsébet"), 1);
        EXPECT_EQ(w.displays_state.led_display_state->phase(), c.phase);
        EXPECT_EQ(fake->count("cancel_led_showcase"), c.redrawn ? 1 : 0);
        // The key is kept for the rider's own finished result and is empty in all other cases,
        // including those without a redraw.
        EXPECT_EQ(w.displays_state.led_finished_rider_key.empty(), !held_result);
        if (c.redrawn) {
            EXPECT_EQ(w.displays_state.led_display_state->rider_name(), "Szűcs Erzsébet");
            EXPECT_EQ(w.displays_state.led_display_state->start_order(), 2);
            EXPECT_EQ(w.displays_state.led_rider_name_key, competition::rider_key(*second));
            EXPECT_EQ(fake->count("set_led_digit_mode "), 1);
            EXPECT_TRUE(w.venue_link_state.last_live_publish_signature.isEmpty())
                << "the next publish is not skipped";
        } else {
            EXPECT_TRUE(w.displays_state.led_rider_name_key.empty());
            EXPECT_EQ(w.venue_link_state.last_live_publish_signature, QStringLiteral("previous"));
        }
        EXPECT_EQ(fake->count("publish_live_state"), 0) << "published on the next turn";
        QTest::qWait(0);
        EXPECT_EQ(fake->count("publish_live_state"), 1);
        // One case leaves the clock running, so it is stopped before the window goes.
        w.live_timer->stop();
        window.reset();
    }

    MainWindow& w = open_window(false);
    fake->clear();
    // No rider is a valid request: the display rider is cleared, the answer is false and no
    // service is called.
    EXPECT_FALSE(w.session().round().set_display_rider(nullptr));
    EXPECT_EQ(w.session().round().display_rider, nullptr);
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(ProtocolSessionWindow, TheClockStartTimesTheProtocolsSelectionAndClaimsTheClock)
{
    struct Case
    {
        const char* name;
        // With the window open the clock belongs to the selected row. Without a selection there is
        // nobody to time, so the start is refused, unless a stopped countdown is being resumed,
        // whose rider is already known.
        int row; // -1: no row selected
        bool countdown_stopped;
        bool started;
        int current; // index of the current rider afterwards
    };
    const Case cases[] = {{"the second row is selected", 1, false, true, 1},
                          {"no row is selected", -1, false, false, 0},
                          {"a stopped countdown goes on without the selection", -1, true, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        bool started = false;
        std::string owner;
        models::RiderPtr current;
        inside_protocol = [&](protocol::ProtocolWidget& dialog) {
            if (c.row >= 0)
                dialog.set_current_cell_without_timing_activation(c.row, 0);
            else
                dialog.table()->setCurrentCell(-1, -1);
            w.session().round().state().countdown_stopped = c.countdown_stopped;
            started = w.session().round().start_timer();
            owner = dialog.timer_owner_client_id();
            current = w.competition.current_rider();
        };
        w.session().protocol_session().open_protocol();
        ASSERT_EQ(protocol_runs, 1);
        EXPECT_EQ(started, c.started);
        // A successful start writes this machine's client id into the window as the owner of the
        // clock. A refused start leaves the owner empty.
        EXPECT_EQ(owner,
                  c.started ? w.session().protocol_session().live_network_config().client_id : std::string());
        // Starting on the second row also makes that rider the current one; in the other two cases
        // the first one stays.
        EXPECT_EQ(current, c.current == 0 ? first : second);
        window.reset();
    }
}

TEST_F(ProtocolSessionWindow, TheDelayedNameShowsOnlyTheStillSelectedRiderOfTheNewestRequest)
{
    struct Case
    {
        const char* name;
        std::function<void(MainWindow&, protocol::ProtocolWidget&)> act;
        bool shown;
    };
    const auto ask = [](MainWindow& w, const models::RiderPtr& rider) {
        // Asks for the name after a delay of 1 ms. The conditions are looked at when the delay is
        // over, so what happens after the request can still stop it.
        w.protocol_owner().schedule_delayed_rider_name(rider, 1);
    };
    const Case cases[] = {
        {"the rider is still selected", [&](MainWindow& w, protocol::ProtocolWidget&) { ask(w, second); },
         true},
        {"the selection moved on",
         [&](MainWindow& w, protocol::ProtocolWidget& dialog) {
             ask(w, second);
             dialog.set_current_cell_without_timing_activation(0, 0);
         },
         false},
        {"a newer request replaced it",
         [&](MainWindow& w, protocol::ProtocolWidget&) {
             ask(w, second);
             // The newer request replaces the one for the second rider, but its own rider is not
             // the selected one, so neither name appears and the display stays with the first.
             ask(w, first);
         },
         false},
        {"the clock is paused",
         [&](MainWindow& w, protocol::ProtocolWidget&) {
             ask(w, second);
             w.session().round().state().timer_paused = true;
         },
         false},
        {"a countdown runs",
         [&](MainWindow& w, protocol::ProtocolWidget&) {
             ask(w, second);
             w.session().round().state().countdown_active = true;
         },
         false},
        {"no rider", [&](MainWindow& w, protocol::ProtocolWidget&) { ask(w, nullptr); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_window(false);
        models::RiderPtr opened_with;
        models::RiderPtr displayed;
        inside_protocol = [&](protocol::ProtocolWidget& dialog) {
            opened_with = w.session().round().display_rider;
            // Selects the second rider, whom the request is about. The display still shows the
            // first from the opening, so a change can be told from no change.
            dialog.set_current_cell_without_timing_activation(1, 0);
            c.act(w, dialog);
            // Well beyond the delay of 1 ms, so a name that has not appeared by now was held back
            // and is not just late.
            QTest::qWait(20);
            displayed = w.session().round().display_rider;
            // The pause and the countdown were only set for the check, so both are taken back
            // before the closing runs.
            w.session().round().state().timer_paused = w.session().round().state().countdown_active = false;
        };
        w.session().protocol_session().open_protocol();
        ASSERT_EQ(protocol_runs, 1);
        EXPECT_EQ(opened_with, first) << "the opening displays the current rider";
        EXPECT_EQ(displayed, c.shown ? second : first);
        window.reset();
    }
}

// Saves a picture of the open protocol with one finished rider for people to look at. The test
// itself checks no more than that the window was opened.
TEST_F(ProtocolSessionWindow, ScreenshotOfTheOpenProtocol)
{
    MainWindow& w = open_window(false);
    w.resize(1600, 1000);
    // A fixed number of obstacles keeps the width of the table the same from one picture to the
    // next.
    w.session().round().state().protocol_setup_cache = {{"jump_count", 8}};
    first->status = "FINISHED";
    first->time = 61.27;
    first->protocol_faults = {{"3", 4LL}};
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        // The offscreen screen is small: the picture shows the window at a desk screen's size.
        dialog.showNormal();
        dialog.resize(1600, 900);
        QApplication::processEvents();
        look::save_screenshot(dialog, QStringLiteral("main-window-protocol-open"));
    };
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
}

} // namespace
} // namespace vyx::gui::main_window
