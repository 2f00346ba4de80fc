#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "common/number_text.h"
#include "gui/event_session/course_changes.h"
#include "models/competition.h"
#include "models/rider.h"
#include "models/rule_profile.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{

class EventSession;

// What the dashboard's lists and rule show on the window and what they read of it. Every member has a
// silent default, so the lists run in a test without a window.
class DashboardListsView
{
public:
    virtual ~DashboardListsView() = default;

    // The course cards' figures; nothing without the card.
    virtual std::optional<CardCourse> base_card_course() const { return std::nullopt; }
    virtual std::optional<CardCourse> second_card_course() const { return std::nullopt; }

    // A new rule: the base card's profile, and whether the second card is shown and under which title.
    virtual void show_rule_on_cards(const std::optional<models::RuleProfile>& profile, bool second_visible,
                                    const QString& second_title)
    {
        (void)profile;
        (void)second_visible;
        (void)second_title;
    }
    // The second card's speed follows the rule when it is empty.
    virtual void default_secondary_course_speed() {}
    // The rule selector on the code, without its change signal.
    virtual void select_rule(const QString& code) { (void)code; }
    // The finished rounds are counted again on the cards' course.
    virtual void recalculate_finished_results() {}
    virtual void show_results_subtitle(const QString& text) { (void)text; }
    virtual void update_current_rider() {}

    // The results view's rows over the loaded start list.
    virtual void show_results(const models::RiderList& rows, const rules::RuleEngine& engine, bool jump_off,
                              const models::RiderList& startlist)
    {
        (void)rows;
        (void)engine;
        (void)jump_off;
        (void)startlist;
    }
    // The selector's competition gets its finished mark; true when it had none.
    virtual bool mark_selected_competition_completed() { return false; }

    // The competition's summary line, the rule badge and the header's event name.
    virtual void show_competition_line(const QString& line) { (void)line; }
    virtual void show_rule_badge(const QString& badge) { (void)badge; }
    virtual void show_header_event_name(const QString& name) { (void)name; }

    // The start-list view: whether there is one, its rows, a selected row, and the card's rider counts.
    virtual bool has_startlist_view() const { return false; }
    virtual void show_startlist(const models::RiderList& rows, const std::string& mode)
    {
        (void)rows;
        (void)mode;
    }
    virtual void select_startlist_row(int row) { (void)row; }
    virtual void show_rider_counts(const models::RiderList& riders) { (void)riders; }
};

// The dashboard's lists over the loaded start list: the rule in force, the rows of the start-list and
// results views with the official rows in place, the operator's edits of result cells and the protocol
// window's course applied to the results.
class DashboardLists
{
public:
    explicit DashboardLists(EventSession& session) : m_session(session) {}

    // The view; null gives the silent one.
    void set_view(DashboardListsView* view) { m_view = view; }

    // The rule by its code: the engine, the competition's rule, the course cards' profile and, when asked,
    // the rule selector without its change signal.
    void set_active_rule(const QString& rule_code, bool update_combo = false);
    QString current_rule_display_text() const;

    // The rows of the start-list and results views.
    models::RiderList main_startlist_riders() const;
    models::RiderList result_riders() const { return main_startlist_riders(); }
    void refresh_results();
    // The official row of a local rider when it has a result, else the rider itself.
    models::RiderPtr dashboard_rider_for(const models::RiderPtr& rider) const;
    // A competition whose every rider has a result gets its finished mark in the selector.
    void mark_current_competition_completed_if_finished();
    // An operator's edit of a result cell in the results view; none clears an emptied time.
    void result_cell_changed(models::Rider& rider, const std::string& field,
                             std::optional<common::CellNumber> value);
    // The summary line with the rule text; an empty one stands for the competition's rule.
    void update_competition_info_label(const QString& rule_text);
    // The layout labels of the given setup and riders; an empty one stands for the loaded competition's.
    std::pair<std::vector<std::string>, std::vector<std::string>>
    protocol_layout_labels(const nlohmann::json& setup = nlohmann::json::object(),
                           const models::RiderList& riders = {}) const;
    // The open protocol's (else the cards') course applied to every rider's faults and scores.
    void sync_protocol_results_to_main();

    // The start-list view's drag: rows are the view's, so while the published list is shown they are
    // mapped to the local riders they stand for. The moved rider becomes current.
    void move_startlist_row(int source_row, int target_row);
    // The local rider that a row of the start-list view stands for.
    models::RiderPtr startlist_rider_at_row(int row) const;
    // The view row showing a local rider, or none.
    std::optional<int> startlist_row_of(const models::RiderPtr& rider) const;
    // Selects the start-list view's row that shows the current rider.
    void select_current_startlist_row();

private:
    DashboardListsView& view() { return m_view ? *m_view : m_silent; }
    const DashboardListsView& view() const { return m_view ? *m_view : m_silent; }
    models::Competition& competition();
    const models::Competition& competition() const;
    rules::RuleEngine& engine();

    EventSession& m_session;
    DashboardListsView m_silent;
    DashboardListsView* m_view = nullptr;
};

} // namespace vyx::gui::event_session
