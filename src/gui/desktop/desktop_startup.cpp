/*
 * Runs the desktop program from its first log entry to the end of the process. run_desktop takes
 * the instance lock, starts crash reporting, opens the settings and the protected store, and lets
 * selection_loop settle the event and the network role before it builds the main window and enters
 * the event loop. An exception on that path is kept and reported after the startup block has
 * ended. The crash upload shares its credentials with the GUI thread through
 * CrashUploadCredentials, which guards them with a mutex. Past the instance check, the normal way
 * out is exit_without_waiting_for_workers, so the destructors of run_desktop's own locals don't
 * run.
 */
#include "gui/desktop/desktop_startup.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include "app/activity_log.h"
#include "app/app_identity.h"
#include "app/background_task_dispatcher.h"
#include "app/crash_log.h"
#include "app/crash_reporter.h"
#include "app/paths.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/crypto.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/desktop/instance_lock.h"
#include "gui/desktop/startup_context.h"
#include "gui/look/branding.h"
#include "gui/look/desktop_look.h"
#include "gui/look/prompter.h"
#include "gui/startup/client_startup.h"
#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/network_config.h"
#include "gui/startup/startup_catalog.h"
#include "gui/startup/startup_events.h"
#include "net/client/crash_report_sender.h"
#include "net/client/sync_config.h"
#include "pdf/qt/qt_pdf_reader.h"
#include "portal/event_sources.h"

namespace vyx::gui::desktop
{
namespace
{
using Json = nlohmann::json;

constexpr const char* PROCESS_EXIT_KIND = "PROCESS_EXIT";

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Writes the arguments as a quoted list: two arguments a and b give ['a', 'b'], and argc 0 gives
// [].
std::string arguments_text(int argc, char** argv)
{
    std::string text = "[";
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            text += ", ";
        text += "'" + std::string(argv[i]) + "'";
    }
    return text + "]";
}

// The first line is the type and the message; the stack text after it is taken when this function
// is called.
std::string exception_trace(std::exception_ptr error)
{
    const auto text = app::describe_exception(error);
    return text.type + ": " + text.message + "\n" + app::current_stack_text();
}

// Asks every running toolkit thread of the application to stop and waits for each in turn.
void wait_for_toolkit_threads(QCoreApplication& application)
{
    QList<QThread*> running;
    // The search is recursive, so it finds threads parented anywhere below the application object.
    // A thread without such a parent is not waited for.
    for (QThread* thread : application.findChildren<QThread*>()) {
        if (thread->isRunning())
            running.append(thread);
    }
    if (running.isEmpty()) {
        app::log_event("QT_ABOUT_TO_QUIT", "");
        return;
    }
    app::log_event("QT_ABOUT_TO_QUIT",
                   "Waiting for " + std::to_string(running.size()) + " background thread(s)");
    // All threads are asked before the first wait, so they wind down side by side.
    // requestInterruption reaches a run() that polls for it, quit reaches one that sits in an
    // event loop.
    for (QThread* thread : running) {
        thread->requestInterruption();
        thread->quit();
    }
    for (QThread* thread : running) {
        // The limit holds for each thread by itself: three threads that never end hold the exit up
        // for 3 x 60 s. One that runs out of time is logged and left running.
        if (!thread->wait(TOOLKIT_THREAD_WAIT_MS)) {
            const QString name = thread->objectName().isEmpty()
                                     ? QString::fromUtf8(thread->metaObject()->className())
                                     : thread->objectName();
            app::log_event("BACKGROUND_THREAD_STILL_RUNNING", name.toStdString());
        }
    }
}

void configure_portals(app::SettingsStore& settings)
{
    portal::configure_portal_endpoints(
        {settings.text(QString::fromUtf8(portal::SETTING_DIJUGRATAS_BASE_URL)).trimmed().toStdString(),
         settings.text(QString::fromUtf8(portal::SETTING_UTANPOTLAS_BASE_URL)).trimmed().toStdString(),
         settings.text(QString::fromUtf8(portal::SETTING_CHARGES_EXPORT_ORIGIN)).trimmed().toStdString()});
}

// A blank setting falls back to the built-in address, and trailing slashes are cut, so host/app//
// becomes host/app.
std::string cloud_sync_url(app::SettingsStore& settings)
{
    std::string url = common::trim(settings.text(QStringLiteral("network/public_web_url")).toStdString());
    if (url.empty())
        url = net::client::DEFAULT_PUBLIC_WEB_URL;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// Runs the service start on its own named thread and waits for it without a time limit; its failure
// is rethrown here.
void run_on_startup_services_thread(const std::function<void()>& ensure)
{
    // The task stores an exception in its future. Without it, an exception leaving the thread
    // function would end the process through std::terminate.
    std::packaged_task<void()> task(ensure);
    auto done = task.get_future();
    // Linux thread names hold 15 characters and a terminating zero, and a longer one is refused.
    // The 16 characters of startup-services are therefore cut to startup-service. The task can be
    // captured by reference because the join comes before this function returns.
    std::thread worker([&task] {
        ::pthread_setname_np(::pthread_self(),
                             std::string(STARTUP_SERVICES_THREAD_NAME).substr(0, 15).c_str());
        task();
    });
    worker.join();
    // Rethrows what the task threw; an empty `ensure` arrives here as std::bad_function_call.
    done.get();
}

// The network configuration the crash upload sends with. It is read on the GUI thread (the protected
// store is not shared with the upload thread) and handed over under a lock; until the settings are open
// there is none, and a pass keeps every report for the next one.
class CrashUploadCredentials
{
public:
    void set_base_url(std::string base_url)
    {
        std::lock_guard lock(m_mutex);
        m_base_url = std::move(base_url);
    }
    void refresh(const app::SettingsStore& settings, app::SecretStore& secrets)
    {
        // The configuration is read before the lock is taken, so a slow store doesn't hold up an
        // upload that wants its copy.
        net::client::SyncConfig config = startup::network_config(settings, &secrets);
        std::lock_guard lock(m_mutex);
        m_config = std::move(config);
    }
    app::CrashReportSender sender()
    {
        // The sender keeps a pointer to this object and looks the values up at each report, so it
        // can be handed out before the base URL and the configuration are set.
        return [this](const Json& report) {
            std::string base_url;
            std::optional<net::client::SyncConfig> config;
            {
                // Both values are copied in this inner scope, so the mutex is free again before
                // the report is sent.
                std::lock_guard lock(m_mutex);
                base_url = m_base_url;
                config = m_config;
            }
            if (!config)
                throw std::runtime_error("network settings not read yet");
            net::client::make_crash_report_sender(base_url, *config)(report);
        };
    }

private:
    std::mutex m_mutex;
    std::string m_base_url;
    std::optional<net::client::SyncConfig> m_config;
};

// The default value, with `ready` false, stands for a cancelled dialog.
struct Selection
{
    bool ready = false;
    Json event = Json::object();
};

// Repeats the dialog until a role can be used or the user cancels. A failed client check comes
// back to the dialog; a failed start of the local services is not caught here and ends the startup
// in run_desktop.
Selection selection_loop(app::SettingsStore& settings, app::SecretStore& secrets, look::Prompter& prompter,
                         startup::StartupCatalog& catalog, LocalServices& services,
                         const DesktopStartupHooks& hooks)
{
    while (true) {
        // Each round builds a new dialog from the catalog's present state, so events that arrived
        // during a failed attempt are offered in the next one.
        startup::EventSelectionDialog dialog(catalog.events(), settings.text(QStringLiteral("event/id")),
                                             catalog.error(), nullptr, {&settings, &prompter, &secrets},
                                             catalog.loading());
        catalog.set_open_dialog(&dialog);
        const int result = hooks.run_dialog ? hooks.run_dialog(dialog) : dialog.exec();
        // The dialog ends with this round, so the catalog's pointer to it is cleared as soon as it
        // has run.
        catalog.set_open_dialog(nullptr);
        if (result != QDialog::Accepted)
            return {};

        // The choice is copied out of the dialog and saved before it is tried, so it stays in the
        // settings even when the client check below fails.
        Selection selection{true, dialog.selected_event()};
        const auto [role, address] =
            startup::save_event_network_selection(settings, dialog.selected_network_mode().toStdString(),
                                                  dialog.selected_server_url().toStdString());
        (void)address;
        settings.set_value(QStringLiteral("startup/introduced"), true);
        settings.set_value(QStringLiteral("startup/version"), QString::fromUtf8(app::APP_VERSION));
        settings.sync();

        if (role == "server") {
            // The venue server started next inherits the address it replicates to.
            ::setenv("VYX_CLOUD_SYNC_URL", cloud_sync_url(settings).c_str(), 1);
            // The variable is set before the services start because a child process inherits the
            // environment as it is at its creation.
            run_on_startup_services_thread(services.ensure);
            return selection;
        }

        // In any other role local services have no place, so running ones are stopped. A failure
        // is logged and the client check goes ahead.
        try {
            if (services.stop && !services.stop())
                app::log_event("STALE_LOCAL_SERVICE_STOP_FAILED",
                               "A helyi szolgáltatások nem álltak le biztonságosan.");
        } catch (const std::exception& failure) {
            app::log_event("STALE_LOCAL_SERVICE_STOP_FAILED", failure.what());
        }
        // Success leaves the loop with the selection. A failure warns the user and falls through
        // to the next round of the dialog.
        try {
            startup::ClientStartupDeps deps;
            deps.secrets = &secrets;
            deps.url_is_local = hooks.server_url_is_local;
            const auto readiness = startup::prepare_client_startup(settings, deps);
            app::log_event("CLIENT_SERVER_READY",
                           startup::client_ready_summary(readiness.value_or(Json::object())));
            return selection;
        } catch (const std::exception& failure) {
            app::log_event("CLIENT_SERVER_NOT_READY", failure.what());
            // The role was saved earlier in this round, so the message fits the role that has just
            // failed.
            const std::string stored_role =
                settings.text(QStringLiteral("network/role"), QStringLiteral("tower")).toStdString();
            prompter.warning(
                nullptr, utf8("A központi szerver nem használható"),
                QString::fromStdString(startup::client_startup_error_message(stored_role, failure.what())));
        }
    }
}

} // namespace

std::string new_random_secret()
{
    return common::random_token(32);
}

std::string secret_made_on_first_use(app::SecretStore& secrets, const std::string& key)
{
    // A stored value of nothing but whitespace counts as missing and is replaced.
    if (auto stored = secrets.read(key); stored && !common::trim(*stored).empty())
        return common::trim(*stored);
    const std::string made = new_random_secret();
    // Stored before it is returned: if the write throws, the caller doesn't get a secret that the
    // next start wouldn't find.
    secrets.write(key, made);
    return made;
}

void exit_without_waiting_for_workers(int exit_code, QLockFile* instance_lock)
{
    // _exit runs no destructors, so the lock file has to be released by hand. A null lock is
    // allowed.
    try {
        if (instance_lock != nullptr)
            instance_lock->unlock();
    } catch (...) {
    }
    // Every crash-log entry is written and synced as it is made; nothing is left to flush.
    std::fflush(nullptr);
    ::_exit(exit_code);
}

int run_desktop(int argc, char** argv, DesktopStartupHooks hooks)
{
    // The crash log and its hooks come before QApplication, so a failure while the toolkit starts
    // is recorded too.
    app::open_crash_log();
    app::install_crash_hooks();
    app::log_event("APPLICATION_START", std::string("Qt ") + qVersion() + ", C++ " +
                                            std::to_string(__cplusplus) +
                                            "\nArguments: " + arguments_text(argc, argv));

    QApplication application(argc, argv);
    look::install_desktop_look(application);
    // A result list or course map that poppler cannot read is read by Qt on this thread.
    pdf::qt::install_qt_pdf_fallback();
    QApplication::setApplicationName(utf8(app::APP_NAME));
    QApplication::setApplicationVersion(utf8(app::APP_VERSION));
    QApplication::setWindowIcon(QIcon(look::EMBLEM_LOGO_PATH));
    QApplication::setQuitOnLastWindowClosed(true);

    std::unique_ptr<look::Prompter> prompter =
        hooks.make_prompter ? hooks.make_prompter() : std::make_unique<look::WidgetPrompter>();

    // A second instance leaves here, before the crash reporter and its session are created, so it
    // doesn't touch the session of the running one.
    InstanceLock lock = acquire_instance_lock(app::app_data_dir());
    if (!lock) {
        app::log_event("SECOND_INSTANCE_BLOCKED", "");
        prompter->information(nullptr, utf8(app::APP_NAME),
                              utf8("A program már fut. A második példány nem indul el."));
        return 0;
    }

    std::vector<std::string> arguments(argv, argv + argc);
    app::set_program_arguments(arguments);
    // Outlives the reporter, whose upload thread calls its sender up to the reporter's end.
    static CrashUploadCredentials crash_credentials;
    // The hook's answer wins over the build's own. A run that isn't packaged gets an empty sender.
    const bool packaged = hooks.packaged_build.value_or(app::CrashReporter::packaged_build());
    app::CrashReporter reporter(app::APP_VERSION, {},
                                packaged ? crash_credentials.sender() : app::CrashReportSender(), packaged);
    // The address comes from the reporter, which needs the sender in its constructor. The sender
    // reads the address when it is called, so it can be filled in afterwards.
    crash_credentials.set_base_url(reporter.base_url());
    reporter.start_session();
    app::install_diagnostic_logging();
    // Set while the settings and the protected store are open: each pass sends with the newest credential.
    std::function<void()> refresh_crash_credentials;
    auto* upload_timer = new QTimer(&application);
    upload_timer->setInterval(CRASH_UPLOAD_INTERVAL_MS);
    // The timer fires on the GUI thread, where the settings and the protected store may be read.
    // Both are captured by reference, and refresh_crash_credentials is empty outside the time the
    // stores are open.
    QObject::connect(upload_timer, &QTimer::timeout, &application, [&reporter, &refresh_crash_credentials] {
        if (refresh_crash_credentials)
            refresh_crash_credentials();
        reporter.upload_pending_async();
    });
    upload_timer->start();
    app::update_diagnostic_context(
        "application",
        {{"state", "startup"}, {"pid", static_cast<long long>(::getpid())}, {"version", app::APP_VERSION}});

    // Handlers of aboutToQuit run in the order they were connected: first the wait for the
    // threads, then the mark of a clean shutdown, and last the display shutdown that is connected
    // once the main window exists.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [&application] { wait_for_toolkit_threads(application); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [&reporter] { reporter.mark_clean_shutdown("qt_about_to_quit"); });

    // Stands for failure until the cancel branch or the event loop sets another value.
    int exit_code = 1;
    std::exception_ptr escaped;
    try {
        // Both stores belong to this block. The credential closure, the startup context and the
        // main window refer to them, so none of these may use them after it ends.
        std::unique_ptr<app::SettingsStore> settings =
            hooks.make_settings ? hooks.make_settings() : std::make_unique<app::SettingsStore>();
        std::unique_ptr<app::SecretStore> secrets =
            hooks.make_secrets ? hooks.make_secrets() : app::open_secret_store();
        configure_portals(*settings);
        // The journal names who works at this machine, as the payments and the cash desk do.
        app::set_activity_operator(checkout::current_operator(*settings).toStdString());
        refresh_crash_credentials = [&settings, &secrets] { crash_credentials.refresh(*settings, *secrets); };
        refresh_crash_credentials();
        // What the session start found waiting goes out now that the credential is known.
        reporter.wait_for_upload();
        reporter.upload_pending_async();
        LocalServices services = hooks.make_local_services ? hooks.make_local_services(*secrets)
                                                           : system_local_services(KAVRO_PORT, *secrets);

        auto* loader = new startup::EventCatalogLoader(&application);
        // The catalog opens with the cached events and is given the loader before it starts, so
        // the dialog need not wait for the fresh list.
        startup::StartupCatalog catalog(
            startup::load_cached_selectable_events(std::nullopt, startup::STARTUP_EVENT_DAYS), loader);
        loader->start(startup::STARTUP_EVENT_DAYS);

        const Selection selection = selection_loop(*settings, *secrets, *prompter, catalog, services, hooks);
        // Cancelling the dialog is a normal end: exit code 0 and a session marked as cleanly shut
        // down.
        if (!selection.ready) {
            app::log_event("STARTUP_CANCELLED", "");
            reporter.mark_clean_shutdown("startup_cancelled");
            exit_code = 0;
        } else {
            // The context lends out raw pointers. Their owners are locals of run_desktop and
            // outlive the event loop below.
            StartupContext context;
            context.startup_event = selection.event;
            context.settings = settings.get();
            context.secrets = secrets.get();
            context.prompter = prompter.get();
            context.local_services = &services;
            context.quit = [] { QApplication::quit(); };
            context.gateway_parts = hooks.make_gateway_parts;
            DesktopWindow window =
                hooks.make_main_window ? hooks.make_main_window(context) : make_main_window(context);
            // The function is copied out of `window`, so the handler doesn't depend on that
            // object.
            QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                             [shutdown = window.shutdown_led_display] {
                                 if (shutdown)
                                     shutdown();
                             });
            window.window->show();
            if (hooks.on_main_window_shown)
                hooks.on_main_window_shown(*window.window);
            exit_code = QApplication::exec();
            app::log_event("APPLICATION_EVENT_LOOP_ENDED", "Exit code: " + std::to_string(exit_code));
            reporter.mark_clean_shutdown("event_loop_ended:" + std::to_string(exit_code));
            // The window is left to the hard exit: its workers may still be blocked in a time-out.
            (void)window.window.release();
        }
    } catch (...) {
        // Kept for later, so the report is made after the stores are closed and the background
        // executor has been told to stop.
        escaped = std::current_exception();
        app::log_event("APPLICATION_STARTUP_OR_LOOP_CRASH", exception_trace(escaped));
    }
    // The stores it refers to ended with the block above, so it must not be called again.
    refresh_crash_credentials = nullptr;

    app::shutdown_background_executor(false);

    if (escaped) {
        // What the unhandled-error hook does, then the abnormal end the supervisor counts.
        const auto text = app::describe_exception(escaped);
        const std::string trace = exception_trace(escaped);
        app::log_event(app::UNHANDLED_EXCEPTION_KIND, trace);
        // An error while reporting is swallowed, so the process still gets to its exit entry and
        // exit code 1.
        try {
            reporter.capture_exception(text.type, text.message, trace, app::UNHANDLED_EXCEPTION_REPORT_KIND);
        } catch (...) {
        }
        exit_code = 1;
    }
    app::log_event(PROCESS_EXIT_KIND, "Exit code: " + std::to_string(exit_code));
    // Doesn't return, which is why no return statement follows.
    exit_without_waiting_for_workers(exit_code, lock.lock.get());
}

} // namespace vyx::gui::desktop
