/*
 * Drives the competition clock of the main window through bell, countdown, start, pause, stop and
 * reset, and compares the labels, the rider records, the prompts and the recorded calls with fixed
 * expectations. Time comes from a fake clock, so a test advances it and then calls the round's
 * update method by hand to make the window notice. The window builder of the base test class
 * creates the riders and enters the time allowed, and the scoreboard class goes through that same
 * builder after switching the scoreboard on. Work that is finished later, such as saving a
 * workbook or sending to the scoreboard, is awaited with a running event loop. The remaining tests
 * check plain functions for clock texts and start positions, and the choice of the next start
 * time.
 */
#include <atomic>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QLineEdit>

#include "common/clock.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/timing_progress_rail.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/startlist_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "led/huidu_sdk.h"
#include "main_window_fixture.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using namespace std::chrono_literals;

TEST(CompetitionClock, ClockTexts)
{
    // A missing time reads as zero. The number of decimals is held between 0 and 2, so 5.0 with 7
    // decimals gives "5.00" and 5.4 with -1 gives "5". The sign survives rounding: -0.001 with two
    // decimals is "-0.00".
    struct Case
    {
        std::optional<double> seconds;
        int decimals;
        const char* text;
    };
    const Case cases[] = {{std::nullopt, 2, "0.00"}, {61.27, 2, "61.27"}, {61.27, 1, "61.3"},
                          {61.27, 0, "61"},          {-3.7, 0, "-4"},     {-0.001, 2, "-0.00"},
                          {5.0, 7, "5.00"},          {5.4, -1, "5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MainWindow::format_timer_clock(c.seconds, c.decimals), QString::fromUtf8(c.text));
    }
}

// The window on a clock that only the test moves, with two riders and a time allowed of 60 s.
class CompetitionClockWindow : public vyx::test::MainWindowFixture
{
protected:
    // Builds a window with newly made riders, so tests that loop over cases call it once per pass.
    // A test has to take first and second after this call, because the call replaces both
    // pointers. The fake clock and the prompter are not reset here.
    MainWindow& window()
    {
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        if (factory)
            d.led_controller_factory = factory;
        // Every save reaches the named result workbook: its writer counts them.
        d.result_workbook_writer = [this](const auto&, const auto&, const auto&, const auto*, bool) {
            ++saves;
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().round().state().imported_file =
            QString::fromStdString((data_dir() / "loaded.xlsx").string());
        // The path gives the save a named target, but the writer set above only counts, so no
        // workbook is written through it.
        w.session().files().named_result_excel_file = data_dir() / "named_result.xlsx";
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("60"));
        // The text alone is just input; the recalculation is run by hand with the edited field as
        // its source. The tests below build on the resulting 60 s: a time of 62 s costs 2 time
        // faults, and the time limit is 120 s.
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        w.competition.load_startlist({first, second});
        return w;
    }

    QString panel_text(const MainWindow& w) const { return w.photocell_panel->countdown_label()->text(); }

    // Counted on the worker that writes the result workbooks.
    std::atomic<int> saves = 0;
    // Runs on across the windows that one test builds, so a looped test may rely on the time
    // between two readings but not on the absolute value.
    common::FakeClock fake_clock;
    // The small scoreboard's controller, when a test turns the scoreboard on.
    std::optional<led::HuiduControllerFactory> factory;
    // The same objects are in the competition's start list, so a test reads the outcome of a round
    // here and can also prepare a rider's record through them.
    models::RiderPtr first;
    models::RiderPtr second;
};

// pause_timer works as a toggle on a countdown: the first call freezes the rest, the second
// continues from it. When the rest is used up, the update itself starts the round's clock.
TEST_F(CompetitionClockWindow, ABellCountdownStoppedAndContinuedStartsTheClockWhenItRunsOut)
{
    MainWindow& w = window();
    w.session().round().ring_bell();
    EXPECT_TRUE(w.session().round().state().countdown_active);
    EXPECT_EQ(w.timer_label->text(), "-45");
    EXPECT_EQ(w.timer_state_label->text(), "●  Visszaszámlálás fut");
    EXPECT_TRUE(journalled("Csengő – 45 másodperces visszaszámlálás elindítva"));

    // 45 - 32.7 leaves 12.3 s. The label shows whole seconds rounded away from zero, so it reads
    // -13 while the state keeps the exact 12.3.
    fake_clock.advance(32700ms);
    w.session().round().update_countdown();
    EXPECT_EQ(w.timer_label->text(), "-13");
    EXPECT_TRUE(w.session().round().pause_timer()) << "the first pause stops the countdown";
    EXPECT_EQ(panel_text(w), "ÁLL -13");
    EXPECT_EQ(w.timer_state_label->text(), "●  Visszaszámlálás megállítva");
    EXPECT_NEAR(w.session().round().state().countdown_remaining, 12.3, 1e-9);

    // The 100 s spent stopped must not count; otherwise the countdown would be over as soon as it
    // continues.
    fake_clock.advance(100s);
    EXPECT_TRUE(w.session().round().pause_timer()) << "the second continues it where it stopped";
    EXPECT_EQ(w.timer_label->text(), "-13");
    EXPECT_TRUE(journalled("A csengő visszaszámlálása folytatva"));
    // 12.3 - 12.2 leaves 0.1 s, which still shows as -1, and the round's clock must not run yet.
    fake_clock.advance(12200ms);
    w.session().round().update_countdown();
    EXPECT_EQ(w.timer_label->text(), "-1");
    EXPECT_FALSE(w.live_timer->running);

    // 0.2 s is more than the 0.1 s left, so this update ends the countdown and starts the round
    // without a call to start_timer.
    fake_clock.advance(200ms);
    w.session().round().update_countdown();
    EXPECT_FALSE(w.session().round().state().countdown_active);
    EXPECT_TRUE(w.live_timer->running);
    EXPECT_EQ(first->status, "RUNNING");
    EXPECT_EQ(w.timer_state_label->text(), "●  Időmérés fut");
    EXPECT_EQ(panel_text(w), "FUT");
    EXPECT_TRUE(journalled("A 45 másodperc lejárt – a rendes idő elindult"));
}

// A pause belongs to the clock and not to the rider: the status stays RUNNING, and start_timer
// resumes the measured time instead of beginning a new round.
TEST_F(CompetitionClockWindow, APausedClockHoldsItsTimeAndRunsOnFromIt)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.session().round().start_timer());
    fake_clock.advance(10s);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    EXPECT_EQ(w.timer_label->text(), "10.0") << "one decimal while running";
    EXPECT_TRUE(w.session().round().pause_timer());
    EXPECT_TRUE(w.session().round().state().timer_paused);
    EXPECT_EQ(first->status, "RUNNING") << "the rider's round goes on";
    EXPECT_EQ(w.timer_label->text(), "10.00");
    EXPECT_EQ(w.timer_state_label->text(), "Ⅱ  Időmérés pillanatnyilag megállítva");
    EXPECT_EQ(panel_text(w), "PILLANAT ÁLLJ");
    EXPECT_TRUE(journalled("Pillanatmegállítás 10.00 másodpercnél"));

    // The bell is ignored while paused.
    w.session().round().ring_bell();
    EXPECT_FALSE(w.session().round().state().countdown_active);
    EXPECT_TRUE(journalled("Csengő kihagyva: a pályaidő pillanatnyilag meg van állítva"));

    // The elapsed time must stay at 10 s however far the clock behind it moves during the pause.
    fake_clock.advance(30s);
    EXPECT_DOUBLE_EQ(w.live_timer->elapsed(), 10.0);
    // Set between pause and resume as a marker: if start_timer treated the resume as a fresh start
    // and cleared the rider's values, the override would be lost.
    first->protocol_time_faults_override = 1.0;
    ASSERT_TRUE(w.session().round().start_timer());
    EXPECT_EQ(first->protocol_time_faults_override, 1.0) << "resuming keeps the judges' override";
    // 10 s before the pause and 52 s after it make 62 s, 2 s over the 60 allowed. The computed
    // time faults are 2 even though the override holds 1, so the two values are kept apart.
    fake_clock.advance(52s);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    EXPECT_DOUBLE_EQ(w.live_timer->elapsed(), 62.0);
    EXPECT_EQ(first->time_faults, 2.0) << "two seconds over the time allowed";
    EXPECT_EQ(w.timer_faults_label->text(), "2 /");
}

// Reset takes back what the clock produced and keeps what was judged at the obstacles.
TEST_F(CompetitionClockWindow, ResetUndoesTheRoundAndTheBellMovesPastAFinishedRider)
{
    MainWindow& w = window();
    first->status = "FINISHED";
    first->time = 61.0;
    first->jumping_faults = 4.0;
    first->time_faults = 1.0;
    // The total is 4 jumping faults plus 1 time fault. Reset removes the time fault, so 4 must
    // remain both in the record and on the label.
    first->total_faults = 5.0;
    w.session().round().reset_timer();
    EXPECT_EQ(first->status, "NOT_STARTED");
    EXPECT_FALSE(first->time);
    EXPECT_EQ(first->total_faults, 4.0) << "the jumping faults stay";
    EXPECT_EQ(w.timer_label->text(), "0.00");
    EXPECT_EQ(w.timer_faults_label->text(), "4 /");
    EXPECT_EQ(w.timer_state_label->text(), "●  Készen áll");

    // A rider who is out still stands as the current one until the bell rings. The bell then has
    // to step on to the next rider and leave this status as it is.
    first->status = "EL";
    w.session().round().ring_bell();
    EXPECT_EQ(w.competition.current_rider(), second) << "the bell goes to the next rider";
    EXPECT_EQ(first->status, "EL");
    EXPECT_TRUE(w.session().round().state().countdown_active);
}

TEST_F(CompetitionClockWindow, TheBellWithoutARiderSaysSo)
{
    MainWindow& w = window();
    // With an empty start list there is no current rider, so the bell must inform the user and
    // start no countdown.
    w.competition.load_startlist({});
    w.session().round().ring_bell();
    const auto shown = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Csengő");
    EXPECT_EQ(shown[0].text, "Nincs aktuális lovas.");
    EXPECT_FALSE(w.session().round().state().countdown_active);
}

// Stopping stores the result and publishes it within the call, while the workbook is saved later
// from the event loop. The order of the checks matters, since the wait at the end lets the delayed
// save happen.
TEST_F(CompetitionClockWindow, AFinishIsPublishedAtOnceAndSavedAMomentLater)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.session().round().start_timer());
    // 1.5 s over the time allowed counts as 2 time faults, because a started second is charged in
    // full.
    fake_clock.advance(61500ms);
    fake->clear();
    // Cleared after the window is built and the clock started, so that the count covers the save
    // caused by the stop.
    saves = 0;
    EXPECT_EQ(w.session().round().stop_and_save_result(), true);
    EXPECT_EQ(first->status, "FINISHED");
    EXPECT_DOUBLE_EQ(*first->time, 61.5);
    EXPECT_EQ(first->time_faults, 2.0);
    EXPECT_FALSE(w.live_timer->running);
    EXPECT_EQ(fake->count("publish_live_state"), 1) << "published at once";
    EXPECT_EQ(saves, 0) << "the workbook waits";
    // The wait keeps the event loop running for up to 5 s, which the delayed save needs; a plain
    // sleep would block it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves == 1; }, 5000));
    EXPECT_EQ(panel_text(w), "KÉSZ");
}

// After a stop the cards must read from the rider's record and not from the last value of the
// running clock. Undoing the record or loading another list therefore has to bring them back to
// 0.00.
TEST_F(CompetitionClockWindow, TheCardsShowOnlyWhatIsStoredAfterStopUndoAndClassSwitch)
{
    struct Case
    {
        const char* moment;
        // What happens after a round of 4.17 s was stopped.
        std::function<void(MainWindow&)> then;
        const char* clock;
        const char* card_time;
    };
    // The undo step reaches the rider through this at the time it runs. The table is built before
    // the first window exists, so a pointer copied here would still be empty.
    const Case cases[] = {
        {"stop", [](MainWindow&) {}, "4.17", "4.17"},
        // The protocol's undo brings back the record before the round; the screens follow the record.
        {"undo",
         [this](MainWindow& w) {
             // Changes the record directly and then asks for a refresh, since writing to a rider's
             // fields does not by itself repaint the cards.
             first->status = "NOT_STARTED";
             first->time.reset();
             first->rank.reset();
             w.session().round().update_current_rider();
         },
         "0.00", "0.00"},
        {"class switch",
         [](MainWindow& w) {
             w.competition.load_startlist(
                 {models::make_rider(1, "L-9", "Új Lovas", "H-9", "Csillag", "Klub", "")});
             w.session().round().update_current_rider();
         },
         "0.00", "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        MainWindow& w = window();
        ASSERT_TRUE(w.session().round().start_timer());
        fake_clock.advance(4170ms);
        w.session().round().update_timer_display(w.live_timer->elapsed());
        // Proves that the screens had really switched to the running state; without it, the ready
        // text expected after the stop could simply be left from the start.
        ASSERT_EQ(w.timer_state_label->text(), "●  Időmérés fut");
        ASSERT_EQ(w.session().round().stop_and_save_result(), true);
        c.then(w);
        EXPECT_EQ(w.timer_state_label->text(), "●  Készen áll");
        EXPECT_EQ(w.timer_label->text(), QString::fromUtf8(c.clock));
        EXPECT_EQ(w.current_box->metric_value("measured_time")->text(), QString::fromUtf8(c.card_time));
        // The progress rail is checked just for the two cases whose record holds no time any more;
        // after a plain stop the measured 4.17 s stays on display.
        if (std::string(c.clock) == "0.00") {
            EXPECT_EQ(w.timer_progress->elapsed(), 0.0) << "no bar of the earlier round";
        }
        QTest::qWait(80);
    }
}

// The result is the time at the pause: 10 s, and not the 30 s that have passed since the start.
// Stopping also has to clear the paused flag, or the next round would begin as a paused one.
TEST_F(CompetitionClockWindow, StoppingAPausedClockFinishesAtThePausedTime)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.session().round().start_timer());
    fake_clock.advance(10s);
    ASSERT_TRUE(w.session().round().pause_timer());
    fake_clock.advance(20s);
    EXPECT_EQ(w.session().round().stop_and_save_result(), true);
    EXPECT_DOUBLE_EQ(*first->time, 10.0);
    EXPECT_EQ(first->status, "FINISHED");
    EXPECT_FALSE(w.session().round().state().timer_paused);
}

// An empty return value means that there was no round to finish. The rider's status must stay as
// it was, because the clock had not started when the stop came.
TEST_F(CompetitionClockWindow, StoppingDuringTheCountdownOnlyStopsTheCountdown)
{
    MainWindow& w = window();
    w.session().round().ring_bell();
    fake_clock.advance(5s);
    EXPECT_EQ(w.session().round().stop_and_save_result(), std::nullopt);
    EXPECT_TRUE(w.session().round().state().countdown_stopped);
    EXPECT_EQ(first->status, "NOT_STARTED");
    EXPECT_TRUE(journalled("A 45 másodperces visszaszámlálás megállítva"));
}

// The question is asked from the display update once the limit is passed, and the answer is stored
// with the rider. Later updates and the stop look at the stored decision, so the user is not asked
// again.
TEST_F(CompetitionClockWindow, TheTimeLimitIsAskedOnceAndItsAnswerDecides)
{
    struct Case
    {
        bool exclude;
        const char* status;
        bool clock_runs_on;
    };
    const Case cases[] = {{false, "FINISHED", true}, {true, "EL", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exclude ? "exclude" : "continue");
        MainWindow& w = window();
        // The prompter keeps its calls from earlier passes, so the pass compares with the count
        // found at its beginning.
        const auto asked = prompter.calls_of(look::PromptKind::Question).size();
        // With 60 s allowed the limit is twice that, 120 s, so the 121 s below are just past it.
        ASSERT_EQ(w.session().round().current_time_limit(), 120.0);
        ASSERT_TRUE(w.session().round().start_timer());
        fake_clock.advance(121s);
        // The answer has to be ready before the update, since the question is asked and answered
        // inside that call.
        prompter.answer_question(c.exclude);
        w.session().round().update_timer_display(w.live_timer->elapsed());
        // A second update at 122 s, still over the limit, would ask again if the decision were not
        // remembered.
        fake_clock.advance(1s);
        w.session().round().update_timer_display(w.live_timer->elapsed());
        const auto questions = prompter.calls_of(look::PromptKind::Question);
        ASSERT_EQ(questions.size(), asked + 1) << "asked once";
        EXPECT_EQ(questions.back().title, "Időhatár lejárt");
        EXPECT_EQ(questions.back().text, "Kovács Ödön időhatára lejárt.\n\nKi legyen zárva a lovas?");
        EXPECT_EQ(first->time_limit_decision, c.exclude ? "exclude" : "continue");
        EXPECT_EQ(w.live_timer->running, c.clock_runs_on);
        // After "continue" the clock runs on and the round can be finished normally. Exclusion has
        // already stopped the clock and set EL, so there is nothing left to stop.
        if (c.clock_runs_on) {
            EXPECT_EQ(w.session().round().stop_and_save_result(), true);
            EXPECT_EQ(prompter.calls_of(look::PromptKind::Question).size(), asked + 1)
                << "not asked at the stop";
        }
        EXPECT_EQ(first->status, c.status);
        EXPECT_TRUE(prompter.failures().isEmpty());
    }
}

// One sign of work in one place is enough for a positive answer. Each change is made to a window
// with an untouched list, so a case cannot pass because of an earlier one.
TEST_F(CompetitionClockWindow, LocalTimingWorkIsAnythingTimedOrJudgedNotYetShared)
{
    using Change = std::function<void(MainWindow&, models::Rider&)>;
    struct Case
    {
        const char* name;
        Change change;
        bool work;
    };
    // Zero is treated in two ways: a time of 0 counts as no time, while a protocol cell holding 0
    // counts as work, because its presence means that the obstacle was judged.
    const Case cases[] = {
        {"an untouched list", [](MainWindow&, models::Rider&) {}, false},
        {"a waiting status counts as nothing", [](MainWindow&, models::Rider& r) { r.status = ""; }, false},
        {"a time of 0", [](MainWindow&, models::Rider& r) { r.time = 0.0; }, false},
        {"a finished round", [](MainWindow&, models::Rider& r) { r.status = "FINISHED"; }, true},
        {"a jump-off status", [](MainWindow&, models::Rider& r) { r.jump_off_status = "RUNNING"; }, true},
        {"a time", [](MainWindow&, models::Rider& r) { r.time = 12.5; }, true},
        {"a jump-off time", [](MainWindow&, models::Rider& r) { r.jump_off_time = 40.0; }, true},
        {"jumping faults", [](MainWindow&, models::Rider& r) { r.jumping_faults = 4.0; }, true},
        {"a protocol cell", [](MainWindow&, models::Rider& r) { r.protocol_jump_off_faults["1"] = 0LL; },
         true},
        {"an unsent protocol edit",
         [](MainWindow& w, models::Rider&) { w.session().round().state().protocol_sync_dirty = true; }, true},
        {"a running countdown", [](MainWindow& w, models::Rider&) { w.session().round().ring_bell(); }, true},
        {"a paused clock",
         [](MainWindow& w, models::Rider&) { w.session().round().state().timer_paused = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window();
        // The change goes to the second rider, who is not the current one, so the check has to
        // look through the list and not just at the rider at the start.
        c.change(w, *second);
        EXPECT_EQ(w.session().round().has_local_timing_work(), c.work);
    }
}

// The position comes from the jump-off list while a jump-off is active, then from the rider's own
// order, then from the place in the start list. An order of 0 means that none was given.
TEST(CompetitionClock, ScoreboardStartPositions)
{
    const auto rider = [](int order) { return models::make_rider(order, "L", "Lovas", "H", "Ló", "", ""); };
    const models::RiderPtr first = rider(7);
    const models::RiderPtr unnumbered = rider(0);
    const models::RiderPtr third = rider(3);
    // Put in neither list and without an order, so no source is left to give a position.
    const models::RiderPtr outsider = rider(0);
    struct Case
    {
        const char* name;
        bool jump_off;
        models::RiderPtr rider;
        std::optional<int> position;
    };
    const Case cases[] = {
        {"no rider", false, nullptr, std::nullopt},
        {"the start order", false, first, 7},
        {"without an order, the place in the start list", false, unnumbered, 2},
        {"during a jump-off, the place in its list before the order", true, first, 2},
        {"during a jump-off, the order of a rider outside its list", true, third, 3},
        {"neither an order nor a place", true, outsider, std::nullopt},
    };
    models::Competition competition;
    competition.load_startlist({first, unnumbered, third});
    // The order is turned round here on purpose: the rider with order 7 stands second, so the
    // answer 2 can only come from this list.
    competition.jump_off_startlist = {unnumbered, first};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same rider gives 7 with the flag off and 2 with it on; the list alone, without the
        // flag, must not change the position.
        competition.jump_off_active = c.jump_off;
        EXPECT_EQ(led_start_position_in(competition, c.rider), c.position);
    }
}

// The stop asks for the result of the exam, and the answer decides the rank in place of the time.
// Closing the question counts as not passed, so a missing answer cannot give a rank.
TEST_F(CompetitionClockWindow, ARevExamRiderIsRankedByTheExamAnswer)
{
    struct Case
    {
        const char* name;
        std::optional<int> answer;
        const char* exam_result;
        std::optional<int> rank;
    };
    // The answer is an index into the offered options: 0 is the first, passed, and 1 the second,
    // not passed.
    const Case cases[] = {
        {"passed", 0, "passed", 1},
        {"not passed", 1, "failed", std::nullopt},
        {"closed without an answer", std::nullopt, "failed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window();
        first->category = "REV gyakorlati vizsga";
        // A rank left from earlier makes both outcomes visible: it must become 1 after a pass and
        // be removed after a fail.
        first->rank = 4;
        const auto asked = prompter.calls_of(look::PromptKind::Choice).size();
        prompter.answer_choice(c.answer);
        ASSERT_TRUE(w.session().round().start_timer());
        fake_clock.advance(50s);
        EXPECT_EQ(w.session().round().stop_and_save_result(), true);
        const auto questions = prompter.calls_of(look::PromptKind::Choice);
        ASSERT_EQ(questions.size(), asked + 1);
        EXPECT_EQ(questions.back().title, "REV gyakorlati vizsga");
        EXPECT_EQ(questions.back().text, "Kovács Ödön – Szellő\n\nMi a gyakorlati vizsga eredménye?");
        EXPECT_EQ(questions.back().options, QStringList({"Megfelelt", "Nem felelt meg"}));
        EXPECT_EQ(first->exam_result, c.exam_result);
        EXPECT_EQ(first->rank, c.rank);
    }

    // A rider of any other category is not asked.
    MainWindow& w = window();
    const auto asked = prompter.calls_of(look::PromptKind::Choice).size();
    ASSERT_TRUE(w.session().round().start_timer());
    fake_clock.advance(50s);
    EXPECT_EQ(w.session().round().stop_and_save_result(), true);
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Choice).size(), asked);
    EXPECT_TRUE(first->exam_result.empty());
}

// The rule decides what the clock and the fault label show during the round, so the cases share
// the same steps and differ in the rule, the rider's record and the running time.
TEST_F(CompetitionClockWindow, TheLiveValuesFollowTheModeOfTheCompetition)
{
    using Setup = std::function<void(MainWindow&, models::Rider&)>;
    struct Case
    {
        const char* name;
        const char* rule;
        Setup setup;
        std::chrono::milliseconds run;
        const char* clock;
        const char* faults;
        bool warning;
        std::optional<double> progressive;
    };
    // Obstacles 1 and 3 are cleared and 2 has faults, so the score is 1 + 3 = 4. At 62 s the two
    // time faults reduce it to 2, and the label shows 4 + 2 = 6.
    const auto progressive_round = [](MainWindow&, models::Rider& r) {
        r.protocol_jump_labels = {"1", "2", "3"};
        r.protocol_faults = {{"1", 0LL}, {"2", 4LL}, {"3", 0LL}};
        r.jumping_faults = 4.0;
    };
    // Under rule 239 the faults are added to the clock as seconds, 10 + 4 = 14.0, and the warning
    // is on although the time is far below 60 s.
    const Case cases[] = {
        {"a plain round", "220.2.1.1", [](MainWindow&, models::Rider&) {}, 10s, "10.0", "0 /", false,
         std::nullopt},
        {"Table C shows the time with its penalty and warns at once", "239",
         [](MainWindow&, models::Rider& r) { r.jumping_faults = 4.0; }, 10s, "14.0", "4 /", true,
         std::nullopt},
        {"the progressive score counts the cleared obstacles", "229", progressive_round, 10s, "10.0", "4 /",
         false, 4.0},
        {"the progressive score loses the time faults", "229", progressive_round, 62s, "62.0", "6 /", true,
         2.0},
        {"a championship final shows the carried total", "220.2.1.1",
         [this](MainWindow&, models::Rider& r) {
             r.jumping_faults = 4.0;
             fake->championship_total = 12.0;
         },
         10s, "10.0", "12 /", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The total set by the championship case lives in the fixture's fake and not in the
        // window, so it has to be removed before a pass to keep cases independent.
        fake->championship_total.reset();
        MainWindow& w = window();
        w.session().lists().set_active_rule(QString::fromUtf8(c.rule), true);
        // Entered again after the rule is set, so that the time allowed is 60 s under the new rule
        // whatever the change of rule did to it.
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("60"));
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        c.setup(w, *first);
        ASSERT_TRUE(w.session().round().start_timer());
        fake_clock.advance(c.run);
        w.session().round().update_timer_display(w.live_timer->elapsed());
        EXPECT_EQ(w.timer_label->text(), c.clock);
        EXPECT_EQ(w.timer_faults_label->text(), c.faults);
        EXPECT_EQ(w.timer_label->property("overtime").toBool(), c.warning);
        EXPECT_EQ(first->progressive_score, c.progressive);
    }
}

// The second phase runs as a jump-off of the same rider. Its clock starts at once, but for a while
// the label keeps showing the time of the first phase.
TEST_F(CompetitionClockWindow, TheSecondPhaseShowsThePhaseOneTimeWhileTheHoldLasts)
{
    MainWindow& w = window();
    w.session().lists().set_active_rule(QStringLiteral("274.1.5.3"), true);
    first->status = "FINISHED";
    first->time = 35.2;
    first->jumping_faults = 4.0;
    first->total_faults = 4.0;
    // List, flag and index together make the rider current again although the first phase is
    // already finished; the assertion below guards this before the clock is started.
    w.competition.jump_off_startlist = {first};
    w.competition.jump_off_active = true;
    w.competition.jump_off_index = 0;
    ASSERT_EQ(w.competition.current_rider(), first);
    w.session().round().state().two_phase_display_hold_time = 35.2;
    // The end of the hold is a moment in seconds on the window's own monotonic clock, so it must
    // be taken from the fake clock. Here it lies 4 s ahead.
    w.session().round().state().two_phase_display_hold_until =
        std::chrono::duration<double>(fake_clock.monotonic().time_since_epoch()).count() + 4.0;
    ASSERT_TRUE(w.session().round().start_timer());
    // 1.5 s is inside the 4 s hold, so the label still shows 35.20 while the clock of the second
    // phase is already running underneath.
    fake_clock.advance(1500ms);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    EXPECT_EQ(w.timer_label->text(), "35.20") << "the held time, with two decimals";
    EXPECT_EQ(w.timer_faults_label->text(), "4 /") << "phase one's faults count on";

    // 1.5 + 3 = 4.5 s is past the hold. The label then shows the full running time, which proves
    // that the hold did not delay the start of the clock.
    fake_clock.advance(3s);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    EXPECT_EQ(w.timer_label->text(), "4.5") << "after the hold the running clock of phase two";
}

// A controller that notes the running-clock programme and the digit values it is given.
class ClockProgrammeController final : public led::HuiduController
{
public:
    // Shared between the test and the controllers made by the factory, so it stays readable
    // whatever happens to a controller. The mutex lets calls be added on one thread while the test
    // looks for them on another.
    struct Log
    {
        std::mutex mutex;
        std::vector<std::string> calls;
        void add(std::string call)
        {
            const std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        }
        // Looks for the whole text, so an expected call must match the form built by the
        // controller exactly, such as "digit 10.0" with its one decimal.
        bool has(const std::string& call)
        {
            const std::lock_guard lock(mutex);
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        }
    };
    explicit ClockProgrammeController(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    bool is_online() override { return true; }
    void test_screen(int) override {}
    void clear_screen() override {}
    void set_brightness(int) override {}
    // Notes size and prefix in one text, for example "running 96x16 '1.'", so that a single lookup
    // checks the panel size and the start position together.
    void install_running_and_final_programs(int width, int height, const std::string& prefix) override
    {
        m_log->add("running " + std::to_string(width) + "x" + std::to_string(height) + " '" + prefix + "'");
    }
    void install_clock_program(int, int) override {}
    void install_scrolling_text_program(int, int, const std::string&, const std::optional<std::string>&, bool,
                                        std::optional<int>, const std::string&) override
    {}
    // One decimal is fixed here so that the text does not depend on how a double happens to print;
    // the other two arguments are not noted.
    void set_digit_value(double value, int, int) override
    {
        m_log->add("digit " + QString::number(value, 'f', 1).toStdString());
    }
    void send_bitmap(const led::MonoBitmap&, const std::filesystem::path&) override {}

private:
    std::shared_ptr<Log> m_log;
};

// The scoreboard and wall steps of one rider's round, in the order the clock takes them.
class CompetitionClockScoreboard : public CompetitionClockWindow
{
protected:
    // The settings and the factory are in place before the window is built, because it sets up its
    // scoreboard sender from them. A later change of the settings needs apply_led_settings.
    MainWindow& window_with_scoreboard(bool show_countdown = true)
    {
        settings->set_value("led/enabled", true);
        settings->set_value("led/host", "127.0.0.1");
        settings->set_value("led/show_countdown", show_countdown);
        controller_log = std::make_shared<ClockProgrammeController::Log>();
        // The factory keeps its own share of this log, so controllers from an earlier window go on
        // writing to theirs after controller_log is replaced.
        factory = [log = controller_log](const std::string&, int) {
            return std::make_unique<ClockProgrammeController>(log);
        };
        return window();
    }

    // Whether the calls hold the expected ones in this order (others may come between).
    ::testing::AssertionResult in_order(const std::vector<std::string>& expected) const
    {
        const auto& calls = fake->calls();
        auto at = calls.begin();
        for (const auto& call : expected) {
            // The search goes on from behind the last match. A call expected twice must therefore
            // occur twice, and an empty list of expected calls succeeds at once.
            at = std::find(at, calls.end(), call);
            if (at == calls.end()) {
                std::string all;
                for (const auto& c : calls)
                    all += "\n  " + c;
                return ::testing::AssertionFailure() << "missing in order: " << call << "; calls:" << all;
            }
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<ClockProgrammeController::Log> controller_log;
};

// Follows one rider from the bell through a stopped countdown, the start, a pause and the resume
// to the result. The recorded calls are cleared before each step, so a match cannot come from the
// step before.
TEST_F(CompetitionClockScoreboard, ARoundDrivesTheScoreboardFromBellToResult)
{
    MainWindow& w = window_with_scoreboard();
    ASSERT_NE(w.displays_state.led_display_sender, nullptr);
    fake->clear();
    w.session().round().ring_bell();
    EXPECT_TRUE(
        in_order({"confirm_active_protocol_competition_start", "bell_countdown_rider_name Kovács Ödön",
                  "set_led_digit_mode ", "set_led_digit_mode countdown", "set_led_countdown_view time",
                  "forget_last_frame", "refresh_led_display"}));
    EXPECT_EQ(w.displays_state.led_display_state->phase(), led::LedPhase::COUNTDOWN);
    EXPECT_EQ(w.displays_state.led_display_state->rider_name(), "Kovács Ödön");
    EXPECT_EQ(w.displays_state.led_display_state->start_order(), 1);
    // Seconds before the start are negative in the display state, so a full countdown begins at
    // -45.
    EXPECT_DOUBLE_EQ(w.displays_state.led_display_state->seconds(), -45.0);

    fake_clock.advance(5s);
    fake->clear();
    ASSERT_TRUE(w.session().round().pause_timer());
    EXPECT_TRUE(in_order({"set_led_digit_mode countdown_stopped", "set_led_countdown_view time",
                          "forget_last_frame", "refresh_led_display"}));

    fake->clear();
    // Starting from a stopped countdown begins the round at once instead of continuing the
    // countdown, as a second pause_timer would.
    ASSERT_TRUE(w.session().round().start_timer());
    EXPECT_TRUE(in_order({"confirm_active_protocol_competition_start", "set_led_countdown_view ",
                          "begin_two_phase_led_time_hold", "set_led_digit_mode running",
                          "forget_native_text_key", "forget_last_frame", "refresh_led_display"}));
    EXPECT_EQ(w.displays_state.led_display_state->phase(), led::LedPhase::RUNNING);
    // The programme reaches the controller with a delay, so the test waits for it with the event
    // loop running. The prefix "1." is the first rider's start order.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller_log->has("running 96x16 '1.'"); }, 5000))
        << "a fresh start installs the running clock with the start position";

    fake_clock.advance(10s);
    fake->clear();
    ASSERT_TRUE(w.session().round().pause_timer());
    EXPECT_TRUE(in_order({"set_led_digit_mode paused", "forget_last_frame", "refresh_led_display"}));
    fake->clear();
    // On a resume the running programme is already installed, so sending the held 10.0 s as a
    // digit value is enough.
    ASSERT_TRUE(w.session().round().start_timer());
    EXPECT_TRUE(in_order({"set_led_digit_mode running", "refresh_led_display"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller_log->has("digit 10.0"); }, 5000))
        << "a resumed clock only gets its value";

    fake_clock.advance(2s);
    fake->clear();
    EXPECT_EQ(w.session().round().stop_and_save_result(), true);
    EXPECT_TRUE(in_order({"set_led_digit_mode finished", "forget_last_frame", "refresh_led_display",
                          "finish_led_result Kovács Ödön 12.00", "schedule_finished_championship_spotlight",
                          "publish_live_state"}));
}

// The two cases fail to show the countdown for different reasons: in one the setting hides it, in
// the other there is no sender. The round itself has to start in both.
TEST_F(CompetitionClockScoreboard, WithoutTheShownCountdownOrASenderTheScoreboardGetsTheName)
{
    struct Case
    {
        const char* name;
        bool enabled;
        bool show_countdown;
        std::vector<std::string> bell;
        std::vector<std::string> start;
    };
    const Case cases[] = {
        {"the countdown hidden",
         true,
         false,
         {"show_led_rider_name Kovács Ödön"},
         {"set_led_digit_mode running", "refresh_led_display"}},
        {"no scoreboard", false, true, {}, {"set_led_digit_mode ", "schedule_led_refresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window_with_scoreboard(c.show_countdown);
        if (!c.enabled) {
            // The window was built with the scoreboard on, so the new setting takes effect through
            // apply_led_settings, which removes the sender.
            settings->set_value("led/enabled", false);
            w.apply_led_settings();
        }
        fake->clear();
        w.session().round().ring_bell();
        EXPECT_TRUE(in_order(c.bell));
        // Needed beside the ordered check, which has nothing to look for in the case without a
        // scoreboard.
        EXPECT_EQ(fake->count("set_led_digit_mode countdown"), 0);
        // The display state follows the setting and not the sender: without a scoreboard it still
        // enters the countdown phase, while a hidden countdown leaves it at the rider.
        EXPECT_EQ(w.displays_state.led_display_state->phase(),
                  c.show_countdown ? led::LedPhase::COUNTDOWN : led::LedPhase::RIDER);
        fake->clear();
        ASSERT_TRUE(w.session().round().start_timer());
        EXPECT_TRUE(in_order(c.start));
    }
}

// Bell and start both ask for confirmation first, and a refusal must leave countdown, clock and
// rider untouched. The second half covers a start that is confirmed but must not take over the
// scoreboard.
TEST_F(CompetitionClockScoreboard, ARefusedStartOrTheTwoPhaseHoldKeepTheClockProgrammeOff)
{
    MainWindow& w = window_with_scoreboard();
    fake->start_confirmed = false;
    w.session().round().ring_bell();
    EXPECT_FALSE(w.session().round().state().countdown_active) << "a refused bell starts no countdown";
    EXPECT_FALSE(w.session().round().start_timer());
    EXPECT_FALSE(w.live_timer->running);
    EXPECT_EQ(first->status, "NOT_STARTED");

    fake->start_confirmed = true;
    // The fake now reports that the hold of the first phase has begun, so the start refreshes the
    // display without switching it to the running digits.
    fake->two_phase_hold = true;
    fake->clear();
    ASSERT_TRUE(w.session().round().start_timer());
    EXPECT_TRUE(in_order({"begin_two_phase_led_time_hold", "refresh_led_display"}));
    EXPECT_EQ(fake->count("set_led_digit_mode running"), 0) << "the hold keeps phase one's time up";
}

TEST_F(CompetitionClockWindow, TheOvertimeLookMarksTheClockPastTheTimeAllowed)
{
    MainWindow& w = window();
    // Label and card carry the mark separately, so both are read together to notice when one of
    // them is left behind.
    const auto overtime = [&] {
        return std::make_pair(w.timer_label->property("overtime").toBool(),
                              w.timer_card->property("overtime").toBool());
    };
    ASSERT_TRUE(w.session().round().start_timer());
    fake_clock.advance(59s);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    EXPECT_EQ(overtime(), std::make_pair(false, false));
    // 59 + 2.4 = 61.4 s is past the 60 s allowed, and the 1.4 s over are charged as 2 time faults.
    fake_clock.advance(2400ms);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    EXPECT_EQ(overtime(), std::make_pair(true, true));
    EXPECT_EQ(w.timer_label->text(), "61.4");
    EXPECT_EQ(w.timer_faults_label->text(), "2 /");

    // From here to the screenshot the window is filled and shown for the picture. The fake clock
    // stands still meanwhile, so the update after the wait draws the same 61.4 s again.
    w.startlist_box->load_riders(w.session().lists().main_startlist_riders());
    w.resize(1600, 1000);
    w.show();
    QTest::qWait(300);
    w.session().round().update_timer_display(w.live_timer->elapsed());
    look::save_screenshot(w, QStringLiteral("main-window-timer-overtime"));

    w.session().round().reset_timer();
    EXPECT_EQ(overtime(), std::make_pair(false, false));
}

// The open competition keeps its own start time, even when that has passed, until it is finished.
// After that the next later start of the day is taken, or none if there is no later one.
TEST_F(CompetitionClockWindow, TheStartPreviewCountsDownToTheOpenCompetitionsStart)
{
    struct Case
    {
        const char* name;
        int first_state;
        QTime now;
        std::optional<QDateTime> start;
    };
    const QDate day(2026, 5, 1);
    // With state 4 the first competition is skipped: at 10:00 the 11:00 class is still ahead,
    // while at 11:30 nothing is left. With state 2 at 10:00 the answer stays 09:30, although that
    // is in the past.
    const Case cases[] = {
        {"before its start", 0, QTime(8, 0), QDateTime(day, QTime(9, 30))},
        {"its start passed while it runs", 2, QTime(10, 0), QDateTime(day, QTime(9, 30))},
        {"finished: the next class", 4, QTime(10, 0), QDateTime(day, QTime(11, 0))},
        {"finished and nothing later", 4, QTime(11, 30), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window();
        w.session().online_competitions = nlohmann::json::array({
            {{"id", "501"}, {"day", "2026-05-01"}, {"start_time", "09:30"}, {"state", c.first_state}},
            {{"id", "502"}, {"day", "2026-05-01"}, {"start_time", "11:00"}},
        });
        // Marks the first entry as the open competition, whose state then decides whether its own
        // start or a later one is returned.
        w.session().pending_event_competition_id = QStringLiteral("501");
        // The current time is passed in as an argument, so this test does not move the fake clock.
        EXPECT_EQ(fake->next_led_competition_start_at(QDateTime(day, c.now)), c.start);
    }
}

} // namespace
} // namespace vyx::gui::main_window
