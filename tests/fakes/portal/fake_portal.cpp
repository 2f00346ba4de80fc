/*
 * Registers the portal's routes on a TLS loopback server and serves from them the content a test
 * has set. A request enters answer, which counts it, keeps its headers and applies the route's
 * forced mode; only the normal and slow modes go on to normal_answer, where check compares the
 * request with the session's cookie, key and headers. What check rejects becomes a 403 and an
 * entry in the refusals list. Setters, counters and handlers share one mutex, so a test may change
 * content or read counts while the server runs.
 */
#include "fake_portal.h"

#include <thread>

#include "common/crypto.h"

namespace vyx::test
{

using http::Request;
using http::Response;

namespace
{

constexpr const char* PUBLIC_CONTENT = "Content/PublicContent/";

// Routes whose requests must carry the X-Requested-With and progKey headers. The last four are
// fetched by GET or POST alike under this rule; the HTTP method plays no part in it.
bool is_xhr_route(const std::string& route)
{
    return route == "Event/GetLiveEvents" || route == "Event/GetUpcomingEvents" ||
           route == "Event/CompetitionTree" || route == "Event/EventInfo" ||
           route == "Event/CompetitionInfo" || route == "Competitors/HorseModal";
}

// These routes take the session key from the query instead of a header, are counted per
// competitionId, and are the ones that reach the file lookup at the end of normal_answer.
bool is_file_route(const std::string& route)
{
    return route == "Event/AgendaPdf" || route == "Event/EntryXls" || route == "Event/ResultPdf" ||
           route == "Event/ResultpPdf";
}

} // namespace

FakePortal::FakePortal(std::string session_key) : m_session_key(std::move(session_key))
{
    m_server.options().mode = http::RunMode::thread_per_connection;
    m_server.options().stop_grace = std::chrono::milliseconds(200);
    // Drawn once per instance and not changed afterwards, so a cookie obtained from one fake does
    // not pass in another.
    m_cookie = "ASP.NET_SessionId=" + common::random_hex(12);
    // The client has to read the key out of this script call, since later requests are compared
    // with m_session_key. A page set by set_start_page changes the HTML only, not the key that
    // check expects.
    m_start_page = "<!DOCTYPE html><html><head><script>topsoft.initialize(\"/\",\"/\",\"" + m_session_key +
                   "\");</script></head><body>Portál</body></html>";
    auto route = [this](std::string name) {
        // The name is captured by value because the handler outlives both the loop variable and
        // this constructor.
        return [this, name](const Request& request) { return answer(name, request); };
    };
    auto& router = m_server.router();
    router.get("/", route(""));
    for (const char* name : {"Event/GetLiveEvents", "Event/GetUpcomingEvents", "Event/CompetitionTree"})
        router.post(std::string("/") + name, route(name));
    // The charges route starts with a lower-case "event/"; the comparisons in check and
    // normal_answer are case-sensitive and rely on that spelling.
    for (const char* name :
         {"Event/EventInfo", "Event/CompetitionInfo", "Event/AgendaPdf", "Event/EntryXls", "Event/ResultPdf",
          "Event/ResultpPdf", "event/EventChargesXls", "Competitors/HorseModal"})
        router.get(std::string("/") + name, route(name));
    // The prefix is put back before the path so that the route equals the key set_public_content
    // stores: "a/b.pdf" becomes "Content/PublicContent/a/b.pdf" for content, modes and hit counts.
    router.get(std::string("/") + PUBLIC_CONTENT + "{path...}", [this](const Request& request) {
        return answer(PUBLIC_CONTENT + request.param("path"), request);
    });
}

FakePortal::~FakePortal()
{
    // Handlers use the mutex and the maps, which are declared after m_server and so destroyed
    // before it. The server has to stop while they still exist.
    stop();
}

void FakePortal::start()
{
    m_server.start();
}

void FakePortal::stop()
{
    // The test makes a second call harmless, as when a test stops the portal itself and the
    // destructor follows.
    if (m_server.running())
        m_server.stop();
}

std::string FakePortal::base_url() const
{
    return m_server.url("/");
}

std::string FakePortal::origin() const
{
    std::string url = m_server.url("/");
    // Drops the trailing slash, because an origin is scheme, host and port without a path.
    url.pop_back();
    return url;
}

void FakePortal::set_start_page(std::string html)
{
    std::lock_guard lock(m_mutex);
    m_start_page = std::move(html);
}

void FakePortal::set_discipline_mask(int mask)
{
    std::lock_guard lock(m_mutex);
    m_discipline_mask = mask;
}

void FakePortal::set_catalogue(std::string live_xml, std::string upcoming_xml)
{
    std::lock_guard lock(m_mutex);
    m_live_xml = std::move(live_xml);
    m_upcoming_xml = std::move(upcoming_xml);
}

void FakePortal::set_competition_tree(std::string json_text)
{
    std::lock_guard lock(m_mutex);
    m_tree = std::move(json_text);
}

void FakePortal::set_event_info(std::string html)
{
    std::lock_guard lock(m_mutex);
    m_event_info = std::move(html);
}

void FakePortal::set_competition_info(std::string html)
{
    std::lock_guard lock(m_mutex);
    m_competition_info = std::move(html);
}

void FakePortal::set_file(const std::string& route, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    // The route comes without "Event/" here, and the prefix is added to match the name the
    // handlers use. set_mode and hits take the full route instead.
    m_files["Event/" + route] = std::move(bytes);
}

void FakePortal::set_competition_file(const std::string& route, const std::string& competition_id,
                                      std::string bytes)
{
    std::lock_guard lock(m_mutex);
    // The "#" joins route and id into one key, such as "Event/ResultPdf#12", which lives in the
    // same map as the route-wide "Event/ResultPdf".
    m_files["Event/" + route + "#" + competition_id] = std::move(bytes);
}

void FakePortal::set_required_referer(const std::string& route, std::string referer)
{
    std::lock_guard lock(m_mutex);
    m_referers["Event/" + route] = std::move(referer);
}

void FakePortal::set_charges(std::string program_key, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    // Until this is set to a non-empty key, check refuses the charges download whatever key the
    // request brings.
    m_program_key = std::move(program_key);
    m_charges = std::move(bytes);
}

void FakePortal::set_public_content(const std::string& path, std::string bytes, std::string content_type)
{
    std::lock_guard lock(m_mutex);
    m_public_content[PUBLIC_CONTENT + path] = {std::move(bytes), std::move(content_type)};
}

void FakePortal::set_horse_page(const std::string& horse_id, std::string html)
{
    std::lock_guard lock(m_mutex);
    m_horse_pages[horse_id] = std::move(html);
}

void FakePortal::set_mode(const std::string& route, Mode mode, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_modes[route] = RouteMode{mode, delay};
}

int FakePortal::hits(const std::string& route) const
{
    std::lock_guard lock(m_mutex);
    // Uses find, not operator[], since the method is const and a route never requested should read
    // as 0. Refused requests and those answered by a forced mode count too.
    const auto found = m_hits.find(route);
    return found == m_hits.end() ? 0 : found->second;
}

int FakePortal::hits(const std::string& route, const std::string& competition_id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_competition_hits.find(route + "#" + competition_id);
    return found == m_competition_hits.end() ? 0 : found->second;
}

std::string FakePortal::last_header(const std::string& route, const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_last_headers.find(route);
    return found == m_last_headers.end() ? std::string{} : found->second.value(name);
}

std::vector<std::string> FakePortal::refusals() const
{
    std::lock_guard lock(m_mutex);
    return m_refusals;
}

// Why the request would not pass the real portal; empty when it does. Called under the lock.
std::string FakePortal::check(const std::string& route, const Request& request) const
{
    const std::string agent = request.header("User-Agent").value_or("");
    // Published documents need no session, so this returns before the cookie and key checks, and
    // it expects a different user agent from the other routes.
    if (route.starts_with(PUBLIC_CONTENT))
        return agent == "VYX-Kavro-Manager/0.17" ? std::string{} : "user agent";
    // The charges download names the program (desktop or web) in its user agent; the portal requests do not.
    if (agent != "Mozilla/5.0" &&
        !(route == "event/EventChargesXls" &&
          (agent == "Mozilla/5.0 VYX-Kavro-Manager/1.0" || agent == "Mozilla/5.0 VYX-Kavro-Web/1.0")))
        return "user agent";
    // The start page is where the client gets its cookie and key, so it can be asked for neither.
    if (route.empty())
        return {};
    if (route == "event/EventChargesXls") {
        // Echoes what it got, as careless portals do, so that the client's masking is put to the test.
        if (m_program_key.empty() || request.query_param("progkey").value_or("") != m_program_key)
            return "program key " + request.query_param("progkey").value_or("");
        return request.query_param("eventId") ? std::string{} : "event id";
    }
    // A substring search, so the client may send other cookies beside the session's.
    if (request.header("Cookie").value_or("").find(m_cookie) == std::string::npos)
        return "session cookie";
    if (is_xhr_route(route)) {
        if (request.header("X-Requested-With").value_or("") != "XMLHttpRequest")
            return "X-Requested-With";
        if (request.header("progKey").value_or("") != m_session_key)
            return "progKey header";
    }
    if (route == "Event/GetLiveEvents" || route == "Event/GetUpcomingEvents") {
        // Comparing with 0 means the header must begin with this type; a charset after it is
        // accepted, and a missing header is refused.
        if (request.header("Content-Type").value_or("").find("application/x-www-form-urlencoded") != 0)
            return "content type";
        // The whole body is compared, so field order matters and extra fields are refused. With a
        // mask of 3 the only accepted body is "page=1&rows=200&disciplines=3".
        if (request.body() != "page=1&rows=200&disciplines=" + std::to_string(m_discipline_mask))
            return "catalogue form " + request.body();
    }
    if (route == "Competitors/HorseModal" && request.header("Referer").value_or("") != m_server.url("/"))
        return "Referer";
    if (route == "Event/CompetitionTree" && request.body().find("eventId=") != 0)
        return "competition tree form";
    if (is_file_route(route)) {
        if (request.query_param("progKey").value_or("") != m_session_key)
            return "progKey query";
        // A file route without a configured Referer accepts any value, or none.
        const auto referer = m_referers.find(route);
        if (referer != m_referers.end() && request.header("Referer").value_or("") != referer->second)
            return "Referer";
    }
    return {};
}

Response FakePortal::answer(const std::string& route, const Request& request)
{
    // Starts as normal without delay, which holds for routes that set_mode has not touched.
    RouteMode mode;
    {
        std::lock_guard lock(m_mutex);
        ++m_hits[route];
        // A request without competitionId is counted under the bare "route#" key, so hits(route,
        // "") finds it.
        if (is_file_route(route))
            ++m_competition_hits[route + "#" + request.query_param("competitionId").value_or("")];
        m_last_headers[route] = request.headers();
        if (const auto found = m_modes.find(route); found != m_modes.end())
            mode = found->second;
    }
    // The forced answers return before check runs, so even a request with a wrong cookie gets them
    // and leaves no refusal.
    switch (mode.mode) {
    case Mode::html_instead:
        return http::html_response("<!DOCTYPE html><html><body>Bejelentkezés szükséges</body></html>");
    case Mode::error_html:
        return http::html_response("<html><body><h1>Szerverhiba</h1></body></html>", 500);
    case Mode::error_empty:
        return Response(500);
    case Mode::moved: {
        Response moved(302);
        moved.header("Location", "/");
        return moved;
    }
    case Mode::slow:
        // Sleeps after the lock is released; otherwise one slow route would hold up the other
        // handlers and the test's own calls.
        std::this_thread::sleep_for(mode.delay);
        break;
    case Mode::normal:
        break;
    }
    return normal_answer(route, request);
}

Response FakePortal::normal_answer(const std::string& route, const Request& request)
{
    std::lock_guard lock(m_mutex);
    // The lock is held from the check to the finished response, so a setter cannot change the
    // content between the two.
    if (const std::string refused = check(route, request); !refused.empty()) {
        m_refusals.push_back(route + ": " + refused);
        return http::text_response("refused: " + refused, 403);
    }
    if (route.empty()) {
        auto response = http::html_response(m_start_page);
        response.header("Set-Cookie", m_cookie + "; path=/; HttpOnly");
        return response;
    }
    auto xml = [](const std::string& text) {
        return http::text_response(text, 200, "text/xml; charset=utf-8");
    };
    if (route == "Event/GetLiveEvents")
        return xml(m_live_xml);
    if (route == "Event/GetUpcomingEvents")
        return xml(m_upcoming_xml);
    if (route == "Event/CompetitionTree")
        return http::text_response(m_tree, 200, "application/json; charset=utf-8");
    if (route == "Event/EventInfo")
        return http::html_response(m_event_info);
    if (route == "Event/CompetitionInfo")
        return http::html_response(m_competition_info);
    if (route == "event/EventChargesXls")
        return http::text_response(m_charges, 200, "application/vnd.ms-excel");
    if (route.starts_with(PUBLIC_CONTENT)) {
        const auto document = m_public_content.find(route);
        if (document == m_public_content.end())
            return http::html_response("<html><body>Nem található</body></html>", 404);
        return http::text_response(document->second.first, 200, document->second.second);
    }
    if (route == "Competitors/HorseModal") {
        const auto page = m_horse_pages.find(request.query_param("id").value_or(""));
        // An unknown horse id gets 200 with an empty div, not a 404.
        return http::html_response(page == m_horse_pages.end() ? std::string("<div></div>") : page->second);
    }
    // Only the file routes get this far. Bytes set for the requested competition win, then the
    // route's own bytes, then 404: with files for "#12" and for the route, id 12 gets the first
    // and id 13 the second.
    auto file = m_files.find(route + "#" + request.query_param("competitionId").value_or(""));
    if (file == m_files.end())
        file = m_files.find(route);
    if (file == m_files.end())
        return http::text_response("", 404);
    return http::text_response(file->second, 200,
                               route == "Event/EntryXls" ? "application/vnd.ms-excel" : "application/pdf");
}

} // namespace vyx::test
