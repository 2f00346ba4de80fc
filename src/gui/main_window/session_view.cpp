// What the open event shows on the window: the header, the competition selector and the event details,
// the saves and lists that follow a competition's loading, what the opening of an event changes and what
// follows the open protocol's roster.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::main_window
{

namespace
{

// The event session drives the window through this adapter and never touches a widget itself. Each
// override reads or writes the window's widgets, timers and link state, or passes the call on to a
// session part or the publishing service. Nothing is cached here, so an answer reflects the window
// at the moment of the call. Where a widget pointer is tested, a missing widget turns the call
// into a no-op or gives a neutral answer such as no id, 0 or an empty text.
class MainWindowSessionView final : public event_session::SessionView
{
public:
    // Keeps a reference and owns nothing, so the window has to outlive the view.
    explicit MainWindowSessionView(MainWindow& window) : w(window) {}

    QWidget* dialog_parent() override { return &w; }

    void show_event_name(const QString& name) override
    {
        // The header label decides for the whole call: without it the second label keeps its text
        // too.
        if (!w.header_event_name_label)
            return;
        w.header_event_name_label->setText(name);
        w.header_event_name_label->setToolTip(name);
        if (w.event_name_label)
            w.event_name_label->setText(name);
        // A zero timer runs the fit from the event loop, after the current call chain has returned
        // and the labels hold their new text. With the window as context object, Qt drops the call
        // if the window is destroyed first.
        QTimer::singleShot(0, &w, [window = &w] { window->fit_event_name_font(); });
    }
    // Refills the selector and then reads the id back from it, so the answer is the row the
    // selector really ended on and not simply the wanted id.
    std::optional<QString> show_competitions(const portal::PortalCompetitionList& competitions,
                                             const std::optional<QString>& wanted) override
    {
        w.refill_competition_selector(competitions, wanted);
        return w.event_competition_combo ? current_competition_id(*w.event_competition_combo)
                                         : std::optional<QString>();
    }
    void show_event_details(const portal::PortalCompetitionList& competitions,
                            const std::optional<portal::PortalCompetition>& selected) override
    {
        w.update_event_details(competitions, selected);
    }
    void flush_pending_saves() override
    {
        // An active timer means a save is still waiting. It is stopped before the save runs here,
        // so the same save does not follow again on timeout. The protocol save goes first: with
        // both timers running, only that one is stopped and saved, and the export timer keeps
        // counting.
        if (w.timers.protocol_save_timer && w.timers.protocol_save_timer->isActive()) {
            w.timers.protocol_save_timer->stop();
            w.session().files().save_online_excel_now();
        } else if (w.timers.auto_excel_export_timer && w.timers.auto_excel_export_timer->isActive()) {
            w.timers.auto_excel_export_timer->stop();
            w.session().files().auto_export_results_to_loaded_excel();
        }
    }
    void show_status(const QString& text) override { w.set_status(text); }
    net::client::SyncConfig network_config() override { return w.network_config(); }
    // Pairs with import_ended, which enables the button and hides the label again. An import that
    // fails has to end with that call too, or the button stays disabled.
    void import_started(bool show_loading) override
    {
        if (w.event_load_button)
            w.event_load_button->setEnabled(false);
        if (w.event_loading_label)
            w.event_loading_label->setVisible(show_loading);
    }
    void import_ended() override
    {
        if (w.event_load_button)
            w.event_load_button->setEnabled(true);
        if (w.event_loading_label)
            w.event_loading_label->hide();
    }
    void set_portal_reached(bool reached) override
    {
        // Stored before the badge is updated, so that the update works from the new value.
        w.venue_link_state.online_connection_ok = reached;
        w.update_online_badge();
    }
    void file_sync_failed(const QString& error) override
    {
        w.session().files().central_file_sync_failed(error);
    }
    // Changes the header label only. The name label that show_event_name also fills keeps its
    // text.
    void show_imported_event_name(const QString& name) override
    {
        if (!w.header_event_name_label)
            return;
        w.header_event_name_label->setText(name);
        w.header_event_name_label->setToolTip(name);
        QTimer::singleShot(0, &w, [window = &w] { window->fit_event_name_font(); });
    }
    void show_event_id(const QString& event_id) override
    {
        // Each label is tested by itself, so one of them can be missing while the other still gets
        // the id.
        for (QLabel* label : {w.event_id_label, w.header_event_id_label})
            if (label)
                label->setText(QStringLiteral("Verseny: %1").arg(event_id));
    }
    std::optional<QString> selected_competition_id() override
    {
        return w.event_competition_combo ? current_competition_id(*w.event_competition_combo) : std::nullopt;
    }
    bool competition_row_selected() override
    {
        // The index is -1 while the selector is empty or nothing is chosen.
        return w.event_competition_combo && w.event_competition_combo->currentIndex() >= 0;
    }
    int selected_competition_state() override
    {
        // With no row chosen, currentData gives an invalid variant and toInt turns it into 0, so 0
        // stands for a missing selector, a missing selection and a row without a state alike.
        return w.event_competition_combo
                   ? w.event_competition_combo->currentData(COMPETITION_STATE_ROLE).toInt()
                   : 0;
    }
    void run_automatic_refresh(bool running) override
    {
        // The timer must exist before the session first calls this. Starting it while it already
        // runs begins its interval afresh.
        if (running)
            w.timers.event_refresh_timer->start();
        else
            w.timers.event_refresh_timer->stop();
    }
    void show_refresh_text(const QString& text) override
    {
        if (w.event_last_refreshed_label)
            w.event_last_refreshed_label->setText(text);
        // The selector carries the same text as a tooltip, so the refresh state can be read there
        // even without the label.
        if (w.event_competition_combo)
            w.event_competition_combo->setToolTip(text);
    }
    void import_applied() override
    {
        // Both steps wait for the event loop, so they run after the import's own call chain has
        // finished. The false is the same argument that publish_public_startlists calls
        // allow_during_protocol.
        QTimer::singleShot(0, &w, [window = &w] {
            window->keep_window_on_screen();
            window->services.publishing->schedule_public_event_startlists(false);
        });
    }

    void enable_online_excel() override
    {
        if (w.online_excel_checkbox)
            w.online_excel_checkbox->setEnabled(true);
    }
    void clear_course_data_fields() override { w.session().course_fields().clear_course_data_fields(); }
    void show_course_speed(int speed) override
    {
        if (w.course_data_widget)
            screens::CourseDataWidget::set_value(w.course_data_widget->speed_input(),
                                                 static_cast<double>(speed));
    }
    void restore_course_data(const nlohmann::json& setup) override
    {
        w.session().course_fields().restore_course_data(setup);
    }
    event_session::CourseDataState course_data_state() override
    {
        return w.session().course_fields().course_data_state();
    }
    void show_startlist_event_name(const QString& name) override
    {
        // Treats the two labels alike and independently, tooltip included. A missing header label
        // does not hold back the other one, as it does in show_event_name.
        for (QLabel* label : {w.event_name_label, w.header_event_name_label}) {
            if (label) {
                label->setText(name);
                label->setToolTip(name);
            }
        }
        QTimer::singleShot(0, &w, [window = &w] { window->fit_event_name_font(); });
    }
    void show_schedule_event_name(const QString& name) override
    {
        if (!w.header_event_name_label)
            return;
        w.header_event_name_label->setText(name);
        w.header_event_name_label->setToolTip(name);
    }
    void apply_rule(const QString& code) override { w.session().lists().set_active_rule(code, true); }
    void show_competition_info(const QString& rule_text) override
    {
        w.session().lists().update_competition_info_label(rule_text);
    }
    bool remember_result_entries(const portal::PortalCompetition& schedule, const models::RiderList& riders,
                                 bool complete) override
    {
        return w.services.publishing->remember_result_entries(schedule, riders, complete);
    }
    void refresh_payments_after_results() override
    {
        w.services.publishing->refresh_payments_after_results();
    }
    void enable_live_statuses(bool enabled) override
    {
        if (w.startlist_box)
            w.startlist_box->set_live_statuses_enabled(enabled);
    }
    void show_startlist_rows() override
    {
        // The rows come from the lists part on each call, and the mode is handed over as a string
        // of its own.
        if (w.startlist_box)
            w.startlist_box->load_riders(w.session().lists().main_startlist_riders(),
                                         std::string(w.rule_engine.mode()));
    }
    void show_rider_counts() override
    {
        if (w.current_box)
            w.current_box->set_rider_counts(w.competition.startlist);
    }
    void update_current_rider() override { w.session().round().update_current_rider(); }
    void select_current_startlist_row() override { w.session().lists().select_current_startlist_row(); }
    void refresh_results() override { w.session().lists().refresh_results(); }
    // Ticks the box on the program's behalf. Without a checkbox the answer is true, so the caller
    // is not held up by a missing widget.
    bool tick_online_excel() override
    {
        if (!w.online_excel_checkbox)
            return true;
        // setChecked would otherwise emit its signals and run the connected slots as if the user
        // had clicked. The blocker puts the former signal state back when it leaves scope, after
        // the return value has been read.
        const QSignalBlocker blocker(w.online_excel_checkbox);
        w.online_excel_checkbox->setChecked(true);
        return w.online_excel_checkbox->isChecked();
    }
    void show_loaded_competition(const std::pair<QString, QString>& key) override
    {
        // The comparison has to be made before the key is overwritten below. Going from key A to A
        // again only refreshes the results; going from A to B also resets the tracking, remembers
        // B and fits the lists.
        const bool new_competition = w.list_layout_competition_key != key;
        // Comes before the refresh, so the new competition's results are not filled in on top of
        // the previous competition's tracking.
        if (new_competition && w.results_box)
            w.results_box->reset_result_tracking();
        w.session().lists().refresh_results();
        if (new_competition) {
            w.list_layout_competition_key = key;
            // Deferred until the refreshed lists are in place, and skipped on a reload of the same
            // competition, which leaves the list layout as it is.
            QTimer::singleShot(0, &w, [window = &w] { window->auto_fit_loaded_lists(); });
        }
    }
    // Drops a waiting export without running it, in contrast to flush_pending_saves, which carries
    // it out.
    void stop_automatic_export() override
    {
        if (w.timers.auto_excel_export_timer)
            w.timers.auto_excel_export_timer->stop();
    }
    // Each call starts the interval anew, so calls that follow one another quickly push the save
    // back. flush_pending_saves looks at this same timer to find a save that is still due.
    void schedule_protocol_save() override { w.timers.protocol_save_timer->start(); }
    models::RiderList result_riders() override { return w.session().lists().result_riders(); }
    void publish_live_state_anew() override
    {
        // With the last signature forgotten, the publish queued next has nothing to match and
        // counts as new even if the content is the same.
        w.venue_link_state.last_live_publish_signature.clear();
        w.queue_live_publish();
    }
    void queue_live_publish() override { w.queue_live_publish(); }
    void relabel_competition(const QString& competition_id,
                             const portal::PortalCompetition& schedule) override
    {
        if (!w.event_competition_combo)
            return;
        // Looks the id up in the item data. The answer is -1 for a competition that is not in the
        // selector, and then nothing changes.
        const int row = w.event_competition_combo->findData(competition_id);
        if (row < 0)
            return;
        // The row keeps its id and its place. The popup's label is stored under a role of its own
        // beside the item text, so both have to be renewed together.
        w.event_competition_combo->setItemText(row, competition_selector_label(schedule));
        w.event_competition_combo->setItemData(row, competition_popup_label(schedule),
                                               COMPETITION_POPUP_LABEL_ROLE);
    }
    void retry_protocol_merge_later() override { w.timers.online_protocol_merge_timer->start(); }
    bool reload_payments_window() override
    {
        // False tells the caller that no visible window took the reload, so the data has to be
        // handled in another way.
        if (!w.active_payments_window || !w.active_payments_window->isVisible())
            return false;
        // The method is called by name through Qt's meta-object system, so renaming it or changing
        // its bool parameter is noticed only at run time. The direct connection runs it before
        // this statement returns.
        QMetaObject::invokeMethod(w.active_payments_window, "download_from_url", Qt::DirectConnection,
                                  Q_ARG(bool, true));
        // True means that a visible window was asked to reload, not that its download succeeded.
        return true;
    }
    void drop_prefetched_payments() override { w.venue_link_state.prefetched_payment.reset(); }
    bool payment_prefetch_running() override
    {
        // The pointer is tested first because no prefetch thread need have been made yet.
        return w.venue_link_state.payment_prefetch_thread &&
               w.venue_link_state.payment_prefetch_thread->isRunning();
    }
    void prefetch_payments(const std::string& event_id) override
    {
        w.services.publishing->prefetch_payments(event_id);
    }
    void publish_public_startlists(bool allow_during_protocol) override
    {
        w.services.publishing->schedule_public_event_startlists(allow_during_protocol);
    }
    void lift_public_schedule_throttle() override
    {
        // Zero puts the last sync as far back as it goes, so a wait measured from that time has
        // already passed.
        w.venue_link_state.last_public_schedule_sync_started_at = 0.0;
    }

    bool closing() override { return w._closing; }
    // Shares its button with import_started and import_ended, so whichever call comes last decides
    // the button's state.
    void enable_event_choice(bool enabled) override
    {
        if (w.event_load_button)
            w.event_load_button->setEnabled(enabled);
    }
    void network_role_applied(const std::string& role, const std::string& address) override
    {
        if (w.role_badge)
            w.role_badge->setText(role_badge_label(role));
        w.session().result_deletion().update_result_deletion_permissions();
        // A check made under the former role or address says nothing about the new one. Both flags
        // false is the pair for which server_overview gives its pending state.
        w.venue_link_state.server_connection_checked = false;
        w.venue_link_state.server_connection_ok = false;
        // Any role other than "server" is described as a client, together with the address it
        // uses.
        w.venue_link_state.server_connection_detail =
            role == "server" ? QStringLiteral("helyi központi szerver")
                             : QStringLiteral("kliens: ") + QString::fromStdString(address);
        w.update_online_badge();
    }
    void event_connection_reset() override
    {
        // What was known belonged to the former connection, so the signature and both connection
        // flags are cleared. The public web state becomes "checking" rather than failed, and the
        // badge is updated only once all fields are set.
        w.venue_link_state.last_live_publish_signature.clear();
        w.venue_link_state.online_connection_ok = false;
        w.venue_link_state.payments_connection_ok = false;
        w.venue_link_state.public_web_state = QStringLiteral("checking");
        w.venue_link_state.public_web_detail = QStringLiteral("a webes közvetítés ellenőrzése folyamatban");
        w.update_online_badge();
    }
    QString selected_competition_label() override
    {
        return w.event_competition_combo ? w.event_competition_combo->currentText() : QString();
    }

private:
    MainWindow& w;
};

} // namespace

// The class is local to this file, so this is where the view is made. It refers back to this
// window and must not be used after the window is gone.
std::unique_ptr<event_session::SessionView> MainWindow::make_session_view()
{
    return std::make_unique<MainWindowSessionView>(*this);
}

} // namespace vyx::gui::main_window
