/*
 * Checks how the protocol window and the shared clock steer each other: which rider is timed, when
 * selecting a cell starts or stops timing, and when the clock's progress becomes an edit. The
 * tests select cells in the grid and press the window's buttons, then compare the grid with the
 * fake owner's timer, competition state and call counts. Time passes when a test advances the fake
 * clock, so elapsed values are exact. Work that the window puts off to the event loop has to be
 * run before a check that depends on it.
 */
#include "gui/protocol/protocol_widget.h"

#include <chrono>

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "gui/protocol/protocol_table.h"
#include "models/rider_status.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using namespace std::chrono_literals;
using test::ProtocolFixture;

QString text_at(ProtocolWidget& widget, int row, std::string_view key)
{
    QTableWidgetItem* item = widget.table()->item(row, widget.col(key));
    return item != nullptr ? item->text() : QStringLiteral("<none>");
}

// Changing the current cell is more than navigation here: the window reacts to it by choosing the
// rider, the clock value or even the phase.
void select(ProtocolWidget& widget, int row, std::string_view key)
{
    widget.table()->setCurrentCell(row, widget.col(key));
}

// The second pass picks up work that handlers of the first one put off to a later turn.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The owner's clock moves on and ticks.
void tick(vyx::test::FakeProtocolOwner& owner, std::chrono::milliseconds step)
{
    // The clock has to move before the timer updates, or the update would still see the old time.
    owner.fake_clock.advance(step);
    owner.timer.update();
}

TEST(ProtocolTiming, TheTimedRiderStaysWhileTheJudgeEditsAnother)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    const models::RiderList& riders = fixture.riders();

    select(widget, 0, "1");
    widget.start_shared_timer();
    ASSERT_TRUE(owner.timer.running);
    ASSERT_EQ(owner.competition_state.current_rider(), riders[0]);
    // Puts a value other than zero on the clock, so that a restart or a new synchronisation would
    // show.
    tick(owner, 1500ms);

    select(widget, 2, "3");
    settle();
    EXPECT_EQ(owner.competition_state.current_rider(), riders[0]);
    EXPECT_EQ(widget.table()->currentRow(), 2) << "the judge may edit another row";
    EXPECT_TRUE(owner.timer.running);

    struct Button
    {
        const char* name;
        QPushButton* button;
    };
    // With another row selected, a click on any of these buttons acts as a way back: it selects
    // the timed rider's first obstacle and neither pauses, stops nor saves. Otherwise the judge
    // could end a round while looking at someone else.
    for (const Button& each : {Button{"START", widget.start_button()}, Button{"pause", widget.pause_button()},
                               Button{"STOP", widget.stop_button()}}) {
        SCOPED_TRACE(each.name);
        // The previous click has moved the grid to row 0, so the other row must be selected again
        // for each button.
        select(widget, 2, "3");
        settle();
        const int saves = owner.count("stop_and_save_result");
        const int pauses = owner.count("pause_timer");
        each.button->click();
        settle();
        EXPECT_EQ(owner.count("stop_and_save_result"), saves);
        EXPECT_EQ(owner.count("pause_timer"), pauses);
        EXPECT_TRUE(owner.timer.running);
        EXPECT_EQ(owner.competition_state.current_rider(), riders[0]);
        EXPECT_EQ(widget.table()->currentRow(), 0);
        EXPECT_EQ(widget.table()->currentColumn(), widget.col("1"));
    }
    ASSERT_TRUE(widget.active_timing_key().has_value());
    EXPECT_EQ(widget.active_timing_key()->rider, riders[0]);

    // The timed row itself: no new synchronisation of the clock.
    const double before = owner.timer.elapsed();
    select(widget, 0, "4");
    EXPECT_DOUBLE_EQ(owner.timer.elapsed(), before);
    EXPECT_TRUE(owner.timer.running);
}

TEST(ProtocolTiming, SelectingARiderShowsItsRecordedTimeStopped)
{
    ProtocolFixture fixture("faults_time");
    const models::RiderList& riders = fixture.riders();
    riders[3]->time = 61.47;
    riders[3]->status = std::string(models::STATUS_FINISHED);
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;

    struct Case
    {
        int row;
        double shown;
    };
    // The middle case has no recorded time and must show zero, not the 61.47 left from the rider
    // before. Going back to row 3 shows that the recorded time is read again and was not lost.
    for (const Case& c : {Case{3, 61.47}, Case{1, 0.0}, Case{3, 61.47}}) {
        SCOPED_TRACE(c.row);
        select(widget, c.row, "2");
        EXPECT_EQ(owner.competition_state.current_rider(), riders[static_cast<std::size_t>(c.row)]);
        EXPECT_FALSE(owner.timer.running);
        EXPECT_DOUBLE_EQ(owner.timer.elapsed(), c.shown);
    }
    // At least one call for each of the selections above; further refreshes may add more.
    EXPECT_GE(owner.count("set_display_rider"), 3);
}

TEST(ProtocolTiming, PhaseTwoFirstObstacleSavesPhaseOneAndStartsPhaseTwo)
{
    ProtocolFixture fixture("two_phase");
    fixture.options.jump_off_labels = {"1", "2", "3"};
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    const models::RiderList& riders = fixture.riders();

    select(widget, 1, "1");
    widget.start_shared_timer();
    tick(owner, 42310ms);
    ASSERT_TRUE(owner.timer.running);

    // Selecting this cell is the whole trigger, with no button involved. The 42310 ms run so far
    // are saved as 42.31 s for phase one, and the same rider's clock starts again from zero for
    // phase two.
    select(widget, 1, ProtocolWidget::jump_off_key("1"));
    EXPECT_EQ(owner.count("stop_and_save_result"), 1);
    ASSERT_TRUE(riders[1]->time.has_value());
    EXPECT_NEAR(*riders[1]->time, 42.31, 1e-9);
    EXPECT_TRUE(owner.competition_state.jump_off_active);
    EXPECT_EQ(owner.competition_state.current_rider(), riders[1]);
    EXPECT_TRUE(owner.timer.running);
    EXPECT_DOUBLE_EQ(owner.timer.elapsed(), 0.0);
    ASSERT_TRUE(widget.active_timing_key().has_value());
    EXPECT_TRUE(widget.active_timing_key()->jump_off);

    // Phase-one cells stay open to edits while phase two runs.
    tick(owner, 3s);
    select(widget, 1, "3");
    select(widget, 1, "time");
    EXPECT_TRUE(owner.competition_state.jump_off_active);
    EXPECT_TRUE(owner.timer.running);
    // The clock has run 3 s since phase two began. A stop or restart by the two selections would
    // change this value, and a second save would change the count below.
    EXPECT_DOUBLE_EQ(owner.timer.elapsed(), 3.0);
    EXPECT_EQ(owner.count("stop_and_save_result"), 1);
}

TEST(ProtocolTiming, TheStartQuestionIsAskedUntilAccepted)
{
    ProtocolFixture fixture("faults_time");
    std::vector<bool> answers = {false, true};
    int asked = 0;
    // Each question takes the next prepared answer: declined first, then accepted.
    fixture.options.competition_start_callback = [&](int, int) {
        return answers[static_cast<std::size_t>(asked++)];
    };
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;

    select(widget, 0, "1");
    // Selecting the cell may ask as well. Starting the count again leaves the questions of START
    // alone and lines the answers up with them.
    asked = 0;
    widget.start_shared_timer();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(owner.timer.running) << "declined: START does nothing";
    widget.start_shared_timer();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(owner.timer.running);
    owner.stop_and_save_result();
    widget.start_shared_timer();
    // The round was stopped and started anew, yet the earlier yes still holds.
    EXPECT_EQ(asked, 2) << "accepted once per window";
}

TEST(ProtocolTiming, ACellClickWhileTheQuestionIsOpenAsksNoSecondOne)
{
    ProtocolFixture fixture("faults_time");
    // The callback must be set before the window exists, so it reaches the window through this
    // pointer, filled in after build.
    ProtocolWidget* built = nullptr;
    int asked = 0;
    // Starts as true so that the check at the end passes only if the inner call really ran and
    // answered false.
    bool nested = true;
    fixture.options.competition_start_callback = [&](int row, int col) {
        ++asked;
        // Grid signals keep arriving under the modal question.
        nested = built->maybe_confirm_competition_start(row, col);
        return false;
    };
    built = &fixture.build();
    // The outer call returns the callback's own no. The inner one returns false without asking,
    // which keeps the count at one and the callback from calling itself without end.
    EXPECT_FALSE(built->maybe_confirm_competition_start(0, 6));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(nested);
}

TEST(ProtocolTiming, TheTimeCellFollowsTheCountdownAndTheReset)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    select(widget, 2, "1");
    // The countdown is set straight in the owner's state and shown by a refresh. Time still to go
    // is written as a negative with two decimals, so 38.4 reads -38.40.
    owner.state.countdown_active = true;
    owner.state.countdown_remaining = 38.4;
    widget.refresh_current_rider_time_cell();
    EXPECT_EQ(text_at(widget, 2, "time"), QStringLiteral("-38.40"));
    EXPECT_EQ(widget.local_edit_revision(), 0) << "the countdown is no edit";

    owner.reset_timer(false);
    widget.refresh_current_rider_time_cell();
    EXPECT_EQ(text_at(widget, 2, "time"), QStringLiteral("0.00"));
    // After a reset the window must no longer treat a time cell as live, or later ticks would have
    // a cell to write to.
    EXPECT_FALSE(widget.live_photocell_cell().has_value());
}

// The clock's ticks only refresh the grid: no edit revision, no unsent rows, no undo step. The round
// becomes one edit when it stops, by STOP or by a finish that only stops the owner's clock, and one undo
// takes the whole round back.
TEST(ProtocolTiming, ATimedRoundIsOneEditWhenItStopsAndTheTicksAreNone)
{
    struct Case
    {
        const char* name;
        bool stop_button;
    };
    for (const Case& c : {Case{"STOP", true}, Case{"finish beam", false}}) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture("faults_time");
        // With 5 s allowed, a round of 15 s is 10 s over and costs 10 time faults, one for each
        // second.
        fixture.options.time_allowed_getter = [] { return std::optional<double>(5.0); };
        int light = 0;
        fixture.options.live_result_callback = [&light] { ++light; };
        ProtocolWidget& widget = fixture.build();
        auto& owner = fixture.owner;
        const models::RiderList& riders = fixture.riders();
        int handled = 0;
        // Counts the change signals of the grid. Text written by the clock must not raise them,
        // since they stand for entries made by hand.
        QObject::connect(widget.table(), &QTableWidget::itemChanged, [&handled] { ++handled; });

        select(widget, 0, "1");
        widget.start_shared_timer();
        settle();
        // The baselines are taken after the start has settled, because starting may itself count
        // as a change. The dirty flag is cleared by hand for the same reason, so that what is seen
        // later comes from the ticks.
        const std::size_t history = widget.undo_history().size();
        const long long revision = widget.local_edit_revision();
        owner.state.protocol_sync_dirty = false;
        const int shown = light;

        // 10 s of overtime past 5 s allowed, at the clock's 20 ms ticks.
        for (int i = 0; i < 750; ++i) {
            // 750 ticks of 20 ms make 15 s. The event loop runs at every 50th tick, once per
            // simulated second, so put-off work gets its turn during the round as well.
            tick(owner, 20ms);
            if (i % 50 == 0) {
                settle();
            }
        }
        settle();
        EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("15.00"));
        EXPECT_EQ(riders[0]->time_faults, 10.0);
        EXPECT_EQ(text_at(widget, 0, "time_faults"), QStringLiteral("10"));
        EXPECT_EQ(text_at(widget, 0, "total_faults"), QStringLiteral("10"));
        // The margin of 50 below the 750 ticks allows for some that change nothing on show.
        EXPECT_GE(light, shown + 700) << "each changed tick is shown";
        EXPECT_EQ(widget.undo_history().size(), history);
        EXPECT_EQ(widget.local_edit_revision(), revision);
        EXPECT_EQ(owner.state.protocol_edit_revision, revision);
        EXPECT_FALSE(owner.state.protocol_sync_dirty);
        EXPECT_EQ(handled, 0) << "clock-driven text is no entry";

        if (c.stop_button) {
            widget.stop_shared_timer(std::nullopt);
        } else {
            // The finish beam: the owner saves the round; the grid learns it from its next refresh.
            owner.stop_and_save_result();
            widget.refresh_current_rider_time_cell();
        }
        settle();
        // Stops the case here when no time was saved, since the next line reads the value.
        ASSERT_TRUE(riders[0]->time.has_value());
        EXPECT_NEAR(*riders[0]->time, 15.0, 1e-6);
        EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("15.00"));
        EXPECT_GT(widget.local_edit_revision(), revision);
        EXPECT_EQ(owner.state.protocol_edit_revision, widget.local_edit_revision());
        EXPECT_TRUE(owner.state.protocol_sync_dirty);
        // The round adds to the undo history when it stops, and the undo below must take back both
        // the time of 15 s and its 10 faults.
        EXPECT_GT(widget.undo_history().size(), history);

        widget.undo_protocol_change();
        settle();
        EXPECT_FALSE(riders[0]->time.has_value()) << "one undo takes the whole round back";
        EXPECT_EQ(riders[0]->time_faults, 0.0);
    }
}

TEST(ProtocolTiming, NullazOnAJumpOffCellKeepsTheBaseTime)
{
    ProtocolFixture fixture("faults_time_jump_off");
    fixture.options.jump_off_labels = {"1", "2"};
    const models::RiderList& riders = fixture.riders();
    for (const models::RiderPtr& rider : riders) {
        rider->time = 70.0;
        rider->status = std::string(models::STATUS_FINISHED);
    }
    riders[0]->jump_off_time = 38.25;
    riders[0]->jump_off_status = std::string(models::STATUS_FINISHED);
    ProtocolWidget& widget = fixture.build();
    // The current cell decides what is reset: on a jump-off cell the jump-off time goes, while the
    // base round's 70.0 stays in the rider and in the grid.
    widget.table()->setCurrentCell(0, widget.col("jump_off_time"));
    widget.reset_protocol_photocell();
    EXPECT_FALSE(riders[0]->jump_off_time.has_value());
    EXPECT_EQ(riders[0]->time, 70.0);
    EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("70.00"));
}

TEST(ProtocolTiming, AJumpOffCellAsksTheStartOnlyOnAnObstacleOfAnEligibleRider)
{
    ProtocolFixture fixture("faults_time_jump_off", 4);
    fixture.options.jump_off_labels = {"1", "2"};
    const models::RiderList& riders = fixture.riders();
    // Riders 0 and 2 share first place with no faults and have to jump off; rider 1 with 4 faults
    // is the one tried as not eligible.
    const double faults[] = {0, 4, 0, 8};
    for (std::size_t i = 0; i < riders.size(); ++i) {
        riders[i]->time = 70.0 + static_cast<double>(i);
        riders[i]->total_faults = faults[i];
        riders[i]->jumping_faults = faults[i];
        riders[i]->status = std::string(models::STATUS_FINISHED);
    }
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    // Makes row 0 the owner's rider, the row to which the grid must return after each refused
    // selection.
    select(widget, 0, "1");
    settle();

    struct Case
    {
        const char* name;
        int row;
        std::string key;
        int questions;
        bool jump_off_timed;
    };
    // The cases share one window, and the last one starts the jump-off, which then stays active. A
    // case that expects no jump-off has to come before it.
    const Case cases[] = {
        {"not eligible", 1, ProtocolWidget::jump_off_key("1"), 0, false},
        {"time cell", 2, "jump_off_time", 0, false},
        {"total cell", 2, "jump_off_total_faults", 0, false},
        {"obstacle", 2, ProtocolWidget::jump_off_key("1"), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count runs on over all cases, so the difference is what belongs to this one.
        const int before = owner.count("confirm_jump_off_start");
        select(widget, c.row, c.key);
        settle();
        EXPECT_EQ(owner.count("confirm_jump_off_start") - before, c.questions);
        EXPECT_EQ(owner.competition_state.jump_off_active, c.jump_off_timed);
        if (!c.jump_off_timed) {
            EXPECT_EQ(widget.table()->currentRow(), 0) << "back to the owner's rider";
        } else {
            EXPECT_EQ(owner.competition_state.current_rider(), riders[2]);
        }
    }
}

TEST(ProtocolTiming, TheBellSelectsTheTimedRidersFirstObstacle)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    // Starts from a time cell, so that the jump to the first obstacle in the same row can be seen.
    widget.table()->setCurrentCell(3, widget.col("time"));
    const int results = fixture.results;
    widget.bell_button()->click();
    settle();
    EXPECT_EQ(fixture.owner.count("ring_bell"), 1);
    EXPECT_EQ(fixture.owner.competition_state.current_rider(), fixture.riders()[3]);
    EXPECT_EQ(widget.table()->currentRow(), 3);
    EXPECT_EQ(widget.table()->currentColumn(), widget.col("1"));
    EXPECT_GT(fixture.results, results);
}

TEST(ProtocolTiming, ObstacleCellsReportProgressOnlyInAutomaticMode)
{
    ProtocolFixture fixture("faults_time_jump_off");
    fixture.options.jump_off_labels = {"1", "2"};
    std::vector<std::string> progress;
    fixture.options.progress_callback = [&](const models::RiderPtr& rider, const std::string& label,
                                            const std::string& scope) {
        progress.push_back(std::to_string(rider->order) + " " + label + " " + scope);
    };
    ProtocolWidget& widget = fixture.build();
    select(widget, 1, "3");
    select(widget, 1, "4");
    EXPECT_TRUE(progress.empty()) << "manual mode";
    fixture.owner.panel->toggle_mode();
    select(widget, 2, "3");
    // A time cell is no obstacle and must not appear among the reports, even in automatic mode.
    select(widget, 2, "time");
    select(widget, 2, "5");
    // Each entry is the rider's order, the obstacle label and the course: row 2 holds the rider
    // with order 3, so obstacle 5 gives 3 5 base.
    EXPECT_EQ(progress, (std::vector<std::string>{"3 3 base", "3 5 base"}));
}

TEST(ProtocolTiming, TheTimeLimitQuestionIsAskedOnceAndItsAnswerKept)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    models::Rider& rider = *fixture.riders()[0];
    // One answer serves both calls below. The first asks and stores the decision with the rider;
    // the second finds it there and returns it without another question.
    fixture.prompter.answer_question(false);
    EXPECT_EQ(widget.ask_time_limit_exclusion(rider, false), "continue");
    EXPECT_EQ(widget.ask_time_limit_exclusion(rider, false), "continue");
    const auto asked = fixture.prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Időhatár lejárt"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Lovas 1 időhatára lejárt.\n\nKi legyen zárva a lovas?"));
    EXPECT_EQ(rider.time_limit_decision, "continue");
    // The second argument was false in both calls, so the decision belongs to the base round and
    // the jump-off keeps its own, still open.
    EXPECT_TRUE(rider.jump_off_time_limit_decision.empty());
}

} // namespace
} // namespace vyx::gui::protocol
