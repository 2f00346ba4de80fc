// A course change on its own, without a main window: cards that are a plain record over a judge's round.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "gui/event_session/course_card_fields.h"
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

// The window's base course card as one record: the texts a restore writes, each write noted.
class RecordCardsView final : public CourseCardsView
{
public:
    bool has_card(CourseCard card) const override { return card == CourseCard::base; }
    CourseDataValues card_values(CourseCard card) const override
    {
        if (card != CourseCard::base)
            return {};
        // Speed, length and time allowed come from the record; the other values are fixed as
        // empty.
        return {cards.course.speed, cards.course.length, cards.course.time_allowed, "", "", false, ""};
    }
    void set_field_text(CourseCard card, CourseField field, const std::string& text) override
    {
        if (card != CourseCard::base)
            return;
        // Notes the write before looking at the field, so a field the record does not keep, such
        // as the qualification percent, still shows up in the list.
        writes.push_back({field, text});
        if (field == CourseField::speed)
            cards.course.speed = text;
        else if (field == CourseField::length)
            cards.course.length = text;
        else if (field == CourseField::time_allowed)
            cards.course.time_allowed = text;
    }
    void recalculate(CourseCard card) override { recalculated.push_back(card); }

    CourseDataState cards;
    std::vector<std::pair<CourseField, std::string>> writes;
    std::vector<CourseCard> recalculated;
};

// What follows a change, counted; the base card's time allowed read from the cards' record.
class RecordingChangesView final : public CourseChangesView
{
public:
    // Keeps a reference to the cards, so the cards view must outlive this one; the fixture
    // declares it earlier for that reason.
    explicit RecordingChangesView(const RecordCardsView& cards_view) : m_cards(cards_view) {}

    // Parses the text anew on each call, so a test changes the course by just assigning another
    // text to the record.
    std::optional<CardCourse> base_card_course() const override
    {
        return CardCourse{course_number(m_cards.cards.course.time_allowed), std::nullopt, std::nullopt};
    }
    void hand_course_to_protocol() override { calls.push_back("protocol"); }
    void results_follow_course() override { calls.push_back("results"); }
    // Kept out of the list of calls; just the last value shown can be checked.
    void show_time_allowed(std::optional<double> seconds) override { shown_allowed = seconds; }
    void publish_course() override { calls.push_back("publish"); }

    // In the order they came, so comparing with a list checks the sequence as well as the number
    // of calls.
    std::vector<std::string> calls;
    std::optional<double> shown_allowed;

private:
    const RecordCardsView& m_cards;
};

// A faults-and-time class with one rider home in 65 s, the judges' fault overrides on the row.
class CourseChangesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A real profile is needed here, since the tests look at the time faults that are counted
        // from it.
        round.rule_engine() =
            rules::RuleEngine(std::string("238.2.1"), *rules::RULE_PROFILES.find("238.2.1"));
        // The round reads the time allowed through this callback, from the same text as the cards,
        // so both sides see one course. The other callbacks stay empty.
        round.set_course_cards(
            {[this] { return course_number(cards_view.cards.course.time_allowed); }, {}, {}, {}, {}});
        fields.set_view(&cards_view);
        rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        rider->status = "FINISHED";
        rider->time = 65.0;
        rider->measured_time = 65.0;
        round.competition().load_startlist({rider});
        // A course change must keep the obstacle count and drop the mark that says the course was
        // cleared.
        round.state().protocol_setup_cache = {{"jump_count", 12}, {"course_data_cleared", true}};
    }

    // Sets both overrides as a judge would. A test calls it again before the next step, because a
    // differing course has dropped them by then and there would be nothing left to keep or drop.
    void judge_overrides()
    {
        rider->protocol_time_faults_override = 9.0;
        rider->protocol_total_faults_override = 9.0;
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    // The base view as it stands, with nothing overridden; the keeper needs a view to be built,
    // but no test here looks at it.
    CourseMemoryView silent_memory;
    RecordCardsView cards_view;
    CourseCardFields fields{round};
    CourseMemoryKeeper keeper{silent_memory, round, fields, prompter};
    RecordingChangesView view{cards_view};
    CourseChanges changes{view, round, keeper, fields};
    models::RiderPtr rider;
};

TEST_F(CourseChangesTest, ACourseThatDiffersDropsTheOverridesAndCountsTheRoundAgainWhileAnEchoKeepsThem)
{
    // The rider's 65 s against 60 s allowed is five seconds over, which must give time faults once
    // the overrides are gone.
    cards_view.cards.course.time_allowed = "60";
    judge_overrides();
    changes.course_data_changed();
    EXPECT_GT(rider->time_faults, 0.0) << "five seconds over 60";
    EXPECT_FALSE(rider->protocol_time_faults_override.has_value());
    EXPECT_FALSE(rider->protocol_total_faults_override.has_value());
    // The protocol gets the course first, then the results follow, and publishing comes last.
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
    // An echo is still published, but it must not reach the protocol or the results, where the
    // judges' overrides would be lost.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"publish"}));

    // With 70 s allowed the same 65 s is within the time, so the faults counted before have to go
    // back to zero, and the overrides set again above must fall too.
    cards_view.cards.course.time_allowed = "70";
    changes.course_data_changed();
    EXPECT_EQ(rider->time_faults, 0.0);
    EXPECT_FALSE(rider->protocol_time_faults_override.has_value());
    EXPECT_EQ(view.shown_allowed, 70.0);
}

TEST_F(CourseChangesTest, TheProtocolsEditEmptiesWhatItEmptiedAndIsComparedWithTheCourseBeforeIt)
{
    // Speed, length and time allowed, in that order; the limit and the ideal time stay empty.
    cards_view.cards.course = {"350", "500", "80", "", "", false};
    changes.course_data_changed();
    // The edit below is measured against this remembered course, so it has to exist first.
    ASSERT_TRUE(round.course.last_course_data_state.has_value());

    // The protocol echoes the course with its length emptied.
    judge_overrides();
    view.calls.clear();
    // The protocol's keys lack the course_ prefix that the setup uses. The empty length is a
    // deliberate emptying, and the second argument is a null JSON value.
    changes.protocol_course_data_changed({{"speed", "350"}, {"length", ""}, {"time_allowed", "80"}}, json());
    EXPECT_EQ(cards_view.recalculated, (std::vector<CourseCard>{CourseCard::base})) << "one restore";
    // The percent is written as empty although the edit does not mention it, while the time limit
    // and the ideal time get no write at all. The order of the list is checked too.
    EXPECT_EQ(cards_view.writes,
              (std::vector<std::pair<CourseField, std::string>>{{CourseField::speed, "350"},
                                                                {CourseField::length, ""},
                                                                {CourseField::time_allowed, "80"},
                                                                {CourseField::qualification_percent, ""}}))
        << "a field emptied there is emptied here";
    EXPECT_EQ(cards_view.cards.course.length, "");
    // By now the cards already hold the edit. Comparing it with them would show no difference and
    // keep the overrides, so the course from before the edit has to be the measure.
    EXPECT_FALSE(rider->protocol_time_faults_override.has_value())
        << "the course differs from before the edit";
    EXPECT_EQ(view.calls, (std::vector<std::string>{"protocol", "results", "publish"}));

    // The same course once more from the protocol changes nothing.
    judge_overrides();
    view.calls.clear();
    // This time the course before the edit already has the empty length, so nothing differs and
    // the overrides of 9.0 stay.
    changes.protocol_course_data_changed({{"speed", "350"}, {"length", ""}, {"time_allowed", "80"}}, json());
    EXPECT_EQ(rider->protocol_time_faults_override, 9.0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"publish"}));
}

} // namespace
} // namespace vyx::gui::event_session
