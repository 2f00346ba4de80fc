#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "competition/schedule_advice.h"
#include "common/number_text.h"
#include "gui/look/dialog_runner.h"
#include "gui/look/screen_provider.h"
#include "gui/look/url_opener.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/event_session/course_changes.h"
#include "gui/event_session/course_data.h"
#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/judge_round.h"
#include "gui/displays/displays_host.h"
#include "gui/displays/small_scoreboard.h"
#include "gui/event_session/result_deletion.h"
#include "gui/event_session/schedule_advisor.h"
#include "gui/main_window/main_window_deps.h"
#include "gui/main_window/main_window_jobs.h"
#include "gui/main_window/main_window_services.h"
#include "gui/venue_link/venue_link_state.h"
#include "hardware/lora_gateway.h"
#include "models/competition.h"
#include "rules/rule_engine.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::net::client
{
class KavroSyncClient;
}

namespace vyx::timer
{
class LiveTimer;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::protocol
{
class ProtocolWidget;
}

namespace vyx::gui::network
{
class ChampionshipDialog;
class DeveloperMessagesDialog;
class UserManagementDialog;
} // namespace vyx::gui::network

namespace vyx::gui::payments_window
{
class PaymentsOwner;
}

namespace vyx::gui::screens
{
class CourseDataWidget;
class CurrentRiderWidget;
class PhotocellPanel;
class ResultsWidget;
class StartlistWidget;
class TimingProgressRail;
} // namespace vyx::gui::screens

namespace vyx::gui::startup
{
class UpdateManager;
}

namespace vyx::gui::main_window
{

class RightAnchoredPopupFilter;

// Label of the machine's role badge; a role missing here shows as its own text.
QString role_badge_label(const std::string& role);

// One row of the dashboard's system overview.
struct SystemOverviewRow
{
    QFrame* row = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QLabel* dot = nullptr;
    QToolButton* action = nullptr;
};

// The desktop's main window and the controller of one venue machine: it owns the competition, the rule
// engine, the clock, the photocell receiver, the scoreboard link and the dispatcher, builds the dashboard
// and comes to its event. Fields keep the names the other parts of the window and the protocol window use.
class MainWindow : public QWidget
{
    // Made before the members that refer to them (declaration order is construction order).
    std::unique_ptr<look::Prompter> m_own_prompter;
    std::unique_ptr<look::ScreenProvider> m_own_screens;
    std::unique_ptr<look::UrlOpener> m_own_opener;
    // The open event and the judge's round in it: every field below that names the clock, the countdown,
    // the current rider, the open protocol or its revisions refers into it.
    std::unique_ptr<event_session::EventSession> m_session;

public:
    explicit MainWindow(std::optional<portal::EventCatalogItem> startup_event, MainWindowDeps deps);
    ~MainWindow() override;

    // Frame, timers and shutdown.
    void open_maximized_on_screen();
    void fit_to_available_screen();
    void keep_window_on_screen();
    bool shutdown_led_display();

    // Dashboard.
    void build_ui();
    void apply_style();
    void start_dashboard_animation();
    void update_system_overview();
    void set_system_overview_state(const QString& key, const QString& detail, const QString& status);
    void update_header_clock();
    void position_web_request_notice();
    void animate_web_request_notice();
    void open_web_request_center();
    void fit_event_name_font();
    void stabilize_competition_selector_width();
    void auto_fit_loaded_lists();
    void update_online_badge();
    // The rule by its code: the engine, the competition's rule, the course cards' profile and, when asked,
    // the rule selector without its change signal.
    void set_active_rule(const QString& rule_code, bool update_combo = false);

    // The machine's network settings.
    net::client::SyncConfig network_config() const;

    // Competition selector.
    void refill_competition_selector(const portal::PortalCompetitionList& competitions,
                                     const std::optional<QString>& wanted_id);
    void fit_competition_popup_width();
    void update_event_details(const portal::PortalCompetitionList& competitions,
                              const std::optional<portal::PortalCompetition>& selected);

    QString current_rule_display_text() const;

    // Results view and the rows behind it.
    models::RiderList result_riders() const;
    models::RiderList main_startlist_riders() const;
    void refresh_results();
    // The official row of a local rider when it has a result, else the rider itself.
    models::RiderPtr dashboard_rider_for(const models::RiderPtr& rider) const;
    // A competition whose every rider has a result gets its finished mark in the selector.
    void mark_current_competition_completed_if_finished();
    // An operator's edit of a result cell in the results view; none clears an emptied time.
    void result_cell_changed(models::Rider& rider, const std::string& field,
                             std::optional<common::CellNumber> value);
    void update_competition_info_label(const QString& rule_text);

    // Course cards; their texts, their memory per height, the previous competition's course, the official
    // course map and what follows a change of them are the session's.
    // The larger editor of both cards (the dashboard's course row); one at a time.
    void open_course_data_settings();

    // The current-rider card: the rider's official row where one exists; during a countdown its own
    // figures, else the clock's reading.
    void update_current_rider();
    // Selects the start-list view's row that shows the current rider.
    void select_current_startlist_row();
    // The figures of the given (else the current) rider at the given (else the clock's) seconds.
    rules::LiveMetrics current_metrics(std::optional<double> seconds = std::nullopt,
                                       const models::Rider* rider = nullptr) const;
    // A running round reads the clock; a finished one its own time, the base time when the jump-off
    // has none yet.
    double metric_elapsed_seconds(const models::Rider* rider,
                                  std::optional<double> seconds = std::nullopt) const;
    // Makes a rider of the active list current; refused while the clock runs or is paused, and during a
    // countdown unless told to interrupt it.
    bool activate_rider(const models::RiderPtr& rider, bool sync_startlist = true,
                        bool interrupt_countdown = false);
    // Makes a rider the one the displays show; false only without a rider. While a round or a countdown
    // is on, the small scoreboard keeps what it shows.
    bool set_display_rider(const models::RiderPtr& rider);
    // The open protocol's selected row and scope become the current rider before the clock starts;
    // false when the protocol refuses. True without an open protocol.
    bool activate_protocol_timing_selection();
    // After the delay the rider becomes the displayed one, when it is still the protocol's selected rider
    // and no round or countdown is on; a newer request replaces a waiting one.
    void schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms = 5000);
    // The start-list view's drag: rows are the view's, so while the published list is shown they are
    // mapped to the local riders they stand for. The moved rider becomes current.
    void move_startlist_row(int source_row, int target_row);
    // The local rider that a row of the start-list view stands for.
    models::RiderPtr startlist_rider_at_row(int row) const;
    // The view row showing a local rider, or none.
    std::optional<int> startlist_row_of(const models::RiderPtr& rider) const;
    // Clears one rider's result and statuses; decisions, notes, identity and the official row stay.
    static void reset_rider_result(models::Rider& rider);
    // The class id that locks, mirrors and lookups use: the selected competition, else the pending one,
    // else the class name.
    QString current_protocol_competition_id() const;
    // The bell: the next rider when this one's round is over, then the 45-second start countdown.
    void ring_bell();
    void update_countdown();
    // Ready: the countdown is over (0 s left, "KÉSZ"); else its remaining time stays.
    void cancel_countdown(bool ready = true);
    bool stop_countdown();
    bool start_timer();
    // Continues a stopped countdown, stops a running one, or pauses the running round's clock.
    bool pause_timer();
    // Back to 0 and ready; with clear_result the current rider's round in the active scope is undone.
    void reset_timer(bool clear_result = true, bool refresh_led = true);
    void update_timer_display(double seconds);
    // Ends the round at the clock's reading and saves it; nothing when it only stopped a countdown or
    // there is no current rider, false when a style score was cancelled.
    std::optional<bool> stop_and_save_result();
    // Asks once whether a rider over the time limit is eliminated ("exclude") or goes on ("continue");
    // a stored decision is given back unasked, a second question meanwhile gives empty text.
    std::string ask_time_limit_exclusion(models::Rider& rider, bool jump_off);
    // Timing not yet shared: the clock or a countdown in use, an unsent protocol edit, or any rider with a
    // status, a time, faults or protocol cells. It holds the automatic refresh of the start list back.
    bool has_local_timing_work() const;
    bool ask_style_score(models::Rider& rider);
    // The REV practical exam's outcome after a finish: "passed" (rank 1) or "failed" (no rank); closing the
    // question counts as failed.
    std::string ask_rev_exam_result(models::Rider& rider);
    // A minus sign for negative values, then 0 to 2 decimals; none counts as 0.
    static QString format_timer_clock(std::optional<double> seconds, int decimal_digits);
    void set_timer_overtime_state(bool is_overtime);
    void sync_protocol_results_to_main();
    void mark_active_protocol_changed();

    // The status line.
    void set_status(const QString& text);

    // Window launchers: each builds its window, runs it and updates the dashboard afterwards.
    void open_network_settings();
    void open_display_settings();
    void open_led_settings();
    void open_large_led_wall();
    void open_payments();
    // What the payments window takes from this window; made on first use, a child of the window.
    payments_window::PaymentsOwner* payments_owner();
    void payment_window_online_changed(bool online);
    // Live publishing calls it after a publication or a charges download; it opens nothing.
    void maybe_open_pending_payments() {}
    // A publication of the live state on the next turn of the event loop: the callers of one turn share
    // one. A running clock's tick alone publishes only when the clock has reached another whole second,
    // the only thing a tick changes in the document; whatever else it changes (a time fault) goes out
    // with the 200 ms publication.
    void queue_live_publish(bool clock_tick = false);
    void open_championships();
    // The activity journal of this machine and of the venue server.
    void open_activity_log();
    void open_operator_profile();
    void open_user_management();
    void open_developer_messages();

    // Small scoreboard: reloads the saved settings and replaces the sender; a redraw on the next turn.
    void apply_led_settings();
    void schedule_led_refresh();
    // On a server machine: asks in the background whether the local services run.
    void refresh_local_services_state();

    // Core objects.
    app::SettingsStore& event_settings;
    app::SecretStore* secret_store;
    look::Prompter& prompter;
    const look::ScreenProvider& screen_provider;
    const common::Clock& clock;
    app::BackgroundTaskDispatcher* background_tasks = nullptr;
    models::Competition& competition;
    rules::RuleEngine& rule_engine;
    timer::LiveTimer* live_timer = nullptr;
    hardware::LoRaGateway* lora_gateway = nullptr;
    startup::UpdateManager* update_manager = nullptr;
    MainWindowServices services;

    // Window state.
    bool _closing = false;
    std::optional<std::pair<QString, QString>> list_layout_competition_key;

    // The connections, the protocol lock, the live publication and the web change requests as the venue
    // link keeps them.
    venue_link::VenueLinkState venue_link_state;

    QPointer<QDialog> active_course_data_dialog;
    QWidget* active_payments_window = nullptr;
    network::ChampionshipDialog* active_championship_dialog = nullptr;
    QPointer<network::UserManagementDialog> active_user_management_dialog;
    QPointer<network::DeveloperMessagesDialog> active_developer_messages_dialog;

    // The layout labels of the given setup and riders; an empty one stands for the loaded competition's.
    std::pair<std::vector<std::string>, std::vector<std::string>>
    protocol_layout_labels(const nlohmann::json& setup = nlohmann::json::object(),
                           const models::RiderList& riders = {}) const;
    // The window as the protocol window's owner.
    protocol::ProtocolOwner& protocol_owner();
    // The open event, its competition and the judge's round.
    event_session::EventSession& session() { return *m_session; }
    const event_session::EventSession& session() const { return *m_session; }
    // The championship final of the open protocol, the small scoreboard with its settings, state and
    // sender, and the championship spotlight the live state carries.
    displays::DisplaysState displays_state;
    // A dialog of the outward half, run as the window runs its own (the injected runner in tests).
    int run_window_dialog(QDialog& dialog) { return run_dialog(dialog); }

    // The local services' last known state on a server machine.
    const std::optional<LocalServicesState>& local_services_state() const { return m_local_services_state; }
    // The server machine's local services; null when there is nothing to start or stop.
    const std::shared_ptr<LocalServices>& local_services() const { return m_deps.local_services; }

    // Monotonic seconds of the last public schedule publication; 0 lifts its throttle.
    double last_public_schedule_sync_started_at = 0.0;

    // The waiting delayed name and its rider.
    QTimer* delayed_rider_name_timer = nullptr;
    models::RiderPtr delayed_rider_name_rider;

    // Timers, in the order they are created.
    QTimer* countdown_timer = nullptr;
    QTimer* led_display_timer = nullptr;
    QTimer* auto_excel_export_timer = nullptr;
    QTimer* event_refresh_timer = nullptr;
    QTimer* online_protocol_merge_timer = nullptr;
    QTimer* public_schedule_sync_timer = nullptr;
    QTimer* public_payment_sync_timer = nullptr;
    QTimer* led_wall_schedule_timer = nullptr;
    QTimer* live_publish_timer = nullptr;
    QTimer* server_observer_timer = nullptr;
    QTimer* web_request_timer = nullptr;
    QTimer* protocol_save_timer = nullptr;
    QTimer* central_file_sync_timer = nullptr;
    QTimer* server_health_timer = nullptr;
    QTimer* server_rendezvous_timer = nullptr;
    QTimer* header_clock_timer = nullptr;
    QTimer* schedule_advisor_flash_timer = nullptr;
    QTimer* schedule_advisor_timer = nullptr;

    // Dashboard widgets.
    QWidget* dashboard_content = nullptr;
    QVBoxLayout* dashboard_layout = nullptr;
    QFrame* header_card = nullptr;
    QLabel* brand_mark_label = nullptr;
    QLabel* header_event_id_label = nullptr;
    QLabel* header_event_details_label = nullptr;
    QLabel* header_event_name_label = nullptr;
    QWidget* header_right_actions = nullptr;
    QLabel* event_loading_label = nullptr;
    QLabel* header_online_badge = nullptr;
    QLabel* cloud_sync_badge = nullptr;
    QLabel* header_clock_label = nullptr;
    QFrame* competition_strip = nullptr;
    QComboBox* event_competition_combo = nullptr;
    RightAnchoredPopupFilter* competition_popup_filter = nullptr;
    QLabel* schedule_status_label = nullptr;
    QLabel* rule_badge_label = nullptr;
    QFrame* hero_card = nullptr;
    QFrame* system_overview_card = nullptr;
    screens::CurrentRiderWidget* current_box = nullptr;
    QLabel* timer_state_label = nullptr;
    QFrame* timer_card = nullptr;
    screens::TimingProgressRail* timer_progress = nullptr;
    std::map<QString, SystemOverviewRow> system_overview_rows;
    QSplitter* lists_splitter = nullptr;
    screens::StartlistWidget* startlist_box = nullptr;
    screens::ResultsWidget* results_box = nullptr;
    QLabel* results_panel_subtitle = nullptr;
    QPushButton* footer_protocol_button = nullptr;
    QPushButton* footer_settlement_button = nullptr;
    QPushButton* footer_settings_button = nullptr;
    QMenu* settings_menu = nullptr;
    QAction* operator_profile_action = nullptr;
    QAction* update_action = nullptr;
    QAction* clear_results_action = nullptr;
    QAction* clear_event_results_action = nullptr;
    QPushButton* web_request_button = nullptr;
    // Deletes itself when it stops.
    QPointer<QPropertyAnimation> web_request_animation;
    // Hidden widgets that hold state for the other parts.
    QWidget* event_card = nullptr;
    QLabel* event_id_label = nullptr;
    QLabel* event_details_label = nullptr;
    QLabel* event_last_refreshed_label = nullptr;
    QLabel* event_competition_start_label = nullptr;
    QLabel* event_name_label = nullptr;
    QLabel* competition_info_label = nullptr;
    QLabel* event_course_build_label = nullptr;
    QLabel* event_online_badge = nullptr;
    QLabel* role_badge = nullptr;
    screens::CourseDataWidget* course_data_widget = nullptr;
    screens::CourseDataWidget* jump_off_course_data_widget = nullptr;
    QPushButton* schedule_advisor_button = nullptr;
    QComboBox* rule_combo = nullptr;
    QCheckBox* online_excel_checkbox = nullptr;
    QPushButton* event_load_button = nullptr;
    QPushButton* activity_log_button = nullptr;
    QPushButton* header_clear_all_button = nullptr;
    QPushButton* header_clear_event_button = nullptr;
    QPushButton* protocol_button = nullptr;
    QPushButton* payments_button = nullptr;
    QPushButton* more_button = nullptr;
    std::map<QString, QPushButton*> control_buttons;
    QLabel* timer_label = nullptr;
    QLabel* timer_faults_label = nullptr;
    QLabel* timer_unit_label = nullptr;
    QLabel* timer_allowed_label = nullptr;
    QLabel* status_label = nullptr;
    screens::PhotocellPanel* photocell_panel = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void create_timers();
    QTimer* make_timer(int interval, bool single_shot, bool precise, std::function<void()> slot);
    void build_header();
    void load_designer_form();
    void build_competition_strip();
    void build_timer_card();
    void build_control_row();
    void build_hero_area();
    QFrame* make_system_overview_row(const QString& key, const QString& icon, const QString& title,
                                     const QString& detail, std::function<void()> action);
    QFrame* wrap_panel(const QString& title, QWidget* list);
    void build_lists();
    void build_footer_navigation();
    void build_photocell_panel();
    void wire_result_deletion_controls();
    std::optional<look::ScreenInfo> screen_for_frame(const QRect& frame) const;
    // The small scoreboard's sender for given settings, over the injected factories.
    displays::ScoreboardSenderFactory led_sender_factory() const;
    std::filesystem::path data_dir() const;
    int run_dialog(QDialog& dialog);
    // Seconds of the window's monotonic clock.
    double clock_seconds() const;
    bool current_round_running() const;
    // Shown with normal window state, then run modally.
    int run_normal(QDialog& dialog);
    look::UrlOpener& url_opener();
    std::unique_ptr<event_session::RoundView> make_round_view();
    std::unique_ptr<event_session::SessionView> make_session_view();

    MainWindowDeps m_deps;
    // The protocol window's view of this window, made on first use.
    std::shared_ptr<protocol::ProtocolOwner> m_protocol_owner;
    // What the round shows on this window.
    std::unique_ptr<event_session::RoundView> m_round_view;
    // What the event's files, the course memory, result deletion and schedule advice read and show on this
    // window; the parts themselves are the session's.
    std::unique_ptr<event_session::EventFilesView> m_event_files_view;
    std::unique_ptr<event_session::CourseMemoryView> m_course_keeper_view;
    // What a change of the cards does on this window, and the cards' fields themselves.
    std::unique_ptr<event_session::CourseChangesView> m_course_changes_view;
    std::unique_ptr<event_session::CourseCardsView> m_course_cards_view;
    // What the session shows on this window.
    std::unique_ptr<event_session::SessionView> m_session_view;
    std::unique_ptr<event_session::ResultDeletionView> m_result_deletion_view;
    std::unique_ptr<event_session::ScheduleAdvisorView> m_schedule_advisor_view;
    // What the photocell gates do with this window's panel.
    std::unique_ptr<event_session::GatesView> m_gates_view;
    // What the jump-off reads and does on this window.
    std::unique_ptr<event_session::JumpOffView> m_jump_off_view;
    // What the protocol session does on this window.
    std::unique_ptr<event_session::ProtocolSessionView> m_protocol_session_view;
    std::optional<LocalServicesState> m_local_services_state;
};

} // namespace vyx::gui::main_window
