/*
 * Checks which rider the main window treats as current and what may change that. A shared fixture
 * loads five riders and swaps in a clock moved by hand; the tests then call the session's list and
 * round parts directly and compare the competition's indexes with the row selected in the start
 * list widget. They cover dragged rows, the official list on screen, the seconds behind a rider's
 * figures, the conditions for activating a rider and the lookup order of the protocol's
 * competition id.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QComboBox>

#include "common/clock.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/startlist_widget.h"
#include "main_window_fixture.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

// The window with five riders in start order and a clock only the test moves.
class CurrentRiderWindow : public vyx::test::MainWindowFixture
{
protected:
    // Builds a window whose time moves when a test advances fake_clock, because the dependencies
    // carry that member's address. The workbook writer is an empty function, so list changes write
    // no result workbook through it. Rider i gets order i + 1: startlist[2] is L-3 with horse H-3
    // and order 3.
    MainWindow& window()
    {
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        d.result_workbook_writer = [](const auto&, const auto&, const auto&, const auto*, bool) {};
        MainWindow& w = build(std::nullopt, std::move(d));
        const char* names[] = {"Kovács Ödön", "Szűcs Erzsébet", "Tóth Áron", "Nagy Lili", "Fehér Bence"};
        models::RiderList riders;
        for (int i = 0; i < 5; ++i)
            riders.push_back(models::make_rider(i + 1, "L-" + std::to_string(i + 1), names[i],
                                                "H-" + std::to_string(i + 1), "Ló", "Klub", ""));
        w.competition.load_startlist(riders);
        return w;
    }

    // Joins licence and order number in list order, so one comparison catches a wrong position as
    // well as a missed renumbering. L-3#1 at the front means that L-3 stands first and carries
    // order 1.
    static std::vector<std::string> licences(const MainWindow& w)
    {
        std::vector<std::string> out;
        for (const auto& rider : w.competition.startlist)
            out.push_back(rider->license_no + "#" + std::to_string(rider->order));
        return out;
    }

    common::FakeClock fake_clock;
};

TEST_F(CurrentRiderWindow, DraggingARowRenumbersTheListAndMakesTheMovedRiderCurrent)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> moves;
        std::vector<std::string> order;
        std::size_t current;
    };
    const Case cases[] = {
        {"third to first, row by row", {{2, 1}, {1, 0}}, {"L-3#1", "L-1#2", "L-2#3", "L-4#4", "L-5#5"}, 0},
        {"first to last at once", {{0, 4}}, {"L-2#1", "L-3#2", "L-4#3", "L-5#4", "L-1#5"}, 4},
        {"rows outside the list and equal rows",
         {{5, 0}, {0, -1}, {2, 2}},
         {"L-1#1", "L-2#2", "L-3#3", "L-4#4", "L-5#5"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from L-1 to L-5, so moves do not add up between cases. In the
        // first case, 2 to 1 gives L-1, L-3, L-2, and 1 to 0 then gives L-3, L-1, L-2.
        MainWindow& w = window();
        w.startlist_box->load_riders(w.session().lists().main_startlist_riders());
        for (const auto& [from, to] : c.moves)
            w.session().lists().move_startlist_row(from, to);
        EXPECT_EQ(licences(w), c.order);
        EXPECT_EQ(w.competition.current_index, c.current);
        ASSERT_EQ(w.startlist_box->rowCount(), 5);
        // The case with three moves changes nothing, so there is no moved row for the widget to
        // select and its selection is left unchecked.
        if (c.moves.size() < 3) {
            EXPECT_EQ(w.startlist_box->currentRow(), static_cast<int>(c.current));
        }
    }
}

TEST_F(CurrentRiderWindow, WhileThePublishedListIsShownRowsAddressTheLocalRiderTheyStandFor)
{
    MainWindow& w = window();
    // The complete official list in another order than the local one.
    models::RiderList published;
    // The published rows are L-5, L-3, L-1, L-2, L-4. Each is a copy, so comparing pointers below
    // tells an official row from the local rider it stands for.
    for (int i : {4, 2, 0, 1, 3})
        published.push_back(
            std::make_shared<models::Rider>(*w.competition.startlist[static_cast<std::size_t>(i)]));
    for (std::size_t i = 0; i < published.size(); ++i) {
        // Each official row gets a result, since a complete official list leaves out riders
        // without one and the row numbers below would shift.
        published[i]->status = "FINISHED";
        published[i]->time = 60.0 + static_cast<double>(i);
    }
    w.session().published_result_riders = published;
    w.session().published_result_complete = true;
    ASSERT_EQ(w.session().lists().main_startlist_riders().front(), published.front());

    EXPECT_EQ(w.session().lists().startlist_rider_at_row(0), w.competition.startlist[4]);
    EXPECT_EQ(w.session().lists().startlist_rider_at_row(2), w.competition.startlist[0]);
    w.startlist_box->load_riders(w.session().lists().main_startlist_riders());
    // Local index 1 is L-2, which the published list shows in row 3, so the selection has to go
    // through the rider and cannot reuse the index.
    w.competition.current_index = 1;
    w.session().lists().select_current_startlist_row();
    EXPECT_EQ(w.startlist_box->currentRow(), 3);

    // The rider in the first row (local L-5) goes to where the third row's rider (local L-1) stands.
    w.session().lists().move_startlist_row(0, 2);
    EXPECT_EQ(licences(w), (std::vector<std::string>{"L-5#1", "L-1#2", "L-2#3", "L-3#4", "L-4#5"}));
    EXPECT_EQ(w.competition.current_rider()->license_no, "L-5");
}

TEST_F(CurrentRiderWindow, FiguresReadTheClockOnlyWhileTheRoundRuns)
{
    struct Case
    {
        const char* name;
        bool with_rider;
        bool jump_off;
        std::string status;
        std::string jump_off_status;
        std::optional<double> time;
        std::optional<double> jump_off_time;
        // Seconds handed in by the caller. They replace the clock where it would be read, and the
        // 0.0 where there is nothing yet, but they lose to a stored time: the finished base round
        // yields 61.2 although 2.0 is given.
        std::optional<double> given;
        double expected;
    };
    // The clock reads 7.5 s throughout.
    const Case cases[] = {
        {"no rider, given seconds", false, false, "NOT_STARTED", "NOT_STARTED", {}, {}, 3.0, 3.0},
        {"no rider, the clock", false, false, "NOT_STARTED", "NOT_STARTED", {}, {}, {}, 7.5},
        {"running round, the clock", true, false, "RUNNING", "NOT_STARTED", 55.0, {}, {}, 7.5},
        {"running jump-off", true, true, "FINISHED", "RUNNING", 55.0, 40.0, 2.0, 2.0},
        {"finished jump-off, its time", true, true, "FINISHED", "FINISHED", 55.0, 40.0, 2.0, 40.0},
        {"jump-off without a time, the base time",
         true,
         true,
         "FINISHED",
         "NOT_STARTED",
         55.0,
         {},
         2.0,
         55.0},
        {"finished base round", true, false, "FINISHED", "NOT_STARTED", 61.2, {}, 2.0, 61.2},
        {"nothing yet, given seconds", true, false, "NOT_STARTED", "NOT_STARTED", {}, {}, 4.0, 4.0},
        {"nothing yet, no seconds", true, false, "NOT_STARTED", "NOT_STARTED", {}, {}, {}, 0.0},
    };
    MainWindow& w = window();
    // The timer has to run before the clock is advanced, since the 7.5 s are what passes after its
    // start. It keeps running through the cases, so a row that expects 0.0 or a stored time proves
    // that the clock was left alone.
    w.live_timer->start();
    fake_clock.advance(std::chrono::milliseconds(7500));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.competition.jump_off_active = c.jump_off;
        models::Rider rider;
        rider.status = c.status;
        rider.jump_off_status = c.jump_off_status;
        rider.time = c.time;
        rider.jump_off_time = c.jump_off_time;
        EXPECT_DOUBLE_EQ(w.session().round().metric_elapsed_seconds(c.with_rider ? &rider : nullptr, c.given),
                         c.expected);
    }
}

TEST_F(CurrentRiderWindow, MakingARiderCurrentRespectsTheClockAndTheCountdown)
{
    MainWindow& w = window();
    w.startlist_box->load_riders(w.session().lists().main_startlist_riders());
    const models::RiderPtr third = w.competition.startlist[2];
    const models::RiderPtr outsider = models::make_rider(9, "L-9", "Kiss Ede", "H-9", "Ló", "Klub", "");

    EXPECT_FALSE(w.session().round().activate_rider(nullptr));
    EXPECT_FALSE(w.session().round().activate_rider(outsider));
    EXPECT_EQ(w.competition.current_index, 0u);

    // The current rider again: nothing moves, the live state is published on the next turn. The 200 ms
    // publishing tick is stopped, or a slow turn of the event loop counts its publication too.
    w.timers.live_publish_timer->stop();
    fake->clear();
    EXPECT_TRUE(w.session().round().activate_rider(w.competition.startlist[0]));
    EXPECT_EQ(fake->count("publish_live_state"), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->count("publish_live_state"), 1);

    // A stopped countdown holds the rider unless the caller interrupts it; then the countdown is gone.
    w.session().round().ring_bell();
    ASSERT_TRUE(w.session().round().state().countdown_active);
    w.session().round().stop_countdown();
    ASSERT_TRUE(w.session().round().state().countdown_stopped);
    EXPECT_FALSE(w.session().round().activate_rider(third));
    EXPECT_EQ(w.competition.current_index, 0u);
    EXPECT_TRUE(w.session().round().activate_rider(third, true, true));
    EXPECT_FALSE(w.session().round().state().countdown_active ||
                 w.session().round().state().countdown_stopped);
    EXPECT_EQ(w.competition.current_index, 2u);
    EXPECT_EQ(w.startlist_box->currentRow(), 2);

    // A running or paused clock holds the rider.
    w.live_timer->start();
    EXPECT_FALSE(w.session().round().activate_rider(w.competition.startlist[4]));
    w.live_timer->stop();
    // Set by hand after the timer has stopped, so the refusal that follows comes from the flag
    // alone. It is cleared again because it would also block the next activation.
    w.session().round().state().timer_paused = true;
    EXPECT_FALSE(w.session().round().activate_rider(w.competition.startlist[4]));
    w.session().round().state().timer_paused = false;
    EXPECT_TRUE(w.session().round().activate_rider(w.competition.startlist[4], false));
    EXPECT_EQ(w.competition.current_index, 4u);

    // In the jump-off only its list counts and its cursor moves.
    w.competition.jump_off_startlist = {w.competition.startlist[1], w.competition.startlist[3]};
    w.competition.jump_off_active = true;
    // L-1 is in the base start list but not among the jump-off riders L-2 and L-4, so it is
    // refused. L-4 is their second entry, hence jump_off_index 1, while current_index keeps the 4
    // set earlier.
    EXPECT_FALSE(w.session().round().activate_rider(w.competition.startlist[0]));
    EXPECT_TRUE(w.session().round().activate_rider(w.competition.startlist[3]));
    EXPECT_EQ(w.competition.jump_off_index, 1u);
    EXPECT_EQ(w.competition.current_index, 4u);
}

TEST_F(CurrentRiderWindow, TheProtocolClassIdIsTheSelectedThenThePendingCompetitionThenTheClassName)
{
    MainWindow& w = window();
    // An empty combo has no selected item, which lets the fallbacks show. The sources are then
    // added from weakest to strongest: class name, pending id 502, selected id 501. Earlier values
    // stay set, so each step proves that the newer source wins.
    w.event_competition_combo->clear();
    w.session().current_class_name = QStringLiteral("A1 100 cm");
    EXPECT_EQ(w.session().current_protocol_competition_id(), "A1 100 cm");
    w.session().pending_event_competition_id = QStringLiteral("502");
    EXPECT_EQ(w.session().current_protocol_competition_id(), "502");
    w.event_competition_combo->addItem(QStringLiteral("A1"), QStringLiteral("501"));
    w.event_competition_combo->setCurrentIndex(0);
    EXPECT_EQ(w.session().current_protocol_competition_id(), "501");
}

} // namespace
} // namespace vyx::gui::main_window
