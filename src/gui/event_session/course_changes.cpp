// A change of the course cards and what follows from it: the protocol setup, the judges' overrides, the
// finished rounds counted again, the height memory and the publication.
#include "gui/event_session/course_changes.h"

#include <algorithm>

#include "gui/event_session/course_card_fields.h"
#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/judge_round.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{

CourseChanges::CourseChanges(CourseChangesView& view, JudgeRound& round, CourseMemoryKeeper& keeper,
                             CourseCardFields& cards)
    : m_view(view), m_round(round), m_keeper(keeper), m_cards(cards)
{}

// Time limits, ideal times and the Table C flag in the two records are not written into the cards,
// which work out their own times when restored.
void CourseChanges::protocol_course_data_changed(const nlohmann::json& course_data,
                                                 const nlohmann::json& jump_off_course_data)
{
    const CourseDataValues base = CourseDataValues::from_json(course_data);
    const CourseDataValues second = CourseDataValues::from_json(jump_off_course_data);
    // The fan-out compares with the course before this edit, so only an echo of it keeps the overrides.
    const auto before = m_round.course.last_course_data_state;
    // Every key is given, and from_json turns a missing or non-string value into empty text.
    // Together with the true at the end, that empties the field on the card.
    m_cards.restore_course_data(nlohmann::json{{"course_speed", base.speed},
                                               {"course_length", base.length},
                                               {"course_time_allowed", base.time_allowed},
                                               {"jump_off_course_speed", second.speed},
                                               {"jump_off_course_length", second.length},
                                               {"jump_off_course_time_allowed", second.time_allowed},
                                               {"qualification_percent", base.qualification_percent}},
                                true);
    // restore_course_data has just remembered the new course. Without putting the earlier one
    // back, course_data_changed would see no difference and skip the recount.
    m_round.course.last_course_data_state = before;
    course_data_changed();
}

// Takes only riders with status FINISHED and a time, and changes nothing without a base card.
void CourseChanges::recalculate_finished_results()
{
    const std::optional<CardCourse> card = m_view.base_card_course();
    if (!card)
        return;
    for (const auto& rider : m_round.competition().startlist) {
        if (!rider || rider->status != "FINISHED" || !rider->time)
            continue;
        // Only the fact that an override was set is kept, not its number: after the recount it
        // takes the newly counted faults. course_data_changed has already dropped the overrides
        // when it calls this, so the flags matter for other callers.
        const bool time_faults_override = rider->protocol_time_faults_override.has_value();
        const bool total_faults_override = rider->protocol_total_faults_override.has_value();
        // Without a measured time the penalty seconds are taken back out of the result, never
        // below zero: a time of 68.0 with 4 penalty seconds gives 64.0.
        const double raw = rider->measured_time
                               ? *rider->measured_time
                               : std::max(0.0, *rider->time - rider->protocol_time_penalty_seconds);
        // A rider over the limit who was never asked keeps the round: the protocol asks for the decision.
        const bool asked = !rider->time_limit_decision.empty() ||
                           rider->elimination_reason == rules::ELIMINATED_BY_TIME_LIMIT;
        m_round.rule_engine().finish_round(*rider, raw, card->time_allowed, card->ideal_time,
                                           asked ? card->time_limit : std::nullopt);
        if (time_faults_override)
            rider->protocol_time_faults_override = rider->time_faults;
        if (total_faults_override)
            rider->protocol_total_faults_override = rider->total_faults;
    }
}

void CourseChanges::course_data_changed()
{
    // Comes before the state is read, so a speed filled in on the second card is already part of
    // it.
    m_cards.default_secondary_course_speed();
    const CourseDataState state = m_cards.course_data_state();
    // Works on a copy of the cached setup, so keys that do not belong to the course survive; a
    // cache that is no record starts as an empty one.
    nlohmann::json setup = m_round.state().protocol_setup_cache.is_object()
                               ? m_round.state().protocol_setup_cache
                               : nlohmann::json::object();
    const nlohmann::json state_keys = state.to_json();
    for (const auto& [key, value] : state_keys.items())
        setup[key] = value;
    // The marker goes once a speed, length, time allowed or ideal time is filled in. A
    // qualification percent alone leaves it, because has_values does not look at it.
    if (setup.contains("course_data_cleared") && state.has_values())
        setup.erase("course_data_cleared");
    m_round.state().protocol_setup_cache = setup;
    // Enter in a field or an echo of the same course from the protocol changes nothing: the judges'
    // overrides stay.
    const bool changed = m_round.course.last_course_data_state != state;
    // Must follow the comparison above, which would otherwise always find equal states. The
    // comparison is on texts, so "350" and "350.0" differ, and a new result mode also counts as a
    // change.
    m_round.course.last_course_data_state = state;
    if (changed) {
        // The overrides go before the recount, which would otherwise find them set and fill them
        // again with the new faults.
        for (const auto& rider : m_round.competition().startlist) {
            if (!rider)
                continue;
            rider->protocol_time_faults_override.reset();
            rider->protocol_total_faults_override.reset();
            rider->protocol_jump_off_total_faults_override.reset();
        }
    }
    // Runs for an unchanged course too, after the setup cache and the remembered state have been
    // updated.
    m_keeper.remember_course_data_for_height();
    if (changed) {
        m_view.hand_course_to_protocol();
        recalculate_finished_results();
        m_view.results_follow_course();
    }
    m_view.show_time_allowed(m_round.current_time_allowed());
    m_view.refresh_overview();
    m_round.course.course_sync_dirty = true;
    m_view.publish_course();
}

} // namespace vyx::gui::event_session
