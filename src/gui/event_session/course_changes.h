#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "gui/event_session/course_data.h"

namespace vyx::gui::event_session
{

class CourseCardFields;
class CourseMemoryKeeper;
class JudgeRound;

// The base card's values that a finished round is counted on again.
struct CardCourse
{
    std::optional<double> time_allowed;
    std::optional<double> ideal_time;
    std::optional<double> time_limit;
};

// What a course change reads of the base card beyond its texts, and what follows from it on the window.
// Every member has a silent default, so a change runs in a test without any of them.
class CourseChangesView
{
public:
    virtual ~CourseChangesView() = default;

    // The base card's course as the card works it out; nothing without the base card.
    virtual std::optional<CardCourse> base_card_course() const { return std::nullopt; }

    // After a course that differs: the open protocol gets both cards, then (once the finished rounds are
    // counted again) the protocol's results, the current rider and the results view follow.
    virtual void hand_course_to_protocol() {}
    virtual void results_follow_course() {}
    // The time allowed in force on the timer card, the system overview, the live state and the online
    // workbook, after every change.
    virtual void show_time_allowed(std::optional<double> seconds) { (void)seconds; }
    virtual void refresh_overview() {}
    virtual void publish_course() {}
};

// A change of the course cards, typed on the dashboard or in its editor, or sent by the protocol window:
// the protocol setup takes it, a course that differs drops the judges' fault overrides and counts the
// finished rounds again, the class height keeps it, and the live state and the workbook follow.
class CourseChanges
{
public:
    CourseChanges(CourseChangesView& view, JudgeRound& round, CourseMemoryKeeper& keeper,
                  CourseCardFields& cards);

    void course_data_changed();
    // The protocol window's course edits: a field emptied there is emptied here.
    void protocol_course_data_changed(const nlohmann::json& course_data,
                                      const nlohmann::json& jump_off_course_data);
    // Every finished round again with the base card's course; the time limit only for riders already asked.
    void recalculate_finished_results();

private:
    CourseChangesView& m_view;
    JudgeRound& m_round;
    CourseMemoryKeeper& m_keeper;
    CourseCardFields& m_cards;
};

} // namespace vyx::gui::event_session
