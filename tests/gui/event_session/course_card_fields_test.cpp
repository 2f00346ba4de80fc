// The course cards' fields on their own, without a main window: cards that are a plain record.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "common/clock.h"
#include "gui/event_session/course_card_fields.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"
#include "models/rule_profile.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;

// Two cards as field texts; a card recalculates by noting it.
class RecordCardsView final : public CourseCardsView
{
public:
    bool has_card(CourseCard card) const override { return present.count(card) > 0; }
    // An absent card answers with default values even when texts for it are in the map, and a
    // field without an entry reads as an empty text.
    CourseDataValues card_values(CourseCard card) const override
    {
        if (!has_card(card))
            return {};
        CourseDataValues values;
        values.speed = text(card, CourseField::speed);
        values.length = text(card, CourseField::length);
        values.time_allowed = text(card, CourseField::time_allowed);
        values.time_limit = text(card, CourseField::time_limit);
        values.ideal_time = text(card, CourseField::ideal_time);
        values.qualification_percent = text(card, CourseField::qualification_percent);
        return values;
    }
    // Writes without asking has_card, so a write meant for an absent card leaves an entry that a
    // test can find.
    void set_field_text(CourseCard card, CourseField field, const std::string& value) override
    {
        fields[{card, field}] = value;
    }
    // Clearing also creates the entry if there was none, so it leaves a trace just as a write
    // does.
    void clear_field(CourseCard card, CourseField field) override { fields[{card, field}].clear(); }
    void recalculate(CourseCard card) override { recalculated.push_back(card); }

    // Looks up with find, as operator[] would add an empty entry and spoil the checks that count
    // entries.
    std::string text(CourseCard card, CourseField field) const
    {
        const auto found = fields.find({card, field});
        return found == fields.end() ? std::string() : found->second;
    }

    // Both cards are there by default; a test narrows the set to the base card to stand for a
    // window without a second course.
    std::set<CourseCard> present{CourseCard::base, CourseCard::second};
    std::map<std::pair<CourseCard, CourseField>, std::string> fields;
    // Keeps order and repeats, so a test sees which card was recalculated first and whether one
    // was recalculated twice.
    std::vector<CourseCard> recalculated;
};

// Fills in nothing but the mode, the one part of the profile that these tests vary.
rules::RuleEngine engine_for(const char* mode)
{
    models::RuleProfile profile;
    profile.mode = mode;
    return rules::RuleEngine(std::string("test"), profile);
}

class CourseCardFieldsTest : public testing::Test
{
protected:
    // The fields read and write through this view, so it has to be set before a test body runs.
    void SetUp() override { fields.set_view(&view); }

    // Members are built in the order they are declared. The round is given the clock and the
    // prompter, and the fields are given the round, so moving one up would hand over an object
    // that is not yet constructed.
    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    RecordCardsView view;
    CourseCardFields fields{round};
};

TEST_F(CourseCardFieldsTest, ASetupWritesSpeedsLengthsAndTimesAllowedAndTheRoundRemembersTheCourse)
{
    // These three texts have no key in the record below, so the restore has to leave them as they
    // are.
    view.fields[{CourseCard::base, CourseField::length}] = "480";
    view.fields[{CourseCard::base, CourseField::time_limit}] = "160";
    view.fields[{CourseCard::second, CourseField::speed}] = "375";
    // Numbers and texts are mixed on purpose: 350 must arrive as "350" and 82.5 as "82.5". The
    // second card's time limit has a key and still must not be written.
    fields.restore_course_data({{"course_speed", 350},
                                {"course_time_allowed", 82.5},
                                {"jump_off_course_length", "300"},
                                {"jump_off_course_time_limit", "99"},
                                {"qualification_percent", "30"}});
    EXPECT_EQ(view.text(CourseCard::base, CourseField::speed), "350");
    EXPECT_EQ(view.text(CourseCard::base, CourseField::time_allowed), "82.5");
    EXPECT_EQ(view.text(CourseCard::base, CourseField::length), "480") << "a missing key leaves the field";
    EXPECT_EQ(view.text(CourseCard::second, CourseField::speed), "375");
    EXPECT_EQ(view.text(CourseCard::second, CourseField::length), "300");
    EXPECT_EQ(view.text(CourseCard::second, CourseField::time_limit), "") << "limits follow the card";
    EXPECT_EQ(view.text(CourseCard::base, CourseField::qualification_percent), "30");
    // One recalculation for each card, base first, however many of its fields were written.
    EXPECT_EQ(view.recalculated, (std::vector<CourseCard>{CourseCard::base, CourseCard::second}));
    ASSERT_TRUE(round.course.last_course_data_state.has_value());
    // The remembered state is the one read back from the cards after the restore, not the record
    // that was passed in, which is why it includes the time limit of 160.
    EXPECT_EQ(*round.course.last_course_data_state, fields.course_data_state());
    EXPECT_EQ(fields.course_data_state().course.time_limit, "160");

    // Told to clear what is missing, an absent or empty key empties its field; no record changes nothing.
    fields.restore_course_data({{"course_speed", ""}, {"jump_off_course_speed", "400"}}, true);
    EXPECT_EQ(view.text(CourseCard::base, CourseField::speed), "");
    EXPECT_EQ(view.text(CourseCard::base, CourseField::length), "");
    // The limit survives the clearing as well, because a restore leaves limits alone in both
    // directions.
    EXPECT_EQ(view.text(CourseCard::base, CourseField::time_limit), "160");
    EXPECT_EQ(view.text(CourseCard::second, CourseField::speed), "400");
    EXPECT_EQ(view.text(CourseCard::base, CourseField::qualification_percent), "");
    view.recalculated.clear();
    // An array is no record, so the flag to clear what is missing must not take effect: the second
    // speed stays 400 and no card is recalculated.
    fields.restore_course_data(json::array({1, 2}), true);
    EXPECT_TRUE(view.recalculated.empty());
    EXPECT_EQ(view.text(CourseCard::second, CourseField::speed), "400");
}

TEST_F(CourseCardFieldsTest, WithoutTheSecondCardOnlyTheBaseCardIsWrittenAndCleared)
{
    view.present = {CourseCard::base};
    fields.restore_course_data({{"course_speed", "350"}, {"jump_off_course_speed", "400"}});
    EXPECT_EQ(view.recalculated, (std::vector<CourseCard>{CourseCard::base}));
    // Counts the entry instead of reading the text, since text() gives an empty string both for a
    // field that was cleared and for one that was not touched.
    EXPECT_FALSE(view.fields.count({CourseCard::second, CourseField::speed}));

    // Gives the clearing something to empty beyond the speed; these two fields were not part of
    // the restore above.
    view.fields[{CourseCard::base, CourseField::ideal_time}] = "70";
    view.fields[{CourseCard::base, CourseField::qualification_percent}] = "25";
    fields.clear_course_data_fields();
    for (const CourseField field :
         {CourseField::speed, CourseField::length, CourseField::time_allowed, CourseField::time_limit,
          CourseField::ideal_time, CourseField::qualification_percent})
        EXPECT_EQ(view.text(CourseCard::base, field), "");
    EXPECT_FALSE(view.fields.count({CourseCard::second, CourseField::speed}));
    EXPECT_FALSE(fields.course_data_state().has_values());
}

TEST_F(CourseCardFieldsTest, TheStateCarriesTheRulesResultMode)
{
    // The result mode comes from the round's rule engine and the speed from the card, so the state
    // has to join the two sources.
    round.rule_engine() = engine_for("two_phase");
    view.fields[{CourseCard::base, CourseField::speed}] = "350";
    const CourseDataState state = fields.course_data_state();
    EXPECT_EQ(state.result_mode, "two_phase");
    EXPECT_EQ(state.course.speed, "350");
    // The state's JSON uses the same course_speed key that restore_course_data reads.
    EXPECT_EQ(state.to_json().value("course_speed", ""), "350");
}

TEST_F(CourseCardFieldsTest, TheSecondCardTakesTheBaseSpeedOnlyInAModeWithASecondCourseAndWithoutItsOwn)
{
    // The field taken is the expected return value. second_after is compared when the speed is
    // taken; otherwise the second card must still show second_speed.
    struct Case
    {
        const char* name;
        const char* mode;
        std::string base_speed;
        std::string second_speed;
        bool taken;
        std::string second_after;
    };
    // Speeds are trimmed before they are judged: " 350 " arrives as "350", a second speed of one
    // blank counts as none, and a base speed of blanks is nothing to take. A second speed of 400
    // wins over the base card's 350.
    const Case cases[] = {
        {"jump-off", "faults_time_jump_off", " 350 ", "", true, "350"},
        {"style jump-off", "style_jump_off", "350", "", true, "350"},
        {"two phases", "two_phase", "350", " ", true, "350"},
        {"continuous two phases", "two_phase_continuous", "350", "", true, "350"},
        {"no second course", "faults_time", "350", "", false, ""},
        {"its own speed", "two_phase", "350", "400", false, "400"},
        {"no base speed", "two_phase", "  ", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        round.rule_engine() = engine_for(c.mode);
        // The round and the view are shared by all cases, so each case sets both speeds and
        // empties the list of recalculations first.
        view.fields[{CourseCard::base, CourseField::speed}] = c.base_speed;
        view.fields[{CourseCard::second, CourseField::speed}] = c.second_speed;
        view.recalculated.clear();
        EXPECT_EQ(fields.default_secondary_course_speed(), c.taken);
        EXPECT_EQ(view.text(CourseCard::second, CourseField::speed),
                  c.taken ? c.second_after : c.second_speed);
        // A speed that is taken recalculates one card; a refusal must not recalculate any.
        EXPECT_EQ(view.recalculated.size(), c.taken ? 1u : 0u);
    }
    view.present = {CourseCard::base};
    round.rule_engine() = engine_for("two_phase");
    view.fields[{CourseCard::second, CourseField::speed}] = "";
    EXPECT_FALSE(fields.default_secondary_course_speed()) << "without the second card";
}

} // namespace
} // namespace vyx::gui::event_session
