// The rule of the competition, the rows the dashboard shows and the results view.
#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

#include "gui/main_window/competition_selector.h"
#include "gui/main_window/dashboard_rows.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/results_widget.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::main_window
{

namespace
{

// Keeps the rule engine, the riders' results and the views of the loaded competition in step.
// Choosing a rule replaces the rule in both competition and rule_engine, adapts the course cards
// and recalculates; protocol values and edited cells are then turned into faults and totals by
// that same engine. Rule changes and cell edits end in update_current_rider and refresh_results,
// which reloads the table, checks whether everyone has a result and schedules an export. The
// protocol sync changes the riders alone and leaves the redrawing to its caller.
bool has_second_course(std::string_view mode)
{
    return mode == "faults_time_jump_off" || mode == "style_jump_off" || mode == "two_phase" ||
           mode == "two_phase_continuous";
}

} // namespace

// A code without a profile is not refused: the code is kept, the engine is built with an empty
// profile, and the info label says that no profile exists yet.
void MainWindow::set_active_rule(const QString& rule_code, bool update_combo)
{
    const std::string code = rule_code.toStdString();
    std::optional<models::RuleProfile> profile;
    if (const auto* found = rules::RULE_PROFILES.find(code))
        profile = *found;
    competition.set_rule(code, profile);
    rule_engine = rules::RuleEngine(code, profile);
    if (course_data_widget)
        course_data_widget->set_rule_profile(profile);
    // Read after the engine was replaced, so every decision below follows the new rule.
    const std::string_view mode = rule_engine.mode();
    if (jump_off_course_data_widget) {
        jump_off_course_data_widget->setVisible(has_second_course(mode));
        jump_off_course_data_widget->setTitle(mode == "faults_time_jump_off" || mode == "style_jump_off"
                                                  ? QStringLiteral("Összevetés pálya adatai")
                                                  : QStringLiteral("2. fázis pálya adatai"));
    }
    session().course_fields().default_secondary_course_speed();
    if (update_combo && rule_combo) {
        const int index = rule_combo->findData(rule_code);
        // findData gives -1 for a code the combo box does not list, and the selection then stays
        // as it is. The blocker keeps this programmatic change from being signalled like a choice
        // by the operator.
        if (index >= 0 && rule_combo->currentIndex() != index) {
            const QSignalBlocker blocker(rule_combo);
            rule_combo->setCurrentIndex(index);
        }
    }
    // Two-phase modes show a second course but have no jump-off, so switching to them also drops a
    // jump-off under way. Only the competition's jump-off list and position are cleared here, not
    // the riders' jump-off results.
    if (mode != "faults_time_jump_off" && mode != "style_jump_off") {
        competition.jump_off_active = false;
        competition.jump_off_startlist.clear();
        competition.jump_off_index = 0;
    }
    // Comes before the labels and the table, so that they show results already judged by the new
    // rule.
    session().course_changes().recalculate_finished_results();
    update_competition_info_label({});
    if (results_panel_subtitle)
        results_panel_subtitle->setText(QString::fromStdString(result_mode_description(mode)));
    update_current_rider();
    refresh_results();
}

// Recalculates every rider in place from the current course values. The steps build on each other:
// time faults go into the totals, derived scores follow the jump-off values, and the time limit
// comes last, so the calculations above cannot overwrite its effect.
void MainWindow::sync_protocol_results_to_main()
{
    // The open protocol window's own course values come first, else the cards'.
    const screens::CourseDataWidget* base = course_data_widget;
    const screens::CourseDataWidget* second = jump_off_course_data_widget;
    const protocol::ProtocolWidget* open = session().round().protocol;
    using Getter = std::optional<double> (screens::CourseDataWidget::*)() const;
    // Each value is chosen separately, so an open protocol with only the time allowed filled in
    // still takes the time limit from the card. With neither, the value stays empty.
    const auto value = [](std::optional<double> from_protocol, const screens::CourseDataWidget* card,
                          Getter getter) -> std::optional<double> {
        if (from_protocol)
            return from_protocol;
        return card ? (card->*getter)() : std::nullopt;
    };
    const auto time_allowed =
        value(open ? open->time_allowed() : std::nullopt, base, &screens::CourseDataWidget::get_time_allowed);
    const auto ideal_time =
        value(open ? open->ideal_time() : std::nullopt, base, &screens::CourseDataWidget::get_ideal_time);
    const auto time_limit =
        value(open ? open->time_limit() : std::nullopt, base, &screens::CourseDataWidget::get_time_limit);
    const auto jump_off_time_allowed = value(open ? open->jump_off_time_allowed() : std::nullopt, second,
                                             &screens::CourseDataWidget::get_time_allowed);
    const auto jump_off_time_limit = value(open ? open->jump_off_time_limit() : std::nullopt, second,
                                           &screens::CourseDataWidget::get_time_limit);
    const std::string_view mode = rule_engine.mode();
    // In these modes the total is not the sum of jumping and time faults; update_derived_scores is
    // called for them further down instead.
    const bool derived_mode = mode == "table_c" || mode == "style_competition" || mode == "style_jump_off";
    for (const auto& rider : competition.startlist) {
        if (!rider)
            continue;
        // A rider without a time keeps the time faults already stored. An override counts as soon
        // as it is set, even when it is 0.
        if (rider->time)
            rider->time_faults = rider->protocol_time_faults_override.value_or(
                rule_engine.calculate_time_faults(*rider->time, time_allowed, ideal_time));
        // With 8 jumping faults and 2 time faults the total is 10, unless the protocol holds an
        // override, which then replaces the sum.
        if (!derived_mode)
            rider->total_faults =
                rider->protocol_total_faults_override.value_or(rider->jumping_faults + rider->time_faults);
        if (rider->jump_off_time) {
            rider->jump_off_time_faults =
                rule_engine.calculate_jump_off_time_faults(*rider->jump_off_time, jump_off_time_allowed);
            rider->jump_off_total_faults = rider->protocol_jump_off_total_faults_override.value_or(
                rider->jump_off_jumping_faults + rider->jump_off_time_faults);
        }
        if (derived_mode)
            rule_engine.update_derived_scores(*rider, time_allowed);
        // Riders already eliminated for the limit go through the check again even if their time is
        // now below it, so the engine can judge them by the current limit. Reaching the limit is
        // enough: at a limit of 120, a time of 120 counts and 119.99 does not. The flag is read
        // once, before the first call can change the reason.
        const bool eliminated_for_limit = rider->elimination_reason == rules::ELIMINATED_BY_TIME_LIMIT;
        // A rider over the limit who was never asked is left to the protocol's question.
        if (rider->time && (eliminated_for_limit || (time_limit && *rider->time >= *time_limit &&
                                                     !rider->time_limit_decision.empty())))
            rule_engine.apply_time_limit(*rider, *rider->time, time_limit);
        if (rider->jump_off_time &&
            (eliminated_for_limit || (jump_off_time_limit && *rider->jump_off_time >= *jump_off_time_limit &&
                                      !rider->jump_off_time_limit_decision.empty())))
            rule_engine.apply_time_limit(*rider, *rider->jump_off_time, jump_off_time_limit, true);
    }
}

models::RiderList MainWindow::main_startlist_riders() const
{
    return dashboard_rows(competition.startlist, session().published_result_riders,
                          session().published_result_complete);
}

models::RiderList MainWindow::result_riders() const
{
    return main_startlist_riders();
}

// Without a results view the completion check and the export still happen. The view gets the
// combined rows, while the completion check looks at the local start list alone.
void MainWindow::refresh_results()
{
    if (results_box)
        results_box->load_results(result_riders(), rule_engine, competition.jump_off_active,
                                  competition.startlist);
    mark_current_competition_completed_if_finished();
    session().files().schedule_auto_excel_export();
}

// The official rider is preferred only when it carries a result. A published entry without one
// would otherwise hide the result timed here.
models::RiderPtr MainWindow::dashboard_rider_for(const models::RiderPtr& rider) const
{
    const models::RiderPtr official =
        published_rider_for(rider, competition.startlist, session().published_result_riders);
    return official && rider_has_result(*official) ? official : rider;
}

// The empty list is tested separately because all_of is true for it, which would mark a
// competition with no riders as completed. A null entry counts as unfinished. The schedule status
// is refreshed only if the selector reports the mark as set.
void MainWindow::mark_current_competition_completed_if_finished()
{
    const auto& riders = competition.startlist;
    if (riders.empty() || !std::all_of(riders.begin(), riders.end(), [](const models::RiderPtr& rider) {
            return rider && rider_has_result(*rider);
        }))
        return;
    // The mark stays until the portal's list rebuilds the selector.
    if (event_competition_combo &&
        mark_competition_completed(*event_competition_combo, event_competition_combo->currentIndex()))
        session().schedule_advisor().refresh_schedule_lifecycle_status();
}

// Applies one edited cell to the rider. An unknown field, or an emptied cell other than the two
// times, returns early, so nothing is refreshed, marked or saved for it.
void MainWindow::result_cell_changed(models::Rider& rider, const std::string& field,
                                     std::optional<common::CellNumber> value)
{
    const auto base_allowed = course_data_widget ? course_data_widget->get_time_allowed() : std::nullopt;
    const auto base_ideal = course_data_widget ? course_data_widget->get_ideal_time() : std::nullopt;
    const auto base_limit = course_data_widget ? course_data_widget->get_time_limit() : std::nullopt;
    // The view passes nothing only for an emptied time cell.
    const bool given = value.has_value();
    const double number = given ? common::cell_number_value(*value) : 0.0;
    if (field == "progressive_score") {
        if (!given)
            return;
        rider.progressive_score = number;
    } else if (field == "total_faults") {
        if (!given)
            return;
        // The typed total is split backwards: 12 with 4 time faults leaves 8 jumping faults. A
        // total of 3 with 4 time faults gives 0 rather than -1, since jumping faults must not be
        // negative.
        rider.total_faults = number;
        rider.jumping_faults = std::max(0.0, number - rider.time_faults);
        rule_engine.update_derived_scores(rider, base_allowed);
    } else if (field == "jump_off_total_faults") {
        if (!given)
            return;
        // Split in the same way as the base round's total, using the jump-off's own time faults.
        rider.jump_off_total_faults = number;
        rider.jump_off_jumping_faults = std::max(0.0, number - rider.jump_off_time_faults);
    } else if (field == "jump_off_time") {
        if (given) {
            const screens::CourseDataWidget* second = jump_off_course_data_widget;
            rule_engine.finish_jump_off_round(rider, number,
                                              second ? second->get_time_allowed() : std::nullopt,
                                              second ? second->get_time_limit() : std::nullopt);
        } else {
            // Emptying the time takes back what was derived from it but keeps the jumping faults:
            // 4 jumping and 1 time fault leave a total of 4. The rank goes too, as it rested on
            // the old result.
            rider.jump_off_time.reset();
            rider.jump_off_measured_time.reset();
            rider.jump_off_time_faults = 0.0;
            rider.jump_off_total_faults = rider.jump_off_jumping_faults;
            rider.jump_off_status = models::STATUS_NOT_STARTED;
            rider.rank.reset();
        }
    } else if (field == "time") {
        if (given) {
            rule_engine.finish_round(rider, number, base_allowed, base_ideal, base_limit);
        } else {
            // The measured, ideal and adjusted times and the style total belong to the removed
            // time and would be stale without it. The jumping faults stay and become the total.
            rider.time.reset();
            rider.measured_time.reset();
            rider.ideal_time.reset();
            rider.ideal_time_delta.reset();
            rider.adjusted_time.reset();
            rider.style_total_score.reset();
            rider.time_faults = 0.0;
            rider.total_faults = rider.jumping_faults;
            rider.rank.reset();
            // Any other status is kept, so emptying the time of an eliminated rider does not bring
            // that rider back as not started.
            if (rider.status == "FINISHED")
                rider.status = models::STATUS_NOT_STARTED;
        }
    } else if (field == "style_score") {
        if (!given)
            return;
        rider.style_score = number;
        rule_engine.update_derived_scores(rider, base_allowed);
    } else {
        return;
    }
    // Reached by every accepted edit. The workbook is saved at once here, in addition to the
    // export that refresh_results schedules.
    update_current_rider();
    refresh_results();
    mark_active_protocol_changed();
    session().files().save_online_excel_now();
}

// An empty argument makes the text come from the competition: code and profile name, code alone
// with a note, or a note that no rule is chosen. set_active_rule relies on this by passing
// nothing.
void MainWindow::update_competition_info_label(const QString& rule_text)
{
    QString text = rule_text;
    if (text.isEmpty()) {
        if (competition.rule_code && competition.rule_profile)
            text = QString::fromStdString(*competition.rule_code + " - " + competition.rule_profile->name);
        else if (competition.rule_code)
            text =
                QString::fromStdString(*competition.rule_code) + QStringLiteral(" - Nincs még szabályprofil");
        else
            text = QStringLiteral("Nincs elbírálás kiválasztva");
    }
    const QString class_part = session().current_class_name.isEmpty()
                                   ? QStringLiteral("Nincs versenyszám betöltve")
                                   : session().current_class_name;
    if (competition_info_label) {
        const QString line = QStringLiteral("%1 | Elbírálás: %2").arg(class_part, text);
        competition_info_label->setText(line);
        competition_info_label->setToolTip(line);
    }
    if (rule_badge_label) {
        // Text made only of blanks passes the empty test above, so the badge checks the trimmed
        // text and shows a dash.
        const QString badge = text.trimmed().isEmpty() ? QStringLiteral("–") : text.trimmed();
        rule_badge_label->setText(QStringLiteral("ELBÍRÁLÁS: %1").arg(badge));
        rule_badge_label->setToolTip(QStringLiteral("A versenyszám elbírálása: %1").arg(badge));
        rule_badge_label->adjustSize();
    }
    // With no event name the header keeps its previous text instead of going blank.
    if (header_event_name_label && !session().current_event_name.isEmpty()) {
        header_event_name_label->setText(session().current_event_name);
        header_event_name_label->setToolTip(session().current_event_name);
    }
}

// Least bodies: the timing and protocol parts of the window complete them.
void MainWindow::mark_active_protocol_changed()
{
    session().round().mark_protocol_changed();
}

} // namespace vyx::gui::main_window
