#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace vyx::http
{

class WebSocketSession;

using Handler = std::function<Response(const Request&)>;
using Next = std::function<Response(const Request&)>;
// Wraps every HTTP request (WebSocket upgrades excepted); call next to go on.
using Middleware = std::function<Response(const Request&, const Next& next)>;
// Sees a request whose head is read and whose body is not (body() is empty, body_file() null); an answer
// is sent at once and the body is never read.
using BeforeBody = std::function<std::optional<Response>(const Request& head)>;
// Matches a raw path in a route's own way, filling the path parameters; false passes the path on.
using PathMatcher =
    std::function<bool(std::string_view raw_path, std::vector<std::pair<std::string, std::string>>& params)>;

// Limits and placement of one route.
struct RouteOptions
{
    // Largest body accepted; a larger Content-Length answers 413 before any of it is read.
    std::uint64_t max_body_bytes = 1024 * 1024;
    // Bodies larger than this are streamed to a temporary file (Request::body_file) instead of memory.
    std::uint64_t spill_to_file_bytes = 8 * 1024 * 1024;
    // Asynchronous mode: a blocking handler runs on the worker pool, a non-blocking one on the io thread.
    bool blocking = true;
    // Asynchronous mode, when set: decides per request in place of `blocking`, on the io thread and
    // right before the handler (false runs the handler there at once). For a route that can often
    // answer from memory; it must not block itself.
    std::function<bool(const Request&)> blocks;
    // Refuses a request before its body is read (authentication, permissions, the route's own size
    // limit), so a caller that may not upload never gets its upload read or stored. Runs before the
    // max_body_bytes check and before "100 Continue"; where blocking handlers run, it runs too. An
    // answer to a request with a body closes the connection after it.
    BeforeBody before_body;
    // Replaces the pattern's matching for a server whose paths follow rules of their own (the pattern
    // still names the route).
    PathMatcher matcher;
};

// What a WebSocket route does with its sessions; every callback is optional.
struct WebSocketHandler
{
    std::function<void(const std::shared_ptr<WebSocketSession>&)> on_open;
    std::function<void(const std::shared_ptr<WebSocketSession>&, const std::string& text)> on_message;
    std::function<void(const std::shared_ptr<WebSocketSession>&)> on_close;
    // Messages queued for sending beyond this drop the session (a reader that does not keep up).
    std::size_t max_queued_messages = 256;
    std::size_t max_message_bytes = 64 * 1024;
};

// Method + path pattern to handler. Patterns are "/api/events/{event_id}/live": "{name}" captures one
// decoded segment, a final "{name...}" captures the rest of the path, raw. The first match wins;
// a path that matches only under other methods answers 405 with Allow, no path at all 404.
class Router
{
public:
    struct Route
    {
        std::string method;
        std::string pattern;
        Handler handler;
        RouteOptions options;
        std::shared_ptr<WebSocketHandler> websocket;
        std::vector<std::string> segments;
        // What each segment is, worked out once: a literal, a {capture} or a {rest...} capture.
        enum class Segment : std::uint8_t
        {
            literal,
            capture,
            rest
        };
        std::vector<Segment> kinds;
    };

    struct Match
    {
        const Route* route = nullptr;
        // 200 when a route matched, else 404 or 405.
        int status = 404;
        std::string allow;
        std::vector<std::pair<std::string, std::string>> params;
    };

    Router& add(std::string_view method, std::string_view pattern, Handler handler,
                RouteOptions options = {});
    Router& get(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& post(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& put(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& patch(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& del(std::string_view pattern, Handler handler, RouteOptions options = {});
    // A GET route that upgrades to WebSocket.
    Router& websocket(std::string_view pattern, WebSocketHandler handler);
    // Middleware runs in the order added, the first one outermost.
    Router& use(Middleware middleware);
    // Answers for 404, 405 and for a handler that throws (defaults: {"error": ...} bodies).
    Router& on_not_found(Handler handler);
    Router& on_method_not_allowed(std::function<Response(const Request&, const std::string& allow)> handler);
    Router& on_exception(std::function<Response(const Request&, std::exception_ptr)> handler);
    // The answer for a body over the route's max_body_bytes (default {"error": "Payload Too Large"}); it
    // sees the head only. The status is always 413 and the connection is closed after it.
    Router& on_payload_too_large(Handler handler);

    // HEAD matches GET routes. raw_path is percent-encoded as sent.
    Match match(std::string_view method, std::string_view raw_path) const;
    // Matches, fills the path parameters and runs middleware and handler; never throws.
    Response handle(Request& request) const;
    // Runs middleware and the handler of an already matched route (the server matched it already).
    Response dispatch(Request& request, const Match& match) const;
    // Fills the path parameters and runs the matched route's before_body hook on a head-only request;
    // nullopt lets the body be read. A hook that throws answers as a throwing handler does. Never throws.
    std::optional<Response> before_body(Request& head, const Match& match) const;
    Response payload_too_large(const Request& head) const;

    const std::vector<Route>& routes() const { return m_routes; }
    const RouteOptions& default_options() const { return m_default_options; }
    void set_default_options(RouteOptions options) { m_default_options = options; }

private:
    Response answer(const Request& request, const Match& found) const;
    Response run_chain(std::size_t index, const Request& request, const Match& found) const;
    Response failure(const Request& request, std::exception_ptr error) const;

    std::vector<Route> m_routes;
    std::vector<Middleware> m_middleware;
    Handler m_not_found;
    std::function<Response(const Request&, const std::string&)> m_method_not_allowed;
    std::function<Response(const Request&, std::exception_ptr)> m_exception;
    Handler m_payload_too_large;
    RouteOptions m_default_options;
};

} // namespace vyx::http
