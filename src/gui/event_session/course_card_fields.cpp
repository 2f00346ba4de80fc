// The course cards' texts as protocol-setup keys, read and written through the window's cards.
#include "gui/event_session/course_card_fields.h"

#include <string_view>
#include <utility>

#include <QString>

#include "gui/event_session/judge_round.h"
#include "gui/protocol/protocol_widget.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{

namespace
{

// An integer gives its decimal digits, a fraction up to 12 significant digits, so 62.50 becomes
// "62.5". Null, booleans, lists and records give empty text, which restore_course_data treats like
// an absent key.
std::string value_text(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Tested before is_number, which is true for integers as well.
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number()) {
        QString text = QString::number(value.get<double>(), 'g', 12);
        return text.toStdString();
    }
    return {};
}

CourseDataState::Course course_of(const CourseDataValues& values)
{
    // The values are matched by position to the members of Course. Five of the six are strings, so
    // a changed member order would still compile and swap fields.
    return CourseDataState::Course{values.speed,      values.length,     values.time_allowed,
                                   values.time_limit, values.ideal_time, values.is_table_c};
}

} // namespace

CourseCardFields::CourseCardFields(JudgeRound& round) : m_round(round) {}

CourseDataState CourseCardFields::course_data_state() const
{
    const CourseDataValues base = values(CourseCard::base);
    CourseDataState state;
    state.course = course_of(base);
    state.jump_off_course = course_of(values(CourseCard::second));
    // The state has one place for the percent, and it is filled from the base card alone.
    state.qualification_percent = base.qualification_percent;
    state.result_mode = std::string(m_round.rule_engine().mode());
    return state;
}

void CourseCardFields::restore_course_data(const nlohmann::json& setup, bool clear_missing)
{
    if (!setup.is_object())
        return;
    // An empty text reaches the field only with clear_missing. A setup with "course_speed" as ""
    // leaves a shown "350" standing by default and empties it with the flag.
    const auto apply = [&](CourseCard card, CourseField field, const std::string& key) {
        const auto found = setup.find(key);
        const std::string text = found == setup.end() ? std::string() : value_text(*found);
        if (!text.empty() || clear_missing)
            view().set_field_text(card, field, text);
    };
    // The prefixes are those CourseDataState::to_json writes, so a setup filled from it reads back
    // here.
    const std::pair<const char*, CourseCard> cards[] = {{"course_", CourseCard::base},
                                                        {"jump_off_course_", CourseCard::second}};
    for (const auto& [prefix, card] : cards) {
        if (!view().has_card(card))
            continue;
        // Time limits and ideal times follow from the card's own recalculation.
        const std::string keys = prefix;
        apply(card, CourseField::speed, keys + "speed");
        apply(card, CourseField::length, keys + "length");
        apply(card, CourseField::time_allowed, keys + "time_allowed");
        // Runs after the three texts are set, because the card works from its fields.
        view().recalculate(card);
    }
    if (view().has_card(CourseCard::base))
        apply(CourseCard::base, CourseField::qualification_percent, "qualification_percent");
    // After this a course_data_changed with the same cards finds no difference and keeps the
    // overrides. A caller that needs the comparison with the earlier course must put that state
    // back, as protocol_course_data_changed does.
    m_round.course.last_course_data_state = course_data_state();
}

// The remembered course state is left alone, so a later course_data_changed still compares with
// the course before the emptying.
void CourseCardFields::clear_course_data_fields()
{
    for (const CourseCard card : {CourseCard::base, CourseCard::second}) {
        if (!view().has_card(card))
            continue;
        for (const CourseField field :
             {CourseField::speed, CourseField::length, CourseField::time_allowed, CourseField::time_limit,
              CourseField::ideal_time, CourseField::qualification_percent})
            view().clear_field(card, field);
    }
}

void CourseCardFields::refresh_active_protocol_course_data()
{
    // These records carry the plain keys such as "speed", not the prefixed setup keys.
    if (m_round.protocol)
        m_round.protocol->update_course_data(values(CourseCard::base).to_json(),
                                             values(CourseCard::second).to_json());
}

bool CourseCardFields::default_secondary_course_speed()
{
    const std::string_view mode = m_round.rule_engine().mode();
    if (!view().has_card(CourseCard::base) || !view().has_card(CourseCard::second) ||
        (mode != "faults_time_jump_off" && mode != "style_jump_off" && mode != "two_phase" &&
         mode != "two_phase_continuous"))
        return false;
    // Blank counts as empty on both cards: base " 350 " with a second card of spaces writes "350",
    // while a speed already typed on the second card is never replaced.
    const QString base = QString::fromStdString(values(CourseCard::base).speed).trimmed();
    if (base.isEmpty() || !QString::fromStdString(values(CourseCard::second).speed).trimmed().isEmpty())
        return false;
    view().set_field_text(CourseCard::second, CourseField::speed, base.toStdString());
    view().recalculate(CourseCard::second);
    return true;
}

} // namespace vyx::gui::event_session
