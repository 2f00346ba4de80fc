/*
 * Checks where the protocol widget sends the cursor, whom it lets into a jump-off and when it
 * stops the clock. A test prepares riders and options, builds the widget, puts the current cell
 * somewhere and calls the navigation method itself instead of sending keys. Time passes only
 * through owner.fake_clock, so recorded times can be compared with fixed numbers. Effects are read
 * from the table, the riders and the fixture's owner, after settle() where queued work has to run
 * first.
 */
#include "gui/protocol/protocol_widget.h"

#include <chrono>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/protocol/protocol_table.h"
#include "gui/screens/photocell_panel.h"
#include "models/rider_status.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using namespace std::chrono_literals;
using test::ProtocolFixture;

// The second pass gives work queued by handlers of the first pass its turn. Neither call waits for
// timers that are not yet due.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Keeps the sequence of the list, so comparing the result checks both who was chosen and in which
// order.
std::vector<int> orders(const models::RiderList& riders)
{
    std::vector<int> out;
    for (const models::RiderPtr& rider : riders) {
        out.push_back(rider->order);
    }
    return out;
}

// Gives jumping and total faults the same value, so these riders carry no time faults.
void finished(models::Rider& rider, double faults, double time = 70.0)
{
    rider.status = std::string(models::STATUS_FINISHED);
    rider.jumping_faults = faults;
    rider.total_faults = faults;
    rider.time = time;
}

// The jump-off is for riders who share the lowest faults. {0, 4, 4} gives nobody, as a single
// leader has no one to ride against, while {4, 4, 8} gives riders 1 and 2, so the shared result
// need not be zero.
TEST(ProtocolNavigation, FaultsTimeJumpOffTakesTheClearRidersInRowOrder)
{
    struct Case
    {
        const char* name;
        std::vector<double> faults;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"two clear", {0, 0, 4}, {1, 2}},
        {"one clear", {0, 4, 4}, {}},
        {"time never splits", {4, 4, 8}, {1, 2}},
        {"nobody finished", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture("faults_time_jump_off", 3);
        fixture.options.jump_off_labels = {"1", "2"};
        // Riders beyond the list stay unfinished; with an empty list that is all of them. A case
        // may hold at most 3 values, the number of riders in the fixture.
        for (std::size_t i = 0; i < c.faults.size(); ++i) {
            // Later rows get faster times: three riders have 63, 62 and 61. Rider 2 thus beats
            // rider 1 on time, and the expected {1, 2} shows that time neither breaks the tie nor
            // changes the order.
            finished(*fixture.riders()[i], c.faults[i], 60.0 + static_cast<double>(c.faults.size() - i));
        }
        EXPECT_EQ(orders(fixture.build().jump_off_navigation_riders()), c.expected);
    }
}

// The share is a number of places, and riders level with the last of these places come along too.
// Unlike the faults jump-off, a field of one is accepted here: 0 % of 10 would be nobody, but the
// best rider still goes through.
TEST(ProtocolNavigation, StyleJumpOffTakesTheQualifyingShareWithTies)
{
    struct Case
    {
        const char* name;
        const char* percent;
        std::vector<double> totals;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // 25 % of 10 is 3 after rounding up; rider 4 ties the third.
        {"25 % with a tie", "25", {80, 79, 78, 78, 77, 76, 75, 74, 73, 72}, {1, 2, 3, 4}},
        {"0 % still one", "0", {80, 79, 78, 77, 76, 75, 74, 73, 72, 71}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture("style_jump_off", 10);
        fixture.options.jump_off_labels = {"1", "2"};
        fixture.options.course_data = {{"qualification_percent", c.percent}};
        for (std::size_t i = 0; i < c.totals.size(); ++i) {
            models::Rider& rider = *fixture.riders()[i];
            // Faults and time are equal for everyone, which leaves the style scores to decide.
            finished(rider, 0);
            rider.style_score = c.totals[i];
            rider.style_total_score = c.totals[i];
        }
        EXPECT_EQ(orders(fixture.build().jump_off_navigation_riders()), c.expected);
    }
}

// Only ranks up to third that are held by more than one rider are ridden off. With ranks 1, 2, 2,
// 3, 3, 4 the single first place is settled and the fourth is too low, which leaves riders 2 to 5.
TEST(ProtocolNavigation, ChampionshipTieBreakTakesTheSharedPlacesToThird)
{
    ProtocolFixture fixture("faults_time", 6);
    fixture.options.jump_off_labels = {"1", "2"};
    const int ranks[] = {1, 2, 2, 3, 3, 4};
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i < 6; ++i) {
        const models::Rider& rider = *fixture.riders()[i];
        // A standings row carries names and a rank but no order number, so the widget has to find
        // the rider by the names.
        rows.push_back({{"rider", rider.rider_name}, {"horse", rider.horse_name}, {"rank", ranks[i]}});
    }
    fixture.options.championship_context = {
        {"tie_break_enabled", true},
        {"standings", {{"categories", nlohmann::json::array({{{"rows", rows}}})}}}};
    EXPECT_EQ(orders(fixture.build().jump_off_navigation_riders()), (std::vector<int>{2, 3, 4, 5}));
}

// Rows count from 0. The search goes forward only and does not wrap round, and it yields nullopt
// at the end or for a rider who is not in the jump-off.
TEST(ProtocolNavigation, NextJumpOffRiderSkipsTheEliminatedButNotTheFinished)
{
    ProtocolFixture fixture("faults_time_jump_off", 5);
    fixture.options.jump_off_labels = {"1", "2"};
    const models::RiderList& riders = fixture.riders();
    for (std::size_t i = 0; i < riders.size(); ++i) {
        // Rows 0 to 3 are clear and form the jump-off; row 4 has 4 faults and stays out.
        finished(*riders[i], i == 4 ? 4 : 0);
    }
    riders[1]->jump_off_status = std::string(models::STATUS_EL);
    riders[2]->jump_off_status = std::string(models::STATUS_FINISHED);
    ProtocolWidget& widget = fixture.build();
    // Row 1 is eliminated and passed over. Row 2 is already finished but still gets a visit, so
    // its result can be reached again.
    EXPECT_EQ(widget.next_jump_off_rider_row(0), 2);
    EXPECT_EQ(widget.next_jump_off_rider_row(2), 3);
    EXPECT_EQ(widget.next_jump_off_rider_row(3), std::nullopt) << "the last in the order";
    EXPECT_EQ(widget.next_jump_off_rider_row(4), std::nullopt) << "not in the jump-off";

    widget.table()->setCurrentCell(4, widget.col("jump_off_time"));
    settle();
    // With no next row there is nowhere to go, so the move must leave the current cell alone.
    widget.move_to_next_rider(4, true);
    EXPECT_EQ(widget.table()->currentRow(), 4) << "the selection stays";
}

// The grid opens with an editor on the first rider's first fence, unless the window moved the current
// cell before the editor opened.
TEST(ProtocolNavigation, TheOpeningEditorOpensOnlyOnTheCellStillCurrent)
{
    struct Case
    {
        const char* name;
        int moved_to_row;
        bool editor;
    };
    for (const Case& c : {Case{"left where it opened", 0, true}, Case{"moved to another rider", 2, false}}) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture("faults_time");
        ProtocolWidget& widget = fixture.build();
        ProtocolTable& table = *widget.table();
        // Moves the cell before any event has run, while the opening of the editor is still
        // pending. Calling settle() first would let it open on row 0 in both cases.
        table.setCurrentCell(c.moved_to_row, widget.col("1"));
        settle();
        EXPECT_EQ(table.editing(), c.editor);
        // Looks at the first rider's cell even when the cursor went to row 2: no editor may be
        // left open there.
        EXPECT_EQ(table.indexWidget(table.model()->index(0, widget.col("1"))) != nullptr, c.editor);
        EXPECT_EQ(table.currentRow(), c.moved_to_row);
    }
}

// In manual mode, leaving the last fence ends the round: the clock stops and the rider gets a
// time. In automatic mode the clock runs on and the time stays empty. The cursor goes to the next
// rider's first fence either way.
TEST(ProtocolNavigation, EnterAfterTheLastFenceStopsOnlyInManualMode)
{
    struct Case
    {
        const char* name;
        bool automatic;
        bool stopped;
    };
    for (const Case& c : {Case{"manual", false, true}, Case{"automatic", true, false}}) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture("faults_time");
        ProtocolWidget& widget = fixture.build();
        auto& owner = fixture.owner;
        // The panel starts in manual mode, so one toggle makes it automatic.
        if (c.automatic) {
            owner.panel->toggle_mode();
        }
        widget.table()->setCurrentCell(1, widget.col("1"));
        widget.start_shared_timer();
        owner.fake_clock.advance(55120ms);
        widget.table()->setCurrentCell(1, widget.col("8"));
        settle();
        widget.move_to_next_jump_cell(1, widget.col("8"), true);
        settle();
        EXPECT_EQ(!owner.timer.running, c.stopped);
        EXPECT_EQ(fixture.riders()[1]->time.has_value(), c.stopped);
        EXPECT_EQ(widget.table()->currentRow(), 2);
        EXPECT_EQ(widget.table()->currentColumn(), widget.col("1"));
        // Cursor and timed rider are separate things: the table is already on row 2 while the
        // competition still holds the rider of row 1.
        EXPECT_EQ(owner.competition_state.current_rider(), fixture.riders()[1])
            << "the next rider is timed only at the bell or START";
        EXPECT_EQ(owner.count("schedule_delayed_rider_name"), 1);
        // The owner records its calls as text, so one string comparison checks the name and the
        // arguments together.
        EXPECT_NE(std::find(owner.calls.begin(), owner.calls.end(), "schedule_delayed_rider_name 3 5000"),
                  owner.calls.end());
    }
}

// One clock serves both phases. Leaving the last base fence writes the base time and opens phase
// two while the clock runs on; the clock stops only when the phase-two time is entered.
TEST(ProtocolNavigation, ManualTwoPhaseChangesPhaseAtTheBaseTimeAndStopsAtTheSecond)
{
    ProtocolFixture fixture("two_phase", 3);
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    const models::RiderList& riders = fixture.riders();
    // No split gate is armed in manual mode.
    owner.panel->set_gate_active(2, false);

    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(31400ms);
    widget.table()->setCurrentCell(0, widget.col("8"));
    widget.move_to_next_jump_cell(0, widget.col("8"), true);
    settle();
    ASSERT_TRUE(riders[0]->time.has_value());
    EXPECT_NEAR(*riders[0]->time, 31.4, 1e-9);
    EXPECT_TRUE(owner.competition_state.jump_off_active);
    EXPECT_TRUE(owner.timer.running);
    EXPECT_EQ(widget.table()->currentColumn(), widget.col(ProtocolWidget::jump_off_key("1")));
    // The base time is also kept for the display, so it must equal the rider's time. The ASSERT
    // guards the dereference on the next line.
    ASSERT_TRUE(owner.state.two_phase_display_hold_time.has_value());
    EXPECT_NEAR(*owner.state.two_phase_display_hold_time, 31.4, 1e-9);

    // The clock has now run 31.4 + 12 = 43.4 seconds, but the phase-two time must be 12.0, counted
    // from the change of phase.
    owner.fake_clock.advance(12000ms);
    const int second_last = widget.col(ProtocolWidget::jump_off_key("2"));
    widget.table()->setCurrentCell(0, second_last);
    // Leaving the last phase-two fence only moves the cursor to the time column, unlike the last
    // fence of a single round, which stops a manual clock at once.
    widget.move_to_next_jump_cell(0, second_last, true);
    settle();
    EXPECT_TRUE(owner.timer.running) << "it waits on the phase-two time";
    EXPECT_EQ(widget.table()->currentColumn(), widget.col("jump_off_time"));
    widget.finish_time_entry(0, widget.col("jump_off_time"), true);
    settle();
    EXPECT_FALSE(owner.timer.running);
    // value_or(0) turns a missing time into a failed comparison instead of a read from an empty
    // optional.
    EXPECT_NEAR(riders[0]->jump_off_time.value_or(0), 12.0, 1e-9);
    EXPECT_EQ(widget.table()->currentRow(), 1);
    EXPECT_EQ(widget.table()->currentColumn(), widget.col("1"));
}

// In automatic mode Enter must not stand in for the split gate. With gate 2 off nothing reports
// the change of phase, so the clock runs on, phase two stays closed and the cursor remains in the
// time column.
TEST(ProtocolNavigation, AutomaticTwoPhaseWithoutASplitGateWaitsAtTheBaseTime)
{
    ProtocolFixture fixture("two_phase", 3);
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    owner.panel->toggle_mode();
    owner.panel->set_gate_active(2, false);
    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    widget.table()->setCurrentCell(0, widget.col("time"));
    settle();
    widget.finish_time_entry(0, widget.col("time"), true);
    settle();
    EXPECT_TRUE(owner.timer.running);
    EXPECT_FALSE(owner.competition_state.jump_off_active);
    EXPECT_EQ(widget.table()->currentColumn(), widget.col("time"));
}

// The Enter that confirms the score must not also act on the table. The limit lies between 740 and
// 760 ms after the score was given, measured on the fake clock.
TEST(ProtocolNavigation, TheStyleScoreSwallowsOneEnterWithinThreeQuartersOfASecond)
{
    struct Case
    {
        std::chrono::milliseconds after;
        bool swallowed;
    };
    for (const Case& c : {Case{740ms, true}, Case{760ms, false}}) {
        SCOPED_TRACE(c.after.count());
        ProtocolFixture fixture("style_competition");
        ProtocolWidget& widget = fixture.build();
        auto& owner = fixture.owner;
        // The answer has to be ready beforehand, because stopping the clock asks for the score at
        // once and the fake prompter replies without a user.
        fixture.prompter.answer_number(7.5);
        widget.table()->setCurrentCell(0, widget.col("1"));
        widget.start_shared_timer();
        owner.fake_clock.advance(40s);
        widget.stop_shared_timer();
        const auto asked = fixture.prompter.calls_of(look::PromptKind::NumberInput);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, QStringLiteral("Stílus pont"));
        EXPECT_EQ(asked[0].text, QStringLiteral("Stílus pont?"));
        EXPECT_EQ(fixture.riders()[0]->style_score, 7.5);
        EXPECT_EQ(widget.table()->currentColumn(), widget.col("style_total_score"));

        owner.fake_clock.advance(c.after);
        EXPECT_EQ(widget.consume_style_result_enter(), c.swallowed);
        // Must be false in both cases: after 740 ms the first call has used up the Enter, and
        // after 760 ms the time has run out.
        EXPECT_FALSE(widget.consume_style_result_enter()) << "at most one Enter";
    }
}

// Committing and moving are two steps. commit_manual_time_result() stores the time and keeps the
// row; finish_time_entry() is what goes on to the next rider.
TEST(ProtocolNavigation, ATypedTimeIsCommittedWithoutMoving)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    widget.table()->setCurrentCell(2, widget.col("time"));
    settle();
    // The spaces around the number must be ignored, so " 64.12 " is stored as 64.12.
    widget.commit_manual_time_result(2, widget.col("time"), QStringLiteral(" 64.12 "));
    EXPECT_EQ(fixture.riders()[2]->time, 64.12);
    EXPECT_EQ(widget.table()->currentRow(), 2);
    widget.finish_time_entry(2, widget.col("time"), true);
    EXPECT_EQ(widget.table()->currentRow(), 3);

    const int last = static_cast<int>(fixture.riders().size()) - 1;
    widget.table()->setCurrentCell(last, widget.col("time"));
    // There is no rider below the last row, and the cursor must not jump back to the first one.
    widget.finish_time_entry(last, widget.col("time"), true);
    EXPECT_EQ(widget.table()->currentRow(), last) << "the last row stays";
}

} // namespace
} // namespace vyx::gui::protocol
