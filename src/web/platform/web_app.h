#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service_versions.h"
#include "common/clock.h"
#include "http/router.h"
#include "http/server.h"
#include "web/platform/database.h"
#include "web/platform/page_policy.h"
#include "web/platform/realtime_hub.h"
#include "web/platform/request_model.h"
#include "web/platform/response_cache.h"
#include "web/platform/settings.h"

namespace vyx::web
{

inline constexpr const char* SERVICE_TITLE = "VYX Kavro Manager Web API";
inline constexpr const char* SERVICE_VERSION = app::WEB_SERVICE_VERSION;
inline constexpr const char* SERVICE_NAME = "vyx-kavro-web";

// Pages whose successful GET counts as a public visit, compared exactly.
const std::vector<std::string>& public_visit_paths();

// The web's own refusals of a request nothing answers, in its own words.
inline constexpr const char* NOT_FOUND_TEXT = "A keresett oldal vagy adat nem található.";
inline constexpr const char* METHOD_NOT_ALLOWED_TEXT = "Ezen a címen ez a kérés nem engedélyezett.";
inline constexpr const char* PAYLOAD_TOO_LARGE_TEXT = "A kérés túl nagy, ezért nem dolgoztuk fel.";
inline constexpr const char* BAD_FORM_TEXT = "A beküldött űrlap hiányos vagy hibás. Kérjük, küldd el újra.";

// The answer for a path nothing serves: a browser's page request (GET or HEAD outside /api/, /static/
// and /ws/) gets the Hungarian page static/not-found.html, everything else {"detail": NOT_FOUND_TEXT}.
http::Response not_found_answer(const std::filesystem::path& web_dir, const http::Request& request);

// A refusal with a status and a "detail" (text or list), answered by the route wrapper.
class HttpError : public std::runtime_error
{
public:
    // Inline, so that the web's lower libraries can refuse with it too.
    HttpError(int status, nlohmann::json detail)
        : std::runtime_error(detail.is_string() ? detail.get<std::string>() : detail.dump()),
          m_status(status), m_detail(std::move(detail))
    {}
    int status() const { return m_status; }
    const nlohmann::json& detail() const { return m_detail; }

private:
    int m_status;
    nlohmann::json m_detail;
};

// The origins of VYX_CORS_ORIGINS: pieces between commas, trimmed; "*" allows every origin.
struct CorsPolicy
{
    bool allow_all = false;
    std::vector<std::string> origins;

    static CorsPolicy parse(std::string_view text);
    bool allows(std::string_view origin) const;
};

// Where a route sits in the router order: the accounts router, the portal router, then the static
// mount, then the routes registered on the application itself, and last the catch-alls that only
// answer what no other route took (site files named by settings).
enum class RouteGroup
{
    accounts,
    portal,
    static_mount,
    main,
    fallback,
};

// What a route says of itself for the interface description.
struct RouteDoc
{
    std::string summary;
    const ModelSchema* body = nullptr;
    bool body_is_list = false;
    const ModelSchema* answer_model = nullptr;
    bool answer_is_list = false;
    // An answer without a model: its JSON Schema.
    nlohmann::ordered_json answer_schema;
    bool in_schema = true;
};

// One entry of the route table; the setters document it.
struct AppRoute
{
    RouteGroup group = RouteGroup::main;
    std::string method;
    std::string pattern;
    http::Handler handler;
    http::RouteOptions options;
    std::shared_ptr<http::WebSocketHandler> websocket;
    RouteDoc doc;

    AppRoute& summary(std::string text);
    AppRoute& body(const ModelSchema& model, bool list = false);
    AppRoute& answers(const ModelSchema& model, bool list = false);
    AppRoute& answers(nlohmann::ordered_json schema);
    AppRoute& hidden();
};

struct AppOptions
{
    // The web's resource folder; its "static" folder is mounted at /static and must exist.
    std::filesystem::path web_dir;
    // Records one public visit (the traffic statistics); none when empty.
    std::function<void(const http::Request&)> record_visit;
    // The service's error log (default: standard error).
    std::function<void(const std::string&)> error_log;
    const common::Clock* clock = nullptr;
    // Frames queued for one browser beyond this drop it.
    std::size_t websocket_queue_limit = 64;
    // Runs once the tables exist and before the background loops start (values copied in at start).
    std::function<void(Database&)> schema_ready;
};

// The public web application: route table, middleware, static mount, response cache, realtime hub,
// the start and stop sequence and the interface description generated from the routes.
class App
{
public:
    // Throws std::runtime_error when the static folder is missing: the service does not start without it.
    App(Settings settings, Database& database, AppOptions options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Settings& settings() const { return m_settings; }
    Database& database() { return m_database; }
    PublicResponseCache& response_cache() { return m_cache; }
    RealtimeHub& hub() { return m_hub; }
    const CorsPolicy& cors() const { return m_cors; }
    // The resource folder; pages are read from its "static" folder.
    const std::filesystem::path& web_dir() const { return m_options.web_dir; }
    // A line for the service's error log (a library's own text that the caller is told in Hungarian).
    void log_error(const std::string& message) const;

    // Route registration. Handlers may throw HttpError and RequestValidationError; both are answered
    // inside the middleware chain, so /api/ refusals carry the no-store headers.
    AppRoute& add(RouteGroup group, std::string_view method, std::string_view pattern, http::Handler handler,
                  http::RouteOptions options = {});
    AppRoute& get(std::string_view pattern, http::Handler handler, http::RouteOptions options = {});
    AppRoute& post(std::string_view pattern, http::Handler handler, http::RouteOptions options = {});
    AppRoute& put(std::string_view pattern, http::Handler handler, http::RouteOptions options = {});
    AppRoute& patch(std::string_view pattern, http::Handler handler, http::RouteOptions options = {});
    AppRoute& del(std::string_view pattern, http::Handler handler, http::RouteOptions options = {});
    AppRoute& websocket(std::string_view pattern, http::WebSocketHandler handler);

    // A guard in front of every route, inside the no-store and cross-origin handling, in the order
    // added; add them before the first request.
    void use(http::Middleware middleware);

    // A background loop started with the service, in registration order, and stopped with it. It
    // should return soon after its stop token is set; a failure ends only that loop.
    void add_background_task(std::string name, std::function<void(std::stop_token)> loop);

    const std::vector<AppRoute>& routes() const { return m_routes; }
    // The kit router in router order with the middleware; built once, on first use.
    const http::Router& router();
    // The interface description of every documented /api/ route.
    nlohmann::ordered_json openapi() const;

    // Start sequence: tables and SQLite column upgrades, the schema_ready hook, then the background loops.
    void startup();
    // Stop sequence: cancels the loops and waits for all of them, ignoring their failures.
    void shutdown();

    // startup(), then serving on background threads; returns once listening.
    void serve(http::ServerOptions options);
    // Stops accepting and serving, then shutdown().
    void stop();
    // Blocks until request_stop().
    void wait();
    void request_stop();
    std::uint16_t port() const;

    // short_public_response_cache / invalidate_public_response_cache.
    CachedValuePtr short_public_response_cache(const CacheKey& key, double ttl_seconds,
                                               const std::function<nlohmann::json()>& build);
    void invalidate_public_response_cache(const std::optional<std::string>& event_id = std::nullopt);

    // Failures recorded by the background loops ("name: what"), for the stop sequence and tests.
    std::vector<std::string> background_failures() const;

    // A service that route groups share (a notifier, a lock table), made by make on first use and
    // kept as long as the application.
    std::shared_ptr<void> shared_service(const std::string& name,
                                         const std::function<std::shared_ptr<void>()>& make);

private:
    void register_platform_routes();
    http::Response no_store_middleware(const http::Request& request, const http::Next& next) const;
    http::Response cors_middleware(const http::Request& request, const http::Next& next) const;
    http::Response page_headers_middleware(const http::Request& request, const http::Next& next);

    struct BackgroundTask
    {
        std::string name;
        std::function<void(std::stop_token)> loop;
        std::jthread thread;
    };

    Settings m_settings;
    Database& m_database;
    AppOptions m_options;
    CorsPolicy m_cors;
    PublicResponseCache m_cache;
    RealtimeHub m_hub;
    PagePolicyCache m_page_policies;
    std::vector<AppRoute> m_routes;
    std::unique_ptr<http::Router> m_router;
    std::vector<http::Middleware> m_guards;
    std::unique_ptr<http::Server> m_server;
    std::deque<BackgroundTask> m_tasks;
    mutable std::mutex m_failures_mutex;
    std::vector<std::string> m_failures;
    std::mutex m_services_mutex;
    std::map<std::string, std::shared_ptr<void>> m_services;
    bool m_started = false;
};

// Waits for the time or until the stop token is set; false when stopped.
bool wait_or_stop(const std::stop_token& token, std::chrono::milliseconds duration);

// The JSON answer of a cached value: its text is written out from the value itself, which every
// reader shares, instead of being copied into each answer.
http::Response cached_json_response(const CachedValuePtr& value);

} // namespace vyx::web
