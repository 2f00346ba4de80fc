// The protocol session on the window: what the protocol window uses of the main window, and what the
// session opens, runs and follows on it.
#include "gui/main_window/protocol_session_view.h"

#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include "gui/displays/championship_session.h"
#include "gui/event_session/course_data.h"
#include "gui/main_window/covering_window.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

namespace
{

// What the protocol window uses of the main window: the round's part goes to the round through the
// window, which adds its displays; the rest is the window's.
class MainWindowProtocolOwner final : public event_session::RoundProtocolOwner
{
public:
    // The base class is built from the session's round, so the window's session must exist before
    // the first owner is made. The window is kept by reference and has to outlive the owner.
    explicit MainWindowProtocolOwner(MainWindow& window)
        : event_session::RoundProtocolOwner(window.session().round()), m_window(window)
    {}

    QString timer_label_text() const override
    {
        return m_window.timer_label ? m_window.timer_label->text() : QString();
    }
    bool has_network_config() const override { return true; }
    const common::Clock& clock() const override { return m_window.clock; }
    QString current_event_id() override { return m_window.session().current_event_id.value_or(QString()); }
    // The selector's competition; a start list loaded from a file has only its own id.
    QString selected_competition_id() override
    {
        // The selector wins over the loaded competition, so the two can differ while another entry
        // is chosen but not yet loaded. An empty entry falls through to the loaded id.
        if (m_window.event_competition_combo) {
            const QString selected = m_window.event_competition_combo->currentData().toString();
            if (!selected.isEmpty())
                return selected;
        }
        return m_window.session().round().state().current_competition_id;
    }

    void stop_and_save_result() override { m_window.session().round().stop_and_save_result(); }
    void start_timer() override { m_window.session().round().start_timer(); }
    bool pause_timer() override { return m_window.session().round().pause_timer(); }
    void reset_timer(bool clear_result) override { m_window.session().round().reset_timer(clear_result); }
    void ring_bell() override { m_window.session().round().ring_bell(); }
    void cancel_countdown(bool ready) override { m_window.session().round().cancel_countdown(ready); }
    bool confirm_jump_off_start() override { return m_window.session().jump_off().confirm_start(); }
    // The round takes a pointer where this interface has a reference, so a rider is always given
    // on this path.
    double metric_elapsed_seconds(const models::Rider& rider, double seconds) override
    {
        return m_window.session().round().metric_elapsed_seconds(&rider, seconds);
    }
    void start_protocol_save_timer() override
    {
        // Starting a timer that is already running begins its interval anew, so a further edit
        // postpones the pending save.
        if (m_window.timers.protocol_save_timer)
            m_window.timers.protocol_save_timer->start();
    }

    void set_display_rider(const models::RiderPtr& rider) override
    {
        m_window.session().round().set_display_rider(rider);
    }
    void update_current_rider() override { m_window.session().round().update_current_rider(); }
    void select_current_startlist_row() override
    {
        m_window.session().lists().select_current_startlist_row();
    }
    void focus_ranked_rider_in_results(const models::RiderPtr& rider) override
    {
        // A null rider or a window without a results list is quietly ignored.
        if (m_window.results_box && rider)
            m_window.results_box->focus_ranked_rider(rider.get());
    }
    void refresh_results() override { m_window.session().lists().refresh_results(); }

    screens::PhotocellPanel* photocell_panel() override { return m_window.photocell_panel; }
    QString current_protocol_competition_id() override
    {
        return m_window.session().current_protocol_competition_id();
    }

    void record_manual_protocol_row_deletion(const models::RiderPtr& rider) override
    {
        m_window.session().record_manual_protocol_row_deletion(rider);
    }
    void notify_manual_protocol_roster_change() override
    {
        m_window.session().notify_manual_protocol_roster_change();
    }

    app::BackgroundTaskDispatcher* dispatcher() override { return m_window.background_tasks; }
    net::client::SyncConfig live_network_config() override
    {
        return m_window.session().protocol_session().live_network_config();
    }
    void remember_remote_live_state(const nlohmann::json& payload) override
    {
        // The service pointers are used without a null test here and in the calls below. That
        // relies on the window having filled its services with defaults before a protocol window
        // can open.
        m_window.services.mirroring->remember_remote_live_state(payload);
    }

    void show_led_rider_name(const models::RiderPtr& rider) override
    {
        m_window.services.scoreboard->show_led_rider_name(rider);
    }
    void finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed) override
    {
        m_window.services.scoreboard->finish_led_result(rider, elapsed);
    }
    std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr& rider) override
    {
        return m_window.services.scoreboard->led_result_cycle_remaining_ms(rider);
    }
    void schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms) override
    {
        m_window.session().round().schedule_delayed_rider_name(rider, delay_ms);
    }

    bool prepare_championship_second_round(bool confirm) override
    {
        return m_window.services.championship_session->prepare_championship_second_round(confirm);
    }

private:
    MainWindow& m_window;
};

// Gives the protocol session its access to the window. Most calls go straight to the session's
// parts, the timers or the services; the logic kept here is what handles absent widgets and
// timers, the order of paired calls and the state handed over in displays_state.
class MainWindowProtocolSessionView final : public event_session::ProtocolSessionView
{
public:
    explicit MainWindowProtocolSessionView(MainWindow& window) : w(window) {}

    QWidget* dialog_parent() override { return &w; }
    int run_dialog(QDialog& dialog) override { return w.run_window_dialog(dialog); }
    void run_protocol_window(protocol::ProtocolWidget& dialog) override
    {
        // Beneath the maximized protocol window the clock's ticks paint nothing here.
        const CoveringWindowWatch covering(w, dialog);
        // Blocks until the protocol window closes. The watch is a local object, so it ends with
        // this method, also when the dialog ends by an exception.
        w.run_window_dialog(dialog);
    }
    const look::ScreenProvider& screen_provider() override { return w.screen_provider; }
    protocol::ProtocolOwner* protocol_owner() override { return &w.protocol_owner(); }
    // Fills the options before the protocol window is built. Some entries are values fixed at that
    // moment, others are callbacks that read or change the window while the protocol is open. The
    // callbacks hold the window's objects by pointer or reference, so they must not be called
    // after the window is gone.
    void add_protocol_options(protocol::ProtocolWidgetOptions& options) override
    {
        options.rule_text = w.session().lists().current_rule_display_text();
        // The getters read the card at each call, so a time changed while the protocol is open is
        // seen at once. Without a card they stay unset.
        if (screens::CourseDataWidget* card = w.course_data_widget) {
            options.time_allowed_getter = [card] { return card->get_time_allowed(); };
            options.ideal_time_getter = [card] { return card->get_ideal_time(); };
            options.time_limit_getter = [card] { return card->get_time_limit(); };
        }
        // The second round has its own card, and only its time allowed and time limit are offered;
        // there is no ideal time for it.
        if (screens::CourseDataWidget* card = w.jump_off_course_data_widget) {
            options.jump_off_time_allowed_getter = [card] { return card->get_time_allowed(); };
            options.jump_off_time_limit_getter = [card] { return card->get_time_limit(); };
        }
        // A copy of both course cards as they are now. Later changes made in the protocol come
        // back through course_data_changed_callback, not through this JSON.
        options.course_data = w.session().course_fields().values(event_session::CourseCard::base).to_json();
        options.jump_off_course_data =
            w.session().course_fields().values(event_session::CourseCard::second).to_json();
        // Asked once, when the options are filled; a permission that changes later does not reach
        // an open protocol window.
        options.allow_bulk_result_deletion = w.session().result_deletion().can_delete_event_results();
        // Captures the view itself, so the view must live as long as the options that hold the
        // callback.
        options.course_data_changed_callback = [this](const nlohmann::json& base,
                                                      const nlohmann::json& jump_off) {
            w.session().course_changes().protocol_course_data_changed(base, jump_off);
        };
        // Refers to the window's own struct, so the lambdas below stay valid after this method
        // returns. As they capture the struct and not a single pointer, a service that is replaced
        // later is the one they call.
        MainWindowServices& services = w.services;
        options.final_results_display_callback = [&services](bool visible) {
            return services.led_wall->set_led_wall_final_results_visible(visible);
        };
        options.led_wall_reload_callback = [&services] { return services.led_wall->reload_large_led_wall(); };
        options.championship_led_fixed_callback = [&services](bool visible) {
            return services.led_wall->set_led_wall_championship_fixed_visible(visible);
        };
        options.competition_start_callback = [&services](int row, int column) {
            return services.championship_session->confirm_competition_start_from_protocol(row, column);
        };
        // The starting position of the switch; the callback after it carries later changes to the
        // scoreboard.
        options.led_running_time_enabled = w.displays_state.led_settings.show_running_time;
        options.led_running_time_callback = [&services](bool visible) {
            return services.scoreboard->set_led_running_time_visible(visible);
        };
        options.competition_end_callback = [&services] {
            return services.championship_session->end_competition_from_protocol();
        };
        options.championship_led_settings_callback = [&services](const nlohmann::json& values) {
            // Saving these settings is reached through the concrete window session, not the
            // general interface. With another implementation the cast gives null and the callback
            // returns false, which tells the protocol that nothing was saved.
            auto* session =
                dynamic_cast<displays::WindowChampionshipSession*>(services.championship_session.get());
            return session ? session->save_championship_led_wall_settings(values) : false;
        };
    }

    net::client::SyncConfig network_config() override { return w.network_config(); }
    QString protocol_competition_id() override { return w.session().current_protocol_competition_id(); }

    bool event_refresh_running() override
    {
        // A timer that has not been created counts as not running, and starting or stopping it
        // does nothing. The same holds for the live publish and protocol save timers.
        return w.timers.event_refresh_timer && w.timers.event_refresh_timer->isActive();
    }
    void start_event_refresh() override
    {
        if (w.timers.event_refresh_timer)
            w.timers.event_refresh_timer->start();
    }
    bool live_publish_running() override
    {
        return w.timers.live_publish_timer && w.timers.live_publish_timer->isActive();
    }
    void start_live_publish() override
    {
        if (w.timers.live_publish_timer)
            w.timers.live_publish_timer->start();
    }
    void stop_live_publish() override
    {
        if (w.timers.live_publish_timer)
            w.timers.live_publish_timer->stop();
    }
    // Goes to the live service directly, whereas queueing goes through the window's own method.
    bool drain_live_publish() override { return w.services.live->drain_live_publish(); }
    void queue_live_publish(bool clock_tick) override { w.queue_live_publish(clock_tick); }

    bool acquire_protocol_lock() override { return w.services.protocol_lock->acquire_protocol_lock(); }
    bool restore_protocol_from_server() override
    {
        return w.services.protocol_lock->restore_authoritative_protocol_from_server();
    }
    bool flush_protocol_live_state() override
    {
        return w.services.protocol_lock->flush_protocol_live_state();
    }
    void release_protocol_lock() override { w.services.protocol_lock->release_protocol_lock(); }
    // Clears only the remembered competition id on this machine. Giving the lock back is the job
    // of release_protocol_lock, which goes through the lock client.
    void forget_protocol_lock() override { w.venue_link_state.protocol_lock_competition_id.clear(); }

    // The import runs first, so the question about copying the previous competition's course comes
    // when the online course map data has already been brought in.
    void prepare_course_data() override
    {
        w.session().course_keeper().import_online_course_map_data();
        w.session().course_keeper().prompt_copy_previous_competition_course_data();
    }
    void sync_photocell_layout(const nlohmann::json& setup, const models::RiderList& riders,
                               const QString& scope) override
    {
        w.session().gates().sync_protocol_layout(setup, riders, scope);
    }
    screens::PhotocellPanel* photocell_panel() override { return w.photocell_panel; }
    void set_competition_monitoring(bool active) override
    {
        w.session().gates().set_competition_monitoring(active);
    }

    // Fetches the final's context first and then stores the LED context in the window's display
    // state. championship_led_settings reads that stored context, so it has to be called after
    // this one; before it, the settings would be looked up for whatever context was left there. No
    // value is returned when no championship final is active.
    std::optional<nlohmann::json> open_championship_final() override
    {
        ChampionshipSession& championship = *w.services.championship_session;
        std::optional<nlohmann::json> final_context = championship.active_championship_final_context();
        w.displays_state.led_championship_context = championship.current_championship_led_context();
        return final_context;
    }
    nlohmann::json championship_led_settings() override
    {
        return w.services.championship_session->championship_led_wall_settings(
            w.displays_state.led_championship_context);
    }
    // Passing no value clears the context, which is how a protocol without a championship final
    // replaces an earlier one.
    void set_championship_protocol_context(const std::optional<nlohmann::json>& context) override
    {
        w.displays_state.active_championship_protocol_context = context;
    }
    // The finish is remembered in two places, the championship session's answer and the
    // scoreboard's own state. Both have to go, or one of them would still treat the competition as
    // finished.
    void forget_competition_finish() override
    {
        w.services.championship_session->forget_competition_finished_answer();
        w.services.scoreboard->forget_competition_finish();
    }
    bool prepare_championship_second_round(bool confirm) override
    {
        return w.services.championship_session->prepare_championship_second_round(confirm);
    }
    void maybe_prepare_championship_second_round() override
    {
        w.services.championship_session->maybe_prepare_championship_second_round();
    }
    void maybe_confirm_competition_finished() override
    {
        w.services.championship_session->maybe_confirm_competition_finished();
    }
    int championship_tie_sync_delay_ms() override
    {
        return w.services.championship_session->championship_tie_sync_delay_ms();
    }
    void sync_championship_tie_break() override
    {
        w.services.championship_session->sync_active_championship_tie_break();
    }
    void schedule_championship_spotlight() override
    {
        w.services.championship->schedule_finished_championship_spotlight();
    }

    bool led_wall_live_for_protocol() override
    {
        return w.services.led_wall->activate_led_wall_live_for_protocol();
    }
    bool led_wall_program_for_protocol_start() override
    {
        return w.services.led_wall->activate_led_wall_program_for_protocol_start();
    }
    void led_wall_program_after_protocol() override
    {
        w.services.led_wall->activate_led_wall_program_after_protocol();
    }
    // Resets the flag in the shared display state directly, without calling the LED wall service.
    void clear_competition_start_pending() override
    {
        w.displays_state.led_wall_competition_start_pending = false;
    }

    void forget_scoreboard_frame() override { w.services.scoreboard->forget_last_frame(); }
    std::optional<QDateTime> next_competition_start_at() override
    {
        return w.services.scoreboard->next_led_competition_start_at();
    }
    void show_competition_start_countdown(const QString& text) override
    {
        w.services.scoreboard->show_small_led_competition_start_countdown(text);
    }
    void schedule_led_refresh() override { w.schedule_led_refresh(); }
    void start_led_scene_transition(bool protocol_open, const models::RiderPtr& rider) override
    {
        w.services.scoreboard->start_led_scene_transition(protocol_open, rider);
    }
    void stop_led_final_showcase() override { w.services.scoreboard->stop_led_final_showcase(); }
    void show_led_progressive_score(const models::RiderPtr& rider) override
    {
        w.services.scoreboard->show_led_progressive_score(rider);
    }

    void sync_protocol_results() override { w.session().lists().sync_protocol_results_to_main(); }
    void show_rider_counts() override
    {
        // Counts over the competition's whole start list, while reload_startlist shows the list
        // that the session selects for the main window. The two may therefore differ in length.
        if (w.current_box)
            w.current_box->set_rider_counts(w.competition.startlist);
    }
    void reload_startlist() override
    {
        if (screens::StartlistWidget* list = w.startlist_box) {
            // blockSignals returns the former state, and putting that back, not a plain false,
            // keeps an outer block in force: if the list was already blocked, it stays blocked.
            // While the rows are replaced, the list's own signals, such as those for a changed
            // selection, do not reach the window.
            const bool blocked = list->blockSignals(true);
            list->load_riders(w.session().lists().main_startlist_riders(), std::string(w.rule_engine.mode()));
            list->blockSignals(blocked);
        }
    }
    void select_current_startlist_row() override { w.session().lists().select_current_startlist_row(); }
    void refresh_results() override { w.session().lists().refresh_results(); }
    void update_current_rider() override { w.session().round().update_current_rider(); }
    void activate_rider(const models::RiderPtr& rider) override { w.session().round().activate_rider(rider); }
    void set_display_rider(const models::RiderPtr& rider) override
    {
        w.session().round().set_display_rider(rider);
    }
    void refresh_schedule_status() override
    {
        w.session().schedule_advisor().refresh_schedule_lifecycle_status();
    }
    void start_protocol_save() override
    {
        // As with the owner's method of the same purpose, a running timer starts its interval
        // again. stop_protocol_save cancels a pending save without writing anything.
        if (w.timers.protocol_save_timer)
            w.timers.protocol_save_timer->start();
    }
    void stop_protocol_save() override
    {
        if (w.timers.protocol_save_timer)
            w.timers.protocol_save_timer->stop();
    }
    // Writes at once and does not touch the save timer, so a pending timed save still runs unless
    // it is stopped separately.
    void save_workbook_now() override { w.session().files().save_online_excel_now(); }

    bool base_round_complete_for_jump_off() override { return w.session().jump_off().base_round_complete(); }
    bool jump_off_candidates_available() override { return w.session().jump_off().candidates_available(); }
    // Returns the riders of the new round. The two queries above tell beforehand whether the base
    // round is complete and whether there are candidates; this call does not repeat those tests
    // here.
    models::RiderList start_jump_off() override { return w.session().jump_off().start(); }
    void maybe_prompt_jump_off_start_time() override { w.session().jump_off().maybe_prompt_start_time(); }

private:
    MainWindow& w;
};

} // namespace

// The caller owns the view, which refers to the window and must be destroyed no later than it.
std::unique_ptr<event_session::ProtocolSessionView> make_protocol_session_view(MainWindow& window)
{
    return std::make_unique<MainWindowProtocolSessionView>(window);
}

// Makes the owner on first use and returns the same one afterwards, so the protocol windows opened
// one after another share it. The reference stays valid as long as the window keeps its pointer.
protocol::ProtocolOwner& MainWindow::protocol_owner()
{
    // Creation waits until the first request because the owner's constructor already reaches for
    // the session's round.
    if (!m_protocol_owner)
        m_protocol_owner = std::make_shared<MainWindowProtocolOwner>(*this);
    return *m_protocol_owner;
}

} // namespace vyx::gui::main_window
