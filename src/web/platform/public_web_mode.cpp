/*
 * Runs the public web service as a process, from environment and settings to an orderly stop.
 * Startup goes in a fixed order: signals are blocked, the working folder and database address are
 * set, the settings are loaded and checked, the database is opened, routes and loops are
 * registered, and then the server starts. A watcher thread turns a termination signal into a stop
 * request, which ends the wait in the main thread. An exception thrown during the startup steps or
 * while serving is written out as a nested trace to the crash log and standard error.
 */
#include "web/platform/public_web_mode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "app/paths.h"
#include "common/clock.h"
#include "common/cpus.h"
#include "common/text.h"
#include "web/accounts/access_routes.h"
#include "web/accounts/web_user_admin.h"
#include "web/platform/client_address.h"
#include "web/platform/database.h"
#include "web/events_admin/desktop_event_bridge.h"
#include "web/events_admin/event_admin_routes.h"
#include "web/championship/final_day/championship_routes.h"
#include "web/competitions/competition_routes.h"
#include "web/competitions/entity_profile.h"
#include "web/competitions/startlist_routes.h"
#include "web/competitions/weekend_statistics.h"
#include "web/live/live_routes.h"
#include "web/payments/payment_routes.h"
#include "web/nav/nav_routes.h"
#include "web/nav/settings_sync.h"
#include "web/prize_invoices/payout_batches.h"
#include "web/receipts/server/receipt_services.h"
#include "web/replication/extra_operations.h"
#include "web/replication/finance_sync.h"
#include "web/replication/invoice_sync.h"
#include "web/replication/local_first.h"
#include "web/replication/payment_reset.h"
#include "web/replication/rendezvous.h"
#include "web/warmapp/official_worker.h"
#include "web/operations/operations_routes.h"
#include "web/portal/portal_routes.h"
#include "web/rider/rider_routes.h"
#include "web/operations/deployment_settings.h"
#include "web/platform/settings.h"
#include "web/site/office_files.h"
#include "web/site/site_routes.h"
#include "web/site/visits.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace
{

// __cxa_demangle allocates its result with malloc, hence the free, which also accepts the null of
// a failed call. In that case the raw type name is used.
std::string type_name(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return out;
}

// Rethrowing is the way to reach the object behind an exception_ptr. If the exception carries a
// nested one, rethrow_if_nested throws it and the call repeats one level deeper, with two more
// spaces of indent. Something not derived from std::exception ends the chain as "unknown error".
void describe(const std::exception_ptr& error, std::string& out, int depth)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + type_name(typeid(e)) + ": " +
               e.what() + "\n";
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "unknown error\n";
    }
}

// Blocks SIGTERM and SIGINT in every thread and turns them into a stop request on one thread.
class StopSignals
{
public:
    // The mask applies to the calling thread and is inherited by threads it starts later, so this
    // object must be made before any other thread. A thread started earlier could still take the
    // signal and end the process by the default action.
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    }

    void watch(App& app)
    {
        // sigtimedwait returns the signal's number, or -1 when the 200 ms run out, so finish()
        // waits about one tick at most for the thread to see m_done. The thread borrows app, which
        // must outlive it.
        m_thread = std::thread([this, &app] {
            const timespec tick{0, 200 * 1000 * 1000};
            while (!m_done.load()) {
                if (sigtimedwait(&m_set, nullptr, &tick) > 0) {
                    app.request_stop();
                    return;
                }
            }
        });
    }

    // May be called again, as the destructor does after run_public_web_mode has called it: a
    // joined thread is no longer joinable.
    void finish()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    ~StopSignals() { finish(); }

private:
    sigset_t m_set{};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

// Accepts one leading "+" and one to five digits, so " +8000 " gives 8000 and "-1" is refused.
// Zero passes.
std::uint16_t parse_public_web_port(const std::string& text)
{
    const auto trimmed = common::trim(text);
    std::size_t start = (!trimmed.empty() && trimmed[0] == '+') ? 1 : 0;
    // Five digits keep the value at 99999 or less, so the sum can't overflow; 65536 to 99999 then
    // throw std::out_of_range below.
    if (trimmed.size() == start || trimmed.size() - start > 5)
        throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
    unsigned value = 0;
    for (std::size_t i = start; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9')
            throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
        value = value * 10 + static_cast<unsigned>(trimmed[i] - '0');
    }
    if (value > 65535)
        throw std::out_of_range("port must be 0-65535: " + text);
    return static_cast<std::uint16_t>(value);
}

std::string default_public_web_database_url(const std::filesystem::path& data_dir)
{
    return "sqlite:///" + (data_dir / "web" / "vyx_web.db").generic_string();
}

std::string failure_trace(const std::exception_ptr& error)
{
    std::string out = "Traceback (most recent error last):\n";
    describe(error, out, 1);
    // The last newline is dropped because the writers of the trace add their own.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void append_public_web_crash(const std::filesystem::path& log_file, const std::string& trace)
{
    // Errors are not reported from here: if the folder can't be made, the stream doesn't open and
    // the writes do nothing.
    std::error_code ignored;
    std::filesystem::create_directories(log_file.parent_path(), ignored);
    std::ofstream out(log_file, std::ios::app | std::ios::binary);
    out << "\n[" << common::local_iso_seconds(common::SystemClock::instance().now_utc()) << "] [PID "
        << ::getpid() << "]\n"
        << trace << "\n";
    out.flush();
}

int run_public_web_mode(const PublicWebExtensions& extensions)
{
    // Stands outside the try block and ahead of everything that may start threads. A signal that
    // arrives during startup stays pending until watch() picks it up.
    StopSignals signals;
    // Every connection and live-page listener holds a descriptor; the usual soft limit of 1,024 is far
    // below what the hard limit allows.
    http::raise_open_file_limit();
    try {
        const auto web_dir = app::resource_root() / "web_mvp";
        // Must come before the settings are loaded, since ".env" is a relative path.
        std::filesystem::current_path(web_dir);
        // An address that is set but empty counts as set and is left alone. The variable is
        // changed before the settings are loaded from the process.
        if (!std::getenv("VYX_DATABASE_URL")) {
            const auto url = default_public_web_database_url(app::app_data_dir());
            ::setenv("VYX_DATABASE_URL", url.c_str(), 1);
        }
        // Parsed before the database is opened, so a bad port ends the start early. An empty
        // variable is not the same as a missing one: it reaches the parser and throws.
        const char* port_text = std::getenv("VYX_PUBLIC_WEB_PORT");
        const auto port = parse_public_web_port(port_text ? port_text : "8000");

        auto settings = load_settings_from_process(".env");
        // Checked before the database is opened. This way out returns its own exit code and writes
        // no crash log.
        if (settings.admin_token.size() < MIN_ADMIN_TOKEN_LENGTH) {
            std::fprintf(stderr,
                         "vyx-kavro-manager: a VYX_ADMIN_TOKEN legalább %zu karakter legyen (most %zu): "
                         "a nyilvános webszolgáltatás rövid tokennel nem indul.\n",
                         MIN_ADMIN_TOKEN_LENGTH, settings.admin_token.size());
            return PUBLIC_WEB_EXIT_WEAK_ADMIN_TOKEN;
        }
        auto database = Database::open(settings.database_url);
        AppOptions options;
        // This callback and schema_ready below keep their own copies of the settings, because the
        // originals are moved into the App. The database is held by reference, which works because
        // it is declared before app and so destroyed after it.
        options.record_visit = [&database = *database,
                                visit_settings = settings](const http::Request& request) {
            record_public_visit(database, visit_settings, request);
        };
        // The web package's own folder, whose "static" folder the venue server reads too.
        options.web_dir = web_dir / "vyx_web";
        // A fresh database has no settings table before the schema is made.
        options.schema_ready = [deployment = settings](Database& ready) {
            auto session = ready.session();
            apply_deployment_settings(deployment, session);
        };
        App app(std::move(settings), *database, std::move(options));
        register_access_routes(app);
        register_operations_routes(app);
        register_site_routes(app);
        register_office_files_routes(app);
        register_web_user_admin_routes(app);
        register_traffic_routes(app);
        // Stays null unless this is the local web and the program supplied a bridge; the event
        // routes are registered either way. From here on the settings are read through app, as the
        // local object has been moved from.
        std::shared_ptr<DesktopEventBridge> desktop;
        if (app.settings().local_web && extensions.desktop_bridge)
            desktop = extensions.desktop_bridge(app.settings());
        register_event_admin_routes(app, std::move(desktop));
        live::register_live_routes(app);
        championship::register_championship_routes(app);
        championship::register_final_day_routes(app);
        championship::register_print_pages(app);
        register_startlist_routes(app);
        register_competition_routes(app);
        register_weekend_routes(app);
        register_entity_profile_routes(app);
        replication::register_local_first_routes(app);
        replication::register_rendezvous_routes(app);
        replication::register_payment_reset_routes(app);
        replication::register_finance_sync_routes(app);
        replication::register_extra_operation_routes(app);
        replication::register_invoice_sync_routes(app);
        payments::register_payment_routes(app);
        warmapp::register_warmapp_loops(app);
        nav::register_settings_sync_routes(app);
        nav::register_nav_routes(app);
        nav::register_nav_loop(app, nav::nav_loop_timing(app.settings()));
        prize_invoices::register_payout_routes(app);
        portal::register_portal_routes(app);
        rider::register_rider_routes(app);
        receipts::install_receipt_scheduler(app);

        http::ServerOptions server;
        // Tests and benchmarks keep the server on loopback; a venue host listens everywhere.
        const char* host_text = std::getenv("VYX_PUBLIC_WEB_HOST");
        // An empty variable counts as missing here, unlike the port and database variables.
        server.host = host_text && *host_text ? host_text : "0.0.0.0";
        server.port = port;
        server.mode = http::RunMode::async_pool;
        // Live notices go out to every listener of an event at once: one io thread per CPU this process
        // may run on (its affinity mask, not the machine's count) writes them.
        server.io_threads = std::max<std::size_t>(server.io_threads, common::usable_cpus());
        // Health stays answerable while every HTTP connection slot is taken.
        server.reserved_paths = {"/api/health"};
        // One address can't hold every live-page slot and shut the other viewers out.
        server.max_websocket_sessions_per_address = 64;
        // Supplies the key by which live-page sessions are counted for the limit above.
        server.websocket_client = [&app](const http::Request& request) {
            return client_limit_key(app.settings(), request);
        };
        app.serve(server);
        std::fprintf(stderr, "vyx-kavro-manager: public web on %s:%u\n", server.host.c_str(),
                     static_cast<unsigned>(app.port()));
        signals.watch(app);
        app.wait();
        // The watcher uses app, so it is joined before app is stopped and leaves scope.
        signals.finish();
        app.stop();
        return 0;
    } catch (...) {
        const auto trace = failure_trace(std::current_exception());
        // The log is tried first, but a failure while writing it is swallowed so that the trace
        // still reaches standard error and the exit code stays 1.
        try {
            append_public_web_crash(app::app_data_dir() / "logs" / "public-web-crash.log", trace);
        } catch (...) {
        }
        std::fprintf(stderr, "%s\n", trace.c_str());
        return 1;
    }
}

} // namespace vyx::web
