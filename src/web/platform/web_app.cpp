/*
 * Assembles the web application: it collects routes, wraps them in middleware, runs background
 * tasks and starts the HTTP server. Modules first register routes, guards and tasks on App; the
 * first call of router() then turns the collected list into a fixed router. A request passes the
 * no-store, cross-origin and page-header layers and the guards before its handler, and the answer
 * goes back through them in reverse. serve() prepares the schema and starts the tasks before the
 * server, and stop() ends them in the opposite order. The health route reads the WriteHealth
 * object that the exception handler writes failed writes to.
 */
#include "web/platform/web_app.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <soci/soci.h>
#include <sqlite3.h>

#include "common/clock.h"
#include "common/text.h"
#include "http/static_files.h"
#include "web/platform/record_store.h"
#include "web/platform/write_health.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

// Sent as it stands in answer to a preflight, whichever methods the asked path really has.
constexpr const char* CORS_METHODS = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
// How long a browser may keep a preflight answer, in seconds.
constexpr const char* CORS_MAX_AGE = "600";

// The search may match only at position 0, and the closing slash counts: "/api" itself and
// "/apis/x" are not API paths.
bool is_api_path(std::string_view path)
{
    return path.rfind("/api/", 0) == 0;
}

// The health check's query on an SQLite file: each io thread asks its own connection on a statement
// prepared once, so the check needs neither a pooled connection nor the hand-off to a worker and back.
// A thread keeps the connection of the last file it checked.
void check_sqlite_file(const std::filesystem::path& path)
{
    // Lives once per thread, so neither the connection nor the statement is shared, and the
    // destructor closes both when the thread ends.
    struct Probe
    {
        std::string path;
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        ~Probe() { close(); }
        void close()
        {
            // The statement is finalized before its connection is closed. Both calls accept null,
            // so closing a half-opened or already closed probe does no harm.
            sqlite3_finalize(statement);
            sqlite3_close_v2(db);
            statement = nullptr;
            db = nullptr;
        }
    };
    thread_local Probe probe;
    const std::string file = path.string();
    if (probe.db && probe.path != file)
        probe.close();
    if (!probe.db) {
        // There is no create flag, so a missing file is an error instead of a new empty database
        // that would pass the check. SQLite's own connection mutex can be left out because one
        // thread uses the connection.
        const int opened =
            sqlite3_open_v2(file.c_str(), &probe.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened != SQLITE_OK ||
            sqlite3_prepare_v2(probe.db, "SELECT 1", -1, &probe.statement, nullptr) != SQLITE_OK) {
            // The text is copied before close(), since SQLite's message belongs to the connection.
            // When not even a connection object was made, the text comes from the result code.
            const std::string message = probe.db ? sqlite3_errmsg(probe.db) : sqlite3_errstr(opened);
            probe.close();
            throw DatabaseError(message, false);
        }
        // Noted only once open and prepare have both succeeded, so the path belongs to a usable
        // connection.
        probe.path = file;
    }
    const int stepped = sqlite3_step(probe.statement);
    // Ends the read, so that the statement doesn't keep its transaction open between checks and
    // can be stepped again next time.
    sqlite3_reset(probe.statement);
    if (stepped != SQLITE_ROW) {
        const std::string message = sqlite3_errmsg(probe.db);
        // Drops the failed connection, so the next check on this thread opens the file afresh
        // rather than repeating a stale error.
        probe.close();
        throw DatabaseError(message, false);
    }
}

// A text made once, by whichever request comes first.
struct OnceText
{
    // If making the text throws, std::call_once leaves the flag unset and a later request tries
    // again.
    std::once_flag once;
    std::string text;
};

// The health answer of a database that does not take writes: 503 with the reason, and the last
// failed write's text and time when there is one.
http::Response unhealthy_database(const std::string& reason,
                                  const std::optional<std::pair<std::string, std::string>>& failure)
{
    // The ordered form keeps the fields in the order in which they are added here.
    nlohmann::ordered_json body;
    body["ok"] = false;
    body["database"] = "error";
    body["detail"] = reason;
    if (failure) {
        body["last_commit_error"] = failure->first;
        body["last_commit_error_at"] = failure->second;
    }
    body["service"] = SERVICE_NAME;
    body["service_version"] = SERVICE_VERSION;
    return http::json_text_response(common::dumps(body), 503);
}

} // namespace

// Someone opening an unknown page in a browser gets HTML; program paths and methods other than GET
// and HEAD get the JSON detail.
http::Response not_found_answer(const std::filesystem::path& web_dir, const http::Request& request)
{
    const auto& path = request.path();
    const bool page = (request.method() == "GET" || request.method() == "HEAD") &&
                      !path.starts_with("/api/") && !path.starts_with("/static/") &&
                      !path.starts_with("/ws/");
    if (!page)
        return http::detail_response(404, NOT_FOUND_TEXT);
    // Read again for each unknown page, so a changed file shows without a restart; if it can't be
    // opened, the short built-in page is sent.
    std::ifstream in(web_dir / "static" / "not-found.html", std::ios::binary);
    std::ostringstream html;
    if (in)
        html << in.rdbuf();
    else
        html << "<!DOCTYPE html><html lang=\"hu\"><meta charset=\"utf-8\"><title>Az oldal nem "
                "található</title>"
             << "<h1>Az oldal nem található</h1><p><a href=\"/\">Vissza a főoldalra</a></p></html>";
    auto response = http::html_response(html.str(), 404);
    response.header("Cache-Control", "no-store");
    return response;
}

namespace
{

// Wraps a handler so that refusals are answered inside the middleware chain.
http::Handler guarded(http::Handler handler)
{
    // Turning a refusal into a response here lets the middleware go on and add its headers. Other
    // exceptions pass through to the router's exception handler, which answers 500.
    return [handler = std::move(handler)](const http::Request& request) -> http::Response {
        try {
            return handler(request);
        } catch (const RequestValidationError& error) {
            return http::detail_response(422, error.detail());
        } catch (const HttpError& error) {
            return http::detail_response(error.status(), error.detail());
        }
    };
}

// Runs of other characters shrink to one underscore, with none at either end: GET with
// "/api/events/{event_id}" gives "get_api_events_event_id".
std::string operation_id(const std::string& method, const std::string& pattern)
{
    std::string out;
    for (char c : pattern) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return common::ascii_lower(method) + "_" + out;
}

// Names come in the order of the pattern, and an opening brace without a closing one ends the
// search.
std::vector<std::string> path_parameters(const std::string& pattern)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while ((start = pattern.find('{', start)) != std::string::npos) {
        const auto end = pattern.find('}', start);
        if (end == std::string::npos)
            break;
        auto name = pattern.substr(start + 1, end - start - 1);
        // Takes the catch-all mark off, so "{path...}" gives "path", the name a handler asks the
        // request for.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0)
            name.resize(name.size() - 3);
        out.push_back(std::move(name));
        start = end + 1;
    }
    return out;
}

// Points to the model by name, so it is valid only if the model also lands in the document's
// schemas; openapi() calls collect_models() for that.
nlohmann::ordered_json model_reference(const ModelSchema& model, bool list)
{
    nlohmann::ordered_json reference = {{"$ref", "#/components/schemas/" + model.name()}};
    if (!list)
        return reference;
    return {{"type", "array"}, {"items", reference}};
}

// The model is added before its nested ones are visited, which ends the recursion when models
// refer to each other in a circle. Sameness is judged by address, not by name.
void collect_models(const ModelSchema* model, std::vector<const ModelSchema*>& out)
{
    if (!model || std::find(out.begin(), out.end(), model) != out.end())
        return;
    out.push_back(model);
    for (const auto* nested : model->referenced_models())
        collect_models(nested, out);
}

// The second schema refers to the first by name, so the two have to be put into the document
// together.
nlohmann::ordered_json validation_error_schemas()
{
    nlohmann::ordered_json schemas = nlohmann::ordered_json::object();
    schemas["ValidationError"] = {
        {"title", "ValidationError"},
        {"type", "object"},
        {"properties",
         {{"loc", {{"type", "array"}, {"items", {{"anyOf", {{{"type", "string"}}, {{"type", "integer"}}}}}}}},
          {"msg", {{"type", "string"}}},
          {"type", {{"type", "string"}}}}},
        {"required", {"loc", "msg", "type"}}};
    schemas["HTTPValidationError"] = {
        {"title", "HTTPValidationError"},
        {"type", "object"},
        {"properties",
         {{"detail", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/ValidationError"}}}}}}}};
    return schemas;
}

// Written by hand to describe the healthy answer of the health route; a field added to one has to
// be added to the other.
nlohmann::ordered_json web_health_schema()
{
    return {{"title", "WebHealth"},
            {"type", "object"},
            {"properties",
             {{"ok", {{"type", "boolean"}}},
              {"database", {{"type", "string"}}},
              {"service", {{"type", "string"}}},
              {"service_version", {{"type", "string"}}},
              {"time", {{"type", "string"}, {"format", "date-time"}}}}},
            {"required", {"ok", "database", "service", "service_version", "time"}}};
}

} // namespace

// no_store_middleware() compares the whole path with these, so "/rider" is counted as a visit but
// "/rider/5" or "/rider/" is not.
const std::vector<std::string>& public_visit_paths()
{
    static const std::vector<std::string> paths = {"/",
                                                   "/letöltés",
                                                   "/info",
                                                   "/live",
                                                   "/legal",
                                                   "/lists",
                                                   "/rider",
                                                   "/entity",
                                                   "/fiokom",
                                                   "/adatlap",
                                                   "/belepes",
                                                   "/letoltes",
                                                   "/statistics",
                                                   "/championship",
                                                   "/regisztracio",
                                                   "/statisztikak",
                                                   "/jogi-tajekoztatok"};
    return paths;
}

// Splits at commas and trims the pieces: "a, ,b" gives the origins "a" and "b". Empty text gives a
// policy that allows no origin, and a "*" anywhere in the list allows all.
CorsPolicy CorsPolicy::parse(std::string_view text)
{
    CorsPolicy policy;
    std::size_t start = 0;
    // Equality is included for the piece after a trailing comma; start moves one past the size
    // after the last piece, which ends the loop.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto piece = common::trim(text.substr(start, end - start));
        if (piece == "*") {
            policy.allow_all = true;
        } else if (!piece.empty()) {
            policy.origins.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return policy;
}

// Compared character by character, so a different letter case, port or trailing slash makes
// another origin.
bool CorsPolicy::allows(std::string_view origin) const
{
    return allow_all || std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// This and the setters below only fill in the route's documentation and return the route, so that
// calls can be chained right after registration.
AppRoute& AppRoute::summary(std::string text)
{
    doc.summary = std::move(text);
    return *this;
}

// Keeps the model's address, not a copy, so the model has to live until openapi() has read it.
AppRoute& AppRoute::body(const ModelSchema& model, bool list)
{
    doc.body = &model;
    doc.body_is_list = list;
    return *this;
}

AppRoute& AppRoute::answers(const ModelSchema& model, bool list)
{
    doc.answer_model = &model;
    doc.answer_is_list = list;
    return *this;
}

// Counts only for a route without an answer model, because openapi() looks at the model first.
AppRoute& AppRoute::answers(nlohmann::ordered_json schema)
{
    doc.answer_schema = std::move(schema);
    return *this;
}

AppRoute& AppRoute::hidden()
{
    doc.in_schema = false;
    return *this;
}

// The return value suits a loop condition: true after the full pause, false as soon as a stop is
// requested, also if that happened before the call.
bool wait_or_stop(const std::stop_token& token, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The condition never holds, so a spurious wake-up doesn't cut the pause short; only the stop
    // token or the timeout ends it.
    wake.wait_for(lock, token, duration, [] { return false; });
    return !token.stop_requested();
}

// m_cors and m_cache read the members, not the parameters, which have been moved from by then;
// m_settings and m_options therefore have to be declared before them. The database is kept by
// reference and must outlive the app.
App::App(Settings settings, Database& database, AppOptions options)
    : m_settings(std::move(settings)), m_database(database), m_options(std::move(options)),
      m_cors(CorsPolicy::parse(m_settings.cors_origins)),
      m_cache(m_options.clock ? *m_options.clock : common::SystemClock::instance()),
      m_hub([&database](const std::string& event_id) {
          // Opens a session for each question, so the hub holds none between calls.
          auto session = database.session();
          return find(session, "events", Value{event_id}).has_value();
      })
{
    const auto static_dir = m_options.web_dir / "static";
    // The error code keeps the check itself from throwing, so a directory that can't be examined
    // is reported like a missing one.
    std::error_code error;
    if (!std::filesystem::is_directory(static_dir, error))
        throw std::runtime_error("Directory '" + static_dir.string() + "' does not exist");
    register_platform_routes();
}

App::~App()
{
    // An exception leaving a destructor would end the program, so a failing stop is swallowed
    // here; call stop() directly to see the error.
    try {
        stop();
    } catch (...) {
    }
}

void App::log_error(const std::string& message) const
{
    if (m_options.error_log) {
        m_options.error_log(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

// The common way in for the method helpers below. It only records the route; the order between
// groups is settled in router().
AppRoute& App::add(RouteGroup group, std::string_view method, std::string_view pattern, http::Handler handler,
                   http::RouteOptions options)
{
    // The built router has its own entries, so a route added later would never be reached;
    // throwing makes that visible.
    if (m_router)
        throw std::logic_error("routes are fixed once the router is built");
    AppRoute route;
    route.group = group;
    route.method = std::string(method);
    route.pattern = std::string(pattern);
    route.handler = guarded(std::move(handler));
    route.options = options;
    m_routes.push_back(std::move(route));
    return m_routes.back();
}

AppRoute& App::get(std::string_view pattern, http::Handler handler, http::RouteOptions options)
{
    return add(RouteGroup::main, "GET", pattern, std::move(handler), options);
}

AppRoute& App::post(std::string_view pattern, http::Handler handler, http::RouteOptions options)
{
    return add(RouteGroup::main, "POST", pattern, std::move(handler), options);
}

AppRoute& App::put(std::string_view pattern, http::Handler handler, http::RouteOptions options)
{
    return add(RouteGroup::main, "PUT", pattern, std::move(handler), options);
}

AppRoute& App::patch(std::string_view pattern, http::Handler handler, http::RouteOptions options)
{
    return add(RouteGroup::main, "PATCH", pattern, std::move(handler), options);
}

AppRoute& App::del(std::string_view pattern, http::Handler handler, http::RouteOptions options)
{
    return add(RouteGroup::main, "DELETE", pattern, std::move(handler), options);
}

// A WebSocket opens with a GET request, hence the method. A set websocket pointer is what router()
// and openapi() recognise such a route by.
AppRoute& App::websocket(std::string_view pattern, http::WebSocketHandler handler)
{
    auto& route = add(RouteGroup::main, "GET", pattern, {});
    // add() has wrapped the empty handler in guarded(), which makes it look callable, so it is
    // cleared again.
    route.handler = {};
    route.websocket = std::make_shared<http::WebSocketHandler>(std::move(handler));
    route.doc.in_schema = false;
    return route;
}

// Only stores the loop. It has to be called before startup(), which goes over the list once and
// gives its threads references into it.
void App::add_background_task(std::string name, std::function<void(std::stop_token)> loop)
{
    BackgroundTask task;
    task.name = std::move(name);
    task.loop = std::move(loop);
    m_tasks.push_back(std::move(task));
}

void App::register_platform_routes()
{
    // Front-end files, read-only; refused and missing files answer like any unknown path.
    // The front-end files and the interface description are held in memory, so they are answered on
    // the io thread without a hand-off to the worker pool.
    http::RouteOptions in_memory;
    in_memory.blocking = false;
    http::StaticFileOptions static_options;
    static_options.not_found = [](const http::Request&) {
        return http::detail_response(404, NOT_FOUND_TEXT);
    };
    static_options.hold_in_memory = true;
    // The route's lambda shares ownership, so the files stay loaded as long as the route exists.
    auto files = std::make_shared<http::StaticFiles>(m_options.web_dir / "static", static_options);
    add(
        RouteGroup::static_mount, "GET", "/static/{path...}",
        [files](const http::Request& request) { return files->serve(request, request.param("path")); },
        in_memory)
        .hidden();

    // Written once, on the first request: the route table is fixed by then.
    auto description = std::make_shared<OnceText>();
    get(
        "/openapi.json",
        [this, description](const http::Request&) {
            // Requests that arrive while the text is being made wait for it, and later ones only
            // read it.
            std::call_once(description->once, [&] { description->text = common::dumps(openapi()); });
            return http::json_text_response(description->text);
        },
        in_memory)
        .hidden();

    // On an SQLite file the check runs on the io thread with a connection of its own; a server
    // database (a network round trip) and the in-memory forms (one shared connection) keep the pool.
    const bool own_connection = m_database.url().kind == DatabaseUrl::Kind::sqlite_file;
    http::RouteOptions health_options;
    // A check on the thread's own SQLite connection stays on the io thread; the others may block
    // and go to a worker.
    health_options.blocking = !own_connection;
    // Made now: it notes the database file as the service opened it.
    WriteHealth& writes = write_health(*this);
    get(
        "/api/health",
        [this, own_connection, &writes](const http::Request&) {
            // A database that reads but cannot take writes (its file gone, read-only, full) is no
            // healthy database: what the web acknowledged would be lost or refused.
            if (auto replaced = writes.file_replaced())
                return unhealthy_database(*replaced, std::nullopt);
            // A remembered write failure is reported before the read check, because SELECT 1 can
            // succeed on a database that refuses writes.
            if (auto failure = writes.last_failure())
                return unhealthy_database("Az adatbázis nem fogad írást: " + failure->first, failure);
            if (own_connection) {
                check_sqlite_file(m_database.url().sqlite_path);
            } else {
                auto session = m_database.request_session();
                session.query("SELECT 1", {}, {ColumnKind::integer});
                session.close();
            }
            // Asked for again and again by monitors: all but the time is written once.
            static const std::string head = [] {
                nlohmann::ordered_json fixed;
                fixed["ok"] = true;
                fixed["database"] = "ok";
                fixed["service"] = SERVICE_NAME;
                fixed["service_version"] = SERVICE_VERSION;
                std::string text = common::dumps(fixed);
                // Takes off the closing brace so that the time can be appended as the last field;
                // the handler adds the brace back after it.
                text.pop_back();
                return text + ",\"time\":";
            }();
            std::string answer = head;
            answer += common::dumps(nlohmann::json(
                common::utc_now(m_options.clock ? *m_options.clock : common::SystemClock::instance())));
            answer += '}';
            return http::json_text_response(std::move(answer));
        },
        health_options)
        .summary("Health")
        .answers(web_health_schema());

    websocket("/ws/events/{event_id}", m_hub.websocket_handler(m_options.websocket_queue_limit));
}

// The first call makes the object and later calls with the same app get the same one, so the
// health route and the exception handler see the same state. The app's service table owns it, so
// the reference holds as long as the app.
WriteHealth& write_health(App& app)
{
    auto service = app.shared_service("write_health", [&app] {
        return std::static_pointer_cast<void>(std::make_shared<WriteHealth>(app.database()));
    });
    return *std::static_pointer_cast<WriteHealth>(service);
}

// Guards are handed over when the router is built, so this has to be called before the first
// router() call.
void App::use(http::Middleware middleware)
{
    m_guards.push_back(std::move(middleware));
}

// Builds on the first call and returns the same router afterwards. The build takes no lock, so the
// first call belongs before requests run on several threads; serve() makes it before starting the
// server.
const http::Router& App::router()
{
    if (m_router)
        return *m_router;
    // Filled as a local and stored only at the end, so a failure on the way leaves m_router empty
    // and the routes still open to change.
    auto router = std::make_unique<http::Router>();
    // Registered first, so it wraps the cross-origin handling and preflight answers get the headers too.
    router->use([this](const http::Request& request, const http::Next& next) {
        return no_store_middleware(request, next);
    });
    router->use([this](const http::Request& request, const http::Next& next) {
        return cors_middleware(request, next);
    });
    router->use([this](const http::Request& request, const http::Next& next) {
        return page_headers_middleware(request, next);
    });
    // Added last and thus innermost, in the order of the use() calls, so a guard's refusal still
    // gets the cross-origin, no-store and page headers.
    for (const auto& guard : m_guards)
        router->use(guard);
    router->on_not_found(
        [this](const http::Request& request) { return not_found_answer(web_dir(), request); });
    router->on_method_not_allowed([](const http::Request&, const std::string& allow) {
        auto response = http::detail_response(405, METHOD_NOT_ALLOWED_TEXT);
        response.header("Allow", allow);
        return response;
    });
    router->on_payload_too_large(
        [](const http::Request&) { return http::detail_response(413, PAYLOAD_TOO_LARGE_TEXT); });
    // An unexpected failure gets the plain server error, outside the middleware.
    router->on_exception([this](const http::Request& request, std::exception_ptr error) {
        std::string what = "unknown error";
        // The error arrives as a pointer; rethrowing it is the way to reach its message. Something
        // not derived from std::exception is logged as "unknown error".
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log_error("Exception in " + request.method() + " " + request.path() + ": " + what);
        // A write the database failed on: health says so until a later write commits.
        if (request.method() != "GET" && request.method() != "HEAD") {
            // Thrown once more to sort by type: a failure of the database layer or of SOCI is
            // noted for health, others are left out. Reads are excluded above because they say
            // nothing about writing.
            try {
                std::rethrow_exception(error);
            } catch (const DatabaseError&) {
                write_health(*this).note_failure(
                    what,
                    common::utc_now(m_options.clock ? *m_options.clock : common::SystemClock::instance()));
            } catch (const soci::soci_error&) {
                write_health(*this).note_failure(
                    what,
                    common::utc_now(m_options.clock ? *m_options.clock : common::SystemClock::instance()));
            } catch (...) {
            }
        }
        // The client learns no detail; the message is only in the log.
        return http::text_response("Internal Server Error", 500);
    });
    // The groups go in by this fixed order, whichever module registered first; within a group the
    // order of the add() calls stays.
    for (const auto group : {RouteGroup::accounts, RouteGroup::portal, RouteGroup::static_mount,
                             RouteGroup::main, RouteGroup::fallback}) {
        for (const auto& route : m_routes) {
            if (route.group != group)
                continue;
            if (route.websocket) {
                router->websocket(route.pattern, *route.websocket);
            } else {
                router->add(route.method, route.pattern, route.handler, route.options);
            }
        }
    }
    m_router = std::move(router);
    return *m_router;
}

// Works on the finished answer, so it also covers refusals and preflight answers made further in.
http::Response App::no_store_middleware(const http::Request& request, const http::Next& next) const
{
    auto response = next(request);
    if (is_api_path(request.path())) {
        // A route may name a stricter no-store form itself (the installer download does).
        const auto cache = response.headers().get("Cache-Control");
        // An existing value is kept when it already contains no-store, as in "private, no-store";
        // another one, such as "max-age=60", is replaced.
        if (!cache || cache->find("no-store") == std::string::npos)
            response.headers().set("Cache-Control", "no-store");
        response.headers().set("Pragma", "no-cache");
        response.headers().set("Expires", "0");
    }
    // Only answered GET requests count as visits: errors from 400 up and HEAD requests are left
    // out, and without the callback nothing is recorded.
    if (m_options.record_visit && request.method() == "GET" && response.status() < 400) {
        const auto& paths = public_visit_paths();
        if (std::find(paths.begin(), paths.end(), request.path()) != paths.end()) {
            // The page is ready at this point, so a failing visit record is logged and must not
            // turn the answer into an error.
            try {
                m_options.record_visit(request);
            } catch (const std::exception& error) {
                log_error(std::string("A webes látogatottság rögzítése sikertelen\n") + error.what());
            } catch (...) {
                log_error("A webes látogatottság rögzítése sikertelen");
            }
        }
    }
    return response;
}

http::Response App::page_headers_middleware(const http::Request& request, const http::Next& next)
{
    auto response = next(request);
    const auto type = response.headers().get("Content-Type");
    constexpr std::string_view HTML = "text/html";
    // Only the start of the type is compared, so "text/html; charset=utf-8" counts as well;
    // substr() copes with a shorter type.
    if (!type || !http::iequals(std::string_view(*type).substr(0, HTML.size()), HTML))
        return response;
    // A page runs only its own scripts and is framed by nobody.
    const auto policy = response.body_kind() == http::Response::BodyKind::file
                            ? m_page_policies.policy_of_file(response.file_path())
                            : page_security_policy(response.body());
    // The policy was worked out from the page as it is now, so a middleware placed outside this
    // one must not rewrite the body afterwards.
    response.headers().set("Content-Security-Policy", policy);
    response.headers().set("X-Frame-Options", "DENY");
    response.headers().set("X-Content-Type-Options", "nosniff");
    return response;
}

// The policy decides which headers a browser sees; apart from preflights, a request from an origin
// not on the list is still handled and merely gets no allow header.
http::Response App::cors_middleware(const http::Request& request, const http::Next& next) const
{
    const auto origin = request.header("Origin");
    if (!origin)
        return next(request);
    const bool allowed = m_cors.allows(*origin);
    // An OPTIONS request counts as a preflight only with this header; a plain one goes on to the
    // routes.
    if (request.method() == "OPTIONS" && request.headers().contains("Access-Control-Request-Method")) {
        if (!allowed) {
            auto refused = http::text_response("Disallowed CORS origin", 400);
            // The answer depends on the Origin header, and Vary tells caches not to reuse it for
            // another origin.
            if (!m_cors.allow_all)
                refused.header("Vary", "Origin");
            return refused;
        }
        auto answer = http::text_response("OK", 200);
        answer.header("Access-Control-Allow-Origin", m_cors.allow_all ? "*" : *origin);
        answer.header("Access-Control-Allow-Methods", CORS_METHODS);
        answer.header("Access-Control-Max-Age", CORS_MAX_AGE);
        // Repeats the headers the browser asked for, so there is no list of allowed headers to
        // maintain.
        if (auto requested = request.header("Access-Control-Request-Headers"))
            answer.header("Access-Control-Allow-Headers", *requested);
        if (!m_cors.allow_all)
            answer.header("Vary", "Origin");
        return answer;
    }
    auto response = next(request);
    if (m_cors.allow_all) {
        response.headers().set("Access-Control-Allow-Origin", "*");
    } else if (allowed) {
        response.headers().set("Access-Control-Allow-Origin", *origin);
        // Added rather than set, because the route may already have named other headers in Vary.
        response.headers().add("Vary", "Origin");
    }
    return response;
}

// Describes the registered routes as an OpenAPI document. Models are gathered while the routes are
// walked and written out afterwards, so one used by several routes appears once.
nlohmann::ordered_json App::openapi() const
{
    nlohmann::ordered_json paths = nlohmann::ordered_json::object();
    std::vector<const ModelSchema*> models;
    bool any_validation = false;
    for (const auto& route : m_routes) {
        // WebSockets, hidden routes and paths outside "/api/" are left out.
        if (!route.doc.in_schema || route.websocket || !is_api_path(route.pattern))
            continue;
        nlohmann::ordered_json operation = nlohmann::ordered_json::object();
        if (!route.doc.summary.empty())
            operation["summary"] = route.doc.summary;
        operation["operationId"] = operation_id(route.method, route.pattern);
        const auto parameters = path_parameters(route.pattern);
        if (!parameters.empty()) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& name : parameters)
                list.push_back(
                    {{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
            operation["parameters"] = std::move(list);
        }
        if (route.doc.body) {
            collect_models(route.doc.body, models);
            operation["requestBody"] = {
                {"required", true},
                {"content",
                 {{"application/json",
                   {{"schema", model_reference(*route.doc.body, route.doc.body_is_list)}}}}}};
        }
        nlohmann::ordered_json ok = {{"description", "Successful Response"}};
        if (route.doc.answer_model) {
            collect_models(route.doc.answer_model, models);
            ok["content"] = {
                {"application/json",
                 {{"schema", model_reference(*route.doc.answer_model, route.doc.answer_is_list)}}}};
        } else if (!route.doc.answer_schema.is_null()) {
            ok["content"] = {{"application/json", {{"schema", route.doc.answer_schema}}}};
        } else {
            // An empty schema accepts any JSON, which is what can be said of a route that declared
            // no answer.
            ok["content"] = {{"application/json", {{"schema", nlohmann::ordered_json::object()}}}};
        }
        nlohmann::ordered_json responses = {{"200", ok}};
        // Validation errors are documented only for routes that take a body or path parameters.
        if (route.doc.body || !parameters.empty()) {
            any_validation = true;
            responses["422"] = {{"description", "Validation Error"},
                                {"content",
                                 {{"application/json",
                                   {{"schema", {{"$ref", "#/components/schemas/HTTPValidationError"}}}}}}}};
        }
        operation["responses"] = std::move(responses);
        // Methods on the same pattern share one path entry, so GET and PUT end up side by side;
        // the same method and pattern twice would leave the later one.
        paths[route.pattern][common::ascii_lower(route.method)] = std::move(operation);
    }
    nlohmann::ordered_json schemas = nlohmann::ordered_json::object();
    // Sorted by name, so the schema order doesn't change with the order of registration.
    std::sort(models.begin(), models.end(),
              [](const ModelSchema* a, const ModelSchema* b) { return a->name() < b->name(); });
    for (const auto* model : models)
        schemas[model->name()] = model->json_schema();
    // Added only if some 422 answer refers to them, and after the models, so on an equal name
    // these win.
    if (any_validation) {
        const auto error_schemas = validation_error_schemas();
        for (const auto& [name, schema] : error_schemas.items())
            schemas[name] = schema;
    }
    nlohmann::ordered_json document;
    document["openapi"] = "3.1.0";
    document["info"] = {{"title", SERVICE_TITLE}, {"version", SERVICE_VERSION}};
    document["paths"] = std::move(paths);
    document["components"] = {{"schemas", std::move(schemas)}};
    return document;
}

// A second call while the app runs does nothing. If the schema step throws, no task has started
// and the app counts as not started.
void App::startup()
{
    if (m_started)
        return;
    // The tables and the schema_ready hook come before the threads, since a task may use the
    // database from its first moment.
    m_database.create_schema();
    if (m_options.schema_ready)
        m_options.schema_ready(m_database);
    for (auto& task : m_tasks) {
        // The thread refers to its element in the task list, which therefore must not change while
        // tasks run. An exception that escaped a thread would end the program, so it is kept as
        // text for background_failures(), and that task isn't restarted.
        task.thread = std::jthread([this, &task](std::stop_token token) {
            try {
                task.loop(token);
            } catch (const std::exception& error) {
                std::lock_guard lock(m_failures_mutex);
                m_failures.push_back(task.name + ": " + error.what());
            } catch (...) {
                std::lock_guard lock(m_failures_mutex);
                m_failures.push_back(task.name + ": unknown error");
            }
        });
    }
    m_started = true;
}

void App::shutdown()
{
    if (!m_started)
        return;
    // All are asked to stop before any is joined, so the wait lasts about as long as the slowest
    // task and not the sum of them.
    for (auto& task : m_tasks)
        task.thread.request_stop();
    for (auto& task : m_tasks) {
        if (task.thread.joinable())
            task.thread.join();
    }
    m_started = false;
}

// Returns once the server has started; wait() is the call that blocks.
void App::serve(http::ServerOptions options)
{
    startup();
    try {
        m_server = std::make_unique<http::Server>(router(), std::move(options));
        m_server->start();
    } catch (...) {
        // Undoes the start in reverse: first the server, then the tasks, and the caller still gets
        // the original error.
        m_server.reset();
        shutdown();
        throw;
    }
}

// The server goes first, so the tasks are ended only after it has stopped. A repeated call finds
// no server and no running tasks, which lets the destructor call it after an explicit stop.
void App::stop()
{
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
    shutdown();
}

void App::wait()
{
    if (m_server)
        m_server->wait();
}

// Only passes the request to the server; the tasks run on until stop() is called.
void App::request_stop()
{
    if (m_server)
        m_server->request_stop();
}

std::uint16_t App::port() const
{
    return m_server ? m_server->port() : 0;
}

CachedValuePtr App::short_public_response_cache(const CacheKey& key, double ttl_seconds,
                                                const std::function<nlohmann::json()>& build)
{
    return m_cache.get(key, ttl_seconds, build);
}

void App::invalidate_public_response_cache(const std::optional<std::string>& event_id)
{
    m_cache.invalidate(event_id);
}

// Returns a copy made under the lock, because a failing task may append at the same time.
std::vector<std::string> App::background_failures() const
{
    std::lock_guard lock(m_failures_mutex);
    return m_failures;
}

// Keeps one object per name. The type is lost in the void pointer, so users of a name have to
// agree on the type they cast back to.
std::shared_ptr<void> App::shared_service(const std::string& name,
                                          const std::function<std::shared_ptr<void>()>& make)
{
    std::lock_guard guard(m_services_mutex);
    auto& slot = m_services[name];
    // Runs with the mutex held, so two threads can't make the same service twice; make() must
    // therefore not call shared_service() itself. If it throws, the slot stays empty and the next
    // call tries again.
    if (!slot)
        slot = make();
    return slot;
}

// The value must not be null, since its text is addressed without a check.
http::Response cached_json_response(const CachedValuePtr& value)
{
    http::Response response(200, {}, "application/json; charset=utf-8");
    // The pointer leads to the text but shares ownership of the whole cached value, so nothing is
    // copied and the text outlives an eviction from the cache while the answer is being sent.
    response.set_spliced_body({}, std::shared_ptr<const std::string>(value, &value->json_text), {});
    return response;
}

} // namespace vyx::web
