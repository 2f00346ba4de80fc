// The course memory on its own, without a main window: cards that are plain records, the scripted prompter.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "gui/event_session/course_card_fields.h"
#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;

// The window's base course card as one record: a restore writes the texts it is given, each write and
// each restore (one recalculation of the card) noted.
class RecordCardsView final : public CourseCardsView
{
public:
    bool has_card(CourseCard card) const override { return card == CourseCard::base; }
    CourseDataValues card_values(CourseCard card) const override
    {
        if (card != CourseCard::base)
            return {};
        return {cards.course.speed, cards.course.length, cards.course.time_allowed, "", "", false, ""};
    }
    // Takes no notice of which card is meant, as has_card admits just the base one.
    void set_field_text(CourseCard, CourseField field, const std::string& text) override
    {
        writes.push_back({field, text});
        // The record keeps three fields; a write to another one is noted above and goes no
        // further.
        if (std::string* own = field_of(field))
            *own = text;
    }
    void clear_field(CourseCard, CourseField field) override
    {
        // A card is emptied field by field, so counting the speed alone gives one for each
        // emptying of the card, not one for each field.
        if (field == CourseField::speed)
            ++clears;
        if (std::string* own = field_of(field))
            own->clear();
    }
    void recalculate(CourseCard) override { ++restores; }

    // Whether a restore emptied a field.
    bool emptied_a_field() const
    {
        for (const auto& [field, text] : writes)
            if (text.empty())
                return true;
        return false;
    }

    CourseDataState cards;
    std::vector<std::pair<CourseField, std::string>> writes;
    int restores = 0;
    // Emptyings of the card.
    int clears = 0;

private:
    // Null for a field that the record does not keep, so callers must test the pointer before they
    // use it.
    std::string* field_of(CourseField field)
    {
        if (field == CourseField::speed)
            return &cards.course.speed;
        if (field == CourseField::length)
            return &cards.course.length;
        if (field == CourseField::time_allowed)
            return &cards.course.time_allowed;
        return nullptr;
    }
};

// The open event, and the fan-out that remembers the course for the height as the window's does. Every
// call is counted.
class RecordingCourseView final : public CourseMemoryView
{
public:
    std::optional<QString> event_id() const override { return event; }
    QString class_name() const override { return class_text; }
    QString protocol_competition_id() const override
    {
        // Counted even though the method is const, hence the mutable member: a test proves that
        // nothing was looked up by finding zero here.
        ++competition_lookups;
        return QStringLiteral("601");
    }
    // Counts the call first, then has the keeper remember the cards as they are at that moment, so
    // emptied cards go through here as well.
    void course_data_changed() override
    {
        ++fan_outs;
        if (keeper)
            keeper->remember_course_data_for_height();
    }

    // A test resets it to stand for a window without an open event.
    std::optional<QString> event = QStringLiteral("77");
    QString class_text = QStringLiteral("A 110 cm");
    mutable int competition_lookups = 0;
    int fan_outs = 0;
    // Set after construction, because the view and the keeper need each other and the keeper is
    // built from the view. While it is null, a change is counted but not remembered.
    CourseMemoryKeeper* keeper = nullptr;
};

class CourseMemoryKeeperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Closes the circle between view and keeper; without it, no typed course would reach the
        // memory.
        view.keeper = &keeper;
        fields.set_view(&cards_view);
    }

    // Puts the texts straight into the record, past set_field_text, so typing does not appear
    // among the writes of a restore.
    void type_course(const std::string& length, const std::string& time_allowed)
    {
        cards_view.cards.course.length = length;
        cards_view.cards.course.time_allowed = time_allowed;
        view.course_data_changed();
    }

    json& setup() { return round.state().protocol_setup_cache; }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    RecordingCourseView view;
    RecordCardsView cards_view;
    CourseCardFields fields{round};
    CourseMemoryKeeper keeper{view, round, fields, prompter};
};

TEST_F(CourseMemoryKeeperTest, ACourseRememberedPerHeightComesBackForACompetitionWithoutOne)
{
    // Remembered under event 77 and the 110 cm in the class name "A 110 cm".
    type_course("400", "72");

    struct Case
    {
        const char* name;
        const char* event;
        const char* class_name;
        bool restored;
    };
    // Event and height must both match: "B 110 cm" at event 77 finds the course, but at event 78
    // it does not, and neither does 125 cm at event 77.
    const Case cases[] = {
        {"another class of the same height", "77", "B 110 cm", true},
        {"another height", "77", "D 125 cm", false},
        {"the same height at another event", "78", "B 110 cm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from empty cards, so a time allowed of 72 can have come from nowhere but the
        // memory.
        cards_view.cards = {};
        cards_view.restores = 0;
        cards_view.writes.clear();
        view.event = QString::fromLatin1(c.event);
        view.class_text = QString::fromUtf8(c.class_name);
        keeper.restore_course_data_for_height();
        // Without a match the cards must not even be recalculated.
        EXPECT_EQ(cards_view.restores, c.restored ? 1 : 0);
        EXPECT_EQ(cards_view.cards.course.time_allowed, c.restored ? "72" : "");
        if (c.restored) {
            EXPECT_EQ(cards_view.cards.course.length, "400");
            EXPECT_FALSE(cards_view.emptied_a_field()) << "a field the memory leaves empty keeps what it has";
        }
    }
}

TEST_F(CourseMemoryKeeperTest, ThePreviousCompetitionsCourseIsOfferedOnceAndCopiedOnYes)
{
    // The first path just marks where the judge is now; there is no competition before it whose
    // course could be kept.
    keeper.remember_previous_competition_course_data("/venue/competition-601.xlsx");
    EXPECT_FALSE(round.course.previous_competition_course_data)
        << "the first competition has no previous one";
    type_course("400", "72");
    // Set before the next competition is announced, because the layout is captured together with
    // the course at that point.
    setup()["jump_count"] = 12;

    // Has to run while the setup and the cards still hold the old competition; the new path is
    // what makes its course the previous one.
    keeper.remember_previous_competition_course_data("/venue/competition-602.xlsx");
    ASSERT_TRUE(round.course.previous_competition_course_data);
    EXPECT_EQ(round.course.previous_competition_course_data->course.time_allowed, "72");
    // The incoming competition starts with an empty setup and empty cards.
    setup() = json::object();
    cards_view.cards = {};
    cards_view.writes.clear();
    // Another height, so the course cannot come back through the memory for 110 cm and must come
    // from the copy.
    view.class_text = QStringLiteral("D 125 cm");

    // The answer is queued before the question is asked.
    prompter.answer_question(true);
    EXPECT_TRUE(keeper.prompt_copy_previous_competition_course_data());
    const auto questions = prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Pályaadatok másolása"));
    EXPECT_EQ(questions[0].text, QStringLiteral("Ugyanaz-e a pálya, mint az előző versenyszámban?"));
    EXPECT_EQ(cards_view.cards.course.time_allowed, "72");
    ASSERT_GT(cards_view.restores, 0);
    // Unlike the restore for a height, which leaves a field alone when the memory has nothing for
    // it.
    EXPECT_TRUE(cards_view.emptied_a_field()) << "the copy replaces every field";
    EXPECT_EQ(setup().value("jump_count", 0), 12) << "the layout comes with the course";
    // One from typing the course and one from the copy.
    EXPECT_EQ(view.fan_outs, 2);

    EXPECT_FALSE(keeper.prompt_copy_previous_competition_course_data())
        << "the competition has a layout of its own now";
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Question).size(), 1u);
    EXPECT_TRUE(prompter.failures().isEmpty());
}

TEST_F(CourseMemoryKeeperTest, NoClearsTheCompetitionsCourseButTheHeightKeepsItsOwn)
{
    type_course("400", "72");
    keeper.remember_previous_competition_course_data("/venue/competition-601.xlsx");
    keeper.remember_previous_competition_course_data("/venue/competition-602.xlsx");
    // Keys with an empty text or null do not count as a course of its own, so the question is
    // still asked. The mode has nothing to do with the course and must survive the answer.
    setup() =
        json{{"course_speed", ""}, {"jump_off_course_length", ""}, {"jump_count", json()}, {"mode", "x"}};

    prompter.answer_question(false);
    EXPECT_FALSE(keeper.prompt_copy_previous_competition_course_data());
    EXPECT_EQ(cards_view.clears, 1);
    // A no takes out the blank course keys and the jump count, and leaves a mark that the course
    // was cleared.
    EXPECT_EQ(setup(), (json{{"mode", "x"}, {"course_data_cleared", true}}));
    EXPECT_TRUE(cards_view.cards.course.time_allowed.empty());

    // The emptied cards went through the fan-out, which remembers for the height: the typed course is back.
    view.class_text = QStringLiteral("B 110 cm");
    keeper.restore_course_data_for_height();
    // Empty cards must not overwrite what is remembered for 110 cm, or the no given for one
    // competition would cost the others of that height their course.
    EXPECT_EQ(cards_view.cards.course.time_allowed, "72");
}

TEST_F(CourseMemoryKeeperTest, ACompetitionWithACourseOfItsOwnNeverAsksForTheCourseMap)
{
    // The speed alone is enough to count as a course of its own.
    setup() = json{{"course_speed", "350"}};
    EXPECT_FALSE(keeper.import_online_course_map_data());
    EXPECT_EQ(view.competition_lookups, 0) << "nothing is looked up";

    // With the setup empty, the missing event is the one thing left that stops the import.
    setup() = json::object();
    view.event.reset();
    EXPECT_EQ(keeper.fetch_online_course_map_data(), std::nullopt) << "without an event there is no map";
    EXPECT_FALSE(keeper.import_online_course_map_data());
    EXPECT_EQ(cards_view.restores, 0);
    // An import that brings nothing must not announce a change either.
    EXPECT_EQ(view.fan_outs, 0);
}

} // namespace
} // namespace vyx::gui::event_session
