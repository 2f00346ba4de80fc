// The result deletion over the window: its event and selector, the deletion controls and what the event
// reset does to the dashboard; and the controls' wiring.
#include "gui/main_window/result_deletion_view.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "competition/rider_reset.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

namespace
{

// The view keeps no data besides the window reference, so answers are read from the window's
// session when they are asked for and follow a change of event or class at once. The window has to
// outlive the view.
class MainWindowResultDeletionView final : public event_session::ResultDeletionView
{
public:
    explicit MainWindowResultDeletionView(MainWindow& window) : w(window) {}

    std::optional<QString> event_id() const override { return w.session().current_event_id; }
    QString event_name() const override { return w.session().current_event_name; }
    QString class_name() const override { return w.session().current_class_name; }
    // This is the choice in the selector, which need not be the class the session has loaded. A
    // missing selector or one with no current item gives an empty string.
    QString selected_competition_id() const override
    {
        return w.event_competition_combo ? w.event_competition_combo->currentData().toString() : QString();
    }
    // Returned by value: the caller keeps its own list even if the session's is replaced while it
    // works through it.
    portal::PortalCompetitionList online_competitions() const override
    {
        return w.session().online_competitions;
    }
    std::optional<int> online_result_count() const override { return w.session().last_online_result_count; }
    net::client::SyncConfig network_config() const override { return w.network_config(); }
    QWidget* dialog_parent() const override { return &w; }

    // A stored thread handle is not proof of a running refresh, since it can stay behind after the
    // task ends. The task registry is therefore asked about that very key and task id.
    bool event_refresh_running() const override
    {
        return w.session().event_refresh_thread &&
               w.background_tasks->is_running(w.session().event_refresh_thread->key,
                                              w.session().event_refresh_thread->task_id);
    }
    bool event_refresh_automatic() const override { return w.session().event_refresh_automatic; }
    void stop_event_refresh_timer() override
    {
        if (w.timers.event_refresh_timer)
            w.timers.event_refresh_timer->stop();
    }

    // The header buttons, the panel button and the actions change together or not at all: without
    // the panel's clear_all_button the method returns before touching any of them. The lookup uses
    // find so that asking does not insert an entry, and the null test covers an entry that exists
    // without a button.
    void show_deletion_allowed(bool allowed, const QString& tooltip) override
    {
        const auto found = w.control_buttons.find(QStringLiteral("clear_all_button"));
        if (found == w.control_buttons.end() || !found->second)
            return;
        for (QPushButton* button : {w.header_clear_all_button, w.header_clear_event_button, found->second}) {
            if (!button)
                continue;
            button->setEnabled(allowed);
            button->setToolTip(tooltip);
        }
        for (QAction* action : {w.clear_results_action, w.clear_event_results_action}) {
            if (!action)
                continue;
            action->setEnabled(allowed);
            action->setToolTip(tooltip);
        }
    }
    void set_status(const QString& text) override { w.set_status(text); }
    // The namespace qualifier is needed: unqualified, the name would resolve to this method and
    // call itself without end.
    void reset_rider_result(models::Rider& rider) override { competition::reset_rider_result(rider); }
    void update_current_rider() override { w.session().round().update_current_rider(); }
    void refresh_results() override { w.session().lists().refresh_results(); }
    void show_clock(double seconds) override { w.session().round().update_timer_display(seconds); }
    void forget_competition_result_entries(const QString& competition_id) override
    {
        w.session().result_entries_by_competition.erase(competition_id);
    }

    // A save or an export already scheduled before the deletion would otherwise still fire during
    // or after it.
    void stop_pending_saves() override
    {
        if (w.timers.protocol_save_timer)
            w.timers.protocol_save_timer->stop();
        if (w.timers.auto_excel_export_timer)
            w.timers.auto_excel_export_timer->stop();
    }
    // This also withdraws a refresh that reload_payments noted for later, so it has to come before
    // a reload, not after it, or the new request is lost.
    void forget_prefetched_payments() override
    {
        w.venue_link_state.prefetched_payment.reset();
        w.session().pending_payment_refresh = false;
    }
    // Values that belong together are dropped together: the published riders with their
    // completeness flag, and the start list snapshot with its key. Clearing one half would leave
    // the other describing data that is gone.
    void forget_event_records() override
    {
        w.session().result_entries_by_competition.clear();
        w.session().published_result_riders.reset();
        w.session().published_result_complete = false;
        w.session().online_startlist_snapshot.reset();
        w.session().online_startlist_snapshot_key.reset();
    }
    void clear_course_data_fields() override { w.session().course_fields().clear_course_data_fields(); }
    event_session::CourseDataState course_data_state() const override
    {
        return w.session().course_fields().course_data_state();
    }
    void payments_reloading() override
    {
        w.venue_link_state.payments_connection_ok = false;
        w.venue_link_state.payments_connection_detail = QStringLiteral("újratöltés folyamatban");
        w.update_online_badge();
    }
    // Two prefetches are not run side by side. While one is still running the request is merely
    // noted in pending_payment_refresh, without the event id; otherwise the prefetch starts at
    // once for the given event.
    void reload_payments(const std::string& event_id) override
    {
        if (w.venue_link_state.payment_prefetch_thread &&
            w.background_tasks->is_running(w.venue_link_state.payment_prefetch_thread->key,
                                           w.venue_link_state.payment_prefetch_thread->task_id))
            w.session().pending_payment_refresh = true;
        else
            w.services.publishing->prefetch_payments(event_id);
    }
    void reload_event(const std::optional<QString>& competition_id) override
    {
        w.session().start_event_request(competition_id);
    }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::ResultDeletionView> make_result_deletion_view(MainWindow& window)
{
    return std::make_unique<MainWindowResultDeletionView>(window);
}

// Both header buttons are connected without a null test, so they must have been built before this
// runs. The window is the context of the connections, which end with it. Permissions are worked
// out last, once the wiring is done.
void MainWindow::wire_result_deletion_controls()
{
    QObject::connect(header_clear_all_button, &QPushButton::clicked, this,
                     [this] { session().result_deletion().clear_current_competition_results(); });
    QObject::connect(header_clear_event_button, &QPushButton::clicked, this,
                     [this] { session().result_deletion().clear_entire_event_results(); });
    // Indexing creates an empty entry when the panel has no such button, which is why
    // show_deletion_allowed tests the pointer as well as the key.
    if (QPushButton* button = control_buttons[QStringLiteral("clear_all_button")])
        QObject::connect(button, &QPushButton::clicked, this,
                         [this] { session().result_deletion().clear_current_competition_results(); });
    session().result_deletion().update_result_deletion_permissions();
}

} // namespace vyx::gui::main_window
