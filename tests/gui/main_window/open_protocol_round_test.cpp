// The main window's round acting on the open protocol window: the bell, the gates' start and finish, the
// protocol's undo and bulk clear, and the course values both windows share.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include "common/clock.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using namespace std::chrono_literals;

// Runs the events already queued, so refreshes the windows put off to the event loop are done
// before the next step. A test of an immediate effect must not call this first.
void settle()
{
    QCoreApplication::processEvents();
}

// The window over three riders in a jump-off class (time allowed 60 s) with a protocol window open on its
// start list, owned by the window itself.
class OpenProtocolRound : public vyx::test::MainWindowFixture
{
protected:
    // Builds the window on the fake clock, so a round lasts exactly as long as a test advances it.
    // Each call also replaces the riders with new records, so nothing a test wrote into riders[i]
    // before carries over.
    MainWindow& window(const char* rule = "238.2.2")
    {
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().lists().set_active_rule(QString::fromLatin1(rule), true);
        // Setting the text from code does not raise Qt's textEdited signal, so the recalculation
        // is asked for explicitly, naming the field that changed.
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("60"));
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        riders = {models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", ""),
                  models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", ""),
                  models::make_rider(3, "L-3", "Varga Réka", "H-3", "Csillag", "Klub", "")};
        // The competition works on the same rider pointers the fixture keeps. Tests can therefore
        // read a round's outcome from riders[i] and compare current_rider() with them directly.
        w.competition.load_startlist(riders);
        return w;
    }

    // Needs the window from window() first: the options point into its start list and rule engine,
    // so it must outlive the protocol widget. Without a time_allowed argument the getter stays
    // empty.
    protocol::ProtocolWidget& open(MainWindow& w, protocol::TimeGetter time_allowed = {})
    {
        protocol::ProtocolWidgetOptions options;
        options.riders = &w.competition.startlist;
        options.rule_engine = &w.rule_engine;
        // Three base fences take the columns from jump_start_col() to jump_start_col() + 2. The
        // jump-off has two fences, starting at jump_off_start_col().
        options.jump_labels = {"1", "2", "3"};
        options.jump_off_labels = {"1", "2"};
        options.time_allowed_getter = std::move(time_allowed);
        options.photocell_controller = &w.protocol_owner();
        options.class_name = QStringLiteral("A2 110 cm");
        widget = std::make_unique<protocol::ProtocolWidget>(options, prompter, screens);
        // The round gets a plain pointer while the fixture keeps ownership, which is why
        // TearDown() has to clear it.
        w.session().round().protocol = widget.get();
        w.session().round().session_active = true;
        return *widget;
    }

    // The order matters. The round lets go of the protocol first, then the widget is destroyed
    // while the start list and rule engine it points to still exist, and the base class cleans up
    // last.
    void TearDown() override
    {
        if (window_ptr())
            window_ptr()->session().round().protocol = nullptr;
        widget.reset();
        MainWindowFixture::TearDown();
    }
    // The window() method above hides the base member of the same name, so the member has to be
    // named with its class.
    MainWindow* window_ptr() { return MainWindowFixture::window.get(); }

    // A finished round of the rider, as the judge left it.
    static void finished(const models::RiderPtr& rider, double time, double faults)
    {
        rider->status = models::STATUS_FINISHED;
        rider->time = time;
        rider->measured_time = time;
        rider->jumping_faults = faults;
        rider->total_faults = faults;
    }

    // The rider and the round being timed: the second field is false for the base round and true
    // for the jump-off. Empty when nobody is being timed. It reads the widget, so open() must have
    // run.
    std::optional<protocol::TimingKey> key() const { return widget->active_timing_key(); }

    common::FakeClock fake_clock;
    models::RiderList riders;
    std::unique_ptr<protocol::ProtocolWidget> widget;
};

TEST_F(OpenProtocolRound, TheBellAndTheStartBeamPutTheProtocolOnTheRiderTheClockTimes)
{
    MainWindow& w = window();
    protocol::ProtocolWidget& p = open(w);
    p.set_current_cell_without_timing_activation(0, p.jump_start_col());

    w.session().round().ring_bell();
    ASSERT_TRUE(key());
    EXPECT_EQ(key()->rider, riders[0]);
    // The start beam during the countdown: the protocol times the same rider.
    p.set_active_timing_key(std::nullopt);
    // The key was cleared just before, so the one checked below can only have been set by
    // start_timer(), not left over from the bell.
    ASSERT_TRUE(w.session().round().start_timer());
    ASSERT_TRUE(key());
    EXPECT_EQ(*key(), (protocol::TimingKey{riders[0], false}));
    fake_clock.advance(50s);
    w.session().round().stop_and_save_result();
    ASSERT_EQ(riders[0]->status, models::STATUS_FINISHED);

    // The finished rider's row is still selected when the bell rings for the next one.
    w.session().round().ring_bell();
    // The finished round decides who is next, not the table's selection: row 0 was still current,
    // and the bell moves both the rider and the selected row to index 1.
    EXPECT_EQ(w.competition.current_rider(), riders[1]);
    ASSERT_TRUE(key());
    EXPECT_EQ(*key(), (protocol::TimingKey{riders[1], false}));
    EXPECT_EQ(p.table()->currentRow(), 1);
    EXPECT_EQ(p.table()->currentColumn(), p.jump_start_col());
}

TEST_F(OpenProtocolRound, TheBellOnTheLastBaseRiderHandsOverToTheFirstJumpOffRider)
{
    MainWindow& w = window();
    finished(riders[0], 58.0, 0.0);
    finished(riders[1], 59.5, 0.0);
    finished(riders[2], 57.0, 4.0);
    protocol::ProtocolWidget& p = open(w);
    // Index 2 is the last base rider, so the bell has nobody left to start in this round and has
    // to offer the jump-off.
    w.competition.current_index = 2;
    // "Kezdődik az összevetés?"
    prompter.answer_question(true);

    w.session().round().ring_bell();
    EXPECT_TRUE(w.competition.jump_off_active);
    // The jump-off uses the same rider record as the base round, so only the true in the key tells
    // the two rounds apart.
    EXPECT_EQ(w.competition.current_rider(), riders[0]);
    ASSERT_TRUE(key());
    EXPECT_EQ(*key(), (protocol::TimingKey{riders[0], true}));
    EXPECT_EQ(p.table()->currentColumn(), p.jump_off_start_col());
    EXPECT_TRUE(w.session().round().state().countdown_active);
    // The finished rider's round stays as it was.
    EXPECT_EQ(riders[2]->time, 57.0);
    look::save_screenshot(p, QStringLiteral("protocol-jump-off-hand-over"));
}

TEST_F(OpenProtocolRound, ATimedRoundIsAnEditOfItsOwnThatUndoKeeps)
{
    MainWindow& w = window();
    protocol::ProtocolWidget& p = open(w);
    const long long before = w.session().round().state().protocol_edit_revision;
    w.session().round().ring_bell();
    w.session().round().start_timer();
    fake_clock.advance(61s);
    w.session().round().stop_and_save_result();
    // Only growth is required; how many revisions one timed round adds is left open.
    EXPECT_GT(w.session().round().state().protocol_edit_revision, before);
    EXPECT_TRUE(w.session().round().state().protocol_sync_dirty);
    settle();

    // The last fence's fault, then Ctrl+Z: the fault goes, the time and the finish stay.
    p.table()->item(0, p.jump_start_col() + 2)->setText(QStringLiteral("4"));
    // Lets the fault's own refreshes finish before the undo, as the settle() after the finish did
    // for the timed round. The undo should then take back the fault alone.
    settle();
    p.undo_protocol_change();
    EXPECT_EQ(riders[0]->status, models::STATUS_FINISHED);
    ASSERT_TRUE(riders[0]->time);
    // The 61 s are one second over the 60 s allowed, but that is a time fault. It is kept apart
    // from the jumping faults, which return to 0.
    EXPECT_DOUBLE_EQ(*riders[0]->time, 61.0);
    EXPECT_DOUBLE_EQ(riders[0]->jumping_faults, 0.0);
}

TEST_F(OpenProtocolRound, UndoingATimedRoundShowsTheRecordBeforeItAndNoRunningClock)
{
    MainWindow& w = window();
    protocol::ProtocolWidget& p = open(w);
    p.show();
    settle();
    // The protocol's own timer is used here instead of the bell, and the current row tells it whom
    // to time.
    p.table()->setCurrentCell(0, p.col("rider"));
    p.start_shared_timer();
    settle();
    // 4170 ms must appear in the table as 4.17, in seconds with two decimals.
    fake_clock.advance(4170ms);
    ASSERT_TRUE(p.stop_shared_timer());
    settle();
    ASSERT_EQ(riders[0]->status, models::STATUS_FINISHED);
    ASSERT_EQ(p.table()->item(0, p.col("time"))->text(), QStringLiteral("4.17"));

    // VISSZA: the rider's record before the round comes back, and every screen shows that record.
    p.undo_protocol_change();
    // What the protocol's result callback runs in the program.
    w.session().protocol_session().protocol_result_changed();
    settle();
    EXPECT_NE(riders[0]->status, models::STATUS_RUNNING) << "no round runs without its clock";
    EXPECT_FALSE(riders[0]->time);
    EXPECT_EQ(p.table()->item(0, p.col("time"))->text(), QString());
    // The main window's clock has to follow the record back: the ready state and 0.00, not the
    // 4.17 that was just undone.
    EXPECT_EQ(w.timer_state_label->text(), QStringLiteral("●  Készen áll"));
    EXPECT_EQ(w.timer_label->text(), QStringLiteral("0.00"));
}

TEST_F(OpenProtocolRound, AFinishShowsTheTimeInTheProtocolRowAtOnce)
{
    MainWindow& w = window();
    protocol::ProtocolWidget& p = open(w);
    w.session().round().ring_bell();
    w.session().round().start_timer();
    fake_clock.advance(61s);
    // Adding settle() after this call would defeat the test, because a late refresh could then
    // fill in the row.
    w.session().round().stop_and_save_result();
    // No event loop turn: the photocell bar's refresh has not run. One second over 60 s is one fault.
    EXPECT_EQ(p.table()->item(0, p.col("time"))->text(), QStringLiteral("61.00"));
    EXPECT_EQ(p.table()->item(0, p.col("total_faults"))->text(), QStringLiteral("1"));
}

TEST_F(OpenProtocolRound, ThePublishedClassIsNotClearedInBulk)
{
    MainWindow& w = window();
    protocol::ProtocolWidget& p = open(w);
    finished(riders[0], 58.0, 0.0);
    // The class is recognised by its id, so the "503" here must match current_competition_id
    // below.
    w.session().online_competitions = nlohmann::json::array({{{"id", "503"}, {"state", 4}}});
    w.session().round().state().current_competition_id = QStringLiteral("503");
    // A yes is ready for any confirmation, so the results survive because the clear stops by
    // itself, not because a question was refused.
    prompter.answer_question(true);

    p.clear_all_competition_results();
    const auto informed = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(informed.size(), 1U);
    EXPECT_EQ(informed.front().title, QStringLiteral("Az eredmény már közzé van téve"));
    EXPECT_EQ(riders[0]->time, 58.0);
    // Keeping the time is not enough: the record must not be marked as deliberately deleted
    // either.
    EXPECT_FALSE(riders[0]->explicit_result_deletion);
}

TEST_F(OpenProtocolRound, TheCourseInForceIsTheOpenProtocolsFirst)
{
    MainWindow& w = window("238.2.1");
    // The dashboard still holds the 60 s entered by window(), so getting 72 shows that the
    // protocol's getter takes precedence.
    open(w, [] { return std::optional<double>(72.0); });
    EXPECT_EQ(w.session().round().current_time_allowed(), 72.0);
    // The transfer into the competition counts the time faults on the protocol's course too.
    finished(riders[0], 75.0, 0.0);
    w.session().lists().sync_protocol_results_to_main();
    // 75 s is 3 s over the protocol's 72 but 15 s over the dashboard's 60, so the two courses give
    // different overruns. The expected value comes from the rule engine, which keeps the fault
    // rate out of the test.
    EXPECT_DOUBLE_EQ(riders[0]->time_faults, w.rule_engine.calculate_time_faults(75.0, 72.0, std::nullopt));
}

TEST_F(OpenProtocolRound, ACourseChangeOnTheDashboardReachesTheOpenProtocol)
{
    MainWindow& w = window();
    protocol::ProtocolWidget& p = open(w);
    w.course_data_widget->time_allowed_input()->setText(QStringLiteral("65"));
    w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
    // Recalculating works on the dashboard's own fields; this call hands the result on to the
    // protocol.
    w.session().course_changes().course_data_changed();
    // A missing key gives the empty default, so a value that never arrived fails the comparison.
    EXPECT_EQ(p.course_data().value("time_allowed", std::string()), "65");
}

TEST_F(OpenProtocolRound, AJumpOffRuleGivesTheSecondCourseTheBaseSpeed)
{
    MainWindow& w = window("238.2.1");
    w.course_data_widget->speed_input()->setText(QStringLiteral("350"));
    // The speed has to be entered before the rule changes, since it is the switch from 238.2.1 to
    // a jump-off rule that must carry the 350 over.
    w.session().lists().set_active_rule(QStringLiteral("238.2.2"), true);
    EXPECT_EQ(w.jump_off_course_data_widget->speed_input()->text(), QStringLiteral("350"));
}

TEST_F(OpenProtocolRound, AChampionshipJumpOffOfAFaultsTimeClassRunsInTheJumpOffMode)
{
    MainWindow& w = window("238.2.1");
    finished(riders[0], 58.0, 0.0);
    finished(riders[1], 59.5, 0.0);
    protocol::ProtocolWidget& p = open(w);
    // The mode is checked before the jump-off is enabled, so the change below is known to come
    // from that call.
    EXPECT_EQ(w.session().round().display_result_mode(), "faults_time");
    p.enable_championship_jump_off(nlohmann::json::object(), {"1", "2"}, nlohmann::json::object());
    EXPECT_EQ(w.session().round().display_result_mode(), "faults_time_jump_off");
    // The tie-break's riders are the protocol's own, not the two clear rounds of the base course.
    EXPECT_EQ(w.session().jump_off().candidate_riders(), p.jump_off_navigation_riders());
}

TEST_F(OpenProtocolRound, TheScoreboardPreviewNamesTheProtocolsJumpOffCourse)
{
    MainWindow& w = window();
    open(w);
    w.displays_state.led_settings.show_jump_off_course = true;
    w.displays_state.led_settings.show_jump_off_riders = false;
    // With the cached setup emptied, the fences "1" and "2" in the expected text have to come from
    // the open protocol. Riders are switched off above, so the course stands alone.
    w.session().round().state().protocol_setup_cache = nlohmann::json::object();
    w.session().round().state().jump_off_schedule_prompted = true;
    EXPECT_EQ(w.session().jump_off().led_preview_text(), QStringLiteral("ÖSSZEVETÉS PÁLYA: 1 - 2"));
}

TEST_F(OpenProtocolRound, TheStartPreviewTakesTheClassStartFromItsStartList)
{
    struct Case
    {
        const char* name;
        nlohmann::json record;
        const char* planned;
        std::optional<QTime> start;
    };
    // 1 May 2026 is a Friday, "Péntek" in Hungarian. Such a record has no calendar date, yet the
    // expected start still falls on this day, the day of the moment passed in below.
    const QDate day(2026, 5, 1);
    const Case cases[] = {
        {"a weekday for a day, no time",
         {{"id", "501"}, {"day", "Péntek"}, {"start_time", ""}},
         "10:00:00",
         QTime(10, 0)},
        {"the start list over the portal's time",
         {{"id", "501"}, {"day", "2026-05-01"}, {"start_time", "09:00"}},
         "10:00:00",
         QTime(10, 0)},
        {"no start list time: the portal's",
         {{"id", "501"}, {"day", "Péntek"}, {"start_time", "09:00"}},
         "",
         QTime(9, 0)},
        {"the class missing from the portal's list", {{"id", "777"}}, "10:00:00", QTime(10, 0)},
        {"nothing known", {{"id", "501"}}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and new riders for each case, so planned times from the previous one cannot
        // leak in.
        MainWindow& w = window();
        w.session().online_competitions = nlohmann::json::array({c.record});
        // The class looked for is always "501". The record with id "777" therefore does not match,
        // and only the start list can give the time.
        w.session().pending_event_competition_id = QStringLiteral("501");
        riders[1]->planned_start_time = c.planned;
        // Tests the first character: an empty planned time leaves both riders without one. The
        // first rider is given none in any case, so the 10:00 has to be found further down the
        // list.
        riders[2]->planned_start_time = *c.planned ? "10:02:00" : "";
        // Asked at 08:00, so both the 09:00 and the 10:00 starts are still ahead.
        const auto start = fake->next_led_competition_start_at(QDateTime(day, QTime(8, 0)));
        if (c.start) {
            ASSERT_TRUE(start);
            EXPECT_EQ(*start, QDateTime(day, *c.start));
        } else {
            EXPECT_FALSE(start);
        }
    }
}

TEST_F(OpenProtocolRound, TheProtocolAsksForTheEventAndTheClassAtEachUse)
{
    MainWindow& w = window();
    protocol::ProtocolOwner& owner = w.protocol_owner();
    // What the start-list load copied is stale once the operator moved on.
    w.session().round().state().current_event_id = QStringLiteral("111");
    w.session().round().state().current_competition_id = QStringLiteral("501");
    w.session().current_event_id = QStringLiteral("222");
    EXPECT_EQ(owner.current_event_id(), QStringLiteral("222"));
    EXPECT_EQ(owner.selected_competition_id(), QStringLiteral("501"));
    {
        // With the combo's signals blocked, no handler can copy the new choice anywhere. The "601"
        // below must come from reading the combo at the moment of the call, and it outranks the
        // round's "501".
        const QSignalBlocker quiet(w.event_competition_combo);
        w.event_competition_combo->addItem(QStringLiteral("A3 120 cm"), QStringLiteral("601"));
        w.event_competition_combo->setCurrentIndex(w.event_competition_combo->count() - 1);
    }
    EXPECT_EQ(owner.selected_competition_id(), QStringLiteral("601"));
    // With no event in the session the answer is an empty string; it does not fall back to the
    // round's stale "111".
    w.session().current_event_id.reset();
    EXPECT_EQ(owner.current_event_id(), QString());
}

} // namespace
} // namespace vyx::gui::main_window
