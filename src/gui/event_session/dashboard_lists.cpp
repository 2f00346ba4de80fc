/*
 * Keeps the loaded competition's rule, rows and results in step with what the window shows. The
 * engine and the start list belong to the session's round and are fetched from it when needed, so
 * nothing here holds a copy that could go stale. A new rule, an edited cell and a moved row change
 * the competition or its riders first and end in refresh_results, which redraws, checks for
 * completion and schedules the export. Shown rows can be published riders instead of local ones,
 * so a row number goes through startlist_rider_at_row before the local list is touched.
 */
#include "gui/event_session/dashboard_lists.h"

#include <algorithm>

#include "gui/event_session/course_data.h"
#include "gui/event_session/dashboard_rows.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/schedule_advisor.h"
#include "gui/protocol/protocol_widget.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::event_session
{

namespace
{

// The two-phase modes share the second card with the jump-off modes, but not the jump-off's start
// list, which set_active_rule drops for them.
bool has_second_course(std::string_view mode)
{
    return mode == "faults_time_jump_off" || mode == "style_jump_off" || mode == "two_phase" ||
           mode == "two_phase_continuous";
}

} // namespace

models::Competition& DashboardLists::competition()
{
    return m_session.round().competition();
}

const models::Competition& DashboardLists::competition() const
{
    return m_session.round().competition();
}

// A reference into the round, which lets set_active_rule replace the engine in place.
rules::RuleEngine& DashboardLists::engine()
{
    return m_session.round().rule_engine();
}

// The competition and the engine take the rule first, because the recount, the labels and the
// result rows that follow read it from there. The recount also precedes refresh_results, so the
// rows show the new figures.
void DashboardLists::set_active_rule(const QString& rule_code, bool update_combo)
{
    const std::string code = rule_code.toStdString();
    std::optional<models::RuleProfile> profile;
    // A code without a known profile is still put in force: the profile stays empty and the info
    // label says that there is none yet.
    if (const auto* found = rules::RULE_PROFILES.find(code))
        profile = *found;
    competition().set_rule(code, profile);
    engine() = rules::RuleEngine(code, profile);
    const std::string_view mode = engine().mode();
    view().show_rule_on_cards(profile, has_second_course(mode),
                              mode == "faults_time_jump_off" || mode == "style_jump_off"
                                  ? QStringLiteral("Összevetés pálya adatai")
                                  : QStringLiteral("2. fázis pálya adatai"));
    view().default_secondary_course_speed();
    if (update_combo)
        view().select_rule(rule_code);
    // Only the jump-off modes keep a jump-off under way. Any other mode, two-phase included, drops
    // its start list and position, and changing back does not restore them.
    if (mode != "faults_time_jump_off" && mode != "style_jump_off") {
        competition().jump_off_active = false;
        competition().jump_off_startlist.clear();
        competition().jump_off_index = 0;
    }
    view().recalculate_finished_results();
    update_competition_info_label({});
    view().show_results_subtitle(QString::fromStdString(result_mode_description(mode)));
    view().update_current_rider();
    refresh_results();
}

QString DashboardLists::current_rule_display_text() const
{
    return rule_display_text(competition());
}

// Works from the stored times, so it can be repeated whenever the course changes. Values in the
// protocol override fields win over the computed faults. Only the riders are changed here; the
// views are not redrawn.
void DashboardLists::sync_protocol_results_to_main()
{
    // The open protocol window's own course values come first, else the cards'.
    const std::optional<CardCourse> base = view().base_card_course();
    const std::optional<CardCourse> second = view().second_card_course();
    const protocol::ProtocolWidget* open = m_session.round().protocol;
    // Each figure is chosen on its own: 62 in the protocol and 65 on the card give 62, an empty
    // protocol field gives 65, and with neither there is no value.
    const auto value = [](std::optional<double> from_protocol, const std::optional<CardCourse>& card,
                          std::optional<double> CardCourse::*field) -> std::optional<double> {
        if (from_protocol)
            return from_protocol;
        return card ? (*card).*field : std::nullopt;
    };
    const auto time_allowed =
        value(open ? open->time_allowed() : std::nullopt, base, &CardCourse::time_allowed);
    const auto ideal_time = value(open ? open->ideal_time() : std::nullopt, base, &CardCourse::ideal_time);
    const auto time_limit = value(open ? open->time_limit() : std::nullopt, base, &CardCourse::time_limit);
    const auto jump_off_time_allowed =
        value(open ? open->jump_off_time_allowed() : std::nullopt, second, &CardCourse::time_allowed);
    const auto jump_off_time_limit =
        value(open ? open->jump_off_time_limit() : std::nullopt, second, &CardCourse::time_limit);
    rules::RuleEngine& rule_engine = engine();
    const std::string_view mode = rule_engine.mode();
    // In these modes the scores are left to update_derived_scores, so the plain sum of faults is
    // not written as the total.
    const bool derived_mode = mode == "table_c" || mode == "style_competition" || mode == "style_jump_off";
    for (const auto& rider : competition().startlist) {
        if (!rider)
            continue;
        // Time faults come before the total that adds them: 4 jumping faults and 1 time fault give
        // 5, unless an override is set. A rider without a time keeps the time faults already
        // stored.
        if (rider->time)
            rider->time_faults = rider->protocol_time_faults_override.value_or(
                rule_engine.calculate_time_faults(*rider->time, time_allowed, ideal_time));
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
        // A rider already out for the time limit is handed to the engine again even when the limit
        // has risen or gone, so the current limit is the one applied. For the others, reaching the
        // limit is enough: a time of 130 against 130 qualifies, 129.99 does not.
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

models::RiderList DashboardLists::main_startlist_riders() const
{
    return dashboard_rows(competition().startlist, m_session.published_result_riders,
                          m_session.published_result_complete);
}

void DashboardLists::refresh_results()
{
    view().show_results(result_riders(), engine(), competition().jump_off_active, competition().startlist);
    mark_current_competition_completed_if_finished();
    m_session.files().schedule_auto_excel_export();
}

// A published row without a result would hide what the local rider already has, so it is used only
// once it carries one.
models::RiderPtr DashboardLists::dashboard_rider_for(const models::RiderPtr& rider) const
{
    const models::RiderPtr official =
        published_rider_for(rider, competition().startlist, m_session.published_result_riders);
    return official && rider_has_result(*official) ? official : rider;
}

// The schedule's status is refreshed only when the view reports a newly set mark, not on each
// redraw of a finished competition.
void DashboardLists::mark_current_competition_completed_if_finished()
{
    const auto& riders = competition().startlist;
    // all_of is true for an empty list, so emptiness is tested first. A null entry counts as a
    // rider without a result.
    if (riders.empty() || !std::all_of(riders.begin(), riders.end(), [](const models::RiderPtr& rider) {
            return rider && rider_has_result(*rider);
        }))
        return;
    // The mark stays until the portal's list rebuilds the selector.
    if (view().mark_selected_competition_completed())
        m_session.schedule_advisor().refresh_schedule_lifecycle_status();
}

// An accepted edit changes the rider, then redraws, marks the protocol as changed and saves the
// online Excel. An unknown field, or an emptied cell other than a time, returns before any of
// this.
void DashboardLists::result_cell_changed(models::Rider& rider, const std::string& field,
                                         std::optional<common::CellNumber> value)
{
    const std::optional<CardCourse> base = view().base_card_course();
    const auto base_allowed = base ? base->time_allowed : std::nullopt;
    const auto base_ideal = base ? base->ideal_time : std::nullopt;
    const auto base_limit = base ? base->time_limit : std::nullopt;
    rules::RuleEngine& rule_engine = engine();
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
        rider.total_faults = number;
        // The typed total stands and the jumping faults are worked back from it: 9 with 1 time
        // fault gives 8. A total below the time faults, such as 0.5 with 1, gives 0 jumping faults
        // instead of a negative number.
        rider.jumping_faults = std::max(0.0, number - rider.time_faults);
        rule_engine.update_derived_scores(rider, base_allowed);
    } else if (field == "jump_off_total_faults") {
        if (!given)
            return;
        rider.jump_off_total_faults = number;
        rider.jump_off_jumping_faults = std::max(0.0, number - rider.jump_off_time_faults);
    } else if (field == "jump_off_time") {
        if (given) {
            const std::optional<CardCourse> second = view().second_card_course();
            rule_engine.finish_jump_off_round(rider, number, second ? second->time_allowed : std::nullopt,
                                              second ? second->time_limit : std::nullopt);
        } else {
            // Emptying the time takes back what was derived from it, so the total falls to the
            // jumping faults alone. The rank goes too, since it rested on the removed time.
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
            rider.time.reset();
            rider.measured_time.reset();
            rider.ideal_time.reset();
            rider.ideal_time_delta.reset();
            rider.adjusted_time.reset();
            rider.style_total_score.reset();
            rider.time_faults = 0.0;
            rider.total_faults = rider.jumping_faults;
            rider.rank.reset();
            // Only a finished rider returns to not started; another status outlives the emptied
            // time.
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
    view().update_current_rider();
    refresh_results();
    m_session.round().mark_protocol_changed();
    m_session.files().save_online_excel_now();
}

void DashboardLists::update_competition_info_label(const QString& rule_text)
{
    const models::Competition& loaded = competition();
    QString text = rule_text;
    if (text.isEmpty()) {
        // A code with a profile gives "code - name", a code alone says that it has no profile yet,
        // and no code says that no rule is chosen.
        if (loaded.rule_code && loaded.rule_profile)
            text = QString::fromStdString(*loaded.rule_code + " - " + loaded.rule_profile->name);
        else if (loaded.rule_code)
            text = QString::fromStdString(*loaded.rule_code) + QStringLiteral(" - Nincs még szabályprofil");
        else
            text = QStringLiteral("Nincs elbírálás kiválasztva");
    }
    const QString class_part = m_session.current_class_name.isEmpty()
                                   ? QStringLiteral("Nincs versenyszám betöltve")
                                   : m_session.current_class_name;
    // Passing both parts to one arg call fills the markers in a single pass, so a "%2" inside a
    // class name is not taken for the rule's place.
    view().show_competition_line(QStringLiteral("%1 | Elbírálás: %2").arg(class_part, text));
    view().show_rule_badge(text.trimmed().isEmpty() ? QStringLiteral("–") : text.trimmed());
    if (!m_session.current_event_name.isEmpty())
        view().show_header_event_name(m_session.current_event_name);
}

std::pair<std::vector<std::string>, std::vector<std::string>>
DashboardLists::protocol_layout_labels(const nlohmann::json& setup, const models::RiderList& riders) const
{
    // Setup and riders fall back separately, so a caller can give one and leave the other to the
    // loaded competition.
    const nlohmann::json& used =
        setup.is_object() && !setup.empty() ? setup : m_session.round().state().protocol_setup_cache;
    return event_session::protocol_layout_labels(used, riders.empty() ? competition().startlist : riders);
}

// Gives a rider from the local start list or null. A row out of range and a published row that no
// local rider matches both give null.
models::RiderPtr DashboardLists::startlist_rider_at_row(int row) const
{
    const models::RiderList rows = main_startlist_riders();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return nullptr;
    const models::RiderPtr& shown = rows[static_cast<std::size_t>(row)];
    const auto& local = competition().startlist;
    if (std::find(local.begin(), local.end(), shown) != local.end())
        return shown;
    // A published row: the local rider it stands for, by the same matching the view used.
    for (const models::RiderPtr& candidate : local) {
        if (published_rider_for(candidate, local, m_session.published_result_riders) == shown)
            return candidate;
    }
    return nullptr;
}

// A row may hold the rider itself or the official rider matched to it, so both are looked for and
// the first hit wins.
std::optional<int> DashboardLists::startlist_row_of(const models::RiderPtr& rider) const
{
    if (!rider)
        return std::nullopt;
    const models::RiderList rows = main_startlist_riders();
    const models::RiderPtr official =
        published_rider_for(rider, competition().startlist, m_session.published_result_riders);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rider || (official && rows[i] == official))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void DashboardLists::select_current_startlist_row()
{
    const models::RiderPtr rider = competition().current_rider();
    const auto& local = competition().startlist;
    if (!view().has_startlist_view() || !rider || std::find(local.begin(), local.end(), rider) == local.end())
        return;
    if (const auto row = startlist_row_of(rider))
        view().select_startlist_row(*row);
}

void DashboardLists::move_startlist_row(int source_row, int target_row)
{
    if (source_row == target_row)
        return;
    // Both rows become riders before the list changes, because row numbers of the shown list need
    // not equal local indexes.
    const models::RiderPtr moved = startlist_rider_at_row(source_row);
    const models::RiderPtr target = startlist_rider_at_row(target_row);
    auto& list = competition().startlist;
    if (!moved || !target || moved == target)
        return;
    const auto source = static_cast<std::size_t>(std::find(list.begin(), list.end(), moved) - list.begin());
    const auto destination =
        static_cast<std::size_t>(std::find(list.begin(), list.end(), target) - list.begin());
    // The destination was taken before the erase, so the rider lands on the target's old index in
    // both directions: in A B C D, A dropped on C gives B C A D, and D dropped on B gives A D B C.
    // After the erase that index is at most the list's size, which insert accepts.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(source));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(destination), moved);
    // The order is numbered again from 1 for the whole list, and order_text is emptied so that it
    // cannot disagree with the new number.
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i]->order = static_cast<int>(i) + 1;
        list[i]->order_text.clear();
    }
    competition().current_index = destination;
    if (view().has_startlist_view()) {
        view().show_startlist(main_startlist_riders(), std::string(engine().mode()));
        // The row is looked up again, since the rebuilt view may show the moved rider elsewhere
        // than at target_row.
        if (const auto row = startlist_row_of(moved))
            view().select_startlist_row(*row);
    }
    view().show_rider_counts(list);
    view().update_current_rider();
    refresh_results();
}

} // namespace vyx::gui::event_session
