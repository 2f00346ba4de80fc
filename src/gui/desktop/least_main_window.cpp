/*
 * Builds the main window, which shows the event, the role and the state of the central server, on
 * a server machine also that of the local services, and opens the journal and the update check.
 * The role and the server address are read once in the constructor. After that a timer calls
 * refresh_status, which submits a health job to the dispatcher, and show_status writes the job's
 * result into the labels. closeEvent sets m_closed before it closes the dispatcher and the
 * updater, and refresh_status does nothing from then on.
 */
#include "gui/desktop/least_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/crash_reporter.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/look/activity_log_window.h"
#include "gui/look/branding.h"
#include "gui/look/venue_client_adapters.h"
#include "gui/startup/client_startup.h"
#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/update_manager.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sync_config.h"

namespace vyx::gui::desktop
{
namespace
{

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Turns a stored role key into its label; a key not in the table is shown as it stands.
std::string role_text(const std::string& role)
{
    for (const auto& entry : startup::NETWORK_ROLES) {
        if (role == entry.key)
            return entry.label;
    }
    return role;
}

std::string setting(app::SettingsStore* settings, const char* key, const std::string& fallback)
{
    if (settings == nullptr)
        return fallback;
    return settings->text(QString::fromUtf8(key), qs(fallback)).toStdString();
}

// A missing store, a missing key and a failed read all give an empty text, so a store that can't
// be read doesn't break the health poll or the journal.
std::string secret(app::SecretStore* secrets, const char* key)
{
    if (secrets == nullptr)
        return {};
    try {
        return secrets->read(key).value_or(std::string());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

LeastMainWindow::LeastMainWindow(const StartupContext& context, QWidget* parent)
    : QMainWindow(parent), m_context(context)
{
    setWindowTitle(QString::fromUtf8(app::APP_TITLE));
    setObjectName(QStringLiteral("MainWindow"));
    m_event_id = m_context.startup_event.value("id", std::string());
    // The role decides whether the services line is shown and polled. A change in the settings
    // takes effect with the next window, as this isn't read again.
    m_role = setting(m_context.settings, "network/role", "tower");
    m_server_url = setting(m_context.settings, "network/server_url", net::client::DEFAULT_SERVER_URL);

    // A venue's own public web address stays; only an empty key gets the built-in one.
    if (m_context.settings != nullptr &&
        m_context.settings->text(QStringLiteral("network/public_web_url")).trimmed().isEmpty()) {
        // cloud_sync_url reads the same key and has the same fallback, so an empty setting and
        // this stored value lead to the same address.
        m_context.settings->set_value(QStringLiteral("network/public_web_url"),
                                      QString::fromUtf8(net::client::DEFAULT_PUBLIC_WEB_URL));
        m_context.settings->sync();
    }

    m_dispatcher = new app::BackgroundTaskDispatcher(this);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* logo = new QLabel(central);
    logo->setPixmap(look::scaled_logo(look::WIDE_LOGO_PATH, 260, 84));
    layout->addWidget(logo);

    const std::string name = m_context.startup_event.value("name", std::string());
    m_event = new QLabel(central);
    m_event->setObjectName(QStringLiteral("MainWindowEvent"));
    m_event->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    // Id E1 with name Cup gives "Verseny: E1 – Cup". A missing id shows as a dash, and a missing
    // name drops its separator.
    m_event->setText(QString::fromUtf8("Verseny: ") +
                     qs(m_event_id.empty() ? std::string("\u2013") : m_event_id) +
                     (name.empty() ? QString() : QString::fromUtf8(" \u2013 ") + qs(name)));
    layout->addWidget(m_event);

    m_role_label = new QLabel(QString::fromUtf8("Szerepkör: ") + qs(role_text(m_role)), central);
    layout->addWidget(m_role_label);
    m_server = new QLabel(central);
    layout->addWidget(m_server);
    m_services = new QLabel(central);
    // Off the server role the line stays hidden, and show_status returns before it would fill it.
    m_services->setVisible(m_role == "server");
    layout->addWidget(m_services);

    auto* journal = new QPushButton(QString::fromUtf8("Tevékenységnapló"), central);
    journal->setObjectName(QStringLiteral("ActivityLogButton"));
    connect(journal, &QPushButton::clicked, this, [this] { open_activity_log(); });
    layout->addWidget(journal, 0, Qt::AlignLeft);
    layout->addStretch(1);
    setCentralWidget(central);

    auto* program = menuBar()->addMenu(QStringLiteral("Program"));
    m_update_action = program->addAction(QString::fromUtf8("Frissítések keresése"));
    auto* journal_action = program->addAction(QString::fromUtf8("Tevékenységnapló"));
    connect(journal_action, &QAction::triggered, this, [this] { open_activity_log(); });

    startup::UpdateManagerDeps update_deps;
    update_deps.settings = m_context.settings;
    update_deps.prompter = m_context.prompter;
    update_deps.dispatcher = m_dispatcher;
    update_deps.quit = m_context.quit ? m_context.quit : [] { QApplication::quit(); };
    m_updates = new startup::UpdateManager(this, m_update_action, std::move(update_deps));

    // Fills the server line until the first health answer arrives.
    Status initial;
    initial.server_detail = "ellenőrzés…";
    show_status(initial);
    resize(900, 520);

    app::update_diagnostic_context("main_window",
                                   {{"state", "open"}, {"event_id", m_event_id}, {"role", m_role}});

    m_health_timer = new QTimer(this);
    m_health_timer->setInterval(SERVER_HEALTH_INTERVAL_MS);
    connect(m_health_timer, &QTimer::timeout, this, [this] { refresh_status(); });
    m_health_timer->start();
    // The first poll runs as soon as the event loop is reached and doesn't wait a whole timer
    // interval.
    QTimer::singleShot(0, this, [this] { refresh_status(); });
    // With `this` as context the call is dropped once the window is destroyed. m_closed covers a
    // window that is closed but still exists.
    QTimer::singleShot(AUTOMATIC_UPDATE_DELAY_MS, this, [this] {
        if (!m_closed)
            m_updates->automatic_check();
    });
}

LeastMainWindow::~LeastMainWindow() = default;

bool LeastMainWindow::shutdown_led_display()
{
    return true;
}

void LeastMainWindow::refresh_status()
{
    // A poll queued before the window closed can still arrive, when the dispatcher is already
    // closed.
    if (m_closed)
        return;
    // The configuration is put together here and copied into the job, so the job itself doesn't
    // use the settings or the protected store.
    net::client::SyncConfig config;
    config.server_url = m_server_url;
    config.client_id = setting(m_context.settings, "network/client_id", net::client::host_name());
    config.role = m_role;
    config.venue_key = secret(m_context.secrets, net::client::VENUE_KEY_SECRET);
    // Null in every other role, so the job then skips the services. On a server the job uses this
    // pointer directly, so the services must outlive it.
    LocalServices* services = m_role == "server" ? m_context.local_services : nullptr;
    // The job fills a Status and doesn't touch the labels; the callback passed after it hands the
    // result to show_status.
    m_dispatcher->submit(
        "main-window-health",
        [config, services]() {
            Status status;
            try {
                const auto health = net::client::KavroSyncClient(config, 1.5).health();
                // An answer without the ok field counts as not ready. An unreachable server throws
                // instead and shows its reason in brackets.
                status.server_ok = health.value("ok", false);
                status.server_detail = status.server_ok ? "elérhető" : "nem üzemkész";
            } catch (const std::exception& failure) {
                status.server_detail = std::string("nem érhető el (") + failure.what() + ")";
            }
            // Outside the try block above, so the local services are asked even when the server
            // can't be reached.
            if (services != nullptr && services->state) {
                status.services = services->state();
                status.services_known = true;
            }
            return status;
        },
        false, [this](Status status) { show_status(status); }, {}, {}, false);
}

void LeastMainWindow::show_status(const Status& status)
{
    m_server->setText(QString::fromUtf8("Központi szerver: ") + qs(m_server_url) + QString::fromUtf8(" – ") +
                      qs(status.server_detail));
    if (m_role != "server")
        return;
    // Not asked yet is kept apart from not running, so a service isn't shown as stopped before its
    // state is known.
    if (!status.services_known) {
        m_services->setText(QString::fromUtf8("Helyi szolgáltatások: ellenőrzés…"));
        return;
    }
    const auto word = [](bool running) {
        return running ? QString::fromUtf8("fut") : QString::fromUtf8("nem fut");
    };
    m_services->setText(QString::fromUtf8("Helyi szolgáltatások: Kavro szerver ") +
                        word(status.services.kavro) + QString::fromUtf8(", helyi web ") +
                        word(status.services.web));
}

void LeastMainWindow::open_activity_log()
{
    app::log_activity("Program", "Tevékenységnapló megnyitva");
    // Built anew at each opening, so the journal uses the client id and venue key stored at that
    // moment.
    net::client::SyncConfig config;
    config.server_url = m_server_url;
    config.client_id = setting(m_context.settings, "network/client_id", net::client::host_name());
    config.role = m_role;
    config.venue_key = secret(m_context.secrets, net::client::VENUE_KEY_SECRET);
    // Declared before the window that gets a pointer to it, so it is destroyed after it. exec
    // blocks until the window closes, which keeps both alive while in use.
    look::KavroAuditSource audit(config);
    // An empty event id is passed as no event at all, not as an event with an empty name.
    look::ActivityLogWindow window(
        this, &audit, m_event_id.empty() ? std::nullopt : std::optional<std::string>(m_event_id));
    window.exec();
}

void LeastMainWindow::closeEvent(QCloseEvent* event)
{
    // A window can get more than one close event. The teardown runs on the first, and the base
    // class sees each of them.
    if (!m_closed) {
        // Set before the rest, so a poll or update check that comes up during the teardown finds
        // the window closed.
        m_closed = true;
        m_health_timer->stop();
        shutdown_led_display();
        m_dispatcher->close();
        m_updates->close();
        app::update_diagnostic_context("main_window", {{"state", "closed"}, {"event_id", m_event_id}});
    }
    QMainWindow::closeEvent(event);
}

} // namespace vyx::gui::desktop
