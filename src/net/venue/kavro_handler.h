#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service_versions.h"
#include "http/request.h"
#include "http/response.h"
#include "net/venue/display_page.h"

namespace vyx::http
{
class Router;
}

namespace vyx::net::venue
{

class KavroHTTPServer;

using app::KAVRO_SERVICE_VERSION;
inline constexpr std::uint64_t MAX_FILE_BYTES = 67'108'864;
inline constexpr std::uint64_t MAX_LED_MEDIA_BYTES = 536'870'912;
// JSON request documents (live payloads with their protocol rows, payment syncs).
inline constexpr std::uint64_t MAX_JSON_BODY_BYTES = 32ull * 1024 * 1024;
inline constexpr const char* VENUE_KEY_HEADER = "X-Kavro-Key";

// Who is calling: the claimed identity and whether the request carried the venue key.
struct KavroIdentity
{
    std::string client_id;
    std::string role;
    bool authenticated = false;
};

// A file route's area and relative path ("/"-joined).
struct FileRoute
{
    std::string area;
    std::string relative_path;
};

// Splits a raw path into the event id and the route pieces after it, each percent-decoded; none when the
// path is no event route (fewer than four pieces, or not /api/events/...). A malformed escape stays as sent.
struct EventRoute
{
    std::string event_id;
    std::vector<std::string> pieces;
};
std::optional<EventRoute> event_route(const std::string& raw_path);

// The route is files/<area>/<path...> of a valid event id and a safe relative path.
std::optional<FileRoute> valid_file_route(const std::string& event_id, const std::vector<std::string>& route);

// Sorts a live payload's results for the display: VK rows last, second starts before them, ranked rows
// by rank before unranked rows by start order.
void sort_live_results(nlohmann::json& payload);

// Who may call a route without the venue key.
enum class RouteAccess
{
    KEY,
    OPEN,
    // Only the LED wall's uploaded media, which the wall page loads without headers.
    WALL_MEDIA,
};

// The venue server's request handler: identity, authentication, the route table and its answers. It keeps
// no state between requests; everything shared lives in the server object.
class KavroHandler
{
public:
    using RouteHandler = std::function<http::Response(const http::Request&, const KavroIdentity&)>;
    using RouteCheck =
        std::function<std::optional<http::Response>(const http::Request& head, const KavroIdentity&)>;
    // One row of the route table. Before any of a request's body is read the key is checked (unless the
    // access lets the caller in without it) and then check; the handler runs on the whole request.
    struct Route
    {
        std::string method;
        std::string pattern;
        RouteAccess access;
        RouteHandler handler;
        RouteCheck check = {};
        // Uploads: the largest body limit, spilled to a file.
        bool upload = false;
    };

    explicit KavroHandler(KavroHTTPServer& server);
    ~KavroHandler();

    // One request to one answer; never throws (a failing GET answers by dropping the connection).
    http::Response handle(const http::Request& request) const;
    // Registers the route table, then a catch-all per served method that answers 404 behind the key.
    void install(http::Router& router) const;

    // The checks that need only the request head, made before any of the body is read: the venue key,
    // and for the routes with large bodies the role, the protocol lease and the upload size. nullopt
    // lets the body be read; handle() makes the same checks again with the same answers.
    std::optional<http::Response> before_body(const http::Request& head) const;

    KavroIdentity identity(const http::Request& request) const;
    // Access log line for an answer, written at once to standard output unless it is a quiet one.
    void log_message(const http::Request& request, int status) const;
    void log_error(const std::string& what) const;

    const DisplayPage& display_page() const { return m_display; }

private:
    // The route table, in matching order.
    std::vector<Route> routes() const;
    // The method, key and access checks every route shares, then the route's own.
    http::Response serve(const http::Request& request, RouteAccess access, const RouteHandler& handler) const;
    std::optional<http::Response> check_head(const http::Request& head, RouteAccess access,
                                             const RouteCheck& check) const;
    bool is_open(RouteAccess access, const http::Request& request) const;

    http::Response get_live(const http::Request& request) const;
    // Whether a live poll may run on the io thread: its form of the event (or, without one, of the newest
    // event) is kept and nothing was written since, so it answers from memory after one look for commits.
    bool live_answer_kept(const http::Request& request) const;
    http::Response get_active() const;
    http::Response get_led_wall(const http::Request& request) const;
    http::Response get_led_wall_assets() const;
    http::Response get_event_file(const std::string& event_id, const FileRoute& file,
                                  const http::Request& request) const;
    http::Response put_event_file(const http::Request& request, const KavroIdentity& who,
                                  const std::string& event_id, const FileRoute& file) const;
    std::optional<http::Response> upload_refusal(const http::Request& request, const KavroIdentity& who,
                                                 const std::string& event_id, const FileRoute& file) const;
    http::Response put_live(const http::Request& request, const KavroIdentity& who,
                            const std::string& event_id) const;
    http::Response image(const std::filesystem::path& relative, const char* cache_control,
                         const char* missing) const;

    void ensure_connection_closer() const;

    KavroHTTPServer& m_server;
    DisplayPage m_display;
    LedWallPage m_wall_page;
    // The table on a router of its own, for handle() and before_body().
    std::unique_ptr<http::Router> m_router;
};

// The streamed-file answer with byte ranges; 404 "A fajl nem talalhato." when the file is missing.
http::Response reply_file(const http::Request& request, const std::filesystem::path& file);

} // namespace vyx::net::venue
