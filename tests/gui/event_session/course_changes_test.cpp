// A course change on its own, without a main window: cards that are a plain record over a judge's round.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "gui/event_session/course_changes.h"
#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;

// The window's course cards as one record (a restore writes the speeds, lengths and times allowed it is
// given) and what follows a change, counted.
class RecordingChangesView final : public CourseChangesView
{
public:
    CourseDataState course_data_state() const override { return cards; }
    void restore_course_data(const json& setup, bool clear_missing) override
    {
        restores.push_back({setup, clear_missing});
        const auto apply = [&](std::string& field, const char* key) {
            const std::string text = setup.value(key, "");
            if (!text.empty() || clear_missing)
                field = text;
        };
        apply(cards.course.speed, "course_speed");
        apply(cards.course.length, "course_length");
        apply(cards.course.time_allowed, "course_time_allowed");
    }
    std::optional<CardCourse> base_card_course() const override
    {
        return CardCourse{course_number(cards.course.time_allowed), std::nullopt, std::nullopt};
    }
    void hand_course_to_protocol() override { calls.push_back("protocol"); }
    void results_follow_course() override { calls.push_back("results"); }
    void show_time_allowed(std::optional<double> seconds) override { shown_allowed = seconds; }
    void publish_course() override { calls.push_back("publish"); }

    CourseDataState cards;
    std::vector<std::pair<json, bool>> restores;
    std::vector<std::string> calls;
    std::optional<double> shown_allowed;
};

// A faults-and-time class with one rider home in 65 s, the judges' fault overrides on the row.
class CourseChangesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        round.rule_engine() =
            rules::RuleEngine(std::string("238.2.1"), *rules::RULE_PROFILES.find("238.2.1"));
        round.set_course_cards(
            {[this] { return course_number(view.cards.course.time_allowed); }, {}, {}, {}, {}});
        rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        rider->status = "FINISHED";
        rider->time = 65.0;
        rider->measured_time = 65.0;
        round.competition().load_startlist({rider});
        round.state().protocol_setup_cache = {{"jump_count", 12}, {"course_data_cleared", true}};
    }

    void judge_overrides()
    {
        rider->protocol_time_faults_override = 9.0;
        rider->protocol_total_faults_override = 9.0;
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    CourseMemoryView silent_memory;
    CourseMemoryKeeper keeper{silent_memory, round, prompter};
    RecordingChangesView view;
    CourseChanges changes{view, round, keeper};
    models::RiderPtr rider;
};

TEST_F(CourseChangesTest, ACourseThatDiffersDropsTheOverridesAndCountsTheRoundAgainWhileAnEchoKeepsThem)
{
    view.cards.course.time_allowed = "60";
    judge_overrides();
    changes.course_data_changed();
    EXPECT_GT(rider->time_faults, 0.0) << "five seconds over 60";
    EXPECT_FALSE(rider->protocol_time_faults_override.has_value());
    EXPECT_FALSE(rider->protocol_total_faults_override.has_value());
    EXPECT_EQ(view.calls, (std::vector<std::string>{"protocol", "results", "publish"}));
    EXPECT_EQ(view.shown_allowed, 60.0);
    const json& setup = round.state().protocol_setup_cache;
    EXPECT_EQ(setup.value("course_time_allowed", ""), "60");
    EXPECT_EQ(setup.value("jump_count", 0), 12) << "the obstacle layout stays";
    EXPECT_FALSE(setup.contains("course_data_cleared")) << "the course has values again";
    EXPECT_TRUE(round.course.course_sync_dirty);

    // Enter in a field: the same course again.
    judge_overrides();
    view.calls.clear();
    changes.course_data_changed();
    EXPECT_EQ(rider->protocol_time_faults_override, 9.0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"publish"}));

    view.cards.course.time_allowed = "70";
    changes.course_data_changed();
    EXPECT_EQ(rider->time_faults, 0.0);
    EXPECT_FALSE(rider->protocol_time_faults_override.has_value());
    EXPECT_EQ(view.shown_allowed, 70.0);
}

TEST_F(CourseChangesTest, TheProtocolsEditEmptiesWhatItEmptiedAndIsComparedWithTheCourseBeforeIt)
{
    view.cards.course = {"350", "500", "80", "", "", false};
    changes.course_data_changed();
    ASSERT_TRUE(round.course.last_course_data_state.has_value());

    // The protocol echoes the course with its length emptied.
    judge_overrides();
    view.calls.clear();
    changes.protocol_course_data_changed({{"speed", "350"}, {"length", ""}, {"time_allowed", "80"}}, json());
    ASSERT_EQ(view.restores.size(), 1u);
    EXPECT_TRUE(view.restores[0].second) << "a field emptied there is emptied here";
    EXPECT_EQ(view.restores[0].first.value("course_speed", ""), "350");
    EXPECT_EQ(view.cards.course.length, "");
    EXPECT_FALSE(rider->protocol_time_faults_override.has_value())
        << "the course differs from before the edit";
    EXPECT_EQ(view.calls, (std::vector<std::string>{"protocol", "results", "publish"}));

    // The same course once more from the protocol changes nothing.
    judge_overrides();
    view.calls.clear();
    changes.protocol_course_data_changed({{"speed", "350"}, {"length", ""}, {"time_allowed", "80"}}, json());
    EXPECT_EQ(rider->protocol_time_faults_override, 9.0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"publish"}));
}

} // namespace
} // namespace vyx::gui::event_session
