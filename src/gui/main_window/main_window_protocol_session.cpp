// The protocol session: the opening with its safety steps against the venue server, the modal run of the
// protocol window, the closing that saves before it hands the state over, and what the window does when
// the protocol reports a change.
#include <algorithm>
#include <exception>

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>

#include "app/activity_log.h"
#include "app/crash_reporter.h"
#include "common/text.h"
#include "competition/result_conflicts.h"
#include "gui/look/prompter.h"
#include "gui/displays/championship_session.h"
#include "gui/event_session/course_data.h"
#include "gui/main_window/covering_window.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/network_selection.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"
#include "hardware/gate_figures.h"
#include "models/rule_profile.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

namespace
{

// A start or round status that says the rider has not been on the course.
bool untouched_status(const std::string& status)
{
    // A new status that also means "not yet ridden" has to be added here, or a fresh start list
    // would count as a competition under way.
    return status.empty() || status == "WAITING" || status == models::STATUS_NOT_STARTED;
}

// Decides whether a protocol cell carries a score. The integer 0, empty text and " 0 " count as
// unfilled, while 4 or "4" counts as filled.
bool filled_cell(const models::CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value))
        return *number != 0;
    // Whatever is not an integer is read as text, and std::get throws if the variant holds
    // something else. A third cell type would need its own branch before this line.
    const std::string text = common::trim(std::get<std::string>(value));
    return !text.empty() && text != "0";
}

// What the protocol window uses of the main window: the round's part goes to the round through the
// window, which adds its displays; the rest is the window's.
class MainWindowProtocolOwner final : public RoundProtocolOwner
{
public:
    // Keeps a plain reference, so the owner must not be used after the window is gone. The base
    // class receives the round, which is why the window's session has to exist before the owner is
    // made.
    explicit MainWindowProtocolOwner(MainWindow& window)
        : RoundProtocolOwner(window.session().round()), m_window(window)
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
        // An entry with empty data falls through to the loaded list's id, just as a missing
        // selector does.
        if (m_window.event_competition_combo) {
            const QString selected = m_window.event_competition_combo->currentData().toString();
            if (!selected.isEmpty())
                return selected;
        }
        return m_window.session().round().state().current_competition_id;
    }

    void stop_and_save_result() override { m_window.stop_and_save_result(); }
    void start_timer() override { m_window.start_timer(); }
    bool pause_timer() override { return m_window.pause_timer(); }
    void reset_timer(bool clear_result) override { m_window.reset_timer(clear_result); }
    void ring_bell() override { m_window.ring_bell(); }
    void cancel_countdown(bool ready) override { m_window.cancel_countdown(ready); }
    bool confirm_jump_off_start() override { return m_window.session().jump_off().confirm_start(); }
    double metric_elapsed_seconds(const models::Rider& rider, double seconds) override
    {
        return m_window.metric_elapsed_seconds(&rider, seconds);
    }
    void start_protocol_save_timer() override
    {
        // Starting a timer that already runs begins its interval again, so further edits push the
        // pending save back.
        if (m_window.protocol_save_timer)
            m_window.protocol_save_timer->start();
    }

    void set_display_rider(const models::RiderPtr& rider) override { m_window.set_display_rider(rider); }
    void update_current_rider() override { m_window.update_current_rider(); }
    void select_current_startlist_row() override { m_window.select_current_startlist_row(); }
    void focus_ranked_rider_in_results(const models::RiderPtr& rider) override
    {
        // The results view takes a raw pointer, so both the view and the rider are tested first.
        if (m_window.results_box && rider)
            m_window.results_box->focus_ranked_rider(rider.get());
    }
    void refresh_results() override { m_window.refresh_results(); }

    screens::PhotocellPanel* photocell_panel() override { return m_window.photocell_panel; }
    QString current_protocol_competition_id() override { return m_window.current_protocol_competition_id(); }

    void record_manual_protocol_row_deletion(const models::RiderPtr& rider) override
    {
        m_window.record_manual_protocol_row_deletion(rider);
    }
    void notify_manual_protocol_roster_change() override { m_window.notify_manual_protocol_roster_change(); }

    app::BackgroundTaskDispatcher* dispatcher() override { return m_window.background_tasks; }
    net::client::SyncConfig live_network_config() override { return m_window.live_network_config(); }
    void remember_remote_live_state(const nlohmann::json& payload) override
    {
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
        m_window.schedule_delayed_rider_name(rider, delay_ms);
    }

    bool prepare_championship_second_round(bool confirm) override
    {
        return m_window.services.championship_session->prepare_championship_second_round(confirm);
    }

private:
    MainWindow& m_window;
};

// Picks the text items out of a JSON list and sorts them, so the same keys give the same record
// whatever their order. For example, ["b", 3, "a"] gives "a", "b", and anything but an array gives
// an empty list.
std::vector<std::string> sorted_texts(const nlohmann::json& list)
{
    std::vector<std::string> texts;
    if (list.is_array())
        for (const auto& item : list)
            if (item.is_string())
                texts.push_back(item.get<std::string>());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The accepted dialog's record with what a setup dialog cannot produce kept from the old one.
nlohmann::json carried_protocol_setup(const protocol::ProtocolSetup& values, const nlohmann::json& previous)
{
    // Starts from the dialog's values and adds selected keys of the old record, so other old keys
    // do not survive an accepted dialog unless the dialog writes them itself.
    nlohmann::json setup = protocol::setup_to_json(values);
    if (!previous.is_object())
        return setup;
    // Deleted roster rows must stay known after the setup is accepted again. A missing key becomes
    // JSON null, which sorted_texts turns into an empty list, and then no key is written.
    if (const auto keys = sorted_texts(previous.value("manual_deleted_roster_keys", nlohmann::json()));
        !keys.empty())
        setup["manual_deleted_roster_keys"] = keys;
    // The pairs travel only together with the active flag. A record with pairs but
    // second_round_active false loses them here, and one with the flag but no pairs gets an empty
    // array.
    if (previous.value("second_round_active", false) == true) {
        setup["second_round_active"] = true;
        setup["second_round_pairs"] = previous.value("second_round_pairs", nlohmann::json::array());
    }
    if (previous.value("course_data_cleared", false) == true)
        setup["course_data_cleared"] = true;
    return setup;
}

} // namespace

protocol::ProtocolOwner& MainWindow::protocol_owner()
{
    // Created at first use and then shared, so later calls hand out the same owner.
    if (!m_protocol_owner)
        m_protocol_owner = std::make_shared<MainWindowProtocolOwner>(*this);
    return *m_protocol_owner;
}

net::client::SyncConfig MainWindow::live_network_config() const
{
    net::client::SyncConfig config = network_config();
    // While a protocol session is active this machine has to act as a tower, unless it is the
    // server itself. The change is made on a local copy, so the configured role applies again as
    // soon as session_active is false.
    if (session().round().session_active && config.role != "tower" && config.role != "server")
        config.role = "tower";
    return config;
}

std::vector<std::string> MainWindow::_unique_protocol_labels(const std::vector<std::string>& labels)
{
    return unique_protocol_labels(labels);
}

std::pair<std::vector<std::string>, std::vector<std::string>>
MainWindow::protocol_layout_labels(const nlohmann::json& setup, const models::RiderList& riders) const
{
    // An empty setup or rider list means "use what is loaded", so callers may pass an empty object
    // and an empty list to get the labels of the current protocol.
    const nlohmann::json& used =
        setup.is_object() && !setup.empty() ? setup : session().round().state().protocol_setup_cache;
    return main_window::protocol_layout_labels(used, riders.empty() ? competition.startlist : riders);
}

// Looks for any trace of riding in the start list. The opening uses the answer to choose between
// going straight to live displays and offering the start preview, so a missed trace would treat a
// running competition as one not yet begun.
bool MainWindow::protocol_has_competition_activity() const
{
    const auto timed = [](const std::optional<double>& time) { return time.has_value(); };
    const auto any_cell = [](const models::ProtocolCells& cells) {
        return std::any_of(cells.begin(), cells.end(),
                           [](const auto& cell) { return filled_cell(cell.second); });
    };
    // A rider who is "WAITING", has no times and has only 0 in the cells leaves no trace, and a
    // single 4 in one cell is enough. Times are tested for presence, so a stored 0.0 counts too.
    // Null entries are passed over.
    return std::any_of(
        competition.startlist.begin(), competition.startlist.end(), [&](const models::RiderPtr& r) {
            return r &&
                   (!untouched_status(r->status) || !untouched_status(r->jump_off_status) || timed(r->time) ||
                    timed(r->measured_time) || timed(r->jump_off_time) || timed(r->jump_off_measured_time) ||
                    any_cell(r->protocol_faults) || any_cell(r->protocol_jump_off_faults));
        });
}

// Returns true whenever a session is active, even if there is no window to raise yet. The opening
// relies on this to refuse a second run while it is still between its dialogs.
bool MainWindow::focus_active_protocol_window()
{
    if (!session().round().session_active)
        return false;
    // The protocol window takes precedence; until it exists, the dialog being run at that moment
    // is raised instead.
    QWidget* target = session().round().protocol;
    if (!target)
        target = active_protocol_setup_dialog.data();
    if (target) {
        // show() leaves a minimized window minimized, so that case needs showNormal().
        if (target->isMinimized())
            target->showNormal();
        else
            target->show();
        target->raise();
        target->activateWindow();
    }
    return true;
}

void MainWindow::show_protocol_dialog(protocol::ProtocolWidget& dialog)
{
    // Changing the flags hides a widget that is already visible, so they are set before it is
    // shown. Qt::Window keeps it a top-level window although it has the main window as parent.
    dialog.setWindowFlags(dialog.windowFlags() | Qt::Window | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint);
    dialog.showMaximized();
}

// Starts a due jump-off first, then switches the displays and gate monitoring to the competition.
// Only the large LED wall decides the return value: false does not undo the other steps, it tells
// the caller that live output is not on.
bool MainWindow::start_competition_from_protocol()
{
    // A waiting jump-off starts with the competition: its riders and the first one's start cell.
    const std::string mode = session().round().display_result_mode();
    const bool jump_off_mode =
        mode == models::MODE_STYLE_JUMP_OFF || mode == models::MODE_FAULTS_TIME_JUMP_OFF;
    auto& shared = session().round().state();
    // One sign is enough: the start was already prompted for, a start time is entered, or the base
    // round of a jump-off mode is complete. With an empty time text and no prompt, the base round
    // alone decides.
    const bool jump_off_next = shared.jump_off_schedule_prompted ||
                               !shared.jump_off_start_time_text.isEmpty() ||
                               (jump_off_mode && session().jump_off().base_round_complete());
    if (jump_off_mode && !competition.jump_off_active && jump_off_next &&
        session().jump_off().candidates_available()) {
        const models::RiderList started = session().jump_off().start();
        // An empty list means that no jump-off was started, so the confirmation fields must stay
        // as they are.
        if (!started.empty()) {
            shared.jump_off_start_confirmed = true;
            shared.jump_off_start_time_text.clear();
            shared.jump_off_schedule_prompted = true;
            if (session().round().protocol && !competition.jump_off_startlist.empty()) {
                const models::RiderList& rows = session().round().protocol->riders();
                // Jump-off order and window rows differ, so the first jump-off rider is looked up
                // by pointer among the window's rows. If that rider stands seventh there, the
                // cursor goes to row 6.
                const auto first =
                    std::find(rows.begin(), rows.end(), competition.jump_off_startlist.front());
                if (first != rows.end()) {
                    const int row = static_cast<int>(first - rows.begin());
                    // The entry cells are brought up to date before the cursor is placed in one of
                    // them.
                    session().round().protocol->sync_jump_off_entry_cells();
                    session().round().protocol->set_current_cell_without_timing_activation(
                        row, session().round().protocol->jump_off_start_col());
                    session().round().protocol->apply_jump_off_candidate_highlights();
                }
            }
        }
    }
    const bool live = services.led_wall->activate_led_wall_live_for_protocol();
    // The warning needs the protocol window as parent when there is one, because that window
    // covers the main window.
    if (!live)
        prompter.warning(session().round().protocol ? static_cast<QWidget*>(session().round().protocol)
                                                    : this,
                         QStringLiteral("Nagy LED-fal"),
                         QStringLiteral("Az élő eredményközvetítés bekapcsolása nem sikerült."));
    displays_state.led_wall_competition_start_pending = false;
    session().gates().set_competition_monitoring(true);
    // A failing small display is logged and the start goes on, since the timing does not depend on
    // it.
    try {
        services.scoreboard->start_led_scene_transition(true, competition.current_rider());
    } catch (const std::exception& error) {
        app::log_error("Kis LED-kijelző", "Verseny kezdése a jegyzőkönyv gombjáról", error.what());
    }
    return live;
}

// Runs the countdown dialog and, once accepted, starts the competition. Returns false both for a
// cancelled dialog and for a start whose live output failed.
bool MainWindow::show_competition_start_preview(protocol::ProtocolWidget* protocol_dialog)
{
    // Called before the dialog and again after it, whatever the answer, because the countdown
    // writes its own text to the small display in between.
    services.scoreboard->forget_last_frame();
    QWidget* parent = protocol_dialog ? static_cast<QWidget*>(protocol_dialog) : this;
    // The callbacks capture the driver itself and are used by a dialog on this stack frame, so the
    // reference outlives them.
    ScoreboardDriver& scoreboard = *services.scoreboard;
    protocol::CompetitionStartPreviewDialog preview(
        [&scoreboard] { return scoreboard.next_led_competition_start_at(); }, parent, {},
        [&scoreboard](const QString& text) { scoreboard.show_small_led_competition_start_countdown(text); });
    active_protocol_setup_dialog = &preview;
    const bool accepted = run_dialog(preview) == QDialog::Accepted;
    // The pointer refers to a dialog on the stack and is cleared as soon as the modal run is over.
    active_protocol_setup_dialog = nullptr;
    services.scoreboard->forget_last_frame();
    if (!accepted) {
        // The countdown may have left its text on the display, so a cancelled preview asks for a
        // normal refresh.
        schedule_led_refresh();
        return false;
    }
    const bool started = start_competition_from_protocol();
    // The callback is removed only after a full start. If the LED wall did not go live it stays
    // set, so the protocol window can ask for the start again.
    if (started && protocol_dialog)
        protocol_dialog->clear_competition_start_callback();
    return started;
}

// Runs the whole session in one call: setup dialog, server steps, the modal window, then closing.
// Each early return after session_active is set must go through undo, and after the lock is taken
// also through giving up the lock fields, or the window would believe a session is still open.
void MainWindow::open_protocol()
{
    // The dialogs below run nested event loops, in which this method can be called again.
    if (focus_active_protocol_window())
        return;
    const auto context = [this](const char* state) {
        return nlohmann::json{{"state", state},
                              {"event_id", session().current_event_id.value_or(QString()).toStdString()},
                              {"competition_id", current_protocol_competition_id().toStdString()},
                              {"class_name", session().current_class_name.toStdString()}};
    };
    nlohmann::json opening = context("opening");
    opening["startlist_file"] =
        std::filesystem::path(session().round().state().imported_file.toStdString()).filename().string();
    app::update_diagnostic_context("protocol", opening);
    app::log_activity("Jegyzőkönyv", "Jegyzőkönyv megnyitva", session().current_class_name.toStdString());
    // Nothing has been changed for the session yet, so this return needs no undo.
    if (competition.startlist.empty()) {
        prompter.information(this, QStringLiteral("Jegyzőkönyv"),
                             QStringLiteral("Előbb tölts be egy startlistát."));
        return;
    }

    ChampionshipSession& championship = *services.championship_session;
    // Read once and used for both the stored context and the window's options, so the two agree
    // even if the championship state changes during the dialogs.
    const std::optional<nlohmann::json> final_context = championship.active_championship_final_context();
    displays_state.led_championship_context = championship.current_championship_led_context();
    const nlohmann::json led_settings_context =
        championship.championship_led_wall_settings(displays_state.led_championship_context);

    // Noted before the timer is started below; otherwise the state from before the opening could
    // not be told apart.
    const bool refresh_ran = event_refresh_timer && event_refresh_timer->isActive();
    bool publish_ran = false;
    // Set before the first prompt, so that a second call finds the session active.
    session().round().session_active = true;
    // A refresh timer this opening started stays on: its next tick stops it when there is nothing to merge.
    const auto undo = [&] {
        session().round().session_active = false;
        if (refresh_ran && event_refresh_timer)
            event_refresh_timer->start();
        // publish_ran is captured by reference and stays false until the publish timer is really
        // stopped, so an undo before that point leaves the timer alone.
        if (publish_ran && live_publish_timer)
            live_publish_timer->start();
    };
    // The fields go also where the lock component leaves them: nothing may act on a lock given back.
    const auto release_lock = [this] {
        services.protocol_lock->release_protocol_lock();
        session().round().state().protocol_lock_acquired = false;
        protocol_lock_competition_id.clear();
    };
    course_keeper().import_online_course_map_data();
    course_keeper().prompt_copy_previous_competition_course_data();
    if (!session().current_event_url.isEmpty() && event_refresh_timer)
        event_refresh_timer->start();

    // A copy, because the cache is overwritten after the dialog, while the old record is still
    // needed for the carried keys and for the second round.
    const nlohmann::json previous_setup = session().round().state().protocol_setup_cache;
    protocol::ProtocolSetupDialog setup_dialog(
        prompter, QString::fromStdString(std::string(rule_engine.mode())), this, previous_setup);
    active_protocol_setup_dialog = &setup_dialog;
    const bool accepted = run_dialog(setup_dialog) == QDialog::Accepted;
    active_protocol_setup_dialog = nullptr;
    if (!accepted) {
        undo();
        return;
    }
    const protocol::ProtocolSetup values = setup_dialog.setup_values();
    session().round().state().protocol_setup_cache = carried_protocol_setup(values, previous_setup);
    displays_state.active_championship_protocol_context = final_context;
    session().gates().sync_protocol_layout(session().round().state().protocol_setup_cache,
                                           competition.startlist);

    // The timer is stopped before the drain, so its ticks cannot queue new publishes while the old
    // ones are being waited for.
    publish_ran = live_publish_timer && live_publish_timer->isActive();
    if (live_publish_timer)
        live_publish_timer->stop();
    const QString refused = QStringLiteral("Jegyzőkönyv nem nyitható meg");
    // An unfinished earlier publish could still reach the server after the new session's first
    // save. The lock has not been requested yet, so undo is enough here.
    if (!services.live->drain_live_publish()) {
        undo();
        prompter.critical(
            this, refused,
            QStringLiteral("Egy korábbi hálózati mentés nem fejeződött be. A jegyzőkönyv az adatok "
                           "védelmében nem nyílt meg."));
        return;
    }
    championship.forget_competition_finished_answer();
    services.scoreboard->forget_competition_finish();
    // Without an open event the protocol is this machine's alone: no lock, no server rows, no server write.
    const bool shared = session().current_event_id && !session().current_event_id->isEmpty();
    if (shared) {
        // The order is lock, restore, flush. Flushing before the restore would send this machine's
        // rows before the server's last protocol had been read.
        if (!services.protocol_lock->acquire_protocol_lock()) {
            undo();
            return;
        }
        // Here the lock is held and nothing has been sent, so it can be given back at once.
        if (!services.protocol_lock->restore_authoritative_protocol_from_server()) {
            release_lock();
            undo();
            prompter.critical(
                this, refused,
                QStringLiteral("A szerveren tárolt utolsó jegyzőkönyv nem tölthető be. Az ablak az "
                               "adatok védelmében nem nyílt meg."));
            return;
        }
        if (!services.protocol_lock->flush_protocol_live_state()) {
            // Not released: the lease ends on the venue server by itself.
            session().round().state().protocol_lock_acquired = false;
            protocol_lock_competition_id.clear();
            undo();
            prompter.critical(
                this, refused,
                QStringLiteral("A jegyzőkönyv kezdeti szervermentése nem sikerült. Az ablak nem "
                               "nyílt meg, így a helyi eredmények nem kerülhetnek veszélybe."));
            return;
        }
    }
    // Regular publishing resumes only after the first save has succeeded, or directly when there
    // is no shared event.
    if (publish_ran && live_publish_timer)
        live_publish_timer->start();

    protocol::ProtocolWidgetOptions options;
    // The window gets a pointer to the live start list, not a copy: its edits land in the same
    // list that the saves and result views read.
    options.riders = &competition.startlist;
    options.jump_labels = values.jump_labels;
    options.result_callback = [this] { protocol_result_changed(); };
    options.rule_engine = &rule_engine;
    options.class_name = session().current_class_name;
    options.rule_text = current_rule_display_text();
    options.event_name = session().current_event_name;
    options.event_location = session().current_event_location;
    // The getters ask the course widget each time they are called, so a time changed during the
    // session is seen. Without the widget they stay unset.
    if (course_data_widget) {
        options.time_allowed_getter = [this] { return course_data_widget->get_time_allowed(); };
        options.ideal_time_getter = [this] { return course_data_widget->get_ideal_time(); };
        options.time_limit_getter = [this] { return course_data_widget->get_time_limit(); };
    }
    if (jump_off_course_data_widget) {
        options.jump_off_time_allowed_getter = [this] {
            return jump_off_course_data_widget->get_time_allowed();
        };
        options.jump_off_time_limit_getter = [this] { return jump_off_course_data_widget->get_time_limit(); };
    }
    options.course_data = course_data_values(course_data_widget).to_json();
    options.jump_off_course_data = course_data_values(jump_off_course_data_widget).to_json();
    options.jump_off_labels = values.jump_off_labels;
    options.parent = this;
    options.progress_callback = [this](const models::RiderPtr& rider, const std::string& label,
                                       const std::string& scope) {
        on_protocol_progress(rider, label, scope);
    };
    options.photocell_controller = &protocol_owner();
    options.allow_bulk_result_deletion = result_deletion().can_delete_event_results();
    options.live_result_callback = [this] { protocol_live_result_changed(); };
    options.live_tick_callback = [this] { protocol_live_tick(); };
    options.course_data_changed_callback = [this](const nlohmann::json& base,
                                                  const nlohmann::json& jump_off) {
        course_changes().protocol_course_data_changed(base, jump_off);
    };
    options.championship_context = final_context.value_or(nlohmann::json::object());
    options.final_results_display_callback = [this](bool visible) {
        return services.led_wall->set_led_wall_final_results_visible(visible);
    };
    options.led_wall_reload_callback = [this] { return services.led_wall->reload_large_led_wall(); };
    options.championship_led_settings = led_settings_context;
    options.championship_led_fixed_callback = [this](bool visible) {
        return services.led_wall->set_led_wall_championship_fixed_visible(visible);
    };
    options.competition_start_callback = [this](int row, int column) {
        return services.championship_session->confirm_competition_start_from_protocol(row, column);
    };
    options.led_running_time_enabled = led_settings.show_running_time;
    // The current setting is passed as a value and changes come back through the callback below
    // it.
    options.led_running_time_callback = [this](bool visible) {
        return services.scoreboard->set_led_running_time_visible(visible);
    };
    options.competition_end_callback = [this] {
        return services.championship_session->end_competition_from_protocol();
    };
    options.competition_start_action_callback = [this] { return start_competition_from_protocol(); };
    options.championship_led_settings_callback = [this](const nlohmann::json& values) {
        // Saving these settings exists only in this concrete session class, so any other
        // implementation answers false.
        auto* session =
            dynamic_cast<displays::WindowChampionshipSession*>(services.championship_session.get());
        return session ? session->save_championship_led_wall_settings(values) : false;
    };
    auto* dialog = new protocol::ProtocolWidget(std::move(options), prompter, screen_provider);
    // Set before the steps below, because the start from the preview and the conflict refresh
    // reach the window through this pointer.
    session().round().protocol = dialog;

    // Needs the record from before the dialog and an active final. The argument false asks for no
    // confirmation, as the round was already active when the protocol was last used.
    if (previous_setup.is_object() && previous_setup.value("second_round_active", false) == true &&
        final_context)
        championship.prepare_championship_second_round(false);
    // Evaluated after the server restore and the second round's preparation, so riders brought in
    // by them count.
    const bool activity = protocol_has_competition_activity();
    session().gates().set_competition_monitoring(activity);
    if (activity) {
        // With results present the wall goes live at once. Otherwise the programme is tried first,
        // with live output as the fallback when it cannot be shown.
        displays_state.led_wall_competition_start_pending = false;
        services.led_wall->activate_led_wall_live_for_protocol();
    } else if (!services.led_wall->activate_led_wall_program_for_protocol_start()) {
        services.led_wall->activate_led_wall_live_for_protocol();
    }
    // The preview's answer is not used: after a cancel the protocol window still opens, only
    // without a started competition.
    if (!activity)
        show_competition_start_preview(dialog);
    const models::RiderPtr current = competition.current_rider();
    if (current)
        set_display_rider(current);
    services.scoreboard->start_led_scene_transition(true, current);
    schedule_advisor().refresh_schedule_lifecycle_status();
    nlohmann::json open_context = context("open");
    open_context["rider_count"] = competition.startlist.size();
    open_context["result_mode"] = std::string(rule_engine.mode());
    app::update_diagnostic_context("protocol", open_context);

    // An exception from the modal run is kept until the end, so the results are saved, the lock is
    // dealt with and the timers are restored before it goes on to the caller.
    std::exception_ptr failure;
    try {
        // The covering watch lives in this block, so it ends before the closing steps, whether the
        // run returns or throws.
        show_protocol_dialog(*dialog);
        // Beneath the maximized protocol window the clock's ticks paint nothing here.
        const CoveringWindowWatch covering(*this, *dialog);
        run_dialog(*dialog);
    } catch (...) {
        failure = std::current_exception();
    }

    // Closing: the round and the local save come first, the venue server only after a finished drain.
    dialog->shutdown_collaboration();
    // A clock still running at closing is stopped here, so that its result is part of the final
    // saves below.
    if (live_timer->running)
        stop_and_save_result();
    if (live_publish_timer)
        live_publish_timer->stop();
    // The answer is kept because the local saves run in either case, while the server is written
    // only after a finished drain.
    const bool drained = services.live->drain_live_publish();
    protocol_result_changed();
    // protocol_result_changed has just restarted this timer; the direct save on the next step
    // takes its place.
    if (protocol_save_timer)
        protocol_save_timer->stop();
    event_files().save_online_excel_now();
    if (drained && shared) {
        // The lock is released only when the final state has reached the server. If the flush
        // fails, or the drain did not finish, only the local fields are cleared, as with a failed
        // first save at the opening.
        if (services.protocol_lock->flush_protocol_live_state()) {
            release_lock();
        } else {
            session().round().state().protocol_lock_acquired = false;
            protocol_lock_competition_id.clear();
        }
    } else if (shared) {
        session().round().state().protocol_lock_acquired = false;
        protocol_lock_competition_id.clear();
    }
    // Cleared before the views are refreshed and the last publish is queued: from here on
    // callbacks find no protocol window, and live_network_config gives the configured role again.
    session().round().protocol = nullptr;
    session().round().session_active = false;
    session().gates().set_competition_monitoring(false);
    displays_state.led_wall_competition_start_pending = false;
    queue_live_publish();
    services.scoreboard->stop_led_final_showcase();
    schedule_advisor().refresh_schedule_lifecycle_status();
    // Deletion waits for the event loop, since calls belonging to the window may still be on their
    // way.
    dialog->deleteLater();
    // A refresh timer that was idle before the session is not started here, and one started by the
    // opening is not stopped.
    if (refresh_ran && event_refresh_timer)
        event_refresh_timer->start();
    if (publish_ran && live_publish_timer)
        live_publish_timer->start();
    app::update_diagnostic_context("protocol", context("closed"));
    services.scoreboard->start_led_scene_transition(false);
    services.led_wall->activate_led_wall_program_after_protocol();
    // Last, after every closing step has run.
    if (failure)
        std::rethrow_exception(failure);
}

// Compares the local results with the published ones and marks the riders that differ, then
// redraws the cells of the rider changed last. Without published results it removes all marks.
void MainWindow::refresh_protocol_result_conflicts()
{
    const std::string_view mode = rule_engine.mode();
    if (session().published_result_riders && !session().published_result_riders->empty()) {
        // The snapshots are taken in the current result mode and handed over with that same mode,
        // so both sides are compared by the same rule.
        const auto snapshots = competition::capture_protocol_result_snapshots(competition.startlist, mode);
        competition::apply_published_result_conflicts(competition.startlist, snapshots, mode,
                                                      *session().published_result_riders);
    } else {
        for (const models::RiderPtr& rider : competition.startlist) {
            if (!rider)
                continue;
            // All three fields are cleared together; a leftover flag or snapshot would keep
            // showing a conflict with results that are no longer there.
            rider->protocol_original_result.reset();
            rider->published_result_snapshot.reset();
            rider->protocol_result_mismatch = false;
        }
    }
    if (!session().round().protocol)
        return;
    // Redraws one row rather than the table. The index comes from the start list, and the test for
    // null matters because a null rider could otherwise match an empty entry and be dereferenced.
    const models::RiderPtr changed = session().round().protocol->last_changed_rider();
    const auto& riders = competition.startlist;
    if (const auto found = std::find(riders.begin(), riders.end(), changed); changed && found != riders.end())
        session().round().protocol->refresh_result_cells(static_cast<int>(found - riders.begin()), *changed);
}

// The full reaction to a changed result. The sync comes first, since the conflicts, counts, start
// list and results below are all computed from the main window's riders.
void MainWindow::protocol_result_changed()
{
    sync_protocol_results_to_main();
    refresh_protocol_result_conflicts();
    if (current_box)
        current_box->set_rider_counts(competition.startlist);
    if (startlist_box) {
        // Reloading would otherwise send selection signals as if the user had picked a rider. The
        // earlier blocking state is put back instead of false, so an outer block stays in force.
        const bool blocked = startlist_box->blockSignals(true);
        startlist_box->load_riders(main_startlist_riders(), std::string(rule_engine.mode()));
        startlist_box->blockSignals(blocked);
    }
    select_current_startlist_row();
    refresh_results();
    update_current_rider();
    services.championship->schedule_finished_championship_spotlight();
    if (protocol_save_timer)
        protocol_save_timer->start();
    ChampionshipSession* championship = services.championship_session.get();
    queue_live_publish();
    // The prompts are left to the event loop, so that a dialog they open does not run in the
    // middle of this update.
    QTimer::singleShot(0, this, [this] { session().jump_off().maybe_prompt_start_time(); });
    // Each change queues its own call: three edits within a second lead to three calls, each 1.5
    // seconds after its edit. The called method therefore has to cope with being asked repeatedly.
    QTimer::singleShot(1500, this,
                       [championship] { championship->maybe_prepare_championship_second_round(); });
    QTimer::singleShot(0, this, [championship] { championship->maybe_confirm_competition_finished(); });
    // The delay is read now, at the time of the change, not when the timer fires.
    QTimer::singleShot(championship->championship_tie_sync_delay_ms(), this,
                       [championship] { championship->sync_active_championship_tie_break(); });
}

// The lighter reaction: it refreshes conflicts and the start list but leaves out the result sync,
// rider counts, results view and tie-break sync of protocol_result_changed. A change that needs
// those must take the full path.
void MainWindow::protocol_live_result_changed()
{
    refresh_protocol_result_conflicts();
    if (startlist_box) {
        const bool blocked = startlist_box->blockSignals(true);
        startlist_box->load_riders(main_startlist_riders(), std::string(rule_engine.mode()));
        startlist_box->blockSignals(blocked);
    }
    // While the clock runs, its tick (every 20 ms, the same tick that brings most light changes)
    // refreshes the timer card and the current rider's card.
    if (!live_timer->running)
        update_current_rider();
    services.championship->schedule_finished_championship_spotlight();
    if (protocol_save_timer)
        protocol_save_timer->start();
    ChampionshipSession* championship = services.championship_session.get();
    // A light change is the running clock's tick or comes with a change that queues its own.
    queue_live_publish(true);
    QTimer::singleShot(0, this, [this] { session().jump_off().maybe_prompt_start_time(); });
    QTimer::singleShot(1500, this,
                       [championship] { championship->maybe_prepare_championship_second_round(); });
    QTimer::singleShot(0, this, [championship] { championship->maybe_confirm_competition_finished(); });
}

// Runs at the rate of the clock, so it must stay cheap. It queues a light publish and updates the
// current rider only when the clock stands.
void MainWindow::protocol_live_tick()
{
    // The protocol's own cells are written by its window; the timer card follows the clock's tick. The
    // start list, the result cells and the prompts follow the round when it stops, not every tick.
    if (!live_timer->running)
        update_current_rider();
    queue_live_publish(true);
}

// Follows the cell being edited: makes its rider active, updates the score on the display and, in
// automatic mode, arms the photocell that belongs to the jump.
void MainWindow::on_protocol_progress(const models::RiderPtr& rider, const std::string& label,
                                      const std::string& scope)
{
    // The open protocol window's mode wins over the rule engine's, so the phase test below follows
    // what the window shows.
    const std::string_view mode =
        session().round().protocol ? session().round().protocol->mode() : rule_engine.mode();
    // An edit in the first phase while the second phase is being timed must not touch the gates.
    if (scope == "base" && competition.jump_off_active &&
        (live_timer->running || session().round().state().timer_paused) &&
        (mode == "two_phase" || mode == "two_phase_continuous"))
        return;
    activate_rider(rider);
    // The empty setup and list carry no new layout; what matters in this call is the scope being
    // edited.
    session().gates().sync_protocol_layout(nlohmann::json::object(), {}, QString::fromStdString(scope));
    services.scoreboard->show_led_progressive_score(rider);
    if (!photocell_panel || !photocell_panel->automatic_mode())
        return;
    // Compared after activate_rider, so this catches the case where the rider did not become the
    // current one. Arming then would time the wrong rider.
    if (!rider || rider != competition.current_rider()) {
        app::log_activity("Fotocella",
                          "Automatikus élesítés kihagyva: nem az aktuális lovas sorát szerkesztik");
        return;
    }
    // A label that gives no jump number cannot be matched to a gate, so the gates stay as they
    // are.
    const std::optional<int> number = hardware::jump_number(label);
    if (!number)
        return;
    // The role follows from the jump number, the split and finish jumps, and how far before each
    // the gate is to be armed. No role means that this jump is not near enough to either.
    const std::optional<std::string> role = hardware::automatic_role_for_progress(
        *number, photocell_panel->split_jump()->value(), photocell_panel->finish_jump()->value(),
        photocell_panel->finish_arm_before()->value(), photocell_panel->split_arm_before()->value());
    if (!role)
        return;
    const std::set<QString>& passed = session().round().photocell_roles_passed;
    const QString role_text = QString::fromStdString(*role);
    // A gate already passed in this round must not be armed again by a later edit of the same
    // cell, as a second trigger would disturb the timing. All gates are switched off instead.
    if (passed.count(role_text) != 0) {
        photocell_panel->deactivate_all();
        return;
    }
    // Exactly one role is armed, so a beam broken at another gate does not count for this jump.
    photocell_panel->activate_only_role(role_text);
    app::log_activity("Fotocella", "Automatikusan élesítve: " + *role + " (" + label + ". ugrás cellája)");
}

} // namespace vyx::gui::main_window
