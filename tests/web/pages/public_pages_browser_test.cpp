// The public live pages in Debian's headless chromium, against the real public web fed by scripted intakes.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "common/crypto.h"
#include "fake_portal.h"
#include "http/client.h"
#include "page_support.h"
#include "tiny_pdf.h"

namespace vyx::web::test
{
namespace
{

using Json = nlohmann::json;

// Shared by the web's environment and by the requests that act as the operator; the two have to be
// equal for those requests to be accepted.
constexpr const char* ADMIN_TOKEN = "pages-admin-token-of-thirty-two-characters";

// The number of live reads the page has made so far.
constexpr const char* READS = "performance.getEntriesByType('resource').filter(function (e) { return "
                              "e.name.indexOf('/api/live?') >= 0; }).length";

// Runs the public web against a fake portal on loopback and feeds it through the same routes that
// the desktop and the operator use. Tests send data first, open a page in chromium, wait for a
// condition that only the loaded data can meet, and then read the page. What a script returns
// arrives as JSON text, so strings are compared with js("...") and numbers with plain text.
class PublicPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both portals on loopback: a page may make the web look up a course map or a horse.
        portal.start();
        // Built after the portal has started, because the portal's address and CA file are part of
        // the environment the process starts with. Both portal settings point at the same fake.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), "sqlite",
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", ADMIN_TOKEN},
                                  {"VYX_RELEASES_DIR", (dir.path() / "releases").string()},
                                  {"VYX_OFFICIAL_BASE_URL", portal.base_url()},
                                  {"VYX_YOUTH_PORTAL_BASE_URL", portal.base_url()},
                                  {"VYX_TLS_CA_FILE", portal.ca_file().string()}});
        child = web->child.get();
        base = web->base;
        // Stops here with the process's own output if it is not running, since nothing below could
        // work.
        ASSERT_TRUE(child->running()) << "the public web did not start:\n" << child->output();
    }

    // The common path for JSON requests. The caller chooses the headers, and with them who is
    // asking: the operator through admin(), the desktop through its own credential in intake().
    http::ClientResponse send(const std::string& method, const std::string& path, const Json& body,
                              http::Headers headers = {})
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.body = body.dump();
        // The headers were taken by value, so setting the content type here does not alter the
        // caller's set; intake() passes the same desktop headers again and again.
        request.headers = std::move(headers);
        request.headers.set("Content-Type", "application/json");
        // Error statuses are returned, not thrown, so that tests can compare them and print the
        // body.
        request.throw_on_error_status = false;
        return client.send(request);
    }

    http::ClientResponse admin(const std::string& method, const std::string& path, const Json& body)
    {
        http::Headers headers;
        headers.set("X-Admin-Token", ADMIN_TOKEN);
        return send(method, path, body, headers);
    }

    // An organiser owns event 700 and its desktop publishes through the live intake with its credential.
    void own_event()
    {
        // The order matters: the organiser must exist before a credential can be issued for it and
        // before the event can name it as owner. This call expects 201, while updating the event
        // below expects 200.
        ASSERT_EQ(admin("POST", "/api/admin/organisers",
                        {{"license_id", "org-1"},
                         {"email", "org-1@klub.test"},
                         {"name", "Klub"},
                         {"password", "szervezo-jelszo"}})
                      .status,
                  201);
        const auto issued =
            admin("POST", "/api/admin/organisers/org-1/desktop-credentials", {{"label", "torony"}});
        ASSERT_EQ(issued.status, 201) << issued.body;
        // The token is read out of the answer once its status has been checked. From here on the
        // desktop headers stand for this organiser's machine.
        desktop.set("X-Sync-Token", Json::parse(issued.body)["token"].get<std::string>());
        desktop.set("X-Kavro-Machine", "GEP-org-1");
        // owner_license_id ties the event to the organiser whose credential the desktop uses,
        // which is what lets its intakes write to event 700.
        const auto event =
            admin("PUT", "/api/admin/live-events/700",
                  {{"name", "Tavaszi Kupa"}, {"owner_license_id", "org-1"}, {"live_enabled", true}});
        ASSERT_EQ(event.status, 200) << event.body;
    }

    // One desktop intake of the event's live state.
    void intake(const std::string& rider, double clock, const Json& results = Json::array())
    {
        // The first intake of a test sets up the owner; later ones find the token already in the
        // headers and skip it. Tests can thus call intake() freely without creating the organiser
        // twice.
        if (desktop.value("X-Sync-Token").empty())
            own_event();
        // The rider given here appears both as the current rider and in the start list, so the two
        // agree. The next rider is markup in every intake, which puts it in the upcoming list
        // whatever the test passes. Results are empty unless given.
        const Json body = {
            {"event_name", "Tavaszi Kupa"},
            {"competition", "3.) 120 cm"},
            {"competition_external_id", "c-1"},
            {"payload",
             {{"protocol_session_active", true},
              {"timer_running", false},
              {"time_seconds", clock},
              {"current_order", "1"},
              {"current_rider", rider},
              {"current_horse", "Csillag"},
              {"upcoming", Json::array({{{"order", 2}, {"rider", MARKUP}, {"horse", "Villám"}}})},
              {"results", results}}},
            {"startlist",
             Json::array({{{"start_order", 1}, {"rider_name", rider}, {"horse_name", "Csillag"}}})}};
        // Sent with the desktop's credential and not with the admin token, so the check covers the
        // route as a venue uses it.
        const auto answer = send("PUT", "/api/admin/sync/events/700/live", body, desktop);
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    // Declared first and so destroyed last: the web process, which may call the portal, ends
    // before the portal and the folder go away.
    vyx::test::FakePortal portal;
    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    // Borrowed from web and valid only as long as web is.
    vyx::test::ChildProcess* child = nullptr;
    std::string base;
    http::HttpClient client;
    // Without a token until own_event() has run, which intake() relies on to tell a first call
    // from a later one.
    http::Headers desktop;
};

// Keeps one document open through several intakes, a burst of messages and a dropped connection. A
// marker placed on the window shows that updates come over the channel and not from a page reload.
TEST_F(PublicPages, LivePageFollowsIntakesCoalescesBurstsAndReconnects)
{
    // Sent before the page opens, so its first read already has a rider to show.
    intake(MARKUP, 0.0);
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/live?event_id=700", 390, 844);
        // The element is tested before its text because it may not exist yet. The socket must be
        // open as well, otherwise the next intake could be announced before the page is listening.
        tab.wait_for("document.getElementById('current-rider') && "
                     "document.getElementById('current-rider').textContent === " +
                     js(MARKUP) + " && document.body.dataset.socket === 'open'");
        // textContent holds the markup as plain characters only if the name was written as text;
        // had it been parsed, the characters would be missing from it.
        EXPECT_EQ(
            tab.evaluate("document.getElementById('upcoming').textContent.indexOf(" + js(MARKUP) + ") >= 0"),
            "true");
        shoot(tab, "live-phone");

        // A finish appears after its message, in the same document.
        tab.evaluate("window.__sameDocument = true");
        intake(MARKUP, 0.0,
               Json::array(
                   {{{"rank", 1}, {"rider", MARKUP}, {"horse", "Csillag"}, {"faults", 0}, {"time", 55.2}}}));
        // The time was sent as 55.2 and is shown with two decimals, so 55.20 proves that the new
        // result has been drawn.
        tab.wait_for("document.getElementById('results').textContent.indexOf('55.20') >= 0");
        // The marker lives on the window object and would be lost with a new document, so finding
        // it again means the page was updated in place.
        EXPECT_EQ(tab.evaluate("window.__sameDocument === true"), "true");
        EXPECT_EQ(tab.evaluate("document.querySelector('#results td .name').textContent"), js(MARKUP));
        // Only the header's logo is an image.
        EXPECT_EQ(tab.evaluate("document.images.length"), "1");

        // Fifty messages at once cost one read in flight and one after it.
        const int before = std::stoi(tab.evaluate(READS));
        // Calls the page's own handler 50 times within one script. No read can finish in between,
        // as script runs to its end first, so all of the messages meet the page in the same state.
        tab.evaluate("(function () { var s = window.vyxLiveChannel.socket; for (var i = 0; i < 50; i++)"
                     " s.onmessage({data: '{\"type\":\"live\"}'}); })()");
        // A real intake follows the made-up messages. Its new rider is what the wait below looks
        // for, and it shows that coalescing did not lose the last change.
        intake("Utolsó Lovas", 1.0);
        tab.wait_for("document.getElementById('current-rider').textContent === 'Utolsó Lovas'");
        const int after = std::stoi(tab.evaluate(READS));
        // At least one read must have happened for the new rider to appear. The upper limit leaves
        // two for the burst and two for the real intake; one read per message would give 50 or
        // more.
        EXPECT_GE(after - before, 1);
        EXPECT_LE(after - before, 4);

        // A closed channel comes back by itself and carries the next intake.
        tab.evaluate("window.__oldSocket = window.vyxLiveChannel.socket; window.__oldSocket.close()");
        // The open mark alone is not enough, since it may still be the old connection's. Only a
        // different socket object together with the mark shows that the page has connected again.
        tab.wait_for(
            "window.vyxLiveChannel.socket !== window.__oldSocket && document.body.dataset.socket === 'open'");
        // Sent only after the new connection is open, so the rider can arrive through it.
        intake("Újra Kapcsolt", 2.0);
        tab.wait_for("document.getElementById('current-rider').textContent === 'Újra Kapcsolt'");
        EXPECT_EQ(tab.evaluate("window.__sameDocument === true"), "true");

        // A new open gives a fresh document at the desktop size; it has to show the last state
        // from its first read, with no message to prompt it.
        tab.open(base + "/live?event_id=700", 1280, 800);
        tab.wait_for("document.getElementById('current-rider') && "
                     "document.getElementById('current-rider').textContent === 'Újra Kapcsolt'");
        shoot(tab, "live-desktop");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// Checks the page for a chosen event at both sizes and then the same page at the site's root,
// where no event is chosen.
TEST_F(PublicPages, EventsPageListsAndFollowsTheChosenEvent)
{
    intake(MARKUP, 0.0);
    in_chromium(dir, [&](ChromiumTab& tab) {
        for (const auto& [width, height, name] :
             {std::tuple{1280, 800, "events-desktop"}, std::tuple{390, 844, "events-phone"}}) {
            tab.open(base + "/static/events.html?event_id=700", width, height);
            // The rider's name shows that the event's data is in, and the missing loading text
            // that the current block has been drawn to its end. Either alone could hold while the
            // page is half filled.
            tab.wait_for("document.getElementById('current-rider') && "
                         "document.getElementById('current-rider').textContent === " +
                         js(MARKUP) +
                         " && document.getElementById('current').textContent.indexOf('Betöltés') < 0");
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            shoot(tab, name);
        }
        // No event is given here, so the test waits only for the loading text to go, and the title
        // then tells which page the root serves.
        tab.open(base + "/", 1280, 800);
        tab.wait_for("document.getElementById('current') && "
                     "document.getElementById('current').textContent.indexOf('Betöltés') < 0");
        EXPECT_EQ(tab.evaluate("document.title"), js("Versenyek – VYX Kavro Manager"));
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// The list, championship, profile and statistics pages write what they read as text, and say in
// Hungarian what is missing.
TEST_F(PublicPages, OtherPagesShowDataAsTextAndExplainWhatIsMissing)
{
    // The event has markup as its name and nothing else: no start list, no result. That one record
    // serves both halves of the test, data shown as text and pages with nothing to show.
    const auto made = admin("PUT", "/api/admin/live-events/800",
                            {{"name", MARKUP}, {"venue", "Kincsem"}, {"live_enabled", true}});
    ASSERT_EQ(made.status, 200) << made.body;

    // One page to visit and the script condition that tells when it has finished drawing.
    struct Case
    {
        // Goes into the screenshot's file name only, in front of the size.
        const char* name;
        std::string path;
        // Must turn true only after the page's data is in; waiting for less would let the checks
        // run on a page that is still loading.
        std::string ready;
    };
    // For pages with no known text to wait for: the container exists and its loading text is gone.
    // The element is looked up first, since reading the text of a missing one would throw.
    const std::string loaded = "document.getElementById('page') && "
                               "document.getElementById('page').textContent.indexOf('Betöltés') < 0";
    // The entity page takes the rider's name from its address, so the value there is MARKUP in
    // percent encoding: %3C is the opening bracket, %20 a space and %3D the equals sign. Its
    // heading must read as the decoded text.
    const std::vector<Case> cases = {
        {"lists", "/lists",
         "document.querySelector('.cards a') && document.querySelector('.cards a').textContent === " +
             js(MARKUP)},
        {"lists-event", "/lists?event_id=800", loaded},
        {"championship", "/championship", loaded},
        {"statistics", "/statistics",
         "document.querySelector('.cards a') && document.querySelector('.cards a').textContent === " +
             js(MARKUP)},
        {"statistics-event", "/statistics?event_id=800", loaded},
        {"entity",
         "/entity?event_id=800&entity_type=rider&value=" +
             std::string("%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E"),
         loaded + " && document.querySelector('h1').textContent === " + js(MARKUP)},
        {"events-directory", "/",
         "document.querySelector('#current a') && document.querySelector('#current a').textContent === " +
             js(MARKUP)}};
    in_chromium(dir, [&](ChromiumTab& tab) {
        for (const auto& c : cases) {
            // Adds the path to a failure's output; without it, one loop over seven pages at two
            // sizes would not say which of the 14 visits failed.
            SCOPED_TRACE(c.path);
            for (const auto& [width, height, suffix] :
                 {std::tuple{1280, 800, "desktop"}, std::tuple{390, 844, "phone"}}) {
                tab.open(base + c.path, width, height);
                tab.wait_for(c.ready);
                // Only the header's logo is an image; a missing answer reads as a Hungarian notice.
                EXPECT_EQ(tab.evaluate("document.images.length"), "1");
                EXPECT_EQ(tab.evaluate("document.documentElement.lang"), js("hu"));
                shoot(tab, std::string(c.name) + "-" + suffix);
            }
        }
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// An installer the developer uploads is what the download page offers and what its button fetches.
// The page describes the active release; the file it downloads is the installer the host's operator
// placed beside the uploaded update package.
TEST_F(PublicPages, DownloadPageOffersTheActiveReleasesInstaller)
{
    // Starts with "MZ" as a Windows program does and is filled with the letters A to Z over and
    // over. The loop adds 4094 letters, which makes exactly 4096 bytes.
    std::string package = "MZ";
    for (int i = 0; package.size() < 4096; ++i)
        package += static_cast<char>('A' + i % 26);
    http::ClientRequest upload;
    upload.method = "POST";
    upload.url = base + "/api/admin/updates/upload";
    upload.headers.set("X-Admin-Token", ADMIN_TOKEN);
    // Two plain fields and one file. The release is marked active in the same upload, so the
    // download page has it to describe straight away.
    upload.multipart = {
        {"version", "1.3.0", {}, {}, {}},
        {"active", "true", {}, {}, {}},
        {"package", package, {}, "VYX-Kavro-Manager-Setup-1.3.0.exe", "application/octet-stream"}};
    upload.throw_on_error_status = false;
    const auto uploaded = client.send(upload);
    // The rest depends on this release, so a refused upload ends the test with the server's
    // reason.
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    // Differs from the uploaded package on purpose: the body fetched at the end shows which of the
    // two files the web handed out.
    const std::string setup = "MZ full installer";
    // Written straight into the folder the web was given as VYX_RELEASES_DIR, under the file name
    // the package was uploaded with.
    vyx::test::write_text_file(dir.path() / "releases" / "VYX-Kavro-Manager-Setup-1.3.0.exe", setup);

    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/letoltes", 1280, 800);
        tab.wait_for("document.body.dataset.ready === '1'");
        // The installer block being visible and the message being empty go together: the page has
        // a release to offer and nothing to explain.
        EXPECT_EQ(tab.evaluate("document.getElementById('installer').hidden"), "false");
        EXPECT_EQ(tab.evaluate("document.getElementById('message').textContent"), js(""));
        EXPECT_EQ(tab.evaluate("document.getElementById('version').textContent"), js("1.3.0"));
        // The sum shown belongs to the uploaded package, not to the installer file placed beside
        // it.
        EXPECT_EQ(tab.evaluate("document.getElementById('sha256').textContent"),
                  js(common::sha256_hex(package)));
        // The dash is what the field holds when there is no size to show; the exact wording of the
        // size is left open.
        EXPECT_NE(tab.evaluate("document.getElementById('size').textContent"), js("–"));
        shoot(tab, "download-page");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
    // Fetched by the plain client without any token, as a visitor would, and it must return the
    // installer's bytes unchanged.
    const auto installer = client.get(base + "/api/downloads/windows-installer");
    EXPECT_EQ(installer.status, 200);
    EXPECT_EQ(installer.body, setup);
}

// The list, profile and statistics pages of an event with real start lists and results: what the
// routes answer reaches the page, the course map is linked once the portal has the dated document.
TEST_F(PublicPages, ListProfileAndStatisticsPagesShowTheRoutesAnswers)
{
    const auto made =
        admin("PUT", "/api/admin/live-events/900", {{"name", "Nyári Kupa"}, {"live_enabled", true}});
    ASSERT_EQ(made.status, 200) << made.body;
    // Takes the extra fields by value and adds the three that each start needs, so a row states
    // only what is special about it. A field of the same name in the extras would be replaced.
    const auto start = [](int order, const std::string& rider, const std::string& horse, Json extra) {
        extra["start_order"] = order;
        extra["rider_name"] = rider;
        extra["horse_name"] = horse;
        return extra;
    };
    // The rider with the markup name starts twice, with Csillag and with Villám, once placed first
    // and once with the status "el". Nagy Béla has one start. The three rows share a club, so the
    // rider, horse and club pages each have something to gather.
    const Json rows = Json::array(
        {start(1, MARKUP, "Csillag",
               {{"license_no", "L-1"},
                {"horse_no", "HU-1"},
                {"club", "Lovas SE"},
                {"status", "finished"},
                {"rank", 1},
                {"faults", 0},
                {"time_seconds", 61.25},
                {"qualification_points", 10}}),
         start(2, "Nagy Béla", "Barna",
               {{"club", "Lovas SE"},
                {"status", "finished"},
                {"rank", 2},
                {"faults", 4},
                {"time_seconds", 59.5},
                {"qualification_points", 6}}),
         start(3, MARKUP, "Villám", {{"license_no", "L-1"}, {"club", "Lovas SE"}, {"status", "el"}})});
    // The event number, the id 77 and the day are used again in the path of the course map below;
    // change one and the portal's document no longer belongs to this competition.
    const auto applied = admin("PUT", "/api/admin/events/900/startlists",
                               Json::array({{{"competition_external_id", "77"},
                                             {"competition", "1.) 100 cm"},
                                             {"day", "2025-05-17"},
                                             {"results_complete", true},
                                             {"startlist", rows}}}));
    ASSERT_EQ(applied.status, 200) << applied.body;
    const auto programme = Json::parse(client.get(base + "/api/events/900/competitions").body);
    // Exactly one competition is expected, and the first element is read right after this, so an
    // empty list must stop the test here.
    ASSERT_EQ(programme.size(), 1u);
    const auto id = std::to_string(programme[0]["id"].get<std::int64_t>());
    // The sire's name is escaped in the portal's HTML, so reading that page gives back real markup
    // characters. Our own page then has to write them as text once more. HU-1 is the number given
    // to Csillag's start above.
    portal.set_horse_page("HU-1",
                          "<ul><li><span>Azonosító</span>HU-1</li><li><span>Születési év</span>2016</li></ul>"
                          "<table><tr><td>Apa</td><td>&lt;img src=x onerror=alert(1)&gt;</td></tr></table>");
    // The document's text carries 17 May 2025, the same day the start list was uploaded with.
    portal.set_public_content("ShowJumping/Report/2025/0/900/reportp_900_77_.pdf",
                              vyx::test::tiny_pdf({{"Pályarajz", "2025. május 17."}}));

    const std::string loaded = "document.getElementById('page') && "
                               "document.getElementById('page').textContent.indexOf('Betöltés') < 0";
    // The encoded value is MARKUP again, since the profile page looks the rider up by the name in
    // the address.
    const std::string entity = "/entity?event_id=900&entity_type=rider&value=" +
                               std::string("%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E");
    in_chromium(dir, [&](ChromiumTab& tab) {
        for (const auto& [width, height, suffix] :
             {std::tuple{1280, 800, "desktop"}, std::tuple{390, 844, "phone"}}) {
            tab.open(base + "/lists?event_id=900&competition_id=" + id, width, height);
            // Results, start list and course map link are separate pieces of the page and need not
            // arrive together. The wait names something from each of them, so the checks below do
            // not depend on which came last.
            tab.wait_for("document.querySelector('a[href$=\"/course-map/open\"]') && "
                         "document.body.textContent.indexOf('Eredménylista') >= 0 && "
                         "document.body.textContent.indexOf('Startlista') >= 0 && "
                         "document.body.textContent.indexOf('61.25') >= 0 && "
                         "document.querySelector('table .name') && document.images.length > 0");
            // The link uses the web's own competition number and not the uploaded id 77.
            EXPECT_EQ(
                tab.evaluate("document.querySelector('a[href$=\"/course-map/open\"]').getAttribute('href')"),
                js("/api/competitions/" + id + "/course-map/open"));
            EXPECT_EQ(tab.evaluate("document.querySelector('table .name').textContent"), js(MARKUP));
            EXPECT_EQ(tab.evaluate("document.body.textContent.indexOf('61.25') >= 0"), "true");
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            shoot(tab, std::string("lists-competition-") + suffix);

            tab.open(base + entity, width, height);
            // The heading is compared as well as the loading text, so that a notice about a
            // missing rider does not pass for the profile.
            tab.wait_for(loaded + " && document.querySelector('h1').textContent === " + js(MARKUP));
            // The licence numbers, the outcome bars and the best horses come from the profile's own shapes.
            EXPECT_EQ(tab.evaluate(
                          "Array.prototype.some.call(document.querySelectorAll('.facts div'), function (d) "
                          "{ return d.textContent === 'L-1Licencszám'; })"),
                      "true");
            // Counts the children of each bar group in page order and joins them, so "1,1,4" also
            // fixes that there are three groups. A missing group or an added bar changes the text.
            EXPECT_EQ(
                tab.evaluate("Array.prototype.map.call(document.querySelectorAll('.bars'), function (b) "
                             "{ return b.children.length; }).join(',')"),
                js("1,1,4"));
            EXPECT_EQ(tab.evaluate("document.body.textContent.indexOf('Legjobb lovak') >= 0"), "true");
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            shoot(tab, std::string("entity-rider-") + suffix);

            tab.open(base + "/statistics?event_id=900", width, height);
            tab.wait_for(loaded + " && document.querySelector('table .name, table a')");
            // The first link in the table is the rider with the markup name, written as text
            // inside the link.
            EXPECT_EQ(tab.evaluate("document.querySelector('table a').textContent"), js(MARKUP));
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            shoot(tab, std::string("statistics-event-") + suffix);

            // In the facts list the value comes before its label, so the joined text of one entry
            // reads as the sire's name directly followed by "Apa", just as the licence above reads
            // "L-1Licencszám".
            tab.open(base + "/entity?event_id=900&entity_type=horse&value=Csillag", width, height);
            tab.wait_for(loaded + " && document.querySelector('h1').textContent === 'Csillag'");
            // The portal's data, which the page inserts as text too.
            EXPECT_EQ(tab.evaluate(
                          "Array.prototype.some.call(document.querySelectorAll('.facts div'), function (d) "
                          "{ return d.textContent === " +
                          js(std::string(MARKUP) + "Apa") + "; })"),
                      "true");
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            shoot(tab, std::string("entity-horse-") + suffix);

            tab.open(base + "/entity?event_id=900&entity_type=club&value=Lovas%20SE", width, height);
            // All three starts belong to this club, so its list of best riders has entries to show
            // and its heading must appear.
            tab.wait_for(loaded +
                         " && document.body.textContent.indexOf('Az egyesület legjobb lovasai') >= 0");
            shoot(tab, std::string("entity-club-") + suffix);
        }
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
    // Read after the browser part, so it covers what the web asked of the portal for each page
    // above: the fake must not have refused any of it.
    EXPECT_TRUE(portal.refusals().empty());
}

// A two-round final frozen by the desktop's upload: the list page shows the second round in its own
// order (the championship leader last) with each rider's first-round result.
TEST_F(PublicPages, ListPageShowsTheFrozenSecondRound)
{
    const auto made =
        admin("PUT", "/api/admin/live-events/950", {{"name", "Junior OB"}, {"live_enabled", true}});
    ASSERT_EQ(made.status, 200) << made.body;
    // The order here is also the ranking after Saturday, as the loop below gives each pair four
    // faults more than the one before it.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Kiss Anna", "Aranyló"}, {"Nagy Béla", "Barna"}, {MARKUP, "Csillag"}};
    // Four views of the same pairs: Saturday with results, the final without them, the final with
    // them, and the championship's entrants.
    Json day1 = Json::array(), waiting = Json::array(), done = Json::array(), entrants = Json::array();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Start orders count from 1 and follow the list, so Kiss Anna starts first here. The
        // second round has to turn that order round.
        const Json base_row = {{"start_order", i + 1},
                               {"rider_name", pairs[i].first},
                               {"horse_name", pairs[i].second},
                               {"category", "Junior"}};
        Json first = base_row, final_round = base_row;
        // Saturday's faults become 0, 4 and 8 at equal times, which leaves no tie to settle.
        first.update(
            {{"status", "finished"}, {"faults", 4.0 * static_cast<double>(i)}, {"time_seconds", 60}});
        // In the final nobody has faults and the times are 50, 51 and 52 seconds. Each time
        // belongs to one pair, which lets the checks below see that a row shows its own rider's
        // result.
        final_round.update(
            {{"status", "finished"}, {"faults", 0}, {"time_seconds", 50 + static_cast<int>(i)}});
        day1.push_back(first);
        waiting.push_back(base_row);
        done.push_back(final_round);
        entrants.push_back({{"id", std::string(1, static_cast<char>('a' + i))},
                            {"rider_name", pairs[i].first},
                            {"horse_name", pairs[i].second},
                            {"category", "Junior"}});
    }
    // Used for both uploads. The check ends only this helper when it fails, and it prints the
    // server's answer.
    const auto upload = [&](const Json& packages) {
        const auto answer = admin("PUT", "/api/admin/events/950/startlists", packages);
        ASSERT_EQ(answer.status, 200) << answer.body;
    };
    upload(Json::array({{{"competition_external_id", "1"},
                         {"competition", "1.) Szombat"},
                         {"day", "2026-05-02"},
                         {"results_complete", true},
                         {"startlist", day1}},
                        {{"competition_external_id", "2"},
                         {"competition", "2.) Junior OB döntő"},
                         {"day", "2026-05-03"},
                         {"result_mode", "two_round"},
                         {"startlist", waiting}}}));
    // Both days belong to the same event and differ in the rest, so each starts as a copy of this
    // one.
    const Json day = {{"event_id", "950"}};
    Json saturday = day, sunday = day;
    saturday.update({{"id", "d1"}, {"label", "Szombat"}, {"date", "2026-05-02"}, {"competitions", {"1"}}});
    // The final mark is on Sunday alone; it is this day's competition whose second round the page
    // lists.
    sunday.update({{"id", "d2"},
                   {"label", "Vasárnap"},
                   {"date", "2026-05-03"},
                   {"final", true},
                   {"competitions", {"2"}}});
    const Json config = {
        {"rounds",
         Json::array({{{"id", "main"}, {"name", "Bajnokság"}, {"days", Json::array({saturday, sunday})}}})},
        {"categories", Json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}})},
        {"entrants", entrants}};
    const auto saved =
        admin("PUT", "/api/admin/championships/ob",
              {{"name", "Junior OB"}, {"status", "live"}, {"is_public", true}, {"config", config}});
    // Both 200 and 201 divide to 2, so creating the championship and replacing it are equally
    // accepted.
    ASSERT_EQ(saved.status / 100, 2) << saved.body;
    // Only the final is sent again, now with results and marked as complete. The day and the
    // two_round mode are left out, and the page still shows a second round.
    upload(Json::array({{{"competition_external_id", "2"},
                         {"competition", "2.) Junior OB döntő"},
                         {"results_complete", true},
                         {"startlist", done}}}));
    // The uploaded id "2" is not what addresses use; the web's own number is looked up by it and
    // turned into text.
    std::string final_id;
    for (const auto& competition : Json::parse(client.get(base + "/api/events/950/competitions").body))
        if (competition["external_id"] == "2")
            final_id = std::to_string(competition["id"].get<std::int64_t>());
    // Without the number the page would open with no competition, so the test stops here.
    ASSERT_FALSE(final_id.empty());

    in_chromium(dir, [&](ChromiumTab& tab) {
        for (const auto& [width, height, suffix] :
             {std::tuple{1280, 800, "desktop"}, std::tuple{390, 844, "phone"}}) {
            tab.open(base + "/lists?event_id=950&competition_id=" + final_id, width, height);
            // The page has other tables too, so the wait looks for the heading of the second round
            // and for a row within the same parent element.
            tab.wait_for("Array.prototype.some.call(document.querySelectorAll('h2'), function (h) { return "
                         "h.textContent === 'Második forduló' && h.parentNode.querySelector('tbody tr'); })");
            // Finds the heading's table and writes each row as order, name and result with bars
            // between. The third pair has 8 faults from Saturday and 0 in 52 seconds from the
            // final, so it becomes order 1 with "0 / 52.00"; Kiss Anna, with none at all, comes
            // last with "0 / 50.00".
            const std::string rows =
                "(function () { var h = Array.prototype.filter.call("
                "document.querySelectorAll('h2'), function (h) { return h.textContent === "
                "'Második forduló'; })[0]; return Array.prototype.map.call("
                "h.parentNode.querySelectorAll('tbody tr'), function (r) { return "
                "r.cells[0].textContent + '|' + r.querySelector('.name').textContent + '|' + "
                "r.cells[2].textContent; }); })()";
            // The worst after round one starts first; the markup name stays text.
            EXPECT_EQ(tab.evaluate(rows), Json::array({"1|" + std::string(MARKUP) + "|0 / 52.00",
                                                       "2|Nagy Béla|0 / 51.00", "3|Kiss Anna|0 / 50.00"})
                                              .dump());
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            shoot(tab, std::string("lists-second-round-") + suffix);
        }
        // Checked after both sizes, so one failing script on either visit is reported.
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

} // namespace
} // namespace vyx::web::test
