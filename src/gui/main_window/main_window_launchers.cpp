// The window launchers: what each window of the desktop gets from the main window and what the main
// window updates once it closes.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/activity_log.h"
#include "app/crash_reporter.h"
#include "app/settings_store.h"
#include "gui/led/led_settings_dialog.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "gui/main_window/display_chooser.h"
#include "gui/main_window/main_window.h"
#include "gui/network/championship_dialog.h"
#include "gui/network/developer_messages_dialog.h"
#include "gui/network/network_settings_dialog.h"
#include "gui/network/user_management_dialog.h"
#include "led/huidu_sdk_sender.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::main_window
{

namespace
{

// The championship dialog reads and switches on the GUI thread; the web gets this long per call.
constexpr double CHAMPIONSHIP_CLIENT_TIMEOUT = 15.0;
// Long enough for a venue server that the dialog has just started to answer its first health check.
constexpr int HEALTH_RECHECK_DELAY_MS = 2100;

// Runs when the scope ends, also when a window's constructor or run throws.
template <typename F>
class ScopeExit
{
public:
    explicit ScopeExit(F action) : m_action(std::move(action)) {}
    // Destructors are noexcept by default, so an action that throws here would end the program.
    ~ScopeExit() { m_action(); }
    // A copy would run the action a second time, so copying is ruled out.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_action;
};

// Works for a new window as well as for one that is already open: showNormal also brings back a
// minimised window, and the other two calls put it in front with the focus.
void show_raised(QWidget& window)
{
    window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace

// Clears the minimised, maximised and full-screen bits and leaves the other state bits alone, so
// that the dialog opens at its normal size. The run itself is left to run_dialog.
int MainWindow::run_normal(QDialog& dialog)
{
    dialog.setWindowState(dialog.windowState() &
                          ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    return run_dialog(dialog);
}

// An opener handed in with the dependencies wins. Otherwise a desktop opener is built on the first
// call and kept in the window, so the returned reference stays valid after the call.
look::UrlOpener& MainWindow::url_opener()
{
    if (m_deps.url_opener)
        return *m_deps.url_opener;
    if (!m_own_opener)
        m_own_opener = std::make_unique<look::DesktopUrlOpener>();
    return *m_own_opener;
}

// Runs the network dialog and, if it was accepted, brings what depends on the role or the server
// address up to date. Any other outcome leaves the window as it was.
void MainWindow::open_network_settings()
{
    network::NetworkSettingsDeps deps;
    deps.settings = &event_settings;
    deps.secrets = secret_store;
    deps.prompter = &prompter;
    deps.opener = &url_opener();
    deps.dispatcher = background_tasks;
    deps.services = m_deps.network_services;
    network::NetworkSettingsDialog dialog(std::move(deps), session().current_event_id.value_or(QString()),
                                          this);
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    if (role_badge)
        role_badge->setText(role_badge_label(saved_network_role(event_settings)));
    session().result_deletion().update_result_deletion_permissions();
    // The last health result belongs to the settings before the dialog, so the link goes back to
    // unchecked before the badge is drawn from it.
    venue_link_state.server_connection_checked = false;
    venue_link_state.server_connection_ok = false;
    venue_link_state.server_connection_detail = QStringLiteral("ellenőrzés folyamatban");
    update_online_badge();
    // With this window as context the call is dropped if the window is destroyed first; the test
    // of _closing covers a window that still exists but is shutting down.
    QTimer::singleShot(HEALTH_RECHECK_DELAY_MS, this, [this] {
        if (!_closing)
            services.health->poll_server_health();
    });
}

void MainWindow::open_display_settings()
{
    // Carries the choice out of the inner scope. It stays empty if the chooser is cancelled, and
    // then no window opens.
    std::function<void()> chosen;
    {
        // The last field of a card tells why it cannot be used. The LED wall gets a null action
        // when no factory for its window was supplied; the small board needs no such text.
        std::vector<DisplayCard> cards = {
            {QStringLiteral("Kis LED-tábla"),
             QStringLiteral("A Huidu eredményjelző kapcsolata, mérete, fényereje, frissítése és tesztképe."),
             QStringLiteral("Kis LED-tábla beállításai"),
             [this] { open_led_settings(); },
             {}},
            {QStringLiteral("Nagy LED-fal"),
             QStringLiteral(
                 "Szöveg, kép, videó, visszaszámlálás, eredmények, rétegek és vizuális elrendezés."),
             QStringLiteral("Nagy LED-fal műsorvezérlése"),
             m_deps.led_wall_window ? std::function<void()>([this] { open_large_led_wall(); }) : nullptr,
             QStringLiteral("A nagy LED-fal műsorvezérlője ebben a programváltozatban még nem érhető el.")},
        };
        DisplayChooser chooser(std::move(cards), this);
        if (run_dialog(chooser) == QDialog::Accepted)
            chosen = chooser.chosen();
    }
    // The chooser is gone before the chosen window opens.
    if (chosen)
        chosen();
}

// Runs the settings dialog of the small board. A controller factory from the dependencies takes
// the place of the built-in Huidu one.
void MainWindow::open_led_settings()
{
    gui::led::LedSettingsDialog dialog(event_settings, prompter,
                                       m_deps.led_controller_factory ? *m_deps.led_controller_factory
                                                                     : vyx::led::huidu_sdk_factory(),
                                       gui::led::default_led_discovery(), this);
    if (run_dialog(dialog) == QDialog::Accepted) {
        // Applied before the log entry, which reads displays_state.led_settings.
        apply_led_settings();
        app::log_activity("LED kijelző", "Beállítások mentve: " + displays_state.led_settings.controller +
                                             ", " + displays_state.led_settings.host + ":" +
                                             std::to_string(displays_state.led_settings.port) + ", " +
                                             std::to_string(displays_state.led_settings.width()) + "x" +
                                             std::to_string(displays_state.led_settings.height()) + " pixel");
        return;
    }
    // Whatever the dialog's hardware test left on the board gives way to the live picture.
    if (displays_state.led_display_sender) {
        services.scoreboard->forget_last_frame();
        schedule_led_refresh();
    }
}

void MainWindow::open_large_led_wall()
{
    if (!m_deps.led_wall_window)
        return;
    app::log_activity("Nagy LED-fal", "Vizuális műsorvezérlő megnyitva",
                      session().current_event_id.value_or(QString()).toStdString());
    // The dialog is owned here and destroyed on return, so each opening starts with a new one.
    const std::unique_ptr<QDialog> wall =
        m_deps.led_wall_window({this, network_config(), session().online_competitions});
    run_normal(*wall);
}

// Collects what the session already knows into a request, runs the payments window on it and
// tidies up afterwards. The diagnostic context says "opening" from here until the scope guard
// writes "closed".
void MainWindow::open_payments()
{
    if (!m_deps.payments_window)
        return;
    const std::string event_id = session().current_event_id.value_or(QString()).toStdString();
    app::log_activity("Fizetés", "Fizetési ablak megnyitva", event_id);
    // size() on a JSON value that is not a list would count something else, so anything but an
    // array counts as zero.
    const auto competition_count =
        session().online_competitions.is_array() ? session().online_competitions.size() : std::size_t{0};
    app::update_diagnostic_context(
        "payments", {{"state", "opening"}, {"event_id", event_id}, {"competition_count", competition_count}});

    PaymentsWindowRequest request;
    request.parent = this;
    request.event_id = QString::fromStdString(event_id);
    // The prefetched download is moved out and the member cleared, so that one prefetch serves one
    // opening.
    request.prefetched = std::move(venue_link_state.prefetched_payment);
    venue_link_state.prefetched_payment.reset();
    // A prefetch that is still running makes initial_refresh false, so the window is not told to
    // start a second download beside it.
    const bool download_running =
        venue_link_state.payment_prefetch_thread && venue_link_state.payment_prefetch_thread->isRunning();
    request.competitions = session().online_competitions;
    // Only the entry lists are passed on, in the order of the map; the competition keys are
    // dropped.
    for (const auto& [competition, entries] : session().result_entries_by_competition)
        request.result_classes.push_back(entries);
    request.startlist_online = venue_link_state.online_connection_ok;
    request.initial_refresh = !download_running;
    request.online_status_changed = [this](bool online) { payment_window_online_changed(online); };
    request.owner = payments_owner();

    // Live state keeps flowing while the window runs.
    timers.live_publish_timer->start();
    // Set up before the factory is called, so a throw there or in the run still clears the
    // pointer, restarts the timer and records the close. On the way out the window is destroyed
    // first and this action runs after it.
    const ScopeExit closing([this, &event_id] {
        active_payments_window = nullptr;
        timers.live_publish_timer->start();
        app::update_diagnostic_context("payments", {{"state", "closed"}, {"event_id", event_id}});
    });
    const std::unique_ptr<QDialog> window = m_deps.payments_window(request);
    active_payments_window = window.get();
    run_normal(*window);
}

// Keeps the state of the payments link apart from the server's and redraws the badge from it. It
// is called through the callback that open_payments puts into the request.
void MainWindow::payment_window_online_changed(bool online)
{
    venue_link_state.payments_connection_ok = online;
    venue_link_state.payments_connection_detail =
        online ? QStringLiteral("elérhető") : QStringLiteral("letöltési hiba");
    update_online_badge();
}

// Open to the "office" and "server" roles only; with any other role the operator gets a warning
// and no client is built.
void MainWindow::open_championships()
{
    const std::string role = saved_network_role(event_settings);
    if (role != "office" && role != "server") {
        prompter.warning(this, QStringLiteral("Bajnokság"),
                         QStringLiteral("A bajnokság beállításait csak a szerver vagy a versenyirodai kezelő "
                                        "módosíthatja."));
        return;
    }
    const QString event_id = session().current_event_id.value_or(QString());
    app::log_activity("Bajnokság", "Bajnokságkezelő megnyitva", event_id.toStdString());
    const net::client::SyncConfig config = network_config();
    const QString public_url = QString::fromStdString(config.normalized_public_url());
    // Declared before the dialog that uses it, so it is destroyed after the dialog.
    net::client::PublicWebClient client(config.normalized_public_url(), config.public_admin_token,
                                        CHAMPIONSHIP_CLIENT_TIMEOUT);
    network::ChampionshipDeps deps{&prompter, &url_opener(), &screen_provider};
    network::ChampionshipDialog dialog(client, public_url, deps, this, public_url, event_id);
    active_championship_dialog = &dialog;
    // Declared after the dialog, so the pointer is cleared before the dialog it points to is
    // destroyed.
    const ScopeExit forget([this] { active_championship_dialog = nullptr; });
    run_normal(dialog);
}

void MainWindow::open_operator_profile()
{
    if (!m_deps.operator_profile)
        return;
    // The client lives on the stack for the length of the modal run and outlasts the dialog
    // declared after it.
    net::client::KavroSyncClient client(network_config());
    const std::unique_ptr<QDialog> dialog = m_deps.operator_profile(event_settings, this, client);
    run_dialog(*dialog);
}

// Shows the window without waiting for it, which is why the dialog is created on the heap. While
// one is open, a further call only brings it to the front.
void MainWindow::open_user_management()
{
    app::log_activity("Program", "Felhasználók és üzenetek megnyitva");
    if (!active_user_management_dialog) {
        const net::client::SyncConfig config = network_config();
        auto* dialog = new network::UserManagementDialog(
            config.normalized_public_url(), config.public_admin_token, prompter, background_tasks, this);
        // Forgotten when it finishes, so that the next call builds a fresh one.
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        active_user_management_dialog = dialog;
    }
    show_raised(*active_user_management_dialog);
}

// Keeps one window like open_user_management, but does not delete it here when it finishes: as
// long as the pointer holds, the same window is raised again with the connection data it was built
// with.
void MainWindow::open_developer_messages()
{
    app::log_activity("Program", "Fejlesztői levelezés megnyitva");
    if (!active_developer_messages_dialog) {
        const net::client::SyncConfig config = network_config();
        active_developer_messages_dialog = new network::DeveloperMessagesDialog(
            config.normalized_public_url(), config.public_admin_token, *background_tasks, prompter, this);
    }
    show_raised(*active_developer_messages_dialog);
}

} // namespace vyx::gui::main_window
