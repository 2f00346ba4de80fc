/*
 * Puts the event session's dashboard data onto the main window's widgets and hands a few requests
 * back to other parts of the session. Data comes in ready to show; the methods here mostly find
 * the widget, test that it exists and set it. The start list is the exception: its methods rely on
 * the caller having asked has_startlist_view() first. The view owns none of the widgets and refers
 * to the window, which must outlive it.
 */
#include "gui/main_window/dashboard_lists_view.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"

namespace vyx::gui::main_window
{

namespace
{

// Serves both the base and the second card; nullopt tells the caller that the card does not exist.
std::optional<event_session::CardCourse> card_course(const screens::CourseDataWidget* card)
{
    if (!card)
        return std::nullopt;
    return event_session::CardCourse{card->get_time_allowed(), card->get_ideal_time(),
                                     card->get_time_limit()};
}

class MainWindowDashboardListsView final : public event_session::DashboardListsView
{
public:
    explicit MainWindowDashboardListsView(MainWindow& window) : w(window) {}

    std::optional<event_session::CardCourse> base_card_course() const override
    {
        return card_course(w.course_data_widget);
    }
    std::optional<event_session::CardCourse> second_card_course() const override
    {
        return card_course(w.jump_off_course_data_widget);
    }
    void show_rule_on_cards(const std::optional<models::RuleProfile>& profile, bool second_visible,
                            const QString& second_title) override
    {
        // The rule profile goes to the base card alone. The second card receives just its
        // visibility and title here, so a profile change does not reach it through this method.
        if (w.course_data_widget)
            w.course_data_widget->set_rule_profile(profile);
        if (screens::CourseDataWidget* second = w.jump_off_course_data_widget) {
            second->setVisible(second_visible);
            second->setTitle(second_title);
        }
    }
    void default_secondary_course_speed() override
    {
        w.session().course_fields().default_secondary_course_speed();
    }
    void select_rule(const QString& code) override
    {
        QComboBox* combo = w.rule_combo;
        if (!combo)
            return;
        const int index = combo->findData(code);
        // findData() gives -1 for a code the selector does not list, and the current choice then
        // stays.
        if (index >= 0 && combo->currentIndex() != index) {
            // Signals are blocked while the index changes, so a selection made by code does not
            // set off the handlers meant for the user's choice. The blocker ends with this block.
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(index);
        }
    }
    void recalculate_finished_results() override
    {
        w.session().course_changes().recalculate_finished_results();
    }
    void show_results_subtitle(const QString& text) override
    {
        if (w.results_panel_subtitle)
            w.results_panel_subtitle->setText(text);
    }
    void update_current_rider() override { w.session().round().update_current_rider(); }
    void show_results(const models::RiderList& rows, const rules::RuleEngine& engine, bool jump_off,
                      const models::RiderList& startlist) override
    {
        if (w.results_box)
            w.results_box->load_results(rows, engine, jump_off, startlist);
    }
    bool mark_selected_competition_completed() override
    {
        QComboBox* combo = w.event_competition_combo;
        // Without a selector the answer is false and nothing is marked. With one, the selected
        // index is passed on as it is, which is -1 when no entry is selected.
        return combo && mark_competition_completed(*combo, combo->currentIndex());
    }
    void show_competition_line(const QString& line) override
    {
        if (QLabel* label = w.competition_info_label) {
            label->setText(line);
            // The tooltip repeats the whole line, which stays readable there when the label is too
            // narrow for it.
            label->setToolTip(line);
        }
    }
    void show_rule_badge(const QString& badge) override
    {
        if (QLabel* label = w.rule_badge_label) {
            label->setText(QStringLiteral("ELBÍRÁLÁS: %1").arg(badge));
            label->setToolTip(QStringLiteral("A versenyszám elbírálása: %1").arg(badge));
            // The badge is resized to its new text right away, since the length varies with the
            // rule's name.
            label->adjustSize();
        }
    }
    void show_header_event_name(const QString& name) override
    {
        if (QLabel* label = w.header_event_name_label) {
            label->setText(name);
            label->setToolTip(name);
        }
    }
    // This is the precondition for show_startlist() and select_startlist_row(): both use the
    // start-list widget without a null test of their own.
    bool has_startlist_view() const override { return w.startlist_box != nullptr; }
    void show_startlist(const models::RiderList& rows, const std::string& mode) override
    {
        w.startlist_box->load_riders(rows, mode);
    }
    void select_startlist_row(int row) override { w.startlist_box->selectRow(row); }
    void show_rider_counts(const models::RiderList& riders) override
    {
        if (w.current_box)
            w.current_box->set_rider_counts(riders);
    }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::DashboardListsView> make_dashboard_lists_view(MainWindow& window)
{
    return std::make_unique<MainWindowDashboardListsView>(window);
}

} // namespace vyx::gui::main_window
