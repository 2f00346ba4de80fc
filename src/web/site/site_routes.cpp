/*
 * Serves the site's pages, its root files, the event logos and the last-resort route. Most pages
 * come from the page_routes table and go through serve_file on each request, while the live page
 * and the event selector are kept in memory by cached_page. The root address chooses between those
 * two by asking which events are live now. The fallback route handles file names that other routes
 * do not know and otherwise gives the not-found answer.
 */
#include "web/site/site_routes.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "http/static_files.h"
#include "web/accounts/admin_access.h"
#include "web/accounts/http_forms.h"
#include "web/events_admin/event_logos.h"
#include "web/platform/record_store.h"
#include "web/live/live_contexts.h"
#include "web/live/live_memory.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

struct PageRoute
{
    // All paths of a row answer with the same file directly, with no redirect between them.
    std::vector<const char*> paths;
    const char* file;
    const char* cache_control; // "" = the file answer's own headers only
};

// Adding a row is enough to publish a page, as register_site_routes walks the whole table. A page
// that must look at the session before it is served gets a route of its own, as /admin-portal
// does.
const std::vector<PageRoute>& page_routes()
{
    static const std::vector<PageRoute> pages = {
        {{"/display", "/kijelzo"}, "display.html", "no-store, no-cache, must-revalidate"},
        {{"/ledwall", "/led-fal"}, "ledwall.html", "no-store, max-age=0"},
        {{"/championship"}, "championship.html", ""},
        {{"/championship-admin", "/bajnoksag-kezeles-2026"},
         "championship-admin.html",
         "no-store, max-age=0"},
        {{"/vasarnapi-bajnoksag-kezeles-2026"}, "championship-sunday-control.html", "no-store, max-age=0"},
        {{"/vasarnapi-bajnoksag-startlista-2026"},
         "championship-sunday-startlist.html",
         "no-store, max-age=0"},
        {{"/info"}, "info.html", "no-store, max-age=0"},
        {{"/letoltes", "/letöltés"}, "download.html", "no-store, max-age=0"},
        {{"/admin-login"}, "admin-login.html", "no-store"},
        {{"/developer-account-setup"}, "developer-account-setup.html", "no-store"},
        {{"/admin-traffic"}, "admin-traffic.html", "no-store"},
        {{"/admin"}, "admin.html", "no-store, max-age=0"},
        {{"/legal", "/jogi-tajekoztatok"}, "legal.html", ""},
        {{"/rider"}, "rider.html", ""},
        {{"/entity", "/adatlap"}, "entity.html", "no-store, max-age=0"},
        {{"/lists"}, "lists.html", "no-store, no-cache, must-revalidate, max-age=0"},
        {{"/statistics", "/statisztikak"}, "statistics.html", ""},
    };
    return pages;
}

std::filesystem::path static_file(App& app, const std::string& name)
{
    return app.web_dir() / "static" / name;
}

// A page or site file from the static folder; a missing file is a server error.
http::Response serve_file(App& app, const http::Request& request, const std::string& name,
                          const std::string& cache_control, const std::string& content_type = {})
{
    http::FileAnswerOptions options;
    options.cache_control = cache_control;
    options.content_type = content_type;
    auto response = http::file_response(request, static_file(app, name), options);
    if (!response)
        throw std::runtime_error("A statikus fájl hiányzik: " + name);
    return std::move(*response);
}

// The in-memory page texts; a failed read is not kept, so the next request tries again.
struct PageTexts
{
    // Guards texts; held for both the lookup and the insertion.
    std::mutex mutex;
    std::map<std::string, std::string> texts;
};

// Reads a page from disk on first use and hands out copies of the stored text afterwards. An edit
// of the file is therefore not seen as long as this PageTexts lives.
std::string cached_page(App& app, const std::string& name)
{
    // The service comes back without its type, so the cast must name the very type that the
    // factory creates under this key.
    auto pages = std::static_pointer_cast<PageTexts>(
        app.shared_service("site.page_texts", [] { return std::make_shared<PageTexts>(); }));
    // Held during the disk read too, so simultaneous first requests read the file once; requests
    // for the other cached page wait meanwhile.
    std::lock_guard lock(pages->mutex);
    const auto found = pages->texts.find(name);
    // Returned by value: the copy is made while the lock is still held.
    if (found != pages->texts.end())
        return found->second;
    std::ifstream in(static_file(app, name), std::ios::binary);
    if (!in)
        throw std::runtime_error("A statikus fájl hiányzik: " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return pages->texts.emplace(name, text.str()).first->second;
}

// True for an empty text as well, so the caller has to fix the length itself.
bool is_lower_hex(std::string_view text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Without an event_id the selector is shown and the database is not touched. With one, a running
// event gets the live page. If the requested event is not running but exactly one other is, the
// visitor is sent there: asking for 7 while only 9 runs redirects to /?event_id=9, and that
// request then matches. In the remaining cases the selector is shown.
http::Response site_root(App& app, const http::Request& request)
{
    const auto event_id = request.query_param("event_id").value_or("");
    if (!event_id.empty()) {
        auto session = app.database().request_session();
        const auto contexts =
            live::active_event_contexts(session, live::live_memory(app), app.database().clock().now_utc());
        // The contexts are held in their own list, so the session is no longer needed for the
        // choice or the page.
        session.close();
        for (const auto& context : contexts) {
            if (context.event_id == event_id)
                return http::html_response(public_live_html(app));
        }
        // With two or more running events there is no single target, so the visitor chooses in the
        // selector.
        if (contexts.size() == 1) {
            // A temporary redirect, because the running event changes over time.
            http::Response response(302);
            response.headers().set("Location",
                                   "/?event_id=" + http::percent_encode(contexts.front().event_id));
            return response;
        }
    }
    return http::html_response(event_selector_html(app));
}

} // namespace

std::string public_live_html(App& app)
{
    return cached_page(app, "live.html");
}

std::string event_selector_html(App& app)
{
    return cached_page(app, "events.html");
}

void register_site_routes(App& app)
{
    app.get("/", [&app](const http::Request& request) { return site_root(app, request); }).hidden();
    // Gives the live page without asking whether any event is running, unlike the root address.
    app.get("/live", [&app](const http::Request&) { return http::html_response(public_live_html(app)); })
        .hidden();
    for (const auto& page : page_routes()) {
        for (const char* path : page.paths) {
            // The file name and cache header are copied into each handler, while app is held by
            // reference and must outlive the routes.
            app.get(path, [&app, file = std::string(page.file), cache = std::string(page.cache_control)](
                              const http::Request& request) { return serve_file(app, request, file, cache); })
                .hidden();
        }
    }
    app.get("/admin-portal",
            [&app](const http::Request& request) {
                // Checked before the file is touched; a visitor without an admin session goes to
                // the login page instead of getting an error.
                if (!admin_session(app, request))
                    return redirect("/admin-login");
                return serve_file(app, request, "admin-portal.html", "no-store");
            })
        .hidden();
    app.get("/robots.txt",
            [&app](const http::Request& request) {
                return serve_file(app, request, "robots.txt", "", "text/plain; charset=utf-8");
            })
        .hidden();
    app.get("/sitemap.xml",
            [&app](const http::Request& request) {
                return serve_file(app, request, "sitemap.xml", "", "application/xml");
            })
        .hidden();
    app.get("/favicon.ico",
            [&app](const http::Request& request) {
                // The path ends in .ico but the file is a PNG, so the type is stated explicitly.
                return serve_file(app, request, "vyx-favicon.png", "", "image/png");
            })
        .hidden();
    app.get("/api/events/{event_id}/logo",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto event = find(session, "events", Value{request.param("event_id")});
                session.close();
                // An unknown event and one that is not public get the same 404, so the answer does
                // not reveal that a hidden event exists.
                if (!event || !event->boolean("is_public"))
                    throw HttpError(404, "A verseny nem található");
                // Only the last component names the file, so a stored folder part cannot leave the folder.
                const auto file = event_logo_path(*event, app.settings().event_logos_dir);
                if (file) {
                    // The /api/ middleware turns the cache header into no-store.
                    http::FileAnswerOptions options;
                    options.cache_control = "public, max-age=3600";
                    // A logo that is recorded but has no file on disk falls through to the same
                    // 404 as an event without a logo.
                    if (auto response = http::file_response(request, *file, options)) {
                        // The stored type comes from the upload: a browser must not guess another.
                        response->headers().set("X-Content-Type-Options", "nosniff");
                        return std::move(*response);
                    }
                }
                throw HttpError(404, "Ehhez a versenyhez nincs feltöltött logó.");
            })
        .summary("Public Event Logo");

    // The verification file and the IndexNow key file are named by deployment settings, so they
    // are matched after every other route.
    app.add(RouteGroup::fallback, "GET", "/{name}",
            [&app](const http::Request& request) {
                const auto name = request.param("name");
                const auto& key = app.settings().indexnow_key;
                // Without the test for an empty key, an unset key would make "/.txt" a match and
                // answer it with an empty body.
                if (!key.empty() && name == key + ".txt") {
                    auto response = http::text_response(key);
                    response.headers().set("Cache-Control", "public, max-age=86400");
                    return response;
                }
                constexpr std::string_view prefix = "google";
                constexpr std::string_view suffix = ".html";
                // The exact length comes first: 6 + 16 + 5 = 27 characters. It keeps the substr
                // and compare calls within range and leaves 16 characters for the hex test. As
                // each character is then either fixed or lower-case hex, the name cannot hold a
                // path separator when it is joined to the static folder.
                if (name.size() == prefix.size() + 16 + suffix.size() && name.rfind(prefix, 0) == 0 &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    is_lower_hex(std::string_view(name).substr(prefix.size(), 16))) {
                    http::FileAnswerOptions options;
                    options.cache_control = "public, max-age=3600";
                    options.content_type = "text/html; charset=utf-8";
                    if (auto response = http::file_response(request, static_file(app, name), options))
                        return std::move(*response);
                }
                // Also reached when the name has the right form but no such file is in the static
                // folder.
                return not_found_answer(app.web_dir(), request);
            })
        .hidden();
}

} // namespace vyx::web
