#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "gui/event_session/course_data.h"

namespace vyx::gui::event_session
{

class JudgeRound;

// The dashboard's two course cards: the base course and the jump-off or second phase.
enum class CourseCard
{
    base,
    second,
};

// A text field of a course card.
enum class CourseField
{
    speed,
    length,
    time_allowed,
    time_limit,
    ideal_time,
    qualification_percent,
};

// The course cards' widgets, which stay on the window. Every member has a silent default: without the
// cards nothing is read or written.
class CourseCardsView
{
public:
    virtual ~CourseCardsView() = default;

    virtual bool has_card(CourseCard card) const
    {
        (void)card;
        return false;
    }
    // The card's field texts as typed; empty without the card.
    virtual CourseDataValues card_values(CourseCard card) const
    {
        (void)card;
        return {};
    }
    virtual void set_field_text(CourseCard card, CourseField field, const std::string& text)
    {
        (void)card;
        (void)field;
        (void)text;
    }
    virtual void clear_field(CourseCard card, CourseField field)
    {
        (void)card;
        (void)field;
    }
    // The card works out its time limit and ideal time again from its fields.
    virtual void recalculate(CourseCard card) { (void)card; }
};

// What the course cards hold as protocol-setup keys, and how a setup, an emptying and the second card's
// default speed are written into them.
class CourseCardFields
{
public:
    explicit CourseCardFields(JudgeRound& round);

    // The view; null gives the silent one.
    void set_view(CourseCardsView* view) { m_view = view; }

    CourseDataValues values(CourseCard card) const { return view().card_values(card); }
    // Both cards with the rule engine's result mode.
    CourseDataState course_data_state() const;
    // Speed, length and time allowed of both cards and the qualification percent; clear_missing empties
    // a field whose key is absent or empty. The round remembers the course the cards then hold.
    void restore_course_data(const nlohmann::json& setup, bool clear_missing = false);
    void clear_course_data_fields();
    // Hands both cards' course to the open protocol window.
    void refresh_active_protocol_course_data();
    // The second card takes the base card's speed where the mode has a second course and it has none;
    // true when it did.
    bool default_secondary_course_speed();

private:
    CourseCardsView& view() { return m_view ? *m_view : m_silent; }
    const CourseCardsView& view() const { return m_view ? *m_view : m_silent; }

    JudgeRound& m_round;
    CourseCardsView m_silent;
    CourseCardsView* m_view = nullptr;
};

} // namespace vyx::gui::event_session
