/*
 * Picks the route for a method and raw path, then runs the middleware chain around its handler and
 * turns exceptions into answers. Patterns are split once in add(); match() splits the path the
 * same way and tries routes in the order they were added. The resulting Match can be passed to
 * before_body() and later to dispatch(), and it points into m_routes, so the routes must stay in
 * place while it is in use.
 */
#include "http/router.h"

#include <exception>

namespace vyx::http
{

namespace
{

std::vector<std::string> split_pattern(std::string_view pattern)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        auto end = pattern.find('/', start);
        if (end == std::string_view::npos)
            end = pattern.size();
        // Empty pieces are dropped here and in split_raw alike, so "/a/b/" and "/a//b" match the
        // same literal or capture patterns as "/a/b".
        if (end > start)
            out.emplace_back(pattern.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool is_capture(const std::string& segment)
{
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

bool is_rest_capture(const std::string& segment)
{
    // The shortest rest capture is "{a...}" with 6 characters; "{...}" has 5 and counts as a plain
    // capture named "...".
    return is_capture(segment) && segment.size() > 5 && segment.compare(segment.size() - 4, 4, "...}") == 0;
}

// Raw segments of a path with their start offsets, so a rest capture can keep the raw remainder, and
// whether they hold a percent escape.
struct RawSegment
{
    // A view into the path given to split_raw, which must outlive the segment.
    std::string_view text;
    std::size_t offset;
    bool encoded;
};

std::vector<RawSegment> split_raw(std::string_view path)
{
    std::vector<RawSegment> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            const auto text = path.substr(start, end - start);
            out.push_back({text, start, text.find('%') != std::string_view::npos});
        }
        start = end + 1;
    }
    return out;
}

bool match_route(const Router::Route& route, std::string_view raw_path, const std::vector<RawSegment>& raw,
                 std::vector<std::pair<std::string, std::string>>& params)
{
    // The vector is reused from route to route, and a failed attempt may have left captures in it.
    params.clear();
    if (route.options.matcher)
        return route.options.matcher(raw_path, params);
    using Segment = Router::Route::Segment;
    const auto& pattern = route.segments;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto& piece = pattern[i];
        const Segment kind = route.kinds[i];
        if (kind == Segment::rest) {
            // A rest capture needs at least one segment: "/files/{path...}" does not match
            // "/files".
            if (i >= raw.size())
                return false;
            // Cuts "{" and "...}", 5 characters in all, so "{path...}" gives "path". The value
            // runs from the segment's offset to the end of the raw path: "/files/a//b%20c" gives
            // "a//b%20c", with its slashes and escape kept.
            params.emplace_back(piece.substr(1, piece.size() - 5),
                                std::string(raw_path.substr(raw[i].offset)));
            return true;
        }
        if (i >= raw.size())
            return false;
        const auto text = raw[i].text;
        const bool encoded = raw[i].encoded;
        // The usual case is compared in place without a copy. A literal with an escape is decoded
        // below first, so "/%61bc" still matches the pattern "/abc".
        if (kind == Segment::literal && !encoded) {
            if (text != piece)
                return false;
            continue;
        }
        auto decoded = encoded ? percent_decode(text) : std::optional<std::string>(std::string(text));
        if (!decoded)
            return false;
        if (kind == Segment::capture) {
            // The path was split before decoding, so "x%2Fy" is captured as the single value
            // "x/y".
            params.emplace_back(piece.substr(1, piece.size() - 2), std::move(*decoded));
        } else if (*decoded != piece) {
            return false;
        }
    }
    // Shorter paths have failed in the loop already; this rejects paths with segments left over.
    return pattern.size() == raw.size();
}

Response default_not_found(const Request&)
{
    return error_response(404, "Not Found");
}

} // namespace

Router& Router::add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options)
{
    Route route;
    route.method = std::string(method);
    route.pattern = std::string(pattern);
    route.handler = std::move(handler);
    route.options = options;
    route.segments = split_pattern(pattern);
    // kinds runs parallel to segments, and match_route reads both by the same index. The rest test
    // comes first because a rest capture also passes is_capture.
    for (const auto& segment : route.segments)
        route.kinds.push_back(is_rest_capture(segment) ? Route::Segment::rest
                              : is_capture(segment)    ? Route::Segment::capture
                                                       : Route::Segment::literal);
    m_routes.push_back(std::move(route));
    return *this;
}

Router& Router::get(std::string_view pattern, Handler handler, RouteOptions options)
{
    return add("GET", pattern, std::move(handler), options);
}

Router& Router::post(std::string_view pattern, Handler handler, RouteOptions options)
{
    return add("POST", pattern, std::move(handler), options);
}

Router& Router::put(std::string_view pattern, Handler handler, RouteOptions options)
{
    return add("PUT", pattern, std::move(handler), options);
}

Router& Router::patch(std::string_view pattern, Handler handler, RouteOptions options)
{
    return add("PATCH", pattern, std::move(handler), options);
}

Router& Router::del(std::string_view pattern, Handler handler, RouteOptions options)
{
    return add("DELETE", pattern, std::move(handler), options);
}

Router& Router::websocket(std::string_view pattern, WebSocketHandler handler)
{
    RouteOptions options;
    options.max_body_bytes = 0;
    add("GET", pattern, {}, options);
    // back() is the route that add() has just appended. Its handler stays empty, so answer()
    // treats a request dispatched to it as not found.
    m_routes.back().websocket = std::make_shared<WebSocketHandler>(std::move(handler));
    return *this;
}

Router& Router::use(Middleware middleware)
{
    // Middleware runs in the order it was added, the first one outermost.
    m_middleware.push_back(std::move(middleware));
    return *this;
}

Router& Router::on_not_found(Handler handler)
{
    m_not_found = std::move(handler);
    return *this;
}

Router& Router::on_method_not_allowed(std::function<Response(const Request&, const std::string&)> handler)
{
    m_method_not_allowed = std::move(handler);
    return *this;
}

Router& Router::on_exception(std::function<Response(const Request&, std::exception_ptr)> handler)
{
    m_exception = std::move(handler);
    return *this;
}

Router& Router::on_payload_too_large(Handler handler)
{
    m_payload_too_large = std::move(handler);
    return *this;
}

Router::Match Router::match(std::string_view method, std::string_view raw_path) const
{
    Match result;
    const auto raw = split_raw(raw_path);
    std::vector<std::pair<std::string, std::string>> params;
    const bool head = method == "HEAD";
    for (const auto& route : m_routes) {
        if (!match_route(route, raw_path, raw, params))
            continue;
        // The first route that fits both path and method wins, so specific patterns must be added
        // before general ones. HEAD is also served by GET routes.
        if (route.method == method || (head && route.method == "GET")) {
            result.route = &route;
            result.status = 200;
            result.params = std::move(params);
            result.allow.clear();
            return result;
        }
        // The path fits but not the method, so the search goes on while the methods are collected.
        // With GET and POST routes on a path, a DELETE request ends with "GET, HEAD, POST" and
        // status 405.
        if (result.allow.find(route.method) == std::string::npos) {
            if (!result.allow.empty())
                result.allow += ", ";
            result.allow += route.method;
            if (route.method == "GET")
                result.allow += ", HEAD";
        }
        result.status = 405;
    }
    return result;
}

Response Router::answer(const Request& request, const Match& found) const
{
    if (found.status == 405) {
        // A custom handler gets the list of methods as an argument and its answer is returned as
        // it is, so it must set Allow itself.
        if (m_method_not_allowed)
            return m_method_not_allowed(request, found.allow);
        auto response = error_response(405, "Method Not Allowed");
        response.header("Allow", found.allow);
        return response;
    }
    if (!found.route || !found.route->handler)
        return m_not_found ? m_not_found(request) : default_not_found(request);
    return found.route->handler(request);
}

Response Router::run_chain(std::size_t index, const Request& request, const Match& found) const
{
    if (index == m_middleware.size())
        return answer(request, found);
    // With two middlewares the calls go run_chain(0), (1), (2), and the last reaches answer(),
    // also for 404 and 405. One that does not call next ends the chain. next holds found by
    // reference, so it must not be kept after the middleware returns.
    const Next next = [this, index, &found](const Request& r) { return run_chain(index + 1, r, found); };
    return m_middleware[index](request, next);
}

Response Router::handle(Request& request) const
{
    const auto found = match(request.method(), request.raw_path());
    return dispatch(request, found);
}

Response Router::failure(const Request& request, std::exception_ptr error) const
{
    if (m_exception) {
        // An exception handler that itself throws is ignored, and the plain 500 below is sent.
        try {
            return m_exception(request, std::move(error));
        } catch (...) {
        }
    }
    return error_response(500, "Internal Server Error");
}

Response Router::dispatch(Request& request, const Match& found) const
{
    // The captures are copied, not moved, as found is const and may serve before_body() too.
    if (found.route)
        request.path_params() = found.params;
    try {
        return run_chain(0, request, found);
    } catch (...) {
        return failure(request, std::current_exception());
    }
}

std::optional<Response> Router::before_body(Request& head, const Match& found) const
{
    if (!found.route || !found.route->options.before_body)
        return std::nullopt;
    // Set before the hook runs so that it can read path_param(). The hook is called outside the
    // middleware chain, and a throw becomes an answer through failure().
    head.path_params() = found.params;
    try {
        return found.route->options.before_body(head);
    } catch (...) {
        return failure(head, std::current_exception());
    }
}

Response Router::payload_too_large(const Request& head) const
{
    Response response = error_response(413, "Payload Too Large");
    if (m_payload_too_large) {
        try {
            // If the handler throws, the assignment does not happen and the default answer stands.
            response = m_payload_too_large(head);
        } catch (...) {
        }
    }
    // Status and closing are forced whatever the handler returned, since unread body bytes on a
    // kept connection could be taken for the next request.
    response.set_status(413);
    response.set_close_connection();
    return response;
}

} // namespace vyx::http
