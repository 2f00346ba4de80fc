// The live display and the LED wall page in Debian's headless chromium, served by the real venue server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "page_support.h"
#include "http/client.h"

namespace vyx::web::test
{
namespace
{

using Json = nlohmann::json;

// One constant serves both ends: SetUp() puts it into the server's environment and call() sends it
// in the X-Kavro-Key header, so the two cannot drift apart.
constexpr const char* KEY = "pages-test-key";

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and its
// own server. A display or wall state written by one test therefore cannot show up in the next.
class VenuePages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The real
        // address is known only after the start, which is why base is taken from url() below.
        server = std::make_unique<vyx::test::VenueServer>(dir.path(), "127.0.0.1", 0, "127.0.0.1:0",
                                                          vyx::test::EnvChanges{{"VYX_VENUE_KEY", KEY}});
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so a server that did not
        // start is reported once, with its own output, and not as a row of page timeouts.
        ASSERT_TRUE(server->child().running()) << server->child().output();
        base = server->url();
    }

    // Sends one request with the key and the tower role and returns the parsed answer, or a null
    // Json when the answer has no body.
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr)
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.headers.set("X-Kavro-Key", KEY);
        request.headers.set("X-Kavro-Role", "tower");
        request.headers.set("X-Kavro-Client", "torony");
        // The default argument nullptr becomes a JSON null and means no body at all.
        // Json::object(), as the reload request passes it, is not null and goes out as "{}" with
        // its content type.
        if (!body.is_null()) {
            request.body = body.dump();
            request.headers.set("Content-Type", "application/json");
        }
        // An error status then comes back as an ordinary answer, so the check below can print the
        // method, the path and the server's own message.
        request.throw_on_error_status = false;
        const auto answer = client.send(request);
        // A fatal ASSERT is not possible in a function that returns a value. After a failure here
        // the code goes on, and a body that is not JSON makes parse() throw.
        EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
        return answer.body.empty() ? Json() : Json::parse(answer.body);
    }

    std::string raw(const std::string& path) { return client.get(base + path).body; }

    // Replaces the display state of event E1. The answer is dropped, but call() has already
    // checked its status.
    void live(const Json& payload) { call("PUT", "/api/events/E1/live", Json{{"payload", payload}}); }

    // Members are destroyed in reverse order, so dir must stay declared before server: the server
    // goes first and its directory after it.
    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::VenueServer> server;
    std::string base;
    http::HttpClient client;
};

// Builds a display state in which only the result list varies, so two payloads differ just where
// the caller wants. The markup stands both as the current rider and in the upcoming list, two
// separate places where the page inserts text. The timer is stopped, so the clock can be compared
// with an exact text.
Json display_payload(const Json& results)
{
    return Json{
        {"competition_id", "C1"},
        {"competition", "Díjugratás 120 cm"},
        {"adjudication", "A/2"},
        {"time_allowed", 72},
        {"start_position", 3},
        {"start_total", 12},
        {"current_order", 7},
        {"current_rider", MARKUP},
        {"current_horse", "Csillag"},
        {"current_category", "Amatőr"},
        {"faults", 4},
        {"time_seconds", 61.5},
        {"timer_running", false},
        {"upcoming",
         Json::array({{{"order", 8}, {"rider", MARKUP}, {"horse", "Villám"}, {"status", "Kapuban"}}})},
        {"results", results}};
}

TEST_F(VenuePages, DisplayShowsTheLiveStateAsTextAndTakesANewFinishWithoutReload)
{
    // The served page is our override, with the server's guard against stale answers inserted.
    EXPECT_NE(raw("/display").find("__vyxLastAppliedAt"), std::string::npos);

    // Json::array takes the outer braces as its element list, so the inner pairs form one object,
    // that is, one result row.
    const Json first = Json::array(
        {{{"rank", 1}, {"rider", "Első Lovas"}, {"horse", "Pajkos"}, {"faults", 0}, {"time", 58.1}}});
    // Written before the browser opens, so the first load already finds a state to show.
    live(display_payload(first));
    in_chromium(dir, [&](ChromiumTab& tab) {
        // Both tuples deduce to int, int and const char*, although the names differ in length, so
        // they fit into one braced list.
        for (const auto& [width, height, name] :
             {std::tuple{1280, 800, "display-desktop"}, std::tuple{390, 844, "display-phone"}}) {
            tab.open(base + "/display", width, height);
            // textContent equals the whole markup only if the browser made no element of it. The
            // upcoming list is part of the condition, so the checks below do not start on a
            // half-filled page.
            tab.wait_for("document.getElementById('rider').textContent === " + js(MARKUP) +
                         " && document.getElementById('upcoming').textContent.indexOf(" + js(MARKUP) +
                         ") >= 0");
            // Only the logo is an image: the rider's markup stayed text.
            EXPECT_EQ(tab.evaluate("document.images.length"), "1");
            // Answers of evaluate() are compared as text: numbers and booleans are bare, while
            // strings have the quoted form that js() gives.
            EXPECT_EQ(tab.evaluate("document.getElementById('competition').textContent"),
                      js("Díjugratás 120 cm - Elbírálás: A/2"));
            EXPECT_EQ(tab.evaluate("document.getElementById('course').textContent"), js("Alapidő: 72.00 mp"));
            // Times are shown with two decimals: 61.5 becomes 61.50 here, as 72 became 72.00
            // above.
            EXPECT_EQ(tab.evaluate("document.getElementById('clock').textContent"), js("61.50 mp"));
            // The entrance animations end before the picture is taken.
            tab.wait_for(
                "document.getAnimations().every(function (a) { return a.playState !== 'running'; })");
            shoot(tab, name);
        }

        // The tab still holds the phone-sized page from the last pass of the loop. A property set
        // on window lives only as long as its document, so a reload would lose it.
        tab.evaluate("window.__sameDocument = true");
        Json both = first;
        both.push_back({{"rank", 2}, {"rider", MARKUP}, {"horse", "Csillag"}, {"faults", 4}, {"time", 61.5}});
        Json finished = display_payload(both);
        // The first payload had no current_rank. The 2 set here comes back below as "2. hely".
        finished["current_rank"] = 2;
        live(finished);
        // The finish arrives by polling: same document, its row highlighted as the just-completed one.
        tab.wait_for("document.querySelector('#results tr.hl') !== null");
        EXPECT_EQ(tab.evaluate("window.__sameDocument === true"), "true");
        // The row key joins rider and horse with a bar, so the markup must also survive unchanged
        // inside a data attribute.
        EXPECT_EQ(tab.evaluate("document.querySelector('#results tr.hl').dataset.key"),
                  js(std::string(MARKUP) + "|Csillag"));
        EXPECT_EQ(tab.evaluate("document.getElementById('rank').textContent"), js("2. hely"));
        EXPECT_EQ(tab.evaluate("document.images.length"), "1");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// The table starts at y 60 and is 196 high, so it ends at 256, the bottom edge of the layout in
// custom_wall().
Json championship_layer()
{
    const Json rows = Json::array({{{"rank", 1}, {"rider", MARKUP}, {"horse", "Csillag"}, {"score", 12}},
                                   {{"rank", 2}, {"rider", "Második"}, {"horse", "Villám"}, {"score", 9}}});
    return Json{{"id", "champ"},
                {"type", "championship"},
                {"x", 0},
                {"y", 60},
                {"width", 512},
                {"height", 196},
                {"z", 2},
                {"text", "Bajnokság"},
                {"scroll_speed", 35},
                {"championship_data",
                 {{"name", "Bajnokság"}, {"categories", Json::array({{{"name", "Kat"}, {"rows", rows}}})}}}};
}

// Stacks three layers without overlap: the title from 0 to 30, the competition name from 30 to 60
// and the table below. The second layer holds the placeholder {competition}, which is filled from
// the live state, so its text depends on an earlier live() call and not on the title.
Json custom_wall(const std::string& title)
{
    const Json layers = Json::array({{{"id", "t"},
                                      {"type", "text"},
                                      {"x", 0},
                                      {"y", 0},
                                      {"width", 512},
                                      {"height", 30},
                                      {"z", 3},
                                      {"text", title},
                                      {"font_size", 20}},
                                     {{"id", "n"},
                                      {"type", "competition_name"},
                                      {"x", 0},
                                      {"y", 30},
                                      {"width", 512},
                                      {"height", 30},
                                      {"z", 3},
                                      {"text", "{competition}"}},
                                     championship_layer()});
    return Json{
        {"payload",
         {{"mode", "custom"},
          {"layout", {{"width", 512}, {"height", 256}, {"background", "#102030"}, {"layers", layers}}}}}};
}

// The shown version, compared as digits (a wall version may exceed what a browser number holds).
constexpr const char* SHOWN = "(document.body.dataset.version || '')";

TEST_F(VenuePages, WallEchoesExactVersionsRedrawsAndReloads)
{
    // The competition feeds the {competition} layer, and the single result is what later gives
    // exactly one podium row.
    live({{"competition", MARKUP},
          {"current_rider", MARKUP},
          {"current_horse", "Csillag"},
          {"faults", 0},
          {"results", Json::array({{{"rank", 1}, {"rider", MARKUP}}})}});
    // Ten writes: once the table scrolls the derived version passes 2^53 and comes as a text of digits.
    for (int i = 0; i < 10; ++i)
        call("PUT", "/api/led-wall", custom_wall(MARKUP));

    in_chromium(dir, [&](ChromiumTab& tab) {
        // Asked by its address, the page polls the server's scroll frames, whose versions pass 2^53.
        tab.open(base + "/ledwall?client=FE1-FAL&frame_scroll=1", 1280, 720);
        // 2^53 is 9007199254740992, which has 16 digits, so any version of 17 digits or more is
        // surely above it.
        tab.wait_for(std::string("/^[0-9]{17,}$/.test(") + SHOWN + ")");
        // The heartbeat carried the version exactly as received, digit for digit.
        tab.wait_for(
            std::string("fetch('/api/led-wall', {cache: 'no-store'}).then(function (r) { return r.json(); })"
                        ".then(function (s) { return s.viewer && s.viewer.client_id === 'FE1-FAL' && "
                        "String(s.viewer.version) === ") +
            SHOWN + "; })");
        // The markup reaches the wall by three routes, each checked on its own: the layer's text,
        // the live state and the championship rows.
        EXPECT_EQ(tab.evaluate("document.querySelector('[data-type=text]').textContent"), js(MARKUP));
        EXPECT_EQ(tab.evaluate("document.querySelector('[data-type=competition_name]').textContent"),
                  js(MARKUP));
        // querySelector takes the first match, the row of rank 1, and firstChild leaves out
        // whatever may follow the name in that cell.
        EXPECT_EQ(tab.evaluate("document.querySelector('.champ .who').firstChild.textContent"), js(MARKUP));
        EXPECT_EQ(tab.evaluate("document.images.length"), "0");
        shoot(tab, "ledwall-custom-desktop");

        // A new state redraws: black shows nothing, live shows the current rider as text.
        call("PUT", "/api/led-wall", Json{{"payload", {{"mode", "black"}}}});
        // call() returns once the server has answered, but the page learns of the change only at a
        // later poll, so the test has to wait and not check at once.
        tab.wait_for("document.body.dataset.mode === 'black' && "
                     "document.getElementById('stage').children.length === 0");
        call("PUT", "/api/led-wall", Json{{"payload", {{"mode", "live"}}}});
        // The middle term guards the last one: reading textContent of a missing element would
        // throw while the page is still being redrawn.
        tab.wait_for("document.body.dataset.mode === 'live' && document.querySelector('.live .rider') && "
                     "document.querySelector('.live .rider').textContent === " +
                     js(MARKUP));
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('.podium-row').length"), "1");
        EXPECT_EQ(tab.evaluate("document.images.length"), "0");
        shoot(tab, "ledwall-live-desktop");
        // The request before left this flag out and the podium appeared, so it is shown unless
        // switched off. Without it the rider moves to the big layout.
        call("PUT", "/api/led-wall", Json{{"payload", {{"mode", "live"}, {"show_live_podium", false}}}});
        tab.wait_for("document.querySelector('.live.big .big-rider') !== null");
        EXPECT_EQ(tab.evaluate("document.querySelector('.big-rider').textContent"),
                  js(std::string("") + MARKUP));

        // A reload request reloads the page once: the new document shows the state and stays.
        tab.evaluate("window.__beforeReload = true");
        // dump() writes an integer as bare digits, which the script below quotes, so both sides
        // are compared as text. The mark on window has to be set before this request: set later,
        // it could land in the new document, and the wait for undefined would never end.
        const std::string reloaded = call("POST", "/api/led-wall/reload", Json::object())["version"].dump();
        tab.wait_for("window.__beforeReload === undefined && document.body.dataset.version === '" + reloaded +
                     "'");
        tab.evaluate("window.__afterReload = true");
        // A further change proves that the new document has handled another poll. If that poll had
        // caused a second reload, the mark set just before would be gone.
        call("PUT", "/api/led-wall", Json{{"payload", {{"mode", "black"}}}});
        tab.wait_for("document.body.dataset.mode === 'black'");
        EXPECT_EQ(tab.evaluate("window.__afterReload === true"), "true");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

TEST_F(VenuePages, WallPreviewSendsNoHeartbeat)
{
    call("PUT", "/api/led-wall", custom_wall("Előnézet"));
    in_chromium(dir, [&](ChromiumTab& tab) {
        // A client name is given on purpose: if no viewer is registered, the preview flag is the
        // reason and not a missing name.
        tab.open(base + "/ledwall?preview=1&client=ELONEZET", 390, 844);
        // A version on the body means that the page has already fetched and applied a state, so
        // the wait that follows measures a working page.
        tab.wait_for(std::string(SHOWN) + " !== ''");
        shoot(tab, "ledwall-custom-phone");
        // Past the heartbeat interval, by the page's own clock, the server still knows no viewer.
        EXPECT_EQ(tab.evaluate("new Promise(function (done) { setTimeout(done, 2500); }).then(function () {"
                               " return fetch('/api/led-wall').then(function (r) { return r.json(); }); })"
                               ".then(function (s) { return 'viewer' in s; })"),
                  "false");
    });
}

} // namespace
} // namespace vyx::web::test
