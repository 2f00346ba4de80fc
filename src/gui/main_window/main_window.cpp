/*
 * Builds the main window, runs its timers and takes it down again. The constructor creates the
 * event session, connects views, services and hardware to it in a fixed order, shows the window
 * and leaves the first network work to the event loop. After that, timer ticks call into the
 * session and the services, while the state of the local services is fetched through the
 * background dispatcher and returned in a callback. The _closing flag is shared by the delayed
 * calls that must not act on a closing window. closeEvent sets it, then saves the geometry and
 * releases what is held, and the destructor repeats the essential steps for a window destroyed
 * without being closed.
 */
#include "gui/main_window/main_window.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "app/activity_log.h"
#include "app/app_identity.h"
#include "app/crash_reporter.h"
#include "app/paths.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/look/prompter.h"
#include "gui/look/window_placement.h"
#include "gui/main_window/course_cards_view.h"
#include "gui/main_window/course_changes_view.h"
#include "gui/main_window/course_memory_view.h"
#include "gui/main_window/dashboard_lists_view.h"
#include "gui/main_window/event_files_view.h"
#include "gui/main_window/jump_off_view.h"
#include "gui/main_window/photocell_gates_view.h"
#include "gui/main_window/result_deletion_view.h"
#include "gui/main_window/protocol_session_view.h"
#include "gui/main_window/schedule_advisor_view.h"
#include "gui/main_window/window_placement.h"
#include "gui/network/activity_log_window.h"
#include "gui/network/kavro_audit_source.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/startup/update_manager.h"
#include "rules/rule_profiles.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

namespace
{

// The clock is borrowed, so one passed in must outlive the window. Repeated calls with the same
// dependencies return the same clock, which keeps the session and the window on one time source.
const common::Clock& clock_of(const MainWindowDeps& deps)
{
    return deps.clock ? *deps.clock : common::SystemClock::instance();
}

// Without a supplied prompter, a default one is created and stored in the caller's pointer, which
// keeps the returned reference valid. The constructor calls this from its initialiser list, so
// that pointer member has to be declared before the member being initialised.
look::Prompter& prompter_of(MainWindowDeps& deps, std::unique_ptr<look::Prompter>& own)
{
    if (deps.prompter)
        return *deps.prompter;
    own = std::make_unique<look::WidgetPrompter>();
    return *own;
}

// Follows the same ownership rule as prompter_of: a supplied provider is borrowed, a default one
// belongs to the window.
const look::ScreenProvider& screens_of(MainWindowDeps& deps, std::unique_ptr<look::ScreenProvider>& own)
{
    if (deps.screens)
        return *deps.screens;
    own = std::make_unique<look::ApplicationScreenProvider>();
    return *own;
}

// The settings store has no fallback. Without it the exception leaves the initialiser list, and
// the constructor body does not run.
app::SettingsStore& settings_of(const MainWindowDeps& deps)
{
    if (!deps.settings)
        throw std::invalid_argument("MainWindow needs a settings store");
    return *deps.settings;
}

} // namespace

// A role without a label is shown under its own name, so "server" gets its Hungarian label while
// an unlisted "archive" would appear as "archive".
QString role_badge_label(const std::string& role)
{
    static const std::map<std::string, QString> labels = {
        {"server", QStringLiteral("Elsődleges toronyszerver")},
        {"tower", QStringLiteral("Bírói torony")},
        {"office", QStringLiteral("Versenyiroda")},
        {"display", QStringLiteral("Kijelző")},
    };
    const auto found = labels.find(role);
    return found != labels.end() ? found->second : QString::fromStdString(role);
}

// Members are initialised in the order of their declaration, whatever the order written here.
// m_deps takes over the dependencies by move, so it has to be declared after the members whose
// initialisers still read deps; the body then reads m_deps. The dispatcher is created as a child
// of the window, and the session receives it by reference.
MainWindow::MainWindow(std::optional<portal::EventCatalogItem> startup_event_, MainWindowDeps deps)
    : QWidget(nullptr), m_session(std::make_unique<event_session::EventSession>(
                            clock_of(deps), prompter_of(deps, m_own_prompter),
                            *new app::BackgroundTaskDispatcher(this, 20, deps.executor), settings_of(deps))),
      event_settings(settings_of(deps)), secret_store(deps.secrets), prompter(m_session->prompter()),
      screen_provider(screens_of(deps, m_own_screens)), clock(clock_of(deps)),
      competition(m_session->round().competition()), rule_engine(m_session->round().rule_engine()),
      m_deps(std::move(deps))
{
    // 1. Base state, the dispatcher and the records.
    session().startup_event = startup_event_;
    background_tasks = &m_session->background_tasks();
    session().set_data_dir(m_deps.data_dir);
    session().set_import(m_deps.event_import, m_deps.portal_transport);
    session().set_opening(
        {m_deps.startup_context_job, m_deps.fetch_events, m_deps.event_chooser, m_deps.local_services});
    // The views are owned by m_views, while the session gets bare pointers to them. That is why
    // the destructor takes such pointers back before the members go.
    m_views.session_view = make_session_view();
    session().set_view(m_views.session_view.get());
    m_views.event_files_view = make_event_files_view(*this);
    m_views.course_keeper_view = make_course_memory_view(*this);
    m_views.result_deletion_view = make_result_deletion_view(*this);
    m_views.schedule_advisor_view = make_schedule_advisor_view(*this);
    m_views.course_changes_view = make_course_changes_view(*this);
    // These five views are passed by reference, so they must exist before this call.
    session().build_parts({*m_views.event_files_view, *m_views.course_keeper_view,
                           *m_views.result_deletion_view, *m_views.schedule_advisor_view,
                           *m_views.course_changes_view},
                          {data_dir(), m_deps.result_workbook_writer, m_deps.protocol_workbook_writer,
                           m_deps.course_map_hosts, m_deps.event_local_reset});
    m_views.course_cards_view = make_course_cards_view(*this);
    session().course_fields().set_view(m_views.course_cards_view.get());
    m_views.gates_view = make_gates_view(*this);
    session().gates().set_view(m_views.gates_view.get());
    m_views.jump_off_view = make_jump_off_view(*this);
    session().jump_off().set_view(m_views.jump_off_view.get());
    m_views.protocol_session_view = make_protocol_session_view(*this);
    session().protocol_session().set_view(m_views.protocol_session_view.get());
    m_views.dashboard_lists_view = make_dashboard_lists_view(*this);
    session().lists().set_view(m_views.dashboard_lists_view.get());
    setObjectName(QStringLiteral("MainWindow"));
    services = m_deps.services;
    // This has to come before the timers are made, because their callbacks use the services
    // without checking for null.
    services.fill_defaults();

    // 2. Settings: the start-up selection rule and the public web address.
    const bool startup_has_id = session().startup_event && !session().startup_event->id.empty();
    // The operator must choose an event when the program starts without an event id on a machine
    // whose saved role is server. An event with an empty id counts as none.
    session().startup_event_selection_required =
        !startup_has_id && saved_network_role(event_settings) == "server";
    // A venue's own public web keeps its address; only an empty key gets the built-in one.
    if (event_settings.text(QStringLiteral("network/public_web_url")).trimmed().isEmpty()) {
        event_settings.set_value(QStringLiteral("network/public_web_url"),
                                 QString::fromLatin1(net::client::DEFAULT_PUBLIC_WEB_URL));
    }
    event_settings.sync();

    // 3. Title, size and the diagnostic section.
    setWindowTitle(QString::fromUtf8(app::APP_TITLE));
    resize(1360, 880);
    app::update_diagnostic_context("main_window", {{"state", "open"}, {"app_version", app::APP_VERSION}});

    // 4. The competition clock.
    live_timer = &session().round().live_timer();
    QObject::connect(live_timer, &timer::LiveTimer::time_changed, this,
                     [this](double seconds) { session().round().update_timer_display(seconds); });
    timers.countdown_timer = session().round().countdown_timer();
    m_views.round_view = make_round_view();
    session().round().set_view(m_views.round_view.get());
    // The cards are read at each use: they are built with the dashboard below.
    const auto card_value = [this](bool jump_off, auto getter) {
        // The returned function looks up the card pointer when it is called, not now. A null card
        // gives no value, so the clock can ask for times before the dashboard exists.
        return [this, jump_off, getter]() -> std::optional<double> {
            const screens::CourseDataWidget* card =
                jump_off ? jump_off_course_data_widget : course_data_widget;
            return card ? (card->*getter)() : std::nullopt;
        };
    };
    // The functions are matched by position: time allowed, time limit and ideal time of the main
    // course, then time allowed and time limit of the jump-off. Swapping two of them would still
    // compile, as they have the same form.
    session().round().set_course_cards({card_value(false, &screens::CourseDataWidget::get_time_allowed),
                                        card_value(false, &screens::CourseDataWidget::get_time_limit),
                                        card_value(false, &screens::CourseDataWidget::get_ideal_time),
                                        card_value(true, &screens::CourseDataWidget::get_time_allowed),
                                        card_value(true, &screens::CourseDataWidget::get_time_limit)});

    // 5. Small scoreboard.
    displays::load_led_display(displays_state, event_settings, clock, led_sender_factory());
    timers.led_display_timer = make_timer(displays_state.led_settings.refresh_ms, false, true,
                                          [this] { services.scoreboard->refresh_led_display(); });
    // Without a sender there is nothing to refresh, so the timer is created but left stopped.
    if (displays_state.led_display_sender)
        timers.led_display_timer->start();

    // 6. The other timers.
    create_timers();

    // 7. The dashboard.
    build_ui();

    // 8. Schedule advice.
    timers.schedule_advisor_timer =
        make_timer(15000, false, false, [this] { session().schedule_advisor().evaluate_schedule_advisor(); });
    timers.schedule_advisor_timer->start();

    // 9. Update checks share the window's dispatcher.
    startup::UpdateManagerDeps update_deps;
    update_deps.settings = &event_settings;
    update_deps.prompter = &prompter;
    update_deps.dispatcher = background_tasks;
    update_deps.clock = &clock;
    update_deps.quit = [] { QCoreApplication::quit(); };
    // An empty address leaves the default of UpdateManagerDeps in place.
    if (!m_deps.update_service_url.empty())
        update_deps.base_url = m_deps.update_service_url;
    update_manager = new startup::UpdateManager(this, update_action, std::move(update_deps));

    // 10. The photocell receiver.
    lora_gateway = new hardware::LoRaGateway(clock, data_dir() / "logs" / "photocell-power",
                                             std::move(m_deps.gateway_parts), this);
    // The receiver, the panel and the diagnostic log are connected before start(), so that signals
    // sent from the very beginning find their listeners.
    session().gates().attach_receiver(*lora_gateway);
    connect_photocell_panel(*this);
    QObject::connect(lora_gateway, &hardware::LoRaGateway::diagnostic, this,
                     [](const std::string& message) { app::log_activity("LoRa", message); });
    lora_gateway->start();

    // 11.-14. Look, the default rule, the fade-in and the journal.
    apply_style();
    session().lists().set_active_rule(QStringLiteral("238.2.1"), true);
    QTimer::singleShot(0, this, [this] { start_dashboard_animation(); });
    app::log_activity("Program", "Program elindítva");

    // Timers started above cannot tick until the event loop runs, so the services are attached
    // before the first tick. This holds as long as nothing earlier in the constructor runs an
    // event loop of its own.
    services.attach_all(*this);

    // 15. On screen before any network work.
    open_maximized_on_screen();

    // 16. The first network and event work, after the window is shown.
    QTimer::singleShot(0, this, [this] { services.health->poll_server_health(); });
    QTimer::singleShot(0, this, [this] { session().load_startup_context(); });
    QTimer::singleShot(0, this, [this] { refresh_local_services_state(); });
    QTimer::singleShot(0, this, [this] { services.health->start_billing_settings_sync(); });
    QTimer::singleShot(0, this, [this] { services.health->publish_server_rendezvous(); });
    QTimer::singleShot(5000, this, [this] {
        // The window may have started closing during the five seconds, so the flag is tested when
        // the call runs and not when it is queued.
        if (update_manager && !_closing)
            update_manager->automatic_check();
    });
}

// After a normal close the exports and the dispatcher have already been dealt with, and these
// calls run a second time. For a window destroyed without a close event, this is where it happens.
MainWindow::~MainWindow()
{
    session().files().finish_result_excel_exports();
    if (background_tasks)
        background_tasks->close();
    // Members are destroyed after this body ends. Detaching the views first keeps these session
    // parts from calling a view that is already gone.
    session().gates().set_view(nullptr);
    session().jump_off().set_view(nullptr);
    session().protocol_session().set_view(nullptr);
    session().lists().set_view(nullptr);
    session().round().set_view(nullptr);
    session().set_view(nullptr);
    // The status line has no parent.
    delete status_label;
}

// The interval is in milliseconds. The timer is returned stopped, so the caller decides when it
// starts; the window is its parent and deletes it.
QTimer* MainWindow::make_timer(int interval, bool single_shot, bool precise, std::function<void()> slot)
{
    auto* timer = new QTimer(this);
    timer->setInterval(interval);
    timer->setSingleShot(single_shot);
    if (precise)
        timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, this, std::move(slot));
    return timer;
}

// The single-shot timers made here are left stopped until something asks for their work, and so is
// the repeating event_refresh_timer. The other repeating timers start at once.
void MainWindow::create_timers()
{
    // With an interval of 0 the export runs when control returns to the event loop, so several
    // start() calls in one handler lead to one export.
    timers.auto_excel_export_timer =
        make_timer(0, true, false, [this] { session().files().auto_export_results_to_loaded_excel(); });
    timers.event_refresh_timer =
        make_timer(60000, false, false, [this] { session().refresh_online_startlist(); });
    timers.online_protocol_merge_timer =
        make_timer(250, true, false, [this] { session().apply_pending_online_protocol_refresh(); });
    timers.public_schedule_sync_timer = make_timer(
        120000, false, false, [this] { services.publishing->schedule_public_event_startlists(false); });
    timers.public_schedule_sync_timer->start();
    timers.public_payment_sync_timer =
        make_timer(60000, false, false, [this] { services.publishing->schedule_public_payment_snapshot(); });
    timers.public_payment_sync_timer->start();
    timers.led_wall_schedule_timer =
        make_timer(5000, false, false, [this] { services.led_wall->evaluate_led_wall_time_schedule(); });
    timers.led_wall_schedule_timer->start();
    timers.live_publish_timer =
        make_timer(200, false, false, [this] { services.live->publish_live_state(); });
    timers.live_publish_timer->start();
    timers.server_observer_timer =
        make_timer(300, false, false, [this] { services.mirroring->poll_server_observer_live_state(); });
    timers.server_observer_timer->start();
    timers.web_request_timer =
        make_timer(5000, false, false, [this] { services.web_requests->poll_web_change_requests(); });
    timers.web_request_timer->start();
    // Calling start() on a running timer begins the wait again. Starts at 0, 100 and 300 ms
    // therefore lead to one save at about 700 ms, not three. The central file sync below gathers
    // its starts in the same way with 1200 ms.
    timers.protocol_save_timer =
        make_timer(400, true, false, [this] { session().files().save_online_excel_now(); });
    timers.central_file_sync_timer =
        make_timer(1200, true, false, [this] { session().files().start_central_file_sync(); });
    // One tick serves two checks. The second returns at once on a machine whose saved role is not
    // server.
    timers.server_health_timer = make_timer(3000, false, false, [this] {
        services.health->poll_server_health();
        refresh_local_services_state();
    });
    timers.server_health_timer->start();
    timers.server_rendezvous_timer =
        make_timer(20000, false, false, [this] { services.health->publish_server_rendezvous(); });
    timers.server_rendezvous_timer->start();
}

// An empty configured folder stands for the application's usual data folder, so code needing a
// real path should call this and not read m_deps.data_dir.
std::filesystem::path MainWindow::data_dir() const
{
    return m_deps.data_dir.empty() ? app::app_data_dir() : m_deps.data_dir;
}

// Passes on the runner from the dependencies, so whoever creates the window can supply one for its
// dialogs.
int MainWindow::run_dialog(QDialog& dialog)
{
    return look::run_dialog(m_deps.dialog_runner, dialog);
}

void MainWindow::queue_live_publish(bool clock_tick)
{
    venue_link_state.live_publish_queue.queue(
        clock_tick, this,
        [this]() -> std::optional<long long> {
            // The running clock is given as a whole second, with negative times raised to zero:
            // 12.1 and 12.9 both give 12, and -3.2 gives 0. A stopped or missing clock gives no
            // value, which differs from second 0.
            if (live_timer && live_timer->running)
                return static_cast<long long>(std::floor(std::max(0.0, live_timer->elapsed())));
            return std::nullopt;
        },
        [this] { services.live->publish_live_state(); });
}

void MainWindow::set_status(const QString& text)
{
    if (status_label)
        status_label->setText(text);
}

net::client::SyncConfig MainWindow::network_config() const
{
    // The namespace is needed because the member hides the free function of the same name. The
    // configuration is put together at each call, so changed settings apply from the next use.
    return main_window::network_config(event_settings, secret_store);
}

void MainWindow::open_activity_log()
{
    app::log_activity("Program", "Tevékenységnapló megnyitva");
    // The audit source and the window live on the stack, so run_dialog must not return while the
    // window is still in use. The source is declared first and therefore outlives the window that
    // points to it.
    network::KavroAuditSource audit(network_config());
    network::ActivityLogWindow window(
        this, &audit,
        session().current_event_id ? std::optional<std::string>(session().current_event_id->toStdString())
                                   : std::nullopt);
    run_dialog(window);
}

// Queries the local services just on a server machine that has them, and not once closing has
// begun.
void MainWindow::refresh_local_services_state()
{
    if (_closing || !m_deps.local_services || saved_network_role(event_settings) != "server")
        return;
    const std::shared_ptr<LocalServices> local = m_deps.local_services;
    // The job captures a shared pointer and not the window. This keeps the services alive until
    // the job ends, and the window's members are left to the success callback.
    background_tasks->submit(
        "local_services_state", [local] { return local->state(); }, false,
        app::SuccessCallback<std::optional<LocalServicesState>>(
            [this](std::optional<LocalServicesState> state) {
                m_local_services_state = state;
                update_system_overview();
            }),
        {}, {}, false);
}

void MainWindow::update_online_badge()
{
    // Without the badge the system overview is not refreshed from here either.
    if (!event_online_badge)
        return;
    services.health->update_online_badge();
    update_system_overview();
}

// Placement.

std::optional<look::ScreenInfo> MainWindow::screen_for_frame(const QRect& frame) const
{
    const auto screens = screen_provider.screens();
    if (screens.isEmpty())
        return std::nullopt;
    // The screen holding the centre of the frame wins, even if another screen shows a part of the
    // window. The full geometry is used here, so a centre lying under a taskbar still counts.
    const QPoint centre = frame.center();
    for (const auto& screen : screens) {
        if (screen.geometry.contains(centre))
            return screen;
    }
    std::optional<look::ScreenInfo> best;
    long long best_area = 0;
    for (const auto& screen : screens) {
        const QRect overlap = screen.available_geometry.intersected(frame);
        // One factor is widened before the multiplication, so the area is computed as long long.
        // An overlap of 300 by 200 gives 60000.
        const long long area =
            overlap.isEmpty() ? 0 : static_cast<long long>(overlap.width()) * overlap.height();
        // The comparison is strict: a screen without overlap is not chosen, and of two equal
        // overlaps the earlier screen in the list stays.
        if (area > best_area) {
            best_area = area;
            best = screen;
        }
    }
    if (best)
        return best;
    // A frame lying outside all screens falls back to the screen Qt assigns to the window, matched
    // by name, and then to the primary one.
    if (const QScreen* own = this->screen()) {
        for (const auto& screen : screens) {
            if (screen.name == own->name())
                return screen;
        }
    }
    return screen_provider.primary();
}

// Used when no stored geometry can be restored. The window's own screen is preferred, then the
// primary one; with neither, size and position stay as they are.
void MainWindow::fit_to_available_screen()
{
    std::optional<look::ScreenInfo> target;
    if (const QScreen* own = this->screen()) {
        for (const auto& screen : screen_provider.screens()) {
            if (screen.name == own->name())
                target = screen;
        }
    }
    if (!target)
        target = screen_provider.primary();
    if (!target)
        return;
    const QRect rect = fitted_window_rect(target->available_geometry);
    resize(rect.size());
    move(rect.topLeft());
}

void MainWindow::open_maximized_on_screen()
{
    const QByteArray stored = event_settings.value(QStringLiteral("window/main_geometry")).toByteArray();
    // Stored geometry counts if Qt accepts it; otherwise the start continues as if nothing had
    // been saved.
    if (!stored.isEmpty() && restoreGeometry(stored)) {
        show();
        // The borders added by the window system may not be known right after show(), and the
        // window may still be moved. The position is therefore checked now, on the next pass of
        // the event loop and again after 250 ms.
        keep_window_on_screen();
        QTimer::singleShot(0, this, [this] { keep_window_on_screen(); });
        QTimer::singleShot(250, this, [this] { keep_window_on_screen(); });
        return;
    }
    fit_to_available_screen();
    // Without stored geometry the window opens as a normal window fitted to the screen, not
    // maximised.
    showNormal();
    QTimer::singleShot(0, this, [this] { keep_window_on_screen(); });
}

void MainWindow::keep_window_on_screen()
{
    // In these two states the window system sets the size, so a correction would work against it.
    if (isMaximized() || isFullScreen())
        return;
    QRect frame = frameGeometry();
    const auto screen = screen_for_frame(frame);
    if (!screen)
        return;
    const QRect available = screen->available_geometry;
    // resize() takes the size without the frame, so the borders are subtracted from the free area.
    // With 1920 by 1080 available and borders of 16 and 39, the limit is 1904 by 1041, and a 2000
    // by 900 window becomes 1904 by 900. The lower bound of 1 keeps the size positive.
    const int margin_w = std::max(0, frame.width() - width());
    const int margin_h = std::max(0, frame.height() - height());
    const int largest_w = std::max(1, available.width() - margin_w);
    const int largest_h = std::max(1, available.height() - margin_h);
    if (width() > largest_w || height() > largest_h) {
        resize(std::min(width(), largest_w), std::min(height(), largest_h));
        // The frame has changed with the resize, and the shift below must be worked out from the
        // new one.
        frame = frameGeometry();
    }
    const QPoint shift = look::frame_position_correction(frame, available);
    // pos() and move() both count from the frame's corner for a top-level window, so the shift can
    // simply be added.
    if (!shift.isNull())
        move(pos() + shift);
}

// Shutdown.

bool MainWindow::shutdown_led_display()
{
    return displays::shutdown_led_display(displays_state, timers.led_display_timer);
}

displays::ScoreboardSenderFactory MainWindow::led_sender_factory() const
{
    // The factory captures the window and reads its dependencies at each call, so it must not be
    // used after the window is gone.
    return [this](const led::LedSettings& settings) {
        return displays::make_led_sender(settings, m_deps.led_sender_factory, m_deps.led_controller_factory);
    };
}

void MainWindow::apply_led_settings()
{
    // A refresh is queued just when the reload reports true; the overview is updated in both
    // cases.
    if (displays::reload_led_settings(displays_state, event_settings, clock, *timers.led_display_timer,
                                      *services.scoreboard, led_sender_factory()))
        schedule_led_refresh();
    update_system_overview();
}

void MainWindow::schedule_led_refresh()
{
    // The refresh runs from the event loop, and closing may begin in between, so the flag is
    // tested inside the call.
    QTimer::singleShot(0, this, [this] {
        if (!_closing)
            services.scoreboard->refresh_led_display();
    });
}

// The shutdown work is done once. A further close event finds the flag set and goes straight to
// the base class.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (_closing) {
        QWidget::closeEvent(event);
        return;
    }
    // The flag is set before the rest, so delayed calls that test it already do nothing if they
    // run during the shutdown.
    _closing = true;
    for (QTimer* timer :
         {timers.countdown_timer, timers.led_display_timer, timers.auto_excel_export_timer,
          timers.event_refresh_timer, timers.public_schedule_sync_timer, timers.public_payment_sync_timer,
          timers.live_publish_timer, timers.server_observer_timer, timers.schedule_advisor_timer,
          timers.schedule_advisor_flash_timer, timers.web_request_timer, timers.protocol_save_timer,
          timers.central_file_sync_timer, timers.server_health_timer, timers.server_rendezvous_timer}) {
        // Some of these timers may not have been created, so null entries are skipped.
        if (timer)
            timer->stop();
    }
    // The position is corrected before it is saved, so that the next start does not restore a
    // window lying off the screen.
    keep_window_on_screen();
    event_settings.set_value(QStringLiteral("window/main_geometry"), saveGeometry());
    event_settings.sync();
    app::log_activity("Program", "Program szabályosan bezárva");
    // The diagnostic record is written before the lock is given up and the services are stopped,
    // so it describes the state at the moment of closing.
    app::update_diagnostic_context(
        "main_window", {{"state", "closed"},
                        {"event_id", session().current_event_id.value_or(QString()).toStdString()},
                        {"spontaneous", event->spontaneous()},
                        {"protocol_open", session().round().protocol != nullptr},
                        {"payments_open", active_payments_window != nullptr}});
    if (lora_gateway)
        lora_gateway->stop();
    // The last live state is flushed while the lock is still held, and the lock is released after
    // that. Then the flag and the stored competition id are cleared, so neither still claims a
    // lock.
    if (session().round().state().protocol_lock_acquired) {
        services.protocol_lock->flush_protocol_live_state();
        services.protocol_lock->release_protocol_lock();
        session().round().state().protocol_lock_acquired = false;
        venue_link_state.protocol_lock_competition_id.clear();
    }
    if (update_manager)
        update_manager->close();
    shutdown_led_display();
    // Exports are finished before the dispatcher is closed, the same order as in the destructor.
    session().files().finish_result_excel_exports();
    if (background_tasks)
        background_tasks->close();
    QWidget::closeEvent(event);
}

} // namespace vyx::gui::main_window
