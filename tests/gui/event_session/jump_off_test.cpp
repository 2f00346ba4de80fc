// The jump-off on its own, without a main window: who qualifies, the question for the announced start,
// the confirmation and the start over a judge's round, and the small scoreboard's preview.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/jump_off.h"
#include "gui/look/scripted_prompter.h"
#include "models/rider.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{
namespace
{

using look::PromptKind;

// Licence and horse also go into the names, so licence 1 with horse h1 reads "Lovas 1" and "Ló h1"
// in the expected texts.
models::RiderPtr row(int order, const std::string& license, const std::string& horse,
                     const std::string& category, const std::string& status = "NOT_STARTED")
{
    auto rider =
        models::make_rider(order, license, "Lovas " + license, horse, "Ló " + horse, "Klub", category);
    rider->status = status;
    return rider;
}

// Reduces riders to text such as "2/FINISHED", so one comparison covers who was chosen, in which
// order and with which status.
std::vector<std::string> names(const models::RiderList& riders)
{
    std::vector<std::string> out;
    for (const auto& rider : riders)
        out.push_back(rider->license_no + "/" + rider->status);
    return out;
}

rules::RuleEngine engine_for(const std::string& code)
{
    // A code that is not in the table gives an engine without a profile, so the lookup result is
    // tested before it is dereferenced.
    const auto* profile = rules::RULE_PROFILES.find(code);
    return rules::RuleEngine(code, profile ? std::optional(*profile) : std::nullopt);
}

TEST(JumpOffCandidates, StyleQuotaRoundsUpAndNeverDropsBelowOne)
{
    struct Case
    {
        int riders;
        double percent;
        int quota;
    };
    // The share is rounded up: 9 riders at 25 percent make 2.25, so 3 qualify, while 8 make
    // exactly 2. 5 riders at 0 percent still give 1, but no riders give 0.
    const Case cases[] = {{6, 25, 2}, {7, 25, 2}, {8, 25, 2}, {9, 25, 3}, {5, 0, 1}, {0, 25, 0}, {4, 100, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.riders) + " at " + std::to_string(c.percent));
        EXPECT_EQ(style_jump_off_quota(c.riders, c.percent), c.quota);
    }
}

TEST(JumpOffCandidates, FaultsJumpOffNeedsTwoRidersTiedOnTheFewestFaults)
{
    const auto engine = engine_for("238.2.2");
    auto with = [](int order, double faults) {
        auto rider = row(order, std::to_string(order), "h", "A", "FINISHED");
        rider->total_faults = faults;
        // The times all differ, so a tie can come from the faults alone.
        rider->time = 60.0 + order;
        return rider;
    };
    // Rider 2 has the fewest faults but is alone there. The two riders tied on 4 do not make a
    // jump-off.
    const models::RiderList one_clear = {with(1, 4), with(2, 0), with(3, 4)};
    EXPECT_TRUE(jump_off_candidates(one_clear, engine, "faults_time_jump_off", 25).empty());
    // Riders 2 and 3 now share 0 faults. Rider 4 has not started and is not listed, and the
    // candidates keep the order of the start list.
    const models::RiderList two_clear = {with(1, 4), with(2, 0), with(3, 0), row(4, "4", "h", "A")};
    EXPECT_EQ(names(jump_off_candidates(two_clear, engine, "faults_time_jump_off", 25)),
              (std::vector<std::string>{"2/FINISHED", "3/FINISHED"}));
    // The same riders give no candidates when the mode has no jump-off.
    EXPECT_TRUE(jump_off_candidates(two_clear, engine, "faults_time", 25).empty());
}

TEST(JumpOffCandidates, StyleJumpOffTiesAtTheCutQualifyTogether)
{
    // 25 percent of 7 riders is a quota of 2. The scores in order are 80, 75, 75, so the second
    // place is shared and three riders qualify. At 0 percent the quota is 1 and the 80 stands
    // alone.
    const double scores[] = {70, 80, 75, 75, 60, 65, 50};
    models::RiderList riders;
    for (int i = 0; i < 7; ++i) {
        auto rider = row(i + 1, std::to_string(i + 1), "h", "A", "FINISHED");
        rider->style_score = scores[i];
        rider->style_total_score = scores[i];
        riders.push_back(rider);
    }
    // Takes the first profile with the style mode, whatever its code. If there were none, the
    // ASSERT on the mode would end the test here.
    rules::RuleEngine style;
    for (const auto& entry : rules::RULE_PROFILES)
        if (entry.profile.mode == "style_jump_off") {
            style = rules::RuleEngine(entry.key, entry.profile);
            break;
        }
    ASSERT_EQ(style.mode(), "style_jump_off");
    EXPECT_EQ(names(jump_off_candidates(riders, style, "style_jump_off", 25)),
              (std::vector<std::string>{"2/FINISHED", "3/FINISHED", "4/FINISHED"}));
    EXPECT_EQ(jump_off_candidates(riders, style, "style_jump_off", 0).size(), 1u);
}

TEST(JumpOffCandidates, PreviewListsTheCourseAndTheCandidatesAndRepeatsWhenBothShow)
{
    auto first = row(1, "1", "h1", "A");
    auto nameless = row(2, "2", "h2", "A");
    nameless->rider_name.clear();
    nameless->horse_name.clear();
    auto third = row(3, "3", "h3", "A");
    third->horse_name.clear();
    const models::RiderList candidates = {first, nameless, third};
    // The labels are trimmed and a repeated one is dropped, so " 10", "11" and "11 " become "10 -
    // 11". The rider without a name and a horse is left out, yet the third keeps the number 3, and
    // without a horse just the name is shown.
    const std::string both = jump_off_preview_text({" 10", "11", "11 ", ""}, candidates, true, true);
    const std::string once =
        "ÖSSZEVETÉS PÁLYA: 10 - 11   ÖSSZEVETÉS LOVASAI: 1. Lovas 1 - Ló h1   3. Lovas 3";
    // With the course and the riders both shown, the text appears twice with a gap between. With
    // the course alone it appears once.
    EXPECT_EQ(both, once + "      " + once);
    EXPECT_EQ(jump_off_preview_text({"10"}, candidates, true, false), "ÖSSZEVETÉS PÁLYA: 10");
    EXPECT_EQ(jump_off_preview_text({}, {}, true, true), "");
}

// What the window would do: its scoreboard, LED wall, live state and lists, counted.
class CountingJumpOffView final : public JumpOffView
{
public:
    // Both parts are switched on, so the preview in the tests below takes its doubled form.
    bool preview_shows_course() const override { return true; }
    bool preview_shows_riders() const override { return true; }
    void redraw_scoreboard() override { ++redraws; }
    void announce_on_led_wall() override { ++announced; }
    void publish_soon() override { ++published; }
    void jump_off_started() override { ++started; }

    int redraws = 0;
    int announced = 0;
    int published = 0;
    int started = 0;
};

// A faults-and-time jump-off class whose base round is over: riders 1 and 2 clear, rider 3 with a rail
// down.
class JumpOffRound : public testing::Test
{
protected:
    void SetUp() override
    {
        round.rule_engine() = engine_for("238.2.2");
        // The round takes its mode from the rule engine. The tests below mean nothing in another
        // mode, so a mismatch stops the set-up.
        ASSERT_EQ(round.display_result_mode(), "faults_time_jump_off");
        jump_off.set_view(&view);
        load({0, 0, 4});
    }

    // Builds finished riders from their faults, with times of 60, 61, 62 and so on. Loading again
    // replaces the riders of the case before.
    void load(const std::vector<double>& faults)
    {
        models::RiderList riders;
        for (std::size_t i = 0; i < faults.size(); ++i) {
            auto rider = row(int(i + 1), std::to_string(i + 1), "h", "A", "FINISHED");
            rider->total_faults = faults[i];
            rider->time = 60.0 + double(i);
            riders.push_back(rider);
        }
        round.competition().load_startlist(riders);
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    // The view and the round are declared before the jump-off, so they exist when it is built and
    // are still there when it is destroyed.
    CountingJumpOffView view;
    JumpOff jump_off{round};
};

TEST_F(JumpOffRound, TheAnnouncedStartIsAskedOnceAndACancelLetsTheQuestionComeBack)
{
    ASSERT_TRUE(jump_off.base_round_complete());
    EXPECT_EQ(names(jump_off.candidate_riders()), (std::vector<std::string>{"1/FINISHED", "2/FINISHED"}));

    prompter.answer_text(std::nullopt);
    jump_off.maybe_prompt_start_time();
    // A cancel leaves the question unmarked, which is what lets the next call ask again.
    EXPECT_FALSE(round.state().jump_off_schedule_prompted);
    EXPECT_EQ(view.redraws, 2) << "the preview shows while asked and goes when cancelled";

    // The first answer lacks the leading zero and is refused with a message, after which the
    // question is repeated. The second is accepted once the spaces around it are trimmed.
    prompter.answer_text(QStringLiteral("9:30"));
    prompter.answer_text(QStringLiteral(" 09:30 "));
    jump_off.maybe_prompt_start_time();
    EXPECT_EQ(round.state().jump_off_start_time_text, QStringLiteral("09:30"));
    ASSERT_EQ(prompter.calls_of(PromptKind::Information).size(), 1u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Information)[0].text,
              QStringLiteral("Az időpontot óra:perc formában add meg, például 14:30."));
    // Announced and published once in all, so neither the cancel nor the refused answer reached
    // the wall or the live state.
    EXPECT_EQ(view.announced, 1);
    EXPECT_EQ(view.published, 1);

    // The course part of the preview comes from these cached labels; the riders come from the
    // current candidates.
    round.state().protocol_setup_cache = {{"jump_off_labels", {"10", "11"}}};
    EXPECT_EQ(
        jump_off.led_preview_text(),
        QStringLiteral("ÖSSZEVETÉS PÁLYA: 10 - 11   ÖSSZEVETÉS LOVASAI: 1. Lovas 1 - Ló h   2. Lovas 2 - "
                       "Ló h      ÖSSZEVETÉS PÁLYA: 10 - 11   ÖSSZEVETÉS LOVASAI: 1. Lovas 1 - Ló h   2. "
                       "Lovas 2 - Ló h"));

    jump_off.maybe_prompt_start_time(true);
    // The three are the cancelled, the refused and the accepted answer. The call just above adds
    // none, even with its argument set to true.
    EXPECT_EQ(prompter.calls_of(PromptKind::TextInput).size(), 3u) << "asked once per base round";
    EXPECT_TRUE(prompter.failures().isEmpty());
}

TEST_F(JumpOffRound, TheConfirmedJumpOffStartsWithItsRiders)
{
    prompter.answer_question(false);
    // A refusal is not remembered, so the next call asks again. After a yes, the third call
    // returns true without a question, which leaves two questions in all.
    EXPECT_FALSE(jump_off.confirm_start());
    round.state().jump_off_start_time_text = QStringLiteral("14:30");
    prompter.answer_question(true);
    EXPECT_TRUE(jump_off.confirm_start());
    EXPECT_TRUE(jump_off.confirm_start()) << "asked once";
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 2u);
    // Confirming removes the announced time and publishes that change once.
    EXPECT_TRUE(round.state().jump_off_start_time_text.isEmpty());
    EXPECT_EQ(view.published, 1);

    // Riders 1 and 2 are returned; rider 3 with 4 faults stays out. The clock is not running yet,
    // because starting the jump-off is not the start of a ride.
    const models::RiderList started = jump_off.start();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(round.competition().jump_off_active);
    EXPECT_FALSE(round.live_timer().running);
    EXPECT_EQ(view.started, 1);
    EXPECT_FALSE(jump_off.base_round_complete()) << "the base round is behind";
    EXPECT_TRUE(jump_off.led_preview_text().isEmpty());
}

TEST_F(JumpOffRound, WithoutAJumpOffModeOrTwoClearRoundsNothingStarts)
{
    struct Case
    {
        const char* rule;
        std::vector<double> faults;
        const char* told;
    };
    const Case cases[] = {
        {"238.2.1", {0, 0, 4}, "Összevetés csak összevetéses elbírálásnál indítható."},
        {"238.2.2", {4, 0, 8}, "Nincs legalább két, azonos legjobb hibaponttal álló lovas az összevetéshez."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        round.rule_engine() = engine_for(c.rule);
        load(c.faults);
        EXPECT_FALSE(jump_off.base_round_complete());
        jump_off.maybe_prompt_start_time(true);
        EXPECT_FALSE(round.state().jump_off_schedule_prompted);
        EXPECT_TRUE(jump_off.start().empty());
        // Messages pile up over the cases, so the last one is compared.
        EXPECT_EQ(prompter.calls_of(PromptKind::Information).back().text, QString::fromUtf8(c.told));
        EXPECT_FALSE(round.competition().jump_off_active);
    }
    // Checked after both cases: the start time was never asked for, because the base round did not
    // count as complete.
    EXPECT_TRUE(prompter.calls_of(PromptKind::TextInput).empty());
    EXPECT_EQ(view.started, 0);
}

} // namespace
} // namespace vyx::gui::event_session
