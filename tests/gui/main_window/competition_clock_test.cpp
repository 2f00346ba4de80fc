#include <functional>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QLineEdit>

#include "common/clock.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using namespace std::chrono_literals;

TEST(CompetitionClock, ClockTexts)
{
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
    MainWindow& window()
    {
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        // Every save reaches the named result workbook: its writer counts them.
        d.result_workbook_writer = [this](const auto&, const auto&, const auto&, const auto*, bool) {
            ++saves;
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.protocol_owner_state.imported_file = QString::fromStdString((data_dir() / "loaded.xlsx").string());
        w.named_result_excel_file = data_dir() / "named_result.xlsx";
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("60"));
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        w.competition.load_startlist({first, second});
        return w;
    }

    QString panel_text(const MainWindow& w) const { return w.photocell_panel->countdown_label()->text(); }

    int saves = 0;
    common::FakeClock fake_clock;
    models::RiderPtr first;
    models::RiderPtr second;
};

TEST_F(CompetitionClockWindow, ABellCountdownStoppedAndContinuedStartsTheClockWhenItRunsOut)
{
    MainWindow& w = window();
    w.ring_bell();
    EXPECT_TRUE(w.countdown_active);
    EXPECT_EQ(w.timer_label->text(), "-45");
    EXPECT_EQ(w.timer_state_label->text(), "●  Visszaszámlálás fut");
    EXPECT_TRUE(journalled("Csengő – 45 másodperces visszaszámlálás elindítva"));

    fake_clock.advance(32700ms);
    w.update_countdown();
    EXPECT_EQ(w.timer_label->text(), "-13");
    EXPECT_TRUE(w.pause_timer()) << "the first pause stops the countdown";
    EXPECT_EQ(panel_text(w), "ÁLL -13");
    EXPECT_EQ(w.timer_state_label->text(), "●  Visszaszámlálás megállítva");
    EXPECT_NEAR(w.countdown_remaining, 12.3, 1e-9);

    fake_clock.advance(100s);
    EXPECT_TRUE(w.pause_timer()) << "the second continues it where it stopped";
    EXPECT_EQ(w.timer_label->text(), "-13");
    EXPECT_TRUE(journalled("A csengő visszaszámlálása folytatva"));
    fake_clock.advance(12200ms);
    w.update_countdown();
    EXPECT_EQ(w.timer_label->text(), "-1");
    EXPECT_FALSE(w.live_timer->running);

    fake_clock.advance(200ms);
    w.update_countdown();
    EXPECT_FALSE(w.countdown_active);
    EXPECT_TRUE(w.live_timer->running);
    EXPECT_EQ(first->status, "RUNNING");
    EXPECT_EQ(w.timer_state_label->text(), "●  Időmérés fut");
    EXPECT_EQ(panel_text(w), "FUT");
    EXPECT_TRUE(journalled("A 45 másodperc lejárt – a rendes idő elindult"));
}

TEST_F(CompetitionClockWindow, APausedClockHoldsItsTimeAndRunsOnFromIt)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.start_timer());
    fake_clock.advance(10s);
    w.update_timer_display(w.live_timer->elapsed());
    EXPECT_EQ(w.timer_label->text(), "10.0") << "one decimal while running";
    EXPECT_TRUE(w.pause_timer());
    EXPECT_TRUE(w.timer_paused);
    EXPECT_EQ(first->status, "RUNNING") << "the rider's round goes on";
    EXPECT_EQ(w.timer_label->text(), "10.00");
    EXPECT_EQ(w.timer_state_label->text(), "Ⅱ  Időmérés pillanatnyilag megállítva");
    EXPECT_EQ(panel_text(w), "PILLANAT ÁLLJ");
    EXPECT_TRUE(journalled("Pillanatmegállítás 10.00 másodpercnél"));

    // The bell is ignored while paused.
    w.ring_bell();
    EXPECT_FALSE(w.countdown_active);
    EXPECT_TRUE(journalled("Csengő kihagyva: a pályaidő pillanatnyilag meg van állítva"));

    fake_clock.advance(30s);
    EXPECT_DOUBLE_EQ(w.live_timer->elapsed(), 10.0);
    first->protocol_time_faults_override = 1.0;
    ASSERT_TRUE(w.start_timer());
    EXPECT_EQ(first->protocol_time_faults_override, 1.0) << "resuming keeps the judges' override";
    fake_clock.advance(52s);
    w.update_timer_display(w.live_timer->elapsed());
    EXPECT_DOUBLE_EQ(w.live_timer->elapsed(), 62.0);
    EXPECT_EQ(first->time_faults, 2.0) << "two seconds over the time allowed";
    EXPECT_EQ(w.timer_faults_label->text(), "2 /");
}

TEST_F(CompetitionClockWindow, ResetUndoesTheRoundAndTheBellMovesPastAFinishedRider)
{
    MainWindow& w = window();
    first->status = "FINISHED";
    first->time = 61.0;
    first->jumping_faults = 4.0;
    first->time_faults = 1.0;
    first->total_faults = 5.0;
    w.reset_timer();
    EXPECT_EQ(first->status, "NOT_STARTED");
    EXPECT_FALSE(first->time);
    EXPECT_EQ(first->total_faults, 4.0) << "the jumping faults stay";
    EXPECT_EQ(w.timer_label->text(), "0.00");
    EXPECT_EQ(w.timer_faults_label->text(), "4 /");
    EXPECT_EQ(w.timer_state_label->text(), "●  Készen áll");

    first->status = "EL";
    w.ring_bell();
    EXPECT_EQ(w.competition.current_rider(), second) << "the bell goes to the next rider";
    EXPECT_EQ(first->status, "EL");
    EXPECT_TRUE(w.countdown_active);
}

TEST_F(CompetitionClockWindow, TheBellWithoutARiderSaysSo)
{
    MainWindow& w = window();
    w.competition.load_startlist({});
    w.ring_bell();
    const auto shown = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Csengő");
    EXPECT_EQ(shown[0].text, "Nincs aktuális lovas.");
    EXPECT_FALSE(w.countdown_active);
}

TEST_F(CompetitionClockWindow, AFinishIsPublishedAtOnceAndSavedAMomentLater)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.start_timer());
    fake_clock.advance(61500ms);
    fake->clear();
    saves = 0;
    EXPECT_EQ(w.stop_and_save_result(), true);
    EXPECT_EQ(first->status, "FINISHED");
    EXPECT_DOUBLE_EQ(*first->time, 61.5);
    EXPECT_EQ(first->time_faults, 2.0);
    EXPECT_FALSE(w.live_timer->running);
    EXPECT_EQ(fake->count("publish_live_state"), 1) << "published at once";
    EXPECT_EQ(saves, 0) << "the workbook waits";
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves == 1; }, 5000));
    EXPECT_EQ(panel_text(w), "KÉSZ");
}

TEST_F(CompetitionClockWindow, StoppingAPausedClockFinishesAtThePausedTime)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.start_timer());
    fake_clock.advance(10s);
    ASSERT_TRUE(w.pause_timer());
    fake_clock.advance(20s);
    EXPECT_EQ(w.stop_and_save_result(), true);
    EXPECT_DOUBLE_EQ(*first->time, 10.0);
    EXPECT_EQ(first->status, "FINISHED");
    EXPECT_FALSE(w.timer_paused);
}

TEST_F(CompetitionClockWindow, StoppingDuringTheCountdownOnlyStopsTheCountdown)
{
    MainWindow& w = window();
    w.ring_bell();
    fake_clock.advance(5s);
    EXPECT_EQ(w.stop_and_save_result(), std::nullopt);
    EXPECT_TRUE(w.countdown_stopped);
    EXPECT_EQ(first->status, "NOT_STARTED");
    EXPECT_TRUE(journalled("A 45 másodperces visszaszámlálás megállítva"));
}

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
        const auto asked = prompter.calls_of(look::PromptKind::Question).size();
        ASSERT_EQ(w.current_time_limit(), 120.0);
        ASSERT_TRUE(w.start_timer());
        fake_clock.advance(121s);
        prompter.answer_question(c.exclude);
        w.update_timer_display(w.live_timer->elapsed());
        fake_clock.advance(1s);
        w.update_timer_display(w.live_timer->elapsed());
        const auto questions = prompter.calls_of(look::PromptKind::Question);
        ASSERT_EQ(questions.size(), asked + 1) << "asked once";
        EXPECT_EQ(questions.back().title, "Időhatár lejárt");
        EXPECT_EQ(questions.back().text, "Kovács Ödön időhatára lejárt.\n\nKi legyen zárva a lovas?");
        EXPECT_EQ(first->time_limit_decision, c.exclude ? "exclude" : "continue");
        EXPECT_EQ(w.live_timer->running, c.clock_runs_on);
        if (c.clock_runs_on) {
            EXPECT_EQ(w.stop_and_save_result(), true);
            EXPECT_EQ(prompter.calls_of(look::PromptKind::Question).size(), asked + 1)
                << "not asked at the stop";
        }
        EXPECT_EQ(first->status, c.status);
        EXPECT_TRUE(prompter.failures().isEmpty());
    }
}

TEST_F(CompetitionClockWindow, LocalTimingWorkIsAnythingTimedOrJudgedNotYetShared)
{
    using Change = std::function<void(MainWindow&, models::Rider&)>;
    struct Case
    {
        const char* name;
        Change change;
        bool work;
    };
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
         [](MainWindow& w, models::Rider&) { w.protocol_owner_state.protocol_sync_dirty = true; }, true},
        {"a running countdown", [](MainWindow& w, models::Rider&) { w.ring_bell(); }, true},
        {"a paused clock", [](MainWindow& w, models::Rider&) { w.timer_paused = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window();
        c.change(w, *second);
        EXPECT_EQ(w.has_local_timing_work(), c.work);
    }
}

} // namespace
} // namespace vyx::gui::main_window
