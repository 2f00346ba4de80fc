/*
 * Tests the event administration routes in process: logos, the editor, deletion, the desktop's
 * upserts, the championship import and the portal lookup. Requests go through the fixture into the
 * app, and the tests then compare the answer with the database and the logo directory. The desktop
 * program is a scripted object shared with the routes, and the portal is a loopback TLS fake, so
 * both can be made to fail on demand. Database sessions must be closed before the next request,
 * because a route takes its request lock before the database's.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/excel_fixtures.h"
#include "../access_fixture.h"
#include "common/files.h"
#include "../../support/excel_fixtures.h"
#include "fake_portal.h"
#include "web/events_admin/desktop_event_bridge.h"
#include "web/events_admin/event_admin_routes.h"
#include "web/events_admin/event_logos.h"
#include "web/platform/record_store.h"

namespace vyx::web
{
namespace
{

namespace fs = std::filesystem;
using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The length is given explicitly: 8 signature bytes plus the 8 characters of "png-body" make 16.
// The limit tests below calculate with this size.
const std::string PNG("\x89PNG\r\n\x1a\n"
                      "png-body",
                      16);
// Four marker bytes and the nine characters of "jpeg-body" make 13.
const std::string JPEG("\xff\xd8\xff\xe0"
                       "jpeg-body",
                       13);
// The RIFF length field contains zero bytes. Without the explicit 4 the string would end after its
// first byte, and WEBP would no longer stand at its offset.
const std::string WEBP = std::string("RIFF") + std::string("\x10\0\0\0", 4) + "WEBPVP8 ";

// A desktop program as the championship import sees it, scripted by the test.
class ScriptedDesktop : public DesktopEventBridge
{
public:
    // Returned for whatever address is fetched, so a test can have the desktop deliver a different
    // event from the one asked for.
    std::string fetched_id;
    json competitions = json::array();
    // Serves both ways of importing: the same lists are returned after a fetch and after a fall
    // back to the cached catalogue.
    json startlists = json::array();
    // What the desktop still knows when the fetch fails. Empty by default, which stands for
    // nothing cached.
    json cached_competitions = json::array();
    // When set, the matching call throws this text; when empty, the call succeeds.
    std::optional<std::string> fetch_error;
    std::optional<std::string> push_error;
    // Records the fetch and the prize sync in the order they come. The other calls are not listed
    // here.
    std::vector<std::string> calls;
    // Stays null until a push succeeds, as does the list below.
    json pushed_event;
    json pushed_startlists;

    // The call is noted before the error is thrown, so a failed fetch is recorded as well.
    FetchedEvent fetch_event(const std::string& url) override
    {
        calls.push_back("fetch " + url);
        if (fetch_error)
            throw std::runtime_error(*fetch_error);
        return {fetched_id, competitions};
    }
    // Only the maximum age is kept, because that is what the import test checks.
    void sync_event_prizes(const std::string&, int max_age) override
    {
        calls.push_back("prizes " + std::to_string(max_age));
    }
    json load_cached_event_catalog(const std::string&) override { return cached_competitions; }
    json build_cached_public_startlists(const std::string&, const json&) override { return startlists; }
    // The import turns the event number into an address here and hands it to fetch_event, so the
    // number reappears in the recorded call.
    std::string event_url(const std::string& id) override
    {
        return "https://portal.test/#/Event/Info?eventId=" + id;
    }
    // A scripted error leaves the pushed values untouched, like a push that did not arrive.
    void push_event(const std::string&, const json& event, const json& lists) override
    {
        if (push_error)
            throw std::runtime_error(*push_error);
        pushed_event = event;
        pushed_startlists = lists;
    }
};

// Adds the event routes, a scripted desktop and a fake portal to the access fixture, which
// supplies the database, the settings and the request sending.
class EventAdmin : public test::AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        // A skip in the base class returns from the base SetUp alone, so the derived one has to
        // stop by itself.
        if (IsSkipped())
            return;
        settings.event_logos_dir = (dir.path() / "logos").string();
        // The desktop tests send this value as X-Sync-Token.
        settings.sync_token = "shared-sync-token";
        // The web's own portal import talks to a loopback fake that opens no session.
        web_portal.set_start_page("<html>karbantartás</html>");
        // Started before its address and certificate are copied into the settings.
        web_portal.start();
        settings.official_base_url = web_portal.base_url();
        settings.tls_ca_file = web_portal.ca_file().string();
    }

    // Serves the import that the web does by itself when the desktop is absent or fails. A test
    // that wants this import to succeed must first replace the start page set above.
    vyx::test::FakePortal web_portal;

    void extra_routes(App& app) override
    {
        // The pointer may be empty: two tests reset it to stand for a server without the desktop
        // program.
        register_event_admin_routes(app, desktop);
        // The hook notes which ids were announced as deleted, so the deletion test can check both
        // the id and the number of calls.
        add_event_deletion_hook(app, [this](const std::string& id) { deleted_hooks.push_back(id); });
    }

    static Headers developer()
    {
        return {{"X-Admin-Token", "admin-token"}, {"Content-Type", "application/json"}};
    }

    http::Response admin(const std::string& method, const std::string& target, const std::string& body = {})
    {
        return send({method, target, developer(), body});
    }

    // Parsing throws on a body that is not JSON, which fails the test. This type sorts object
    // keys, so the checks of key order parse with ordered_json instead.
    static json body_of(const http::Response& response) { return json::parse(response.body()); }

    // Writes the row directly, without the editor route, so a test can begin from states such as
    // an event that is not public. The commit is needed for the request that follows to see the
    // row.
    void add_event(const std::string& id, bool is_public = true, const std::string& owner = {})
    {
        auto session = db->session();
        Record event("events");
        event.set("id", id).set("name", "Verseny " + id).set("is_public", Value{is_public});
        if (!owner.empty())
            event.set("owner_license_id", owner);
        insert(session, std::move(event));
        session.commit();
    }

    // Reads in a session of its own that ends on return, so it can be called between requests.
    std::optional<Record> stored_event(const std::string& id)
    {
        auto session = db->session();
        return find(session, "events", Value{id});
    }

    // Builds the multipart form by hand. The part is declared as kep.gif and image/gif whatever
    // the content is, so an accepted PNG shows that the type is taken from the bytes and not from
    // what the client claims.
    http::Response upload(const std::string& id, const std::string& content)
    {
        const std::string boundary = "vyxlogoboundary";
        // The line break before the closing boundary belongs to the delimiter, not to the file, so
        // the uploaded file is exactly as long as the content. The size limit test relies on this.
        std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"logo\"; filename=\"kep.gif\"\r\n"
                           "Content-Type: image/gif\r\n\r\n" +
                           content + "\r\n--" + boundary + "--\r\n";
        return send({"POST",
                     "/api/admin/live-events/" + id + "/logo",
                     {{"X-Admin-Token", "admin-token"},
                      {"Content-Type", "multipart/form-data; boundary=" + boundary},
                      {"Content-Length", std::to_string(body.size())}},
                     body});
    }

    fs::path logos() const { return dir.path() / "logos"; }

    // Shared with the routes: a test scripts this object, and the routes then call it.
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
    std::vector<std::string> deleted_hooks;
};

// Needs no database: the functions work on a string or on a record that is merely filled in
// memory.
TEST(EventLogos, TypesNamesAndUrls)
{
    // A null extension means that the content is refused. GIF and SVG are images too, but not
    // among the accepted types.
    const struct
    {
        std::string content;
        const char* extension;
    } types[] = {{PNG, "png"},
                 {JPEG, "jpg"},
                 {WEBP, "webp"},
                 {"GIF89a....", nullptr},
                 {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", nullptr},
                 {"", nullptr},
                 {"RIFF\x10\0\0\0WEB", nullptr}};
    for (const auto& c : types) {
        SCOPED_TRACE(c.content);
        const auto type = detected_event_logo_type(c.content);
        // Both sides must agree on whether there is a type before the extension is compared.
        ASSERT_EQ(type.has_value(), c.extension != nullptr);
        if (type) {
            EXPECT_EQ(type->extension, c.extension);
        }
    }
    // The literal pins how the name is derived from the event id. The upload test calls the same
    // function for its expected names and would follow a change without noticing.
    EXPECT_EQ(event_logo_filename("555", "png"), "91a73fd806ab2c005c13b4dc19130a88.png");

    Record event("events");
    event.set("id", "a/b c").set("logo_filename", "x.png");
    // The slash is encoded too, so the URL keeps its three segments after /api/.
    EXPECT_EQ(event_logo_url(event), "/api/events/a%2Fb%20c/logo");
    // Just the last part of the stored name is used, so the path stays directly under the logo
    // directory whatever the column holds.
    event.set("logo_filename", "../../etc/passwd");
    EXPECT_EQ(event_logo_path(event, "/srv/logos"), fs::path("/srv/logos/passwd"));
    // An empty name means no logo, which gives an empty URL and no path at all.
    event.set("logo_filename", "");
    EXPECT_EQ(event_logo_url(event), "");
    EXPECT_EQ(event_logo_path(event, "/srv/logos"), std::nullopt);
}

// The steps build on each other: an upload meets the file that the previous step left, and a
// refused one must leave that file in place.
TEST_P(EventAdmin, LogoUploadsReplaceRefuseAndRemove)
{
    add_event("555");
    const auto png_name = event_logo_filename("555", "png");
    const auto jpg_name = event_logo_filename("555", "jpg");
    // The limit is 5 * 1024 * 1024 = 5242880 bytes and still passes. With the 16 bytes of PNG in
    // front, 5242864 filler bytes reach it exactly, and one more gives 413. The large contents
    // keep the PNG signature so that the size decides, not the type.
    const struct
    {
        const char* name;
        std::string content;
        int status;
        std::string detail;
        std::vector<std::string> files_after;
    } steps[] = {
        {"first PNG", PNG, 200, "", {png_name}},
        {"PNG over PNG keeps the name", PNG + "2", 200, "", {png_name}},
        {"JPEG over PNG leaves only the JPEG", JPEG, 200, "", {jpg_name}},
        {"GIF", "GIF89a-data", 400, "Csak valódi PNG, JPEG vagy WebP képfájl tölthető fel.", {jpg_name}},
        {"empty", "", 400, "Csak valódi PNG, JPEG vagy WebP képfájl tölthető fel.", {jpg_name}},
        {"exactly the limit", PNG + std::string(5242880 - PNG.size(), 'x'), 200, "", {png_name}},
        {"one byte more",
         PNG + std::string(5242881 - PNG.size(), 'x'),
         413,
         "A versenylogó legfeljebb 5 MB lehet.",
         {png_name}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto response = upload("555", step.content);
        // Stops at the first wrong status, because the following steps would start from the wrong
        // file.
        ASSERT_EQ(response.status(), step.status) << response.body();
        if (step.status == 200) {
            EXPECT_EQ(body_of(response)["logo_url"], "/api/events/555/logo");
        } else {
            EXPECT_EQ(body_of(response)["detail"], step.detail);
        }
        // Compares the whole directory, so a replaced logo or a temporary file left behind is
        // noticed as well.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(logos()))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, step.files_after);
    }
    EXPECT_EQ(stored_event("555")->text("logo_filename"), png_name);
    // The stored file still has the size of the upload at the limit, so the larger one did not
    // overwrite it.
    EXPECT_EQ(common::read_file(logos() / png_name)->size(), 5242880u);
    EXPECT_EQ(upload("404", PNG).status(), 404);

    const auto removed = admin("DELETE", "/api/admin/live-events/555/logo");
    ASSERT_EQ(removed.status(), 200);
    EXPECT_EQ(body_of(removed), json({{"deleted", true}}));
    // Removal clears the name in the record as well as deleting the file; otherwise the event
    // would go on offering a logo URL.
    EXPECT_EQ(stored_event("555")->text("logo_filename"), "");
    EXPECT_TRUE(fs::is_empty(logos()));
    // Without a token the route answers 401, even though the event exists.
    EXPECT_EQ(send({"DELETE", "/api/admin/live-events/555/logo"}).status(), 401);
}

TEST_P(EventAdmin, EditorSavesSettingsAndRefusesBadWindows)
{
    // Stored as not public, the state in which a championship import leaves an event.
    add_event("777", /*is_public=*/false);
    // 12:00 at +02:00 is 10:00 UTC, so the first window is empty although its texts differ. The
    // WarmApp id consists of digits but has thirteen of them, and is refused too. The event
    // "tavasz-2026" is sent with spaces around name and owner to check the trimming, and "%20"
    // decodes to a blank id.
    const struct
    {
        const char* name;
        std::string id;
        json body;
        int status;
        const char* detail;
    } cases[] = {
        {"window end equal to its start",
         "555",
         {{"name", "A"},
          {"online_from", "2026-05-01T10:00:00Z"},
          {"online_until", "2026-05-01T12:00:00+02:00"}},
         400,
         "A záró időpontnak a kezdő időpont után kell lennie."},
        {"only one bound", "555", {{"name", "A"}, {"online_until", "2026-05-02T10:00:00Z"}}, 200, nullptr},
        {"WarmApp needs a numeric id",
         "1234567890123",
         {{"name", "W"}, {"live_source", "warmapp"}},
         400,
         "WarmApp-forráshoz a szövetségi portál számszerű versenyazonosítója kell."},
        {"a desktop event may have any id",
         "tavasz-2026",
         {{"name", " Tavasz "}, {"owner_license_id", " org-1 "}},
         200,
         nullptr},
        {"an imported event becomes public",
         "777",
         {{"name", "Import"}, {"live_enabled", true}},
         200,
         nullptr},
        {"blank id", "%20", {{"name", "A"}}, 400, "A versenyazonosító kötelező."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = admin("PUT", "/api/admin/live-events/" + c.id, c.body.dump());
        ASSERT_EQ(response.status(), c.status) << response.body();
        if (c.detail) {
            EXPECT_EQ(body_of(response)["detail"], c.detail);
        }
    }
    const auto one_bound = stored_event("555");
    // The bound that was not sent stays empty, leaving the window open on that side.
    EXPECT_FALSE(one_bound->optional_time("online_from"));
    EXPECT_TRUE(one_bound->optional_time("online_until"));
    const auto desktop_event = stored_event("tavasz-2026");
    EXPECT_EQ(desktop_event->text("name"), "Tavasz");
    EXPECT_EQ(desktop_event->text("owner_license_id"), "org-1");
    // The request did not mention is_public. Saving in the editor is what turned the imported
    // event public.
    const auto imported = stored_event("777");
    EXPECT_TRUE(imported->boolean("is_public"));
    EXPECT_TRUE(imported->boolean("live_enabled"));
    // The refused save left no row behind.
    EXPECT_FALSE(stored_event("1234567890123"));

    const auto list = body_of(send({"GET", "/api/admin/live-events", developer()}));
    // The saved events are 555, 777 and tavasz-2026; the refused ids add nothing.
    ASSERT_EQ(list.size(), 3u);
    const auto view =
        *std::find_if(list.begin(), list.end(), [](const json& v) { return v["id"] == "tavasz-2026"; });
    // The exact keys of a list element, in the order in which the answer has to give them.
    const std::vector<std::string> keys = {"id",
                                           "name",
                                           "venue",
                                           "logo_url",
                                           "owner_license_id",
                                           "owner_customer",
                                           "server_id",
                                           "server_name",
                                           "online_from",
                                           "online_until",
                                           "live_enabled",
                                           "online_payments_enabled",
                                           "championship_final",
                                           "live_source",
                                           "window_open",
                                           "visible_online"};
    std::vector<std::string> got;
    // Parsed as ordered_json, since the plain type would sort the keys and hide their order.
    const auto first =
        nlohmann::ordered_json::parse(send({"GET", "/api/admin/live-events", developer()}).body())[0];
    for (auto it = first.begin(); it != first.end(); ++it)
        got.push_back(it.key());
    EXPECT_EQ(got, keys);
    // The request named no source, so this is the default.
    EXPECT_EQ(view["live_source"], "desktop");
    // Without bounds the window counts as open, but an open window alone does not make the event
    // visible online.
    EXPECT_TRUE(view["window_open"]);
    EXPECT_FALSE(view["visible_online"]);

    // Opened after the last request, because it stays open until the end of the test.
    auto session = db->session();
    const auto audits =
        select(session, "admin_audit_log", {{"entity_id", Value{std::string("tavasz-2026")}}});
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].text("action"), "live_event.created");
    // The audit entry holds the trimmed owner, the value that was stored and not the one that was
    // sent.
    EXPECT_EQ(audits[0].json("detail_json")["owner_license_id"], "org-1");
}

// Two events get the same rows. 555 is deleted and 556 is the control that must keep everything.
TEST_P(EventAdmin, DeletionRemovesTheEventsDataThenItsLogo)
{
    add_event("555");
    add_event("556");
    ASSERT_EQ(upload("555", PNG).status(), 200);
    {
        // The block commits and closes the session before the delete request starts.
        auto session = db->session();
        for (const char* event_id : {"555", "556"}) {
            Record competition("competitions");
            // Both events use the external id 7, so a deletion that went by that id would also hit
            // the competition of 556.
            competition.set("event_id", event_id).set("external_id", "7").set("name", "7.) 120 cm");
            // The insert hands back the stored record with its generated id, which the entry and
            // the live state refer to.
            const auto id = insert(session, std::move(competition)).integer("id");
            Record entry("entries");
            entry.set("competition_id", id)
                .set("start_order", 1)
                .set("rider_name", "R")
                .set("horse_name", "H");
            insert(session, std::move(entry));
            Record live("live_states");
            live.set("competition_id", id);
            insert(session, std::move(live));
            // The invoice hangs on the event itself, not on a competition, so removing the
            // competitions would not be enough to reach it.
            Record invoice("rider_invoices");
            invoice.set("event_id", event_id)
                .set("row_key", "r1")
                .set("license_no", "L")
                .set("rider_name", "R");
            insert(session, std::move(invoice));
        }
        session.commit();
    }
    // The id arrives as " 555 " after decoding. The answer and the hook must both get the trimmed
    // form.
    const auto deleted = admin("DELETE", "/api/admin/live-events/%20555%20");
    ASSERT_EQ(deleted.status(), 200) << deleted.body();
    EXPECT_EQ(body_of(deleted), json({{"deleted", true}, {"event_id", "555"}}));
    // One call for the one deleted event; 556 must not appear.
    EXPECT_EQ(deleted_hooks, std::vector<std::string>{"555"});
    EXPECT_TRUE(fs::is_empty(logos()));
    {
        // Let go before the next request: a route takes the request lock before the database's.
        auto session = db->session();
        EXPECT_FALSE(find(session, "events", Value{std::string("555")}));
        // Two rows of each kind were inserted, and the one left in each table is that of 556.
        EXPECT_EQ(count(session, "competitions"), 1);
        EXPECT_EQ(count(session, "entries"), 1);
        EXPECT_EQ(count(session, "live_states"), 1);
        EXPECT_EQ(count(session, "rider_invoices"), 1);
    }
    // A second deletion finds nothing and says so, rather than reporting success again.
    EXPECT_EQ(admin("DELETE", "/api/admin/live-events/555").status(), 404);
}

TEST_P(EventAdmin, DesktopUpsertAndOnlinePaymentsFollowTheOwner)
{
    add_event("555", true, "org-1");
    // The shared token is not bound to a licence, and the owned event accepts it. The real process
    // tests cover desktops that act for one organiser.
    const Headers sync = {{"X-Sync-Token", "shared-sync-token"}, {"Content-Type", "application/json"}};
    // The stored event is public and this one is not, so the upsert has to change the flag
    // visibly.
    const json event = {{"id", "555"}, {"name", "Tavaszi Kupa"}, {"venue", "Kincsem"}, {"is_public", false}};
    // The address says 556 and the body 555. The request is refused before either is written: 555
    // keeps its name and 556 is not created.
    const auto mismatch = send({"PUT", "/api/admin/events/556", sync, event.dump()});
    EXPECT_EQ(mismatch.status(), 400);
    EXPECT_EQ(body_of(mismatch)["detail"], "Az eseményazonosítók eltérnek");
    EXPECT_EQ(stored_event("555")->text("name"), "Verseny 555");
    EXPECT_FALSE(stored_event("556"));

    const auto upserted = send({"PUT", "/api/admin/events/555", sync, event.dump()});
    ASSERT_EQ(upserted.status(), 200) << upserted.body();
    EXPECT_EQ(body_of(upserted)["name"], "Tavaszi Kupa");
    EXPECT_EQ(body_of(upserted)["logo_url"], "");
    // The owner and the live settings stay as the editor left them.
    EXPECT_EQ(stored_event("555")->text("owner_license_id"), "org-1");
    EXPECT_FALSE(stored_event("555")->boolean("is_public"));

    // Nothing has set the switch on this event yet, so true is the default.
    EXPECT_EQ(body_of(send({"GET", "/api/admin/events/555/online-payments", sync})),
              json({{"event_id", "555"}, {"online_payments_enabled", true}}));
    const auto switched =
        send({"PUT", "/api/admin/events/555/online-payments", developer(), R"({"enabled":false})"});
    EXPECT_EQ(body_of(switched), json({{"event_id", "555"}, {"online_payments_enabled", false}}));
    EXPECT_FALSE(stored_event("555")->boolean("online_payments_enabled"));
    EXPECT_EQ(send({"GET", "/api/admin/events/404/online-payments", sync}).status(), 404);
    auto session = db->session();
    // Filtered by action, so just the one change of the switch may be found. Reading the switch
    // writes no entry of this kind.
    const auto audits =
        select(session, "admin_audit_log", {{"action", Value{std::string("event_online_payments_updated")}}});
    ASSERT_EQ(audits.size(), 1u);
    // The entry keeps the old and the new value. A change made with the developer's token has the
    // source "admin" and an empty licence id.
    EXPECT_EQ(audits[0].json("detail_json"),
              json({{"previous", true}, {"enabled", false}, {"source", "admin"}, {"license_id", ""}}));
}

TEST_P(EventAdmin, ChampionshipImportFromTheDesktopWithPlanningLists)
{
    // The desktop delivers the event that is asked for below; a different id would be answered
    // with 409.
    desktop->fetched_id = "555";
    // Competition 7 has two starts and needs a downloaded list, while 8 has none yet. Only 8
    // carries a result mode, which must survive both in the database and in the push.
    desktop->competitions = json::array({{{"id", "7"},
                                          {"title", "7.) 120 cm"},
                                          {"day", "Szombat"},
                                          {"starts", 2},
                                          {"entries", 2},
                                          {"event_name", "Tavaszi Kupa"},
                                          {"venue", "Kincsem Park"}},
                                         {{"id", "8"},
                                          {"title", "8.) 130 cm"},
                                          {"day", "Vasárnap"},
                                          {"starts", 0},
                                          {"entries", 0},
                                          {"event_name", "Tavaszi Kupa"},
                                          {"venue", "Kincsem Park"},
                                          {"result_mode", "two_round"}}});
    // The desktop supplies a list for competition 7 alone. The import itself adds the planning
    // list for 8.
    desktop->startlists =
        json::array({{{"competition_external_id", "7"},
                      {"competition", "7.) 120 cm"},
                      {"startlist",
                       {{{"start_order", 1}, {"rider_name", "Kovács Ödön"}, {"horse_name", "Szellő"}},
                        {{"start_order", 2}, {"rider_name", "Szűcs Erzsébet"}, {"horse_name", "Főnix"}}}}}});
    const auto imported = send({"POST", "/api/admin/championships/import-event/%20555", developer()});
    ASSERT_EQ(imported.status(), 200) << imported.body();
    const auto result = body_of(imported);
    EXPECT_EQ(result["source"], "federation-portal");
    // The count covers the downloaded list, not the planning list that was added, although two
    // lists are pushed below.
    EXPECT_EQ(result["startlists"], 1);
    EXPECT_EQ(result["competitions"], 2);
    EXPECT_TRUE(result["public_sync"]);
    EXPECT_EQ(result["public_sync_warning"], "");
    EXPECT_EQ(result["event"]["name"], "Tavaszi Kupa");
    // The leading space of the id is gone from the address. The prizes are requested after the
    // fetch, with a maximum age of 0.
    EXPECT_EQ(desktop->calls,
              (std::vector<std::string>{"fetch https://portal.test/#/Event/Info?eventId=555", "prizes 0"}));
    ASSERT_EQ(desktop->pushed_startlists.size(), 2u);
    // The planning list is built from the catalogue entry: the title becomes the competition's
    // name, a missing adjudication becomes an empty text, and the list itself is empty.
    EXPECT_EQ(desktop->pushed_startlists[1], json({{"competition_external_id", "8"},
                                                   {"competition", "8.) 130 cm"},
                                                   {"day", "Vasárnap"},
                                                   {"adjudication", ""},
                                                   {"result_mode", "two_round"},
                                                   {"startlist", json::array()}}));
    // The pushed copy is public while the local row stays private, so the import alone does not
    // publish the event on this server.
    EXPECT_EQ(desktop->pushed_event["is_public"], true);
    const auto event = stored_event("555");
    EXPECT_FALSE(event->boolean("is_public"));
    EXPECT_EQ(event->text("venue"), "Kincsem Park");
    auto session = db->session();
    const auto competitions = event_competitions(session, "555");
    ASSERT_EQ(competitions.size(), 2u);
    EXPECT_EQ(competition_entries(session, competitions[0].integer("id")).size(), 2u);
    // The competition without starts is stored too, with its result mode.
    EXPECT_EQ(competitions[1].text("result_mode"), "two_round");
}

TEST_P(EventAdmin, ChampionshipImportRefusals)
{
    // Three starts mean that a list is expected for this competition.
    const json competition = {{"id", "7"}, {"title", "7.) 120 cm"}, {"starts", 3}, {"event_name", "K"}};
    // The end of the message when the web's own import has failed as well: the fixture's start
    // page contains no session key. Just the last row expects it, so the other refusals are not
    // followed by a second attempt.
    const std::string no_web = "; webes import: A 127.0.0.1 munkamenetkulcsa nem található.";
    // In the second row competitions 7 and 9 both have starts but only 7 has a list, hence 1/2. In
    // the third row the lists are complete, but the download is 556 and the request was for 555,
    // hence 409.
    const struct
    {
        const char* name;
        std::function<void(ScriptedDesktop&)> script;
        std::string id;
        int status;
        std::string detail;
    } cases[] = {
        {"not a number", [](ScriptedDesktop&) {}, "55a", 400,
         "A szövetségi portál versenyazonosítója csak szám lehet."},
        {"a start list missing",
         [&](ScriptedDesktop& d) {
             d.fetched_id = "555";
             d.competitions = json::array({competition, {{"id", "9"}, {"starts", 1}}});
             d.startlists = json::array({{{"competition_external_id", "7"}, {"startlist", json::array()}}});
         },
         "555", 502, "Nem sikerült minden startlistát letölteni (1/2)."},
        {"another event downloaded",
         [&](ScriptedDesktop& d) {
             d.fetched_id = "556";
             d.competitions = json::array({competition});
             d.startlists = json::array({{{"competition_external_id", "7"}}});
         },
         "555", 409, "A letöltött versenyazonosító nem egyezik."},
        {"portal down and nothing cached",
         [](ScriptedDesktop& d) { d.fetch_error = "A hivatalos versenyforrás nem érhető el: kapcsolat"; },
         "555", 502,
         "A verseny sem a szövetségi portálról, sem a program helyi adataiból nem tölthető be: A hivatalos "
         "versenyforrás nem érhető el: kapcsolat" +
             no_web},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *desktop = ScriptedDesktop{};
        // The reset before this assigns to the existing object and does not replace the pointer,
        // so the routes go on using the same desktop. Without the reset, settings of the previous
        // row would leak into this one.
        c.script(*desktop);
        const auto response = send({"POST", "/api/admin/championships/import-event/" + c.id, developer()});
        EXPECT_EQ(response.status(), c.status) << response.body();
        EXPECT_EQ(body_of(response)["detail"], c.detail);
        // A refused import must not leave a half-made event. No row stores 555, so the check holds
        // for the whole loop.
        EXPECT_FALSE(stored_event("555"));
    }

    // Portal down, the cached catalogue stands in; a failed push only warns.
    *desktop = ScriptedDesktop{};
    desktop->fetch_error = "portál hiba";
    desktop->push_error = "A nyilvános web nem érhető el";
    desktop->cached_competitions = json::array({competition});
    // A list without rows still counts as present, so the import is not refused as incomplete
    // although three starts were announced.
    desktop->startlists = json::array({{{"competition_external_id", "7"}, {"startlist", json::array()}}});
    const auto cached = body_of(send({"POST", "/api/admin/championships/import-event/555", developer()}));
    EXPECT_EQ(cached["source"], "helyi programadatok");
    EXPECT_FALSE(cached["public_sync"]);
    EXPECT_EQ(cached["public_sync_warning"], "A nyilvános web nem érhető el");
    // The push comes after the local data is saved, and its failure does not take the event back.
    EXPECT_TRUE(stored_event("555"));
}

TEST_P(EventAdmin, ImportWithoutTheDesktopNamesBothErrors)
{
    // With an empty pointer the import has to name the absent desktop as its first error, then go
    // on to the web's own import.
    desktop.reset();
    const auto response = send({"POST", "/api/admin/championships/import-event/555", developer()});
    EXPECT_EQ(response.status(), 502);
    // The desktop's reason comes first and the web import's after the semicolon, so the user sees
    // why both ways failed.
    EXPECT_EQ(body_of(response)["detail"], "A verseny sem a szövetségi portálról, sem a program helyi "
                                           "adataiból nem tölthető be: A program asztali "
                                           "portálimportja ezen a kiszolgálón nem érhető el.; webes import: "
                                           "A 127.0.0.1 munkamenetkulcsa nem található.");
}

TEST_P(EventAdmin, ImportWithoutTheDesktopReadsThePortalItself)
{
    desktop.reset();
    // Replaces the page without a key from SetUp. The import takes its session key out of this
    // script call, and without it the import would end as in the test above.
    web_portal.set_start_page("<script>topsoft.initialize(\"/\",\"/\",\"" + web_portal.session_key() +
                              "\");</script>");
    // The days stand at the top level here, with no event node around them. One competition has an
    // entry, the other none.
    web_portal.set_competition_tree(
        R"([{"data": "2026.5.9. Szombat", "attr": {"id": "day1"}, "children": [
            {"data": "5.) 120 cm", "metadata": {"competitionId": 7, "entries": 1}},
            {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "entries": 0}}]}])");
    excel::test::StartlistFixture fixture;
    // One row, matching the single entry announced for competition 7.
    fixture.rows = {{"09:00", 1.0, "L1", "Kovács Ödön", "H1", "Szellő", "Lovasklub", "Nyitott", 0.0}};
    const auto workbook = dir.path() / "entry.xlsx";
    excel::test::write_startlist_fixture(workbook, fixture);
    // Throws if the workbook could not be read back, so a broken fixture is not mistaken for a
    // failed import.
    web_portal.set_file("EntryXls", common::read_file(workbook).value());

    const auto imported = send({"POST", "/api/admin/championships/import-event/555", developer()});
    ASSERT_EQ(imported.status(), 200) << imported.body();
    // The import of start lists must not request any result document.
    EXPECT_EQ(web_portal.hits("Event/ResultPdf"), 0);
    EXPECT_TRUE(web_portal.refusals().empty());
    auto session = db->session();
    const auto competitions = event_competitions(session, "555");
    ASSERT_EQ(competitions.size(), 2u);
    // The workbook's row belongs to competition 7, the first of the two. Competition 8 is stored
    // as well, although it has no entries.
    EXPECT_EQ(competition_entries(session, competitions[0].integer("id")).size(), 1u);
}

// The portal lookup against a TLS fake of the federation portal.
class EventLookup : public EventAdmin
{
protected:
    void SetUp() override
    {
        EventAdmin::SetUp();
        if (IsSkipped())
            return;
        portal.start();
        // Overrides the address set by the base fixture, so these tests talk to this portal and
        // not to the one without a session key.
        settings.official_base_url = portal.base_url();
        settings.tls_ca_file = portal.ca_file().string();
        // The tree is a single object here, where the import tests use an array. The two days are
        // written differently, "2026.5.9. Szombat" and "2026. 05. 10.", and both must be
        // understood. Competition 8 lacks the entries field.
        portal.set_competition_tree(
            R"({"data": "Fa neve", "children": [{"data": "2026.5.9. Szombat", "attr": {"id": "day1"},
            "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "entries": 3}}]},
            {"data": "2026. 05. 10.", "attr": {"id": "day2"},
            "children": [{"data": "6.) 130 cm", "metadata": {"competitionId": 8}}]}]})");
        // The upper-case style and the encoded ampersand check that the venue is found regardless
        // of case and is decoded.
        portal.set_event_info("<ul><li style=\"FONT-WEIGHT:BOLD;\">Kincsem &amp; Park</li></ul>");
    }

    // A second fake beside the inherited one, which keeps running but is no longer addressed by
    // the settings.
    vyx::test::FakePortal portal;
};

TEST_P(EventLookup, NameVenueAndDatesFromThePortal)
{
    // Imitates the portal's XML with a byte order mark and a default namespace. Event 554 comes
    // first, so the lookup has to match the id and cannot simply take the first entry.
    const auto catalogue = [](const std::string& name, const std::string& start) {
        return "\xEF\xBB\xBF<ArrayOfEventInfo "
               "xmlns=\"urn:x\"><EventInfo><Id>554</Id><Name>Más</Name></EventInfo>"
               "<EventInfo><Id>555</Id><Name>" +
               name + "</Name><City>Budapest</City><StartDate>" + start +
               "</StartDate></EventInfo></ArrayOfEventInfo>";
    };
    const auto lookup = [&] { return send({"GET", "/api/admin/live-events/555/lookup", developer()}); };

    auto first = lookup();
    ASSERT_EQ(first.status(), 200) << first.body();
    // Compared as text to pin the order of the keys. The name comes from the root of the tree, the
    // venue from the event page, and the dates from the first and last day of the tree.
    EXPECT_EQ(
        nlohmann::ordered_json::parse(first.body()).dump(),
        R"({"id":"555","name":"Fa neve","venue":"Kincsem & Park","start_date":"2026-05-09","end_date":"2026-05-10","source":"federation-portal"})");
    EXPECT_EQ(portal.refusals(), std::vector<std::string>{});

    // Event 555 now stands in both catalogues, and the values of the second are the ones expected
    // below.
    portal.set_catalogue(catalogue("Élő név", "2026-05-01T08:00:00"),
                         catalogue("Jövő név", "2026-05-02T08:00:00"));
    const auto second = body_of(lookup());
    EXPECT_EQ(second["name"], "Jövő név");
    // The catalogue's city takes precedence over the venue on the event page.
    EXPECT_EQ(second["venue"], "Budapest");
    EXPECT_EQ(second["start_date"], "2026-05-02");
    // The catalogue gives a start but no end, so the end equals the start. The tree's last day,
    // 2026-05-10, is not mixed in.
    EXPECT_EQ(second["end_date"], "2026-05-02");

    const auto bad = send({"GET", "/api/admin/live-events/12a/lookup", developer()});
    EXPECT_EQ(bad.status(), 400);
    EXPECT_EQ(body_of(bad)["detail"], "A szövetségi portál versenyazonosítója csak szám lehet.");
}

TEST_P(EventLookup, WithoutANameTheStartListWorkbookNamesTheEvent)
{
    // The tree has competitions but no node that names the event, and no catalogue is set, so the
    // name has to come from elsewhere.
    portal.set_competition_tree(R"([{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "entries": 2}},
        {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "entries": 2}}])");
    // An empty set of fixture options is enough, since the default workbook already carries the
    // title expected below.
    excel::test::write_startlist_fixture(dir.path() / "fixture.xlsx", {});
    portal.set_file("EntryXls", common::read_file(dir.path() / "fixture.xlsx").value_or(""));
    // The fake now demands a referer for the workbook. The empty list of refusals at the end shows
    // that the lookup sent it.
    portal.set_required_referer("EntryXls", portal.base_url());
    const auto response = send({"GET", "/api/admin/live-events/555/lookup", developer()});
    ASSERT_EQ(response.status(), 200) << response.body();
    EXPECT_EQ(body_of(response)["name"], "Tavaszi díjugrató verseny");
    // The first workbook that names the event ends the search.
    EXPECT_EQ(portal.hits("Event/EntryXls"), 1);
    EXPECT_EQ(portal.refusals(), std::vector<std::string>{});
}

TEST_P(EventLookup, UnknownAtThePortalFallsBackToTheStoredEvent)
{
    // An empty tree stands for an event that the portal does not know.
    portal.set_competition_tree("[]");
    // Nothing is stored locally yet, so the portal's error is passed on with 502.
    const auto missing = send({"GET", "/api/admin/live-events/555/lookup", developer()});
    EXPECT_EQ(missing.status(), 502);
    EXPECT_EQ(body_of(missing)["detail"],
              "A verseny adatai nem tölthetők le: A verseny nem található a szövetségi portálon.");
    add_event("555");
    // The stored event has neither dates nor a venue, and these come back as empty texts rather
    // than being left out. The source tells the editor that the data is local.
    EXPECT_EQ(body_of(send({"GET", "/api/admin/live-events/555/lookup", developer()})),
              json({{"id", "555"},
                    {"name", "Verseny 555"},
                    {"venue", ""},
                    {"start_date", ""},
                    {"end_date", ""},
                    {"source", "helyi adatbázis"}}));
    // A second kind of failure: without a key in the start page no portal session can be opened.
    // The lookup must fall back in this case too.
    portal.set_start_page("<html>no key</html>");
    add_event("556");
    EXPECT_EQ(body_of(send({"GET", "/api/admin/live-events/556/lookup", developer()}))["source"],
              "helyi adatbázis");
    // 557 is not stored, so the fallback finds nothing and the portal's failure shows again.
    EXPECT_EQ(send({"GET", "/api/admin/live-events/557/lookup", developer()}).status(), 502);
    EXPECT_EQ(send({"GET", "/api/admin/live-events/557/lookup"}).status(), 401);
}

INSTANTIATE_TEST_SUITE_P(Backends, EventAdmin, testing::ValuesIn(test::backends()), test::backend_name);
// The lookup runs on the in-memory backend alone: its answers come from the portal, and the
// database merely supplies the stored event as fallback.
INSTANTIATE_TEST_SUITE_P(Backends, EventLookup, testing::Values("sqlite_memory"), test::backend_name);

} // namespace
} // namespace vyx::web
