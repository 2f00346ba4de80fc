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
#include "gui/look/dialog_runner.h"
#include "gui/look/screen_provider.h"
#include "gui/look/url_opener.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/event_session/event_session.h"
#include "gui/displays/displays_host.h"
#include "gui/displays/small_scoreboard.h"
#include "gui/main_window/main_window_deps.h"
#include "gui/main_window/main_window_jobs.h"
#include "gui/main_window/main_window_services.h"
#include "gui/main_window/session_views.h"
#include "gui/main_window/system_overview.h"
#include "gui/main_window/window_timers.h"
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
class QVBoxLayout;

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::timer
{
class LiveTimer;
}

namespace vyx::gui::look
{
class Prompter;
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

    // The machine's network settings.
    net::client::SyncConfig network_config() const;

    // Competition selector.
    void refill_competition_selector(const portal::PortalCompetitionList& competitions,
                                     const std::optional<QString>& wanted_id);
    void fit_competition_popup_width();
    void update_event_details(const portal::PortalCompetitionList& competitions,
                              const std::optional<portal::PortalCompetition>& selected);

    // The larger editor of both cards (the dashboard's course row); one at a time.
    void open_course_data_settings();

    // A minus sign for negative values, then 0 to 2 decimals; none counts as 0.
    static QString format_timer_clock(std::optional<double> seconds, int decimal_digits);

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

    // The window's timers.
    WindowTimers timers;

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
    // Shown with normal window state, then run modally.
    int run_normal(QDialog& dialog);
    look::UrlOpener& url_opener();
    std::unique_ptr<event_session::RoundView> make_round_view();
    std::unique_ptr<event_session::SessionView> make_session_view();

    MainWindowDeps m_deps;
    // The protocol window's view of this window, made on first use.
    std::shared_ptr<protocol::ProtocolOwner> m_protocol_owner;
    // What each part of the session shows and reads on this window.
    SessionViews m_views;
    std::optional<LocalServicesState> m_local_services_state;
};

} // namespace vyx::gui::main_window
