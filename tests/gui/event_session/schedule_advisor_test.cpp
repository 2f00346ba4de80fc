// Schedule advice on its own, without a main window: a fake clock, the day's competitions and the live
// states another machine sends, over a recording view.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "competition/local_time.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/schedule_advisor.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;

// The selector on the day's first competition, and what the badge and the button were told.
class RecordingAdvisorView final : public ScheduleAdvisorView
{
public:
    // The ids are constant: the selected and the loaded competition are both 501, the one the
    // remote states refer to.
    std::optional<QString> event_id() const override { return QStringLiteral("4321"); }
    const portal::PortalCompetitionList& online_competitions() const override { return competitions; }
    QString selected_competition_id() const override { return QStringLiteral("501"); }
    std::optional<int> selected_competition_state() const override { return 2; }
    std::optional<QString> loaded_online_competition_id() const override { return QStringLiteral("501"); }
    bool server_connection_ok() const override { return connected; }

    void show_schedule_status(const QString& state, const QString& text) override
    {
        badges.emplace_back(state, text);
    }
    void show_advice_button(const QString& label, bool changed) override
    {
        button = label;
        // Counts only the calls flagged as a change, so repeating the same advice leaves the
        // number alone.
        button_changes += changed ? 1 : 0;
    }
    // Empties the label, so tests read a missing value as a hidden button.
    void hide_advice_button() override { button.reset(); }
    void show_advice_details(const QString& text) override { details = text; }

    json competitions;
    bool connected = true;
    std::vector<std::pair<QString, QString>> badges;
    std::optional<QString> button;
    int button_changes = 0;
    QString details;
};

class ScheduleAdvisorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The day comes from the fake clock, so the competitions are always today's. The first ten
        // characters of the ISO text are the date.
        const std::string day =
            competition::format_local_iso(competition::current_local_time(clock)).substr(0, 10);
        // Both competitions use court A, so a delay in 501 can push back the later 502.
        view.competitions = json::array({
            {{"id", "501"},
             {"title", "A1 100 cm"},
             {"day", day},
             {"start_time", "08:00"},
             {"end_time", "12:00"},
             {"court", "A"},
             {"state", 2},
             {"starts", 3}},
            {{"id", "502"},
             {"title", "A2 110 cm"},
             {"day", day},
             {"start_time", "23:00"},
             {"end_time", "23:50"},
             {"court", "A"},
             {"starts", 20}},
        });
    }

    // Another machine's live state: the second rider, planned `minutes_late` before now, on the clock.
    json remote_state(int minutes_late, bool open = true) const
    {
        const auto planned = competition::current_local_time(clock) - std::chrono::minutes(minutes_late);
        // Characters 11 to 15 of the ISO text are hours and minutes: "2000-01-02T09:30:00" gives
        // "09:30".
        const std::string hhmm = competition::format_local_iso(planned).substr(11, 5);
        // The timer runs at 0.0 seconds, so the second rider has only just started and the whole
        // delay is now minus the planned time. With 12 minutes_late that is 12.
        return json{{"protocol_session_active", open},
                    {"competition_id", "501"},
                    {"current_order", 2},
                    {"timer_running", true},
                    {"time_seconds", 0.0},
                    {"startlist", json::array({{{"start_order", 1}, {"status", "FINISHED"}},
                                               {{"start_order", 2}, {"planned_start_time", hhmm}},
                                               {{"start_order", 3}}})}};
    }

    // Returns the newest badge, or a pair of empty strings if none was shown, so a comparison
    // fails instead of reading an empty list.
    std::pair<QString, QString> badge() const
    {
        return view.badges.empty() ? std::pair<QString, QString>{} : view.badges.back();
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    RecordingAdvisorView view;
    // Declared last because it is built from the view, the round and the clock above.
    ScheduleAdvisor advisor{view, round, clock};
};

TEST_F(ScheduleAdvisorTest, ALateStartGivesAdviceWithTheLaterCompetitionsNewStarts)
{
    // Observing a state is enough: it stores the state and works out the advice in one call.
    advisor.observe_schedule_advisor_state(remote_state(12));

    // Stops the test if there is no advice, since the next lines dereference it.
    ASSERT_TRUE(advisor.schedule_advice);
    EXPECT_EQ(advisor.schedule_advice->direction, "delay");
    EXPECT_EQ(advisor.schedule_advice->difference_minutes, 12);
    EXPECT_EQ(advisor.schedule_advice_competition_id, QStringLiteral("501"));
    EXPECT_EQ(badge(),
              (std::pair<QString, QString>{QStringLiteral("delay"), QStringLiteral("12 PERC KÉSÉS")}));
    EXPECT_EQ(view.button, QStringLiteral("12 PERC KÉSÉS"));
    EXPECT_EQ(view.button_changes, 1);

    // The details are written only on request; the badge and the button are already up to date.
    advisor.show_schedule_advisor_details();
    EXPECT_TRUE(view.details.startsWith(QStringLiteral("Miért jelent meg a figyelmeztetés?")));
    EXPECT_TRUE(view.details.contains(QStringLiteral("• Eltérés: 12 perces késés.")));
    // The check ends at the arrow and leaves the proposed new start open.
    EXPECT_TRUE(view.details.contains(QStringLiteral("• A2 110 cm: 23:00 → ")));
    EXPECT_TRUE(view.details.endsWith(QStringLiteral(
        "A program csak javaslatot készít, a hivatalos napirendet nem módosítja automatikusan.")));

    // The same advice again is no change; back on time it is cleared.
    advisor.evaluate_schedule_advisor(remote_state(12));
    EXPECT_EQ(view.button_changes, 1);
    // One minute late still counts as on time, so the advice and the button both disappear.
    advisor.evaluate_schedule_advisor(remote_state(1));
    EXPECT_FALSE(advisor.schedule_advice);
    EXPECT_FALSE(view.button);
    EXPECT_EQ(badge().first, QStringLiteral("on_time"));
}

TEST_F(ScheduleAdvisorTest, AnotherMachinesStateCountsWhileFreshAndOpen)
{
    json state = remote_state(12);
    // An extra key that the advice does not need, added to show that it is dropped on storing.
    state["results"] = json::array({{{"start_order", 1}, {"faults", 4}}});
    advisor.observe_schedule_advisor_state(state);
    ASSERT_TRUE(advisor.remote_protocol_payload);
    EXPECT_FALSE(advisor.remote_protocol_payload->contains("results"))
        << "only what the advice reads is kept";

    // The limit is inclusive: at exactly 25 s the state still counts, and 100 ms later it does
    // not.
    clock.advance(std::chrono::seconds(25));
    EXPECT_TRUE(advisor.schedule_advisor_source_payload());
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(advisor.schedule_advisor_source_payload()) << "a state older than 25 s is not used";
    // Renews the age of the stored state without sending it again, so it becomes usable once more.
    advisor.observe_unchanged_schedule_advisor_state();
    EXPECT_TRUE(advisor.schedule_advisor_source_payload()) << "the stored state is still the newest";

    // The key meant is protocol_session_active. Its absence is not read as a closed session, so
    // the stored state stays.
    advisor.observe_schedule_advisor_state(json{{"competition_id", "501"}});
    EXPECT_TRUE(advisor.schedule_advisor_source_payload()) << "a state without the key changes nothing";
    // The clock has not moved since the last renewal, so the closed session, not age, removes the
    // state.
    advisor.observe_schedule_advisor_state(remote_state(12, false));
    EXPECT_FALSE(advisor.schedule_advisor_source_payload()) << "a closed protocol is forgotten at once";
}

TEST_F(ScheduleAdvisorTest, NoAdviceWithoutAConfirmedServerConnectionOrForAFinishedCompetition)
{
    view.connected = false;
    // Thirty minutes late would be ample for advice, as twelve are in the first test; only the
    // missing connection prevents it.
    advisor.observe_schedule_advisor_state(remote_state(30));
    EXPECT_FALSE(advisor.schedule_advice);
    EXPECT_FALSE(view.button);

    // The connection is restored first, so that the finished state is the only thing left to hold
    // the advice back.
    view.connected = true;
    // Only the list entry changes; the view still reports state 2 for the selection. The finished
    // badge must therefore come from the list.
    view.competitions[0]["state"] = 4;
    advisor.observe_schedule_advisor_state(remote_state(30));
    EXPECT_FALSE(advisor.schedule_advice);
    EXPECT_EQ(badge(), (std::pair<QString, QString>{QStringLiteral("finished"), QStringLiteral("VÉGE")}));
}

} // namespace
} // namespace vyx::gui::event_session
