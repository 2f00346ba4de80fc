// What the round works out for the timer card, the current-rider card and the displays, without a window.
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "common/clock.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"
#include "models/rider_status.h"
#include "rules/rule_profiles.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{
namespace
{

using namespace std::chrono_literals;

// The window's part as records: the last readings, the cards and the displays' calls.
class PaintingView final : public RoundView
{
public:
    // Every painting is kept. Tests clear the list before the step they examine and then read the
    // last entry.
    std::vector<ClockReading> readings;
    // Plain addresses, compared by identity: they tell the local rider from an official row
    // holding the same data. The riders must outlive the comparison.
    std::vector<const models::Rider*> cards;
    // The official row the dashboard shows for a rider with a result; none: the rider itself.
    models::RiderPtr official;
    bool keeps = false;
    // All notifications share one list, so a test checks their order as well as their presence.
    std::vector<std::string> calls;

    void show_clock_reading(const ClockReading& reading) override { readings.push_back(reading); }
    bool has_rider_card() override { return true; }
    void show_rider_card(const models::Rider& rider, const rules::LiveMetrics&) override
    {
        cards.push_back(&rider);
    }
    models::RiderPtr dashboard_rider_for(const models::RiderPtr& rider) override
    {
        // Falls back to the rider passed in, so a card always has a rider to show.
        return official ? official : rider;
    }
    void round_excluded(const models::RiderPtr&) override { calls.push_back("excluded"); }
    void select_current_startlist_row() override { calls.push_back("row"); }
    void scoreboard_rider_activated(const models::RiderPtr& rider) override
    {
        calls.push_back("scoreboard " + rider->rider_name);
    }
    // Answers without recording, so the list of calls holds only real changes.
    bool scoreboard_keeps_rider(const models::RiderPtr&, bool) override { return keeps; }
    void display_rider_changed(const models::RiderPtr& rider, bool round_on) override
    {
        // The suffix makes the round_on flag visible in the recorded text.
        calls.push_back("shown " + rider->rider_name + (round_on ? " (round on)" : ""));
    }
};

// A round of three riders on a course of 60 s allowed, 120 s limit and 55 s ideal time.
class RoundDisplay : public ::testing::Test
{
protected:
    // Replaces the rule engine inside the existing round. The code must be one that RULE_PROFILES
    // contains, because the lookup result is dereferenced unchecked.
    void use_rule(const char* code)
    {
        round.rule_engine() = rules::RuleEngine(std::string(code), *rules::RULE_PROFILES.find(code));
    }

    void SetUp() override
    {
        use_rule("238.2.1");
        // The round reads the course values through callbacks: 60, 120 and 55 seconds in this
        // order. The last two callbacks are left empty.
        round.set_course_cards({[] { return std::optional<double>(60.0); },
                                [] { return std::optional<double>(120.0); },
                                [] { return std::optional<double>(55.0); },
                                {},
                                {}});
        round.set_view(&view);
        // New rider objects on every call, so a test that calls SetUp again starts without the
        // status, time or faults of the case before.
        riders = {models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", ""),
                  models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", ""),
                  models::make_rider(3, "L-3", "Varga Réka", "H-3", "Csillag", "Klub", "")};
        round.competition().load_startlist(riders);
    }

public:
    // The members are public because the case functions reach them through a RoundDisplay
    // reference. A test class derived from this one could not use protected members that way.
    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    PaintingView view;
    models::RiderList riders;
};

TEST_F(RoundDisplay, TheClocksReadingIsWorkedOutForTheTimerCard)
{
    using Act = std::function<void(RoundDisplay&)>;
    struct Case
    {
        const char* name;
        const char* rule;
        Act act;
        double display_time;
        int decimal_digits;
        bool round_running;
        bool paused;
        bool overtime;
        // The card shows the dashboard's official row instead of the local rider.
        bool official_card;
    };
    // Builds the act for a plain ride. The duration is captured by value because run_for has
    // returned by the time the act runs. With 30 s the clock moves by 30 and the display is
    // updated with 30.0.
    const auto run_for = [](std::chrono::seconds ride) {
        return [ride](RoundDisplay& f) {
            ASSERT_TRUE(f.round.start_timer());
            f.clock.advance(ride);
            f.round.update_timer_display(f.round.live_timer().elapsed());
        };
    };
    // The rows also fix the precision: one decimal on a moving clock, two on a paused, finished or
    // held time. The 65 s ride is past the 60 s allowed but below the 120 s limit, so it is
    // overtime in a round that still runs.
    const Case cases[] = {
        {"a running round within the time allowed", "238.2.1", run_for(30s), 30.0, 1, true, false, false,
         false},
        {"a running round past the time allowed", "238.2.1", run_for(65s), 65.0, 1, true, false, true, false},
        {"a paused round", "238.2.1",
         [](RoundDisplay& f) {
             ASSERT_TRUE(f.round.start_timer());
             f.clock.advance(20s);
             // No display update follows: pausing has to paint the reading itself. A paused round
             // still counts as running, hence both flags are true in this row.
             ASSERT_TRUE(f.round.pause_timer());
         },
         20.0, 2, true, true, false, false},
        {"a finished rider shows its own time", "238.2.1",
         [](RoundDisplay& f) {
             f.riders[0]->status = models::STATUS_FINISHED;
             f.riders[0]->time = 58.0;
             // The clock passes 0.0, but 58.0 is expected, since a finished rider's stored time
             // takes precedence over the clock.
             f.round.update_timer_display(0.0);
         },
         58.0, 2, false, false, false, true},
        {"the second phase begins on the first phase's final time", "274.1.5.3",
         [](RoundDisplay& f) {
             // The hold lasts until two seconds from now and the clock advances only one. The
             // display must therefore still show 41.5 instead of the 1.0 elapsed in the new phase.
             f.round.state().two_phase_display_hold_time = 41.5;
             f.round.state().two_phase_display_hold_until = f.round.clock_seconds() + 2.0;
             ASSERT_TRUE(f.round.start_timer());
             f.clock.advance(1s);
             f.round.update_timer_display(f.round.live_timer().elapsed());
         },
         41.5, 2, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once; running it again gives each case new riders.
        SetUp();
        // Must come after SetUp, which puts the default rule back.
        use_rule(c.rule);
        round.reset_timer(false);
        // Drops whatever the reset painted, so the last reading and card come from the act alone.
        view.readings.clear();
        view.cards.clear();
        // A separate object with the same name and number as the first rider. Only its address
        // shows which of the two was painted.
        view.official =
            c.official_card ? models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "", "") : nullptr;
        c.act(*this);
        // The last element is read next, which would be undefined on an empty list.
        ASSERT_FALSE(view.readings.empty());
        const ClockReading& reading = view.readings.back();
        EXPECT_DOUBLE_EQ(reading.display_time, c.display_time);
        EXPECT_EQ(reading.decimal_digits, c.decimal_digits);
        EXPECT_EQ(reading.round_running, c.round_running);
        EXPECT_EQ(reading.paused, c.paused);
        EXPECT_EQ(reading.overtime, c.overtime);
        EXPECT_EQ(reading.time_allowed, 60.0);
        EXPECT_EQ(reading.ideal_time, 55.0);
        // The faults shown are the running rider's, worked into the rider as the clock goes.
        EXPECT_DOUBLE_EQ(reading.faults, riders[0]->total_faults);
        // Only the 65 s ride exceeds the 60 s allowed, so overtime and time faults must appear
        // together.
        EXPECT_EQ(riders[0]->time_faults > 0.0, c.overtime);
        ASSERT_FALSE(view.cards.empty());
        EXPECT_EQ(view.cards.back(), c.official_card ? view.official.get() : riders[0].get());
        // The round is shared by all cases; a clock or countdown left active would carry over into
        // the next one.
        round.cancel_countdown(false);
        round.live_timer().reset();
    }
}

TEST_F(RoundDisplay, TheTimeLimitEndsTheRoundInsteadOfAReadingAndACountdownKeepsTheCard)
{
    ASSERT_TRUE(round.start_timer());
    // One second past the 120 s limit. Past the allowed time alone the round would go on.
    clock.advance(121s);
    // Reaching the limit asks a question, so the Yes must be queued before the display is updated.
    prompter.answer_question(true);
    view.readings.clear();
    round.update_timer_display(round.live_timer().elapsed());
    EXPECT_TRUE(view.readings.empty());
    EXPECT_EQ(riders[0]->status, "EL");
    EXPECT_FALSE(round.live_timer().running);
    // The view is told exactly once about the exclusion.
    EXPECT_EQ(view.calls, std::vector<std::string>{"excluded"});

    // The first rider is now excluded, so the countdown is started for the second.
    round.competition().current_index = 1;
    round.ring_bell();
    ASSERT_TRUE(round.state().countdown_active);
    view.readings.clear();
    view.cards.clear();
    // The 3.0 must leave no trace: during a countdown a clock value may not become a reading.
    round.update_timer_display(3.0);
    round.update_current_rider();
    EXPECT_TRUE(view.readings.empty()) << "the countdown owns the timer card";
    // The two calls together paint exactly one card, that of the rider the countdown is for.
    ASSERT_EQ(view.cards.size(), 1U);
    EXPECT_EQ(view.cards.back(), riders[1].get());
    EXPECT_TRUE(prompter.failures().isEmpty());
}

TEST_F(RoundDisplay, ARiderBecomesCurrentOnlyWhenNoRoundHoldsTheClock)
{
    using Act = std::function<void(RoundDisplay&)>;
    struct Case
    {
        const char* name;
        Act before;
        int rider; // -1: none, 3: a rider outside the list
        bool sync_startlist;
        bool interrupt_countdown;
        bool activated;
        // The expected index after the call; a refused activation must leave it at 0.
        std::size_t current;
        std::vector<std::string> calls;
    };
    const Act nothing = [](RoundDisplay&) {};
    const Act bell = [](RoundDisplay& f) { f.round.ring_bell(); };
    // Activating the current rider again succeeds but notifies nobody. A change tells the
    // scoreboard first and then selects the row, and the row is left out when the list is not
    // synchronised. A running clock refuses the change, as does a countdown unless it may be
    // interrupted.
    const Case cases[] = {
        {"no rider", nothing, -1, true, false, false, 0, {}},
        {"a rider outside the list", nothing, 3, true, false, false, 0, {}},
        {"the current rider again", nothing, 0, true, false, true, 0, {}},
        {"another rider", nothing, 2, true, false, true, 2, {"scoreboard Varga Réka", "row"}},
        {"another rider, the list left alone",
         nothing,
         1,
         false,
         false,
         true,
         1,
         {"scoreboard Szűcs Erzsébet"}},
        {"a running clock",
         [](RoundDisplay& f) { ASSERT_TRUE(f.round.start_timer()); },
         1,
         true,
         false,
         false,
         0,
         {}},
        {"a countdown", bell, 1, true, false, false, 0, {}},
        {"a countdown interrupted", bell, 1, true, true, true, 1, {"scoreboard Szűcs Erzsébet", "row"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        round.reset_timer(false);
        // Set explicitly, because an accepted activation in an earlier case leaves the index
        // elsewhere.
        round.competition().current_index = 0;
        c.before(*this);
        // Cleared after the preparation, so calls caused by the bell or the timer start are not
        // counted.
        view.calls.clear();
        const models::RiderPtr outsider = models::make_rider(9, "L-9", "Kiss Anna", "H-9", "Ló", "Klub", "");
        // The special values are tested first, so only 0 to 2 ever index the list.
        const models::RiderPtr rider = c.rider < 0 ? nullptr : c.rider == 3 ? outsider : riders[c.rider];
        EXPECT_EQ(round.activate_rider(rider, c.sync_startlist, c.interrupt_countdown), c.activated);
        EXPECT_EQ(round.competition().current_index, c.current);
        EXPECT_EQ(view.calls, c.calls);
        if (c.interrupt_countdown) {
            EXPECT_FALSE(round.state().countdown_active);
        }
        // Stops what the case started; otherwise the next activation could be refused for the
        // wrong reason.
        round.live_timer().reset();
        round.cancel_countdown(false);
    }
}

TEST_F(RoundDisplay, TheDisplayedRiderChangesTheScoreboardOnlyWhenItDoesNotKeepIt)
{
    // No rider is refused with false, unlike the accepted calls below.
    EXPECT_FALSE(round.set_display_rider(nullptr));

    view.keeps = true;
    EXPECT_TRUE(round.set_display_rider(riders[1]));
    // The displayed rider is still stored; only the notification is left out.
    EXPECT_EQ(round.display_rider, riders[1]);
    EXPECT_TRUE(view.calls.empty()) << "a scoreboard already showing the rider keeps its cycle";

    view.keeps = false;
    EXPECT_TRUE(round.set_display_rider(riders[2]));
    // Starting the clock does not block the displayed rider, unlike activation. It only sets the
    // flag passed to the view.
    ASSERT_TRUE(round.start_timer());
    EXPECT_TRUE(round.set_display_rider(riders[0]));
    EXPECT_EQ(round.display_rider, riders[0]);
    // The list was not cleared in between, so it shows both calls: the first before the round
    // started, the second during it.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"shown Varga Réka", "shown Kovács Ödön (round on)"}));
}

} // namespace
} // namespace vyx::gui::event_session
