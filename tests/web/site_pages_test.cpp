/*
 * Drives the public site routes through the router and checks which page, file or redirect each
 * path answers with, which headers it carries and who may see it. The fixture fills a temporary
 * static folder with files that contain their own names, so a body such as "page:live.html" proves
 * which file was chosen. Tests add events, competitions and live states to the database, commit
 * them, and then send requests that read the same database. Times come from the fixture's clock,
 * which makes event order and cookie expiry repeatable.
 */
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "web/accounts/admin_access.h"
#include "web/platform/record_store.h"
#include "web/live/live_contexts.h"
#include "web/site/site_routes.h"
#include "web/site/visits.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;
using test::AccessTest;

// The body of a text or file answer.
std::string body_of(const http::Response& response)
{
    // A file answer names a path instead of holding its content, so the file is read here; other
    // answers already hold their text. The binary mode keeps every byte as stored.
    if (response.body_kind() != http::Response::BodyKind::file)
        return response.body();
    std::ifstream in(response.file_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SitePages : public AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so this override has to
        // ask for it before it goes on to use the fixture.
        if (IsSkipped())
            return;
        for (const char* page :
             {"events.html", "live.html", "championship.html", "info.html", "download.html",
              "admin-login.html", "admin-portal.html", "lists.html", "robots.txt", "sitemap.xml",
              "vyx-favicon.png", "google0123456789abcdef.html"})
            vyx::test::write_text_file(dir.path() / "static" / page, std::string("page:") + page);
        // The page test asks for this key as "/<key>.txt" and expects the key itself as the body,
        // so the two strings must stay equal.
        settings.indexnow_key = "0123456789abcdef0123456789abcdef";
        settings.event_logos_dir = (dir.path() / "logos").string();
    }
    void extra_routes(App& app) override
    {
        register_site_routes(app);
        register_traffic_routes(app);
    }

    // A public event with a live state unless told otherwise.
    void add_event(const std::string& id, bool is_public = true, bool live = true, bool with_state = true,
                   std::optional<common::UtcTime> until = std::nullopt)
    {
        // Builds the whole chain a live page needs: the event, one competition and, with
        // with_state, its live state. Clearing one argument at a time gives an event that fails
        // for a single reason. Without until, online_until is left unset.
        auto session = db->session();
        Record event("events");
        event.set("id", id).set("name", "Verseny " + id).set("is_public", Value{is_public});
        event.set("live_enabled", Value{live});
        if (until)
            event.set("online_until", Value{*until});
        insert(session, event);
        Record competition("competitions");
        competition.set("event_id", id).set("external_id", "c-" + id).set("name", "1. versenyszám");
        // The id is taken from the record insert returns, because the live state is keyed by it.
        const auto stored = insert(session, competition);
        if (with_state) {
            Record state("live_states");
            state.set("competition_id", stored.integer("id"));
            insert(session, state);
        }
        session.commit();
        // Moving the clock after each event gives two events different creation times, which the
        // order of the live contexts can then be checked against.
        clock.advance(1s);
    }

    std::string developer_cookie()
    {
        // The expiry is in whole seconds since the epoch and counts from the fixture's clock, not
        // the system time: the token lasts one hour of test time.
        const auto expires =
            std::chrono::duration_cast<std::chrono::seconds>(clock.now_utc().time_since_epoch()).count() +
            3600;
        return std::string(ADMIN_SESSION_COOKIE) + "=" +
               admin_session_token(settings.admin_token, "developer", "", expires);
    }
};

TEST_P(SitePages, RootChoosesBetweenSelectorAndLivePage)
{
    // Of these five only "live/1" qualifies. The others are, in turn, not public, not enabled for
    // live, without a live state, and past their online_until by an hour. The redirect below
    // therefore has exactly one place to go.
    add_event("live/1");
    add_event("hidden", false);
    add_event("off", true, false);
    add_event("quiet", true, true, false);
    add_event("closed", true, true, true, clock.now_utc() - 1h);

    struct Case
    {
        const char* target;
        int status;
        const char* body_or_location;
    };
    // An empty event_id counts as none and gives the selector. An unknown or hidden id redirects
    // to the single live event, and the slash in its id has to come back as %2F in the Location. A
    // 302 row holds that Location in its last field, a 200 row the body.
    for (const auto& c : std::vector<Case>{
             {"/", 200, "page:events.html"},
             {"/?event_id=", 200, "page:events.html"},
             {"/?event_id=live%2F1", 200, "page:live.html"},
             {"/?event_id=unknown", 302, "/?event_id=live%2F1"},
             {"/?event_id=hidden", 302, "/?event_id=live%2F1"},
             {"/live", 200, "page:live.html"},
         }) {
        const auto response = send({"GET", c.target});
        EXPECT_EQ(response.status(), c.status) << c.target;
        if (c.status == 302) {
            EXPECT_EQ(response.headers().get("Location").value_or(""), c.body_or_location) << c.target;
        } else {
            EXPECT_EQ(response.body(), c.body_or_location) << c.target;
        }
    }

    // With a second live event there is no single target left, so the same unknown id that
    // redirected above now gets the selector page.
    add_event("second");
    {
        auto session = db->session();
        const auto contexts = live::active_event_contexts(session, live::LiveMemory(), clock.now_utc());
        // Two contexts confirm that "hidden", "off", "quiet" and "closed" are all left out. The
        // size is asserted because the next line indexes the list; the event added last is
        // expected first.
        ASSERT_EQ(contexts.size(), 2u);
        EXPECT_EQ(contexts[0].event_id, "second");
    }
    EXPECT_EQ(send({"GET", "/?event_id=unknown"}).body(), "page:events.html");
}

TEST_P(SitePages, PagesAndSiteFilesCarryTheirHeaders)
{
    struct Case
    {
        const char* path;
        int status;
        const char* body;
        const char* cache;
        const char* type;
    };
    // A null body means only the status is compared; a null cache on a 200 row means the header
    // must be absent. The percent-encoded path has to be decoded before it matches. A verification
    // page needs an existing file and lower-case digits, and a key file answers only for the
    // configured key.
    for (const auto& c : std::vector<Case>{
             {"/championship", 200, "page:championship.html", nullptr, "text/html"},
             {"/letoltes", 200, "page:download.html", "no-store, max-age=0", "text/html"},
             {"/let%C3%B6lt%C3%A9s", 200, "page:download.html", "no-store, max-age=0", "text/html"},
             {"/lists", 200, "page:lists.html", "no-store, no-cache, must-revalidate, max-age=0",
              "text/html"},
             {"/admin-login", 200, "page:admin-login.html", "no-store", "text/html"},
             {"/robots.txt", 200, "page:robots.txt", nullptr, "text/plain"},
             {"/sitemap.xml", 200, "page:sitemap.xml", nullptr, "application/xml"},
             {"/favicon.ico", 200, "page:vyx-favicon.png", nullptr, "image/png"},
             {"/google0123456789abcdef.html", 200, "page:google0123456789abcdef.html", "public, max-age=3600",
              "text/html"},
             {"/googleffffffffffffffff.html", 404, nullptr, nullptr, nullptr},
             {"/google0123456789ABCDEF.html", 404, nullptr, nullptr, nullptr},
             {"/0123456789abcdef0123456789abcdef.txt", 200, "0123456789abcdef0123456789abcdef",
              "public, max-age=86400", "text/plain"},
             {"/ffffffffffffffffffffffffffffffff.txt", 404, nullptr, nullptr, nullptr},
             // The venue server would prefer these files over its own pages, so none ships.
             {"/display", 500, nullptr, nullptr, nullptr},
             {"/kijelzo", 500, nullptr, nullptr, nullptr},
             {"/led-fal", 500, nullptr, nullptr, nullptr},
         }) {
        const auto response = send({"GET", c.path});
        EXPECT_EQ(response.status(), c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(body_of(response), c.body) << c.path;
        }
        if (c.status == 200) {
            EXPECT_EQ(response.headers().get("Cache-Control").value_or("<none>"),
                      c.cache ? c.cache : "<none>")
                << c.path;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: "text/html; charset=utf-8" passes for "text/html".
            EXPECT_EQ(response.headers().get("Content-Type").value_or("").rfind(c.type, 0), 0u) << c.path;
        }
    }
    // A site file route takes only GET; other methods on unknown paths are still refused.
    EXPECT_GE(send({"POST", "/nothing-here"}).status(), 404);
}

TEST_P(SitePages, OrganiserPortalNeedsAnAdministrationSession)
{
    {
        // An organiser's cookie opens the portal only while its account exists and is enabled.
        Session s = db->session();
        // The license_id has to equal the "org-1" carried by the organiser tokens below, since the
        // portal looks for the account as well as the signature.
        insert(s, Record("organiser_accounts").set("license_id", "org-1").set("email", "iroda@klub.hu"));
        s.commit();
    }
    // Holds the current test time; the cases add their own offset, so - 5 gives a token that ran
    // out five seconds ago and + 600 one valid for ten minutes.
    const auto expires =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now_utc().time_since_epoch()).count();
    struct Case
    {
        const char* name;
        std::string cookie;
        bool page;
    };
    // The expired and organiser tokens differ only in their expiry, which pins the refusal on time
    // alone. The developer cookie opens the page though no account row belongs to it.
    for (const auto& c : std::vector<Case>{
             {"none", "", false},
             {"forged", std::string(ADMIN_SESSION_COOKIE) + "=abc.def", false},
             {"expired",
              std::string(ADMIN_SESSION_COOKIE) + "=" +
                  admin_session_token(settings.admin_token, "admin", "org-1", expires - 5),
              false},
             {"organiser",
              std::string(ADMIN_SESSION_COOKIE) + "=" +
                  admin_session_token(settings.admin_token, "admin", "org-1", expires + 600),
              true},
             {"developer", developer_cookie(), true},
         }) {
        std::vector<std::pair<std::string, std::string>> headers;
        // The first case sends no Cookie header at all, which is not the same request as one with
        // an empty value.
        if (!c.cookie.empty())
            headers.emplace_back("Cookie", c.cookie);
        const auto response = send({"GET", "/admin-portal", headers});
        if (c.page) {
            EXPECT_EQ(response.status(), 200) << c.name;
            EXPECT_EQ(body_of(response), "page:admin-portal.html") << c.name;
        } else {
            EXPECT_EQ(response.status(), 303) << c.name;
            EXPECT_EQ(response.headers().get("Location").value_or(""), "/admin-login") << c.name;
        }
    }
}

TEST_P(SitePages, EventLogoIsServedFromTheLogoFolderOnly)
{
    add_event("e1");
    std::filesystem::create_directories(dir.path() / "logos");
    vyx::test::write_text_file(dir.path() / "logos" / "abc.png", "png-bytes");
    vyx::test::write_text_file(dir.path() / "secret.png", "outside");
    // The event exists and is public but has no logo name yet, so this 404 comes from the empty
    // field.
    EXPECT_EQ(send({"GET", "/api/events/e1/logo"}).status(), 404);
    // The second name leaves the folder and comes back to the same file, so it is served. The
    // third names a file that really exists one level up; its 404 therefore comes from the folder
    // limit and not from an absent file.
    for (const char* stored : {"abc.png", "../logos/abc.png", "../secret.png"}) {
        {
            // The session is closed and committed before the request, so the route reads the new
            // name.
            auto session = db->session();
            auto event = *find(session, "events", Value{std::string("e1")});
            event.set("logo_filename", stored);
            update(session, event);
            session.commit();
        }
        const auto response = send({"GET", "/api/events/e1/logo"});
        if (std::string(stored) == "../secret.png") {
            EXPECT_EQ(response.status(), 404);
            EXPECT_NE(response.body().find("Ehhez a versenyhez nincs feltöltött logó."), std::string::npos);
        } else {
            EXPECT_EQ(response.status(), 200) << stored;
            EXPECT_EQ(body_of(response), "png-bytes");
        }
    }
}

TEST_P(SitePages, ALogoIsServedOnlyForAPublicEvent)
{
    add_event("open");
    add_event("hidden", false);
    std::filesystem::create_directories(dir.path() / "logos");
    vyx::test::write_text_file(dir.path() / "logos" / "logo.png", "png-bytes");
    {
        auto session = db->session();
        // Both events get the same existing logo, which leaves is_public as the only difference
        // between them.
        for (const char* id : {"open", "hidden"}) {
            auto event = *find(session, "events", Value{std::string(id)});
            event.set("logo_filename", "logo.png");
            update(session, event);
        }
        session.commit();
    }
    EXPECT_EQ(body_of(send({"GET", "/api/events/open/logo"})), "png-bytes");
    // A hidden event must answer exactly like one that does not exist, with the same status and
    // detail, so the answer does not reveal that it is there.
    for (const char* id : {"hidden", "missing"}) {
        SCOPED_TRACE(id);
        const auto response = send({"GET", std::string("/api/events/") + id + "/logo"});
        EXPECT_EQ(response.status(), 404);
        EXPECT_EQ(nlohmann::json::parse(response.body())["detail"], "A verseny nem található");
    }
}

// Runs each TEST_P above once for every backend the fixture lists, with the backend's name in the
// test name.
INSTANTIATE_TEST_SUITE_P(Backends, SitePages, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
