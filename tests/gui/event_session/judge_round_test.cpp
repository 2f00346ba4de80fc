// The judge's round on its own, without a main window: a real protocol window over the round's start list.
#include <functional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableWidgetItem>

#include "common/clock.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/event_session/judge_round.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "models/rule_profile.h"
#include "rules/rule_profiles.h"
#include "../../support/temp_dir.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{
namespace
{

using namespace std::chrono_literals;

// The view of a round whose class may already be published; it counts what the window would redraw.
class CountingView final : public RoundView
{
public:
    // The answer for any competition id, so a test switches the whole view between a published and
    // an unpublished class.
    bool published = false;
    int finished = 0;
    int moved = 0;
    bool competition_has_published_result(const QString&) override { return published; }
    void round_finished(const models::RiderPtr&) override { ++finished; }
    void current_rider_moved() override { ++moved; }
};

// A round of a jump-off class over three riders (time allowed 60 s, no time limit) and the protocol
// window open over it.
class RoundWithProtocol : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The engine is replaced before the protocol window is built, because the window's options
        // take a pointer to it.
        round.rule_engine() =
            rules::RuleEngine(std::string("238.2.2"), *rules::RULE_PROFILES.find("238.2.2"));
        // Just the first of the five course getters is filled. It gives the 60 s allowed; the
        // empty ones leave the round without a time limit.
        round.set_course_cards({[] { return std::optional<double>(60.0); }, {}, {}, {}, {}});
        round.set_view(&view);
        riders = {models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", ""),
                  models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", ""),
                  models::make_rider(3, "L-3", "Varga Réka", "H-3", "Csillag", "Klub", "")};
        round.competition().load_startlist(riders);
        round.state().current_competition_id = QStringLiteral("501");

        protocol::ProtocolWidgetOptions options;
        // The window works on the round's own start list and rule engine through these pointers,
        // so the round has to outlive it and both see the same riders.
        options.riders = &round.competition().startlist;
        options.rule_engine = &round.rule_engine();
        options.jump_labels = {"1", "2", "3"};
        options.jump_off_labels = {"1", "2"};
        // The protocol counts its results on the same course as the round.
        options.time_allowed_getter = [] { return std::optional<double>(60.0); };
        // The window's way back to the round, and through it to the view's answer about a
        // published class.
        options.photocell_controller = &owner;
        options.class_name = QStringLiteral("A2 110 cm Két fordulós");
        options.rule_text = QStringLiteral("238.2.2 - Alappálya és összevetés");
        widget = std::make_unique<protocol::ProtocolWidget>(options, prompter, screens);
        widget->resize(1400, 520);
        // Links the round to the window as well, so that a bell or a beam can act on its rows. The
        // pointer does not own the window.
        round.protocol = widget.get();
        round.session_active = true;
    }

    void TearDown() override
    {
        // Cleared before the window is destroyed, so the round is never left with a dangling
        // pointer.
        round.protocol = nullptr;
        widget.reset();
        TempDataDirTest::TearDown();
    }

public:
    // The members are public because the steps and cases below are plain lambdas that get the
    // fixture as an argument. The clock and the prompter come before the round, which is built
    // from them, and the round comes before its owner.
    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1920, 1080),
                                                        QRect(0, 0, 1920, 1040), 1.0, true}}};
    JudgeRound round{clock, prompter};
    RoundProtocolOwner owner{round};
    CountingView view;
    models::RiderList riders;
    std::unique_ptr<protocol::ProtocolWidget> widget;
};

// What the judge does, and where the round and the protocol stand afterwards. -1: no timed row.
struct Step
{
    // One row of the table: an action, then the whole state expected after it. The rows build on
    // each other and cannot be reordered.
    const char* name;
    std::function<void(RoundWithProtocol&)> act;
    int current;
    bool jump_off;
    int timed_row;
    bool countdown;
    bool clock_running;
    // A start or a finish: an edit of the protocol (its revision and its unsent mark).
    bool edit;
};

TEST_F(RoundWithProtocol, TheJudgesRoundFromTheBellToTheJumpOff)
{
    auto& p = *widget;
    // The same call gives three results, depending on where the round stands: a countdown for the
    // current rider, a move to the next rider once the current one has finished, and the jump-off
    // after the last one.
    const auto bell = [](RoundWithProtocol& f) { f.round.ring_bell(); };
    const auto start_beam = [](RoundWithProtocol& f) { ASSERT_TRUE(f.round.start_timer()); };
    // The fake clock is moved by the whole ride before the beam, so the saved time is exact: 58 s
    // gives 58.0, with no real waiting.
    const auto finish_beam_after = [](std::chrono::seconds ride) {
        return [ride](RoundWithProtocol& f) {
            f.clock.advance(ride);
            ASSERT_EQ(f.round.stop_and_save_result(), std::optional<bool>(true));
        };
    };
    const long long revision_at_opening = round.state().protocol_edit_revision;
    const Step steps[] = {
        {"the bell on the first rider", bell, 0, false, 0, true, false, false},
        {"the start beam during the countdown", start_beam, 0, false, 0, false, true, true},
        {"the finish beam", finish_beam_after(58s), 0, false, 0, false, false, true},
        {"the fault on the last fence, then undo",
         [](RoundWithProtocol& f) {
             // The third fence column, counted from the first one. Events are processed between
             // the edit and the undo, so the fault is handled as a change of its own before it is
             // taken back.
             f.widget->table()->item(0, f.widget->jump_start_col() + 2)->setText(QStringLiteral("4"));
             QCoreApplication::processEvents();
             f.widget->undo_protocol_change();
         },
         0, false, 0, false, false, true},
        {"the bell while the finished row is selected", bell, 1, false, 1, true, false, false},
        {"the second rider's start beam", start_beam, 1, false, 1, false, true, true},
        {"the second rider's finish beam", finish_beam_after(59s), 1, false, 1, false, false, true},
        {"the bell for the last base rider", bell, 2, false, 2, true, false, false},
        {"the last rider's start beam", start_beam, 2, false, 2, false, true, true},
        {"the last rider over the time allowed", finish_beam_after(66s), 2, false, 2, false, false, true},
        {"the bell into the jump-off", bell, 0, true, 0, true, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const long long revision = round.state().protocol_edit_revision;
        // An ASSERT that fails inside a step leaves the lambda only, so the checks below still run
        // for that step.
        step.act(*this);
        // A quick judge: the photocell bar's 33 ms refresh may come only after the next action.
        QCoreApplication::processEvents();
        const models::Competition& competition = round.competition();
        EXPECT_EQ(competition.jump_off_active, step.jump_off);
        EXPECT_EQ(competition.current_rider(), riders[static_cast<std::size_t>(step.current)]);
        ASSERT_TRUE(p.active_timing_key());
        // The key holds the rider and the phase. Riders 1 and 2 ride twice, and without the flag
        // the base row and the jump-off row of one rider would look the same.
        EXPECT_EQ(*p.active_timing_key(),
                  (protocol::TimingKey{riders[static_cast<std::size_t>(step.timed_row)], step.jump_off}));
        EXPECT_EQ(round.state().countdown_active, step.countdown);
        EXPECT_EQ(round.live_timer().running, step.clock_running);
        // Only starts, finishes and the undo have to raise the revision. Nothing is claimed about
        // the revision after a bell.
        if (step.edit) {
            EXPECT_GT(round.state().protocol_edit_revision, revision);
            EXPECT_TRUE(round.state().protocol_sync_dirty);
        }
    }
    look::save_screenshot(p, QStringLiteral("protocol-round-jump-off-hand-over"));
    EXPECT_GT(round.state().protocol_edit_revision, revision_at_opening);
    // The undo took the fault and kept the timed round; the jump-off left the base rounds as they were.
    EXPECT_EQ(riders[0]->status, models::STATUS_FINISHED);
    // The bell into the jump-off has already selected this rider again, and the base time still
    // has to be there.
    EXPECT_EQ(riders[0]->time, 58.0);
    EXPECT_DOUBLE_EQ(riders[0]->jumping_faults, 0.0);
    EXPECT_EQ(riders[2]->time, 66.0);
    // 66 s on a course that allows 60 s is 6 s too long, which has to show up in the total faults
    // although no rail fell.
    EXPECT_GT(riders[2]->total_faults, 0.0);
    // The grid still shows the base times once the clock was reset for the next rider.
    EXPECT_EQ(p.table()->item(1, p.col("time"))->text(), QStringLiteral("59.00"));
    EXPECT_EQ(p.table()->item(2, p.col("time"))->text(), QStringLiteral("66.00"));
    // The cursor has moved to the first rider's first jump-off column, ready for the next entry.
    EXPECT_EQ(p.table()->currentRow(), 0);
    EXPECT_EQ(p.table()->currentColumn(), p.jump_off_start_col());
    // One call for each of the three finish beams. The undo of the fault does not count as another
    // finish.
    EXPECT_EQ(view.finished, 3);
}

TEST_F(RoundWithProtocol, APublishedClassKeepsItsResultsAgainstTheBulkClear)
{
    struct Case
    {
        const char* name;
        bool published;
        bool kept;
    };
    const Case cases[] = {{"published", true, true}, {"not published", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is put back for each case, because the unpublished case deletes it.
        riders[0]->status = models::STATUS_FINISHED;
        riders[0]->time = 58.0;
        riders[0]->explicit_result_deletion = false;
        view.published = c.published;
        // The prompter keeps its calls across the cases, so the messages of one case are the
        // difference to this count.
        const std::size_t informed = prompter.calls_of(look::PromptKind::Information).size();
        // Two yes answers are queued for the unpublished clear. The published class gets none: it
        // has to be refused with a message.
        if (!c.published) {
            prompter.answer_question(true);
            prompter.answer_question(true);
        }
        widget->clear_all_competition_results();
        EXPECT_EQ(riders[0]->time.has_value(), c.kept);
        // A deleted result is marked as deleted on purpose; a kept one must not carry that mark.
        EXPECT_EQ(riders[0]->explicit_result_deletion, !c.kept);
        EXPECT_EQ(prompter.calls_of(look::PromptKind::Information).size() - informed, c.kept ? 1U : 0U);
    }
}

TEST_F(RoundWithProtocol, ADelayedNameWaitsForTheProtocolsSelectedRiderAndANewerRequestReplacesIt)
{
    struct Case
    {
        const char* name;
        // The delays are 0, so a scheduled name is due as soon as events are processed after the
        // action.
        std::function<void(RoundWithProtocol&)> act;
        int selected_row;
        // -1: nobody is displayed.
        int displayed;
    };
    const Case cases[] = {
        {"the selected rider",
         [](RoundWithProtocol& f) { f.round.schedule_delayed_rider_name(f.riders[1], 0); }, 1, 1},
        {"another row selected meanwhile",
         [](RoundWithProtocol& f) { f.round.schedule_delayed_rider_name(f.riders[1], 0); }, 2, -1},
        {"a newer request",
         [](RoundWithProtocol& f) {
             f.round.schedule_delayed_rider_name(f.riders[1], 0);
             f.round.schedule_delayed_rider_name(f.riders[2], 0);
         },
         2, 2},
        {"cancelled",
         [](RoundWithProtocol& f) {
             f.round.schedule_delayed_rider_name(f.riders[1], 0);
             f.round.cancel_delayed_rider_name();
         },
         1, -1},
        {"a running clock",
         [](RoundWithProtocol& f) {
             // The clock starts after the name was scheduled, so the check has to happen when the
             // name is due and not just when it is requested.
             f.round.schedule_delayed_rider_name(f.riders[1], 0);
             f.round.live_timer().start();
         },
         1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        round.display_rider = nullptr;
        // The row is selected before the action. In the second case row 2 is selected while the
        // name belongs to row 1, so nobody is displayed.
        widget->set_current_cell_without_timing_activation(c.selected_row, widget->jump_start_col());
        c.act(*this);
        QCoreApplication::processEvents();
        EXPECT_EQ(round.display_rider,
                  c.displayed < 0 ? nullptr : riders[static_cast<std::size_t>(c.displayed)]);
        // Stops the clock that the last case started, so that it cannot hold back a name in a case
        // after it.
        round.live_timer().reset();
    }
}

TEST_F(RoundWithProtocol, TheCourseInForceIsTheProtocolsThenTheCards)
{
    // With the window linked, its own getter gives the 60 s; without it, the first course card
    // does. No getter for a time limit was set, so that stays empty.
    EXPECT_EQ(round.current_time_allowed(), 60.0);
    round.protocol = nullptr;
    EXPECT_EQ(round.current_time_allowed(), 60.0);
    EXPECT_EQ(round.current_time_limit(), std::nullopt);
}

} // namespace
} // namespace vyx::gui::event_session
