// A wall page in Debian's headless chromium against the real venue server: versions beyond what a
// browser number holds travel as digit texts and come back exactly in the heartbeat; the real wall page
// counts down to the next class start, shows tables per category, keeps unchanged layers and shows the
// championship spotlight for its time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/child_process.h"
#include "../../support/chromium/headless_chromium.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/clock.h"
#include "http/client.h"
#include "net/venue/kavro_database.h"
#include "net/venue/led_wall_store.h"

namespace vyx::net::venue::test
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Both fixtures test this path with access() and skip when it can't be executed, so a machine
// without the browser reports skipped tests, not failed ones.
constexpr const char* CHROMIUM = "/usr/bin/chromium";

// Undoes the escaping of a dumped document. "&amp;" has to come last: the text "&amp;lt;" stands
// for the literal "&lt;", and replacing "&amp;" first would leave a "&lt;" that the next pass
// turns into "<".
std::string unescaped(std::string text)
{
    for (const auto& [entity, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // The search resumes one character past the replacement, so a replaced "&" isn't read
        // again as the start of another entity: "&amp;amp;" becomes "&amp;" and stays so.
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), plain);
    }
    return text;
}

// The fixture page's report from the dumped document (null when the page wrote none).
Json page_report(const std::string& dom)
{
    const std::string open = "<pre id=\"report\">";
    const auto start = dom.find(open);
    // A missing opening tag hands its npos on to end, so the one check below covers a missing
    // opening and a missing closing tag.
    const auto end = start == std::string::npos ? start : dom.find("</pre>", start);
    if (end == std::string::npos)
        return {};
    // With exceptions off, malformed JSON gives a discarded value, which is not null. The caller's
    // retry loop therefore stops on it and the is_object() assertion fails, while null is kept for
    // "no report at all".
    return Json::parse(unescaped(dom.substr(start + open.size(), end - start - open.size())), nullptr, false);
}

class LedWallPage : public vyx::test::TempDataDirTest
{};

TEST_F(LedWallPage, HeartbeatEchoesTheExactScrolledVersion)
{
    if (::access(CHROMIUM, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    // The server below is started on this same venue directory, so it begins with the wall and
    // live state written here.
    const auto database_path = root().path() / "venue" / "k.db";
    std::filesystem::create_directories(database_path.parent_path());
    {
        // Written a minute ago, so the table scrolls from the first poll on.
        common::FakeClock past(
            std::chrono::time_point_cast<common::UtcTime::duration>(std::chrono::system_clock::now() - 60s));
        // The scope matters: the database takes its time from the past clock and has to be closed
        // before the server process opens the same directory.
        KavroDatabase database(database_path, std::nullopt, past);
        // Ten empty writes push the version up, and the real layout below is the eleventh. Base
        // version 11 makes the scrolled version about 1.1 x 10^16, above 2^53 (about 9.007 x
        // 10^15); a first write would give about 10^15, which a browser number still holds
        // exactly.
        for (int i = 0; i < 10; ++i)
            put_led_wall(database, Json::object(), "teszt");
        Json categories = Json::array();
        for (const char* name : {"Amatőr", "Nyitott"}) {
            Json rows = Json::array();
            for (int i = 1; i <= 5; ++i)
                rows.push_back(Json{{"rank", i}, {"rider", "Lovas " + std::to_string(i)}, {"score", i}});
            categories.push_back(Json{{"name", name}, {"rows", rows}});
        }
        // The {competition} placeholder is filled from the live state written below, which is why
        // the report's first layer text is expected to be "Nagydíj".
        const Json layers = Json::array({Json{{"type", "competition_name"}, {"text", "{competition}"}},
                                         Json{{"id", "kupa"},
                                              {"type", "championship"},
                                              {"championship_data", {{"categories", categories}}}}});
        put_led_wall(database, Json{{"mode", "custom"}, {"layout", {{"layers", layers}}}}, "teszt");
        database.put_live("E1", Json{{"competition", "Nagydíj"}}, "torony");
        database.close_all();
    }

    // Port 0 lets the system pick a free port, so parallel runs don't collide; the number in use
    // is read back with port() and given to the page in its query.
    vyx::test::VenueServer server(root().path() / "venue", "127.0.0.1", 0, "127.0.0.1:0",
                                  {{"VYX_VENUE_KEY", "page-test-key"}});
    ASSERT_TRUE(server.child().running()) << server.child().output();
    const std::uint16_t port = server.port();

    // The fixture page is opened from disk, not from the server. Its requests to the server are
    // then cross-origin, which is what --disable-web-security in the arguments below is for.
    const std::string page = std::string("file://") + VYX_SOURCE_ROOT +
                             "/tests/fixtures/led_wall/version_echo.html?port=" + std::to_string(port);
    // Stays null until a run yields a report, and that is what the loop condition tests.
    Json report;
    // Chromium is retried once when it crashes; a page that reports a wrong result fails at once.
    for (int run = 0; run < 2 && report.is_null(); ++run) {
        // A second run gets its own profile directory, so nothing a crashed browser left behind
        // can affect it. The virtual time budget lets the page's timers run through 10000 ms
        // before the document is dumped.
        const auto result = vyx::test::run_program(
            CHROMIUM, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--no-first-run",
                       "--disable-web-security", "--allow-file-access-from-files",
                       "--user-data-dir=" + (root().path() / ("chromium-" + std::to_string(run))).string(),
                       "--virtual-time-budget=10000", "--dump-dom", page});
        report = page_report(result.output);
        // Exit codes from 128 up follow the shell convention for death by a signal, such as 139
        // for a segmentation fault. A timeout counts as a crash as well; an ordinary exit without
        // a report fails at once.
        const bool crashed = result.exit_code >= 128 || result.timed_out;
        if (report.is_null() && !crashed)
            FAIL() << "chromium wrote no report (exit " << result.exit_code << "):\n" << result.output;
    }
    // Also catches two crashes in a row, where the loop ends with the report still null.
    ASSERT_TRUE(report.is_object()) << report;
    ASSERT_FALSE(report.contains("error")) << report;
    // A JSON number would be rounded when the page parses it, so the type is checked before the
    // digits are.
    ASSERT_TRUE(report["status_version"].is_string()) << report;
    const std::string version = report["status_version"];
    // (11 x 10^9 + frame + 1) x 10^6 + suffix: past 2^53, as a text of digits.
    EXPECT_EQ(version.rfind("11", 0), 0u) << version;
    // 11 x 10^15 has 17 digits. The comparisons below are between texts, so a single digit lost on
    // the way through the page or the heartbeat shows up.
    EXPECT_GE(version.size(), 17u) << version;
    EXPECT_EQ(report["base_version"], 11);
    EXPECT_EQ(report["heartbeat_version"], version);
    EXPECT_EQ(report["viewer_version"], version);
    EXPECT_EQ(report["unchanged_version"], version);
    EXPECT_EQ(report["viewer_client"], "VERSION-ECHO");
    EXPECT_EQ(report["first_layer_text"], "Nagydíj");
}

// Goes both into the server's environment and into the X-Kavro-Key header of call(); the two must
// agree for the writes to be accepted with 200.
constexpr const char* PAGE_KEY = "page-test-key";

// Milliseconds since the Unix epoch, the unit of the *_epoch_ms fields. The browser runs on the
// same machine, so its Date.now() can be compared with this value.
long long epoch_ms_now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Seconds of a countdown text "M:SS" or "H:MM:SS" at the end of a layer's text; -1 without one.
long long countdown_seconds(const std::string& shown)
{
    std::smatch parts;
    // The hours group is optional and the end is anchored: "Kezdésig: 2:05:30" gives 2 * 3600 + 5
    // * 60 + 30 = 7530, "Kezdésig: 9:59" gives 599, and "--:--" has no digits and gives -1.
    static const std::regex pattern("(?:([0-9]+):)?([0-9]+):([0-9]{2})$");
    if (!std::regex_search(shown, parts, pattern))
        return -1;
    const long long hours = parts[1].matched ? std::stoll(parts[1]) : 0;
    return hours * 3600 + std::stoll(parts[2]) * 60 + std::stoll(parts[3]);
}

// The real wall page served by the real venue server, driven in a fresh headless chromium; the wall and
// the live state are written as the desktops write them, over the server's HTTP API.
class LedWallPageOnServer : public LedWallPage
{
protected:
    void SetUp() override
    {
        // The base set-up runs first because root() is used below. A skip or a failed assertion in
        // SetUp keeps the test body from running, so the bodies can use server without a null
        // check.
        LedWallPage::SetUp();
        if (::access(CHROMIUM, X_OK) != 0)
            GTEST_SKIP() << "chromium is not installed";
        server =
            std::make_unique<vyx::test::VenueServer>(root().path() / "venue", "127.0.0.1", 0, "127.0.0.1:0",
                                                     vyx::test::EnvChanges{{"VYX_VENUE_KEY", PAGE_KEY}});
        ASSERT_TRUE(server->child().running()) << server->child().output();
    }

    // Sends one authorised request as the tower and returns the parsed answer, or null for an
    // empty body. A status other than 200 is recorded as a failure, but the test goes on.
    Json call(const std::string& method, const std::string& path, const Json& body)
    {
        http::ClientRequest request;
        request.method = method;
        request.url = server->url() + path;
        request.headers.set("X-Kavro-Key", PAGE_KEY);
        request.headers.set("X-Kavro-Role", "tower");
        request.headers.set("X-Kavro-Client", "torony");
        request.body = body.dump();
        request.headers.set("Content-Type", "application/json");
        // Without this an error status would surface as an exception, and the expectation below
        // couldn't print the method, path and body of the refused write.
        request.throw_on_error_status = false;
        const auto answer = client.send(request);
        EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
        return answer.body.empty() ? Json() : Json::parse(answer.body);
    }
    void wall(const Json& payload) { call("PUT", "/api/led-wall", Json{{"payload", payload}}); }
    void live(const Json& payload) { call("PUT", "/api/events/E1/live", Json{{"payload", payload}}); }
    // Wraps layers in a 512 x 256 layout. on_wall_page() opens its tab at 1024 x 512, twice that
    // in both directions, so the proportions match.
    static Json custom(const Json& layers)
    {
        return Json{
            {"mode", "custom"},
            {"layout", {{"width", 512}, {"height", 256}, {"background", "#061522"}, {"layers", layers}}}};
    }

    // Runs the steps in a fresh tab on the wall page; chromium itself crashing is retried once and named.
    void on_wall_page(const std::string& query, const std::function<void(vyx::test::ChromiumTab&)>& steps)
    {
        const std::string address = server->url() + "/ledwall?client=TESZTFAL" + query;
        // The loop has no end condition: it is left by the return after a finished run or by the
        // rethrow of a second crash.
        for (int run = 0;; ++run) {
            try {
                // Only the tab and its profile are new on a retry. The server keeps running, with
                // whatever the steps had already written to it.
                vyx::test::ChromiumTab tab((root().path() / ("chromium-" + std::to_string(run))).string());
                tab.open(address, 1024, 512);
                // A failed ASSERT inside the steps returns from that callback alone, so the error
                // check below still runs and the test is not repeated; only ChromiumCrashed leads
                // to another run.
                steps(tab);
                // Script errors fail the test even when what the page shows is right.
                EXPECT_EQ(tab.errors(), std::vector<std::string>{});
                return;
            } catch (const vyx::test::ChromiumCrashed& crash) {
                if (run > 0)
                    throw;
                std::fprintf(stderr, "chromium crashed (%s); trying once more\n", crash.what.c_str());
            }
        }
    }

    // Whether the expression became true within the given seconds of the page's own clock.
    static bool within(vyx::test::ChromiumTab& tab, const std::string& expression, double seconds)
    {
        // The deadline is kept in the page because wait_for() evaluates its condition there. It is
        // a single global that the next call overwrites.
        tab.evaluate("window.__until = Date.now() + " +
                     std::to_string(static_cast<long long>(seconds * 1000)));
        // The wait ends on success and on timeout alike, so the expression is evaluated once more
        // to tell them apart. The double negation turns an element or null into a boolean, which
        // arrives as the text "true" or "false".
        tab.wait_for("(" + expression + ") || Date.now() > window.__until");
        return tab.evaluate("!!(" + expression + ")") == "true";
    }

    static std::string shown_text(vyx::test::ChromiumTab& tab, const std::string& id)
    {
        const Json shown = Json::parse(tab.evaluate("(document.querySelector('[data-id=\"" + id +
                                                    "\"]') || {textContent: null}).textContent"));
        return shown.is_string() ? shown.get<std::string>() : std::string("(no layer)");
    }

    // Pictures go to VYX_PAGE_SHOTS when a reviewer sets it.
    static void shoot(vyx::test::ChromiumTab& tab, const std::string& name)
    {
        // An empty value counts as unset.
        if (const char* folder = std::getenv("VYX_PAGE_SHOTS"); folder && *folder)
            tab.screenshot(std::string(folder) + "/" + name + ".png");
    }

    // Held by pointer because it can be built only in SetUp(), once root() exists; it stays null
    // in a skipped test.
    std::unique_ptr<vyx::test::VenueServer> server;
    http::HttpClient client;
};

TEST_F(LedWallPageOnServer, TimeLayersCountToTheNextClassStartOfTheLiveState)
{
    const long long now = epoch_ms_now();
    // The two targets lie far apart, 7530 s and 3600 s from now, so a layer counting to the wrong
    // one can't pass within the tolerance used below.
    const long long next = now + (2 * 3600 + 5 * 60 + 30) * 1000LL;
    const long long own = now + 3600 * 1000LL;
    struct Case
    {
        const char* id;
        Json layer;
        // Seconds the countdown shows (-1: no countdown), or the text the layer shows.
        long long seconds;
        // When set, it decides the check and seconds is ignored.
        const char* text;
    };
    // Every layer carries its own target, including those expected to follow the live state, which
    // proves that they pass it over. A null use_next leaves the key out: start_countdown follows
    // the next class without it, while countdown is tested with true and with false.
    auto layer = [&](const char* id, const char* type, const char* template_text, Json use_next) {
        Json made{{"id", id},
                  {"type", type},
                  {"x", 0},
                  {"y", 0},
                  {"width", 512},
                  {"height", 40},
                  {"text", template_text},
                  {"target_epoch_ms", own}};
        if (!use_next.is_null())
            made["use_next_competition_start"] = use_next;
        return made;
    };
    const std::vector<Case> cases = {
        {"start-countdown", layer("start-countdown", "start_countdown", "Kezdésig: {countdown}", nullptr),
         (next - now) / 1000, nullptr},
        {"next-countdown", layer("next-countdown", "countdown", "Kezdésig: {countdown}", true),
         (next - now) / 1000, nullptr},
        {"next-start", layer("next-start", "start_time", "Kezdés: {time}", true), -1, "Kezdés: 16:05"},
        {"own-countdown", layer("own-countdown", "countdown", "Kezdésig: {countdown}", false),
         (own - now) / 1000, nullptr},
    };
    Json layers = Json::array();
    for (const Case& c : cases) {
        // One line each, from the top.
        layers.push_back(c.layer);
        // The layer is already in the array, hence the minus one: the tops are 20, 76, 132 and
        // 188, and the last one, 40 high, ends at 228 of 256.
        layers.back()["y"] = 20 + 56 * static_cast<int>(layers.size() - 1);
        layers.back()["font_size"] = 30;
    }
    // The start is sent both as an instant and as a text. "16:05" has nothing to do with the
    // computed instant, so the start_time layer can pass only by showing the text it was sent.
    live({{"competition", "Nagydíj"},
          {"next_competition_start_epoch_ms", next},
          {"next_competition_start_time", "16:05"}});
    wall(custom(layers));

    on_wall_page("", [&](vyx::test::ChromiumTab& tab) {
        ASSERT_TRUE(
            within(tab, "document.body.dataset.live === '1' && document.querySelector('[data-id]')", 10));
        // Starting the browser takes time, and the countdowns have dropped by as much since now
        // was taken.
        const long long elapsed = (epoch_ms_now() - now) / 1000;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            const std::string shown = shown_text(tab, c.id);
            if (c.text) {
                EXPECT_EQ(shown, c.text);
                continue;
            }
            // With 4 s elapsed, the 7530 s countdown may show 7516 to 7528. The wider side is
            // below, since reading the layers one after another takes further time. A text without
            // a countdown gives -1 and fails the lower bound.
            const long long seconds = countdown_seconds(shown);
            EXPECT_LE(seconds, c.seconds - elapsed + 2) << shown;
            EXPECT_GE(seconds, c.seconds - elapsed - 10) << shown;
        }
        shoot(tab, "page-ledwall-countdown");

        // The next class moves: the countdowns follow the live state, the layer's own target stays.
        live({{"competition", "Nagydíj"},
              {"next_competition_start_epoch_ms", epoch_ms_now() + 600 * 1000LL},
              {"next_competition_start_time", "14:10"}});
        // Ten minutes ahead turns into 9:59 within a second and keeps the leading 9 for a minute,
        // so the pattern leaves the seconds open.
        EXPECT_TRUE(
            within(tab,
                   "/^Kezdésig: 9:[0-9]{2}$/.test(document.querySelector('[data-id=\"start-countdown\"]')"
                   ".textContent)",
                   10))
            << shown_text(tab, "start-countdown");
        // Read without waiting: it comes from the same live state as the countdown that has just
        // been seen to change.
        EXPECT_EQ(shown_text(tab, "next-start"), "Kezdés: 14:10");
        // 3600 s at the start, less up to 100 s for the test so far. Had the layer taken over the
        // new class start, it would show under 600.
        EXPECT_GE(countdown_seconds(shown_text(tab, "own-countdown")), 3500);
        // No next class: nothing to count to.
        live({{"competition", "Nagydíj"}, {"next_competition_start_epoch_ms", nullptr}});
        EXPECT_TRUE(within(
            tab, "document.querySelector('[data-id=\"next-countdown\"]').textContent === 'Kezdésig: --:--'",
            10))
            << shown_text(tab, "next-countdown");
    });
}

TEST_F(LedWallPageOnServer, AChampionshipTableShowsEachCategoryForItsTime)
{
    Json categories = Json::array();
    for (const char* name : {"Amatőr", "Junior", "Nyitott"}) {
        Json rows = Json::array();
        for (int i = 1; i <= 3; ++i)
            rows.push_back(
                Json{{"rank", i}, {"rider", std::string(name) + " " + std::to_string(i)}, {"score", i}});
        categories.push_back(Json{{"name", name}, {"rows", rows}});
    }
    wall(custom(
        Json::array({Json{{"id", "kupa"},
                          {"type", "championship"},
                          {"x", 12},
                          {"y", 10},
                          {"width", 488},
                          {"height", 236},
                          {"text", "Nyári Kupa"},
                          {"category_duration_seconds", 2},
                          {"championship_data", {{"name", "Nyári Kupa"}, {"categories", categories}}}}})));

    on_wall_page("", [&](vyx::test::ChromiumTab& tab) {
        ASSERT_TRUE(within(tab, "document.querySelector('.champ .cat')", 10));
        shoot(tab, "page-ledwall-category-table");
        // What the wall shows every 100 ms for 9 s: past the server's 4-second hold of a scrolled table.
        const Json samples = Json::parse(tab.evaluate(
            "new Promise(function (done) { var out = [], start = Date.now(); (function sample() {"
            " out.push({t: Date.now() - start, cats: Array.prototype.map.call("
            " document.querySelectorAll('.champ .cat'), function (c) { return c.textContent; })});"
            " if (Date.now() - start < 9000) setTimeout(sample, 100); else done(out); })(); })"));
        // Nine seconds at 100 ms give about 90 samples. Far fewer would make the run lengths below
        // too coarse to judge.
        ASSERT_GT(samples.size(), 40u);
        // Runs of one category: [name, first seen, last seen].
        std::vector<std::tuple<std::string, long long, long long>> runs;
        for (const Json& sample : samples) {
            ASSERT_EQ(sample["cats"].size(), 1u) << "one category at a time: " << sample.dump();
            const std::string name = sample["cats"][0];
            const long long at = sample["t"];
            // Neighbouring samples with the same name extend the current run; a different name
            // opens a new one.
            if (runs.empty() || std::get<0>(runs.back()) != name)
                runs.emplace_back(name, at, at);
            else
                std::get<2>(runs.back()) = at;
        }
        // With three categories, a fourth run proves that the table wraps round to the first one
        // seen.
        ASSERT_GE(runs.size(), 4u);
        const std::vector<std::string> order = {"Amatőr", "Junior", "Nyitott"};
        // Sampling starts at whichever category is showing, so the order is checked from there:
        // starting at "Nyitott" (2), the next are (2 + 1) % 3 = 0, "Amatőr", and then "Junior". An
        // unknown name gives 3, which wraps to 0 and fails the first comparison.
        const auto first = std::find(order.begin(), order.end(), std::get<0>(runs[0])) - order.begin();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(std::get<0>(runs[i]), order[(first + i) % order.size()]) << i;
            // Whole runs in the middle: two seconds each, give or take a sample and a timer's slack.
            if (i > 0 && i + 1 < runs.size()) {
                // Measured from first to last sighting, so a run of 2000 ms reads up to one
                // sampling step short, about 1900. The first and last runs are cut off by the
                // sampling window and can't be measured.
                const long long length = std::get<2>(runs[i]) - std::get<1>(runs[i]);
                EXPECT_GE(length, 1500) << std::get<0>(runs[i]);
                EXPECT_LE(length, 2400) << std::get<0>(runs[i]);
            }
        }
    });
}

TEST_F(LedWallPageOnServer, ATickerBesideAScrollingTableKeepsMovingAcrossVersions)
{
    Json rows = Json::array();
    for (int i = 1; i <= 8; ++i)
        rows.push_back(Json{{"rank", i}, {"rider", "Lovas " + std::to_string(i)}, {"score", i}});
    // The title is the sole difference between two calls, so the table and the ticker are
    // identical in both writes.
    auto layers = [&](const char* title) {
        return Json::array(
            {Json{{"id", "cim"},
                  {"type", "text"},
                  {"x", 0},
                  {"y", 0},
                  {"width", 512},
                  {"height", 30},
                  {"text", title}},
             Json{{"id", "kupa"},
                  {"type", "championship"},
                  {"x", 0},
                  {"y", 30},
                  {"width", 512},
                  {"height", 180},
                  {"scroll_speed", 40},
                  {"championship_data", {{"categories", {Json{{"name", "Nyitott"}, {"rows", rows}}}}}}},
             Json{{"id", "hir"},
                  {"type", "ticker"},
                  {"x", 0},
                  {"y", 211},
                  {"width", 512},
                  {"height", 45},
                  {"z", 5},
                  {"text", "Következő program hamarosan kezdődik"},
                  {"scroll_speed", 45}}});
    };
    wall(custom(layers("Nagydíj")));

    // Asked to, the server scrolls the table: a new version every half second once the hold is over.
    on_wall_page("&frame_scroll=1", [&](vyx::test::ChromiumTab& tab) {
        ASSERT_TRUE(within(tab, "document.querySelector('[data-type=ticker] .ticker-track')", 10));
        // Keeps the elements themselves, since a redrawn layer would have the same text and only
        // identity tells the two apart. The trailing true gives evaluate() a plain value to
        // return.
        tab.evaluate("window.__ticker = document.querySelector('[data-type=ticker]');"
                     "window.__title = document.querySelector('[data-type=text]'); true");
        // Version texts are collected as object keys, so repeats count once. The ticker is
        // compared at every sample, and one mismatch makes same false for good; the title is
        // compared at the end.
        const Json seen = Json::parse(tab.evaluate(
            "new Promise(function (done) { var versions = {}, same = true, start = Date.now();"
            " (function sample() { versions[document.body.dataset.version] = true;"
            " same = same && document.querySelector('[data-type=ticker]') === window.__ticker;"
            " if (Date.now() - start < 7000) setTimeout(sample, 100); else done({versions:"
            " Object.keys(versions).length, same: same, title: document.querySelector('[data-type=text]') ==="
            " window.__title, moved: window.__ticker.querySelector('.ticker-track').getAnimations()"
            ".map(function (a) { return a.currentTime; })}); })(); })"));
        // With a hold of four seconds, about three of the seven remain for scrolling, roughly six
        // versions at two a second; five leaves some slack.
        EXPECT_GE(seen["versions"].get<int>(), 5) << seen.dump();
        EXPECT_EQ(seen["same"], true) << "the ticker's element outlives every version";
        EXPECT_EQ(seen["title"], true) << "so does an unchanged text layer";
        ASSERT_EQ(seen["moved"].size(), 1u) << seen.dump();
        // currentTime is in milliseconds and starts again from zero in a new animation. One
        // restarted by the versions arriving every half second could not come near 6500.
        EXPECT_GE(seen["moved"][0].get<double>(), 6500) << "one animation, running since the first version";

        // A write that changes the title redraws the title alone.
        wall(custom(layers("Nagydíj – második forduló")));
        ASSERT_TRUE(within(
            tab, "document.querySelector('[data-type=text]').textContent.indexOf('második') >= 0", 10));
        // The new title proves that the second write has been drawn, so the ticker's identity is
        // compared after the update and not before it.
        EXPECT_EQ(tab.evaluate("document.querySelector('[data-type=ticker]') === window.__ticker"), "true");
        // The old title must be replaced, not left beside the new one.
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('[data-type=text]').length"), "1");
    });
}

TEST_F(LedWallPageOnServer, TheSpotlightShowsItsRowsAfterARankedResultForItsTime)
{
    // The ranked result as it stands before any spotlight: the rank is set and the timer is
    // stopped.
    Json finished{{"competition_id", "C1"},
                  {"competition", "Junior OB döntő"},
                  {"current_order", 3},
                  {"current_rider", "Kiss Anna"},
                  {"current_horse", "Aranyló"},
                  {"current_rank", 2},
                  {"current_result_summary", "0 / 61.20"},
                  {"faults", 0},
                  {"time_seconds", 61.2},
                  {"timer_running", false},
                  {"results", Json::array({{{"rank", 1}, {"rider", "Nagy Béla"}},
                                           {{"rank", 2}, {"rider", "Kiss Anna"}}})}};
    Json rows = Json::array();
    const char* riders[] = {"Nagy Béla",   "Tóth Csilla", "Kiss Anna",
                            "Szabó Dénes", "Varga Emese", "Horváth Gábor"};
    // Gives keys e1 to e6, ranks 1 to 6 and totals 0, 4, 8, 12, 16 and 20, so each row can be told
    // from its neighbours.
    for (int i = 0; i < 6; ++i)
        rows.push_back(Json{{"key", "e" + std::to_string(i + 1)},
                            {"rank", i + 1},
                            {"rider", riders[i]},
                            {"horse", "Ló " + std::to_string(i + 1)},
                            {"club", "Klub"},
                            {"total", 4 * i}});
    // The event key strings together the event, competition, order, rider, horse, rank and result
    // of the state above. The target e3 is the third row: the rider is second in the class but
    // third in the championship, so a mix-up of the two ranks would show.
    const Json spotlight{{"event_key", "E1|C1|3|Kiss Anna|Aranyló|2|0 / 61.20"},
                         {"championship_id", "ob"},
                         {"title", "Junior OB"},
                         {"category", "Junior"},
                         {"scoring", "faults_sum"},
                         {"target_key", "e3"},
                         {"rows", rows},
                         {"event_id", "E1"},
                         {"competition_id", "C1"},
                         {"display_duration_seconds", 3}};
    live(finished);
    wall(Json{{"mode", "live"}});

    on_wall_page("", [&](vyx::test::ChromiumTab& tab) {
        ASSERT_TRUE(within(tab, "document.querySelector('.live .rider').textContent === 'Kiss Anna'", 10));
        // Confirms that a ranked result alone opens nothing; the spotlight has to come with the
        // live state.
        EXPECT_EQ(tab.evaluate("document.getElementById('spotlight') === null"), "true");

        Json with = finished;
        with["championship_spotlight"] = spotlight;
        live(with);
        ASSERT_TRUE(within(tab, "document.getElementById('spotlight') !== null", 10));
        // Taken once the page has been seen to show it, slightly after it really appeared, so the
        // measured time comes out short.
        const long long shown_at = epoch_ms_now();
        EXPECT_EQ(
            Json::parse(tab.evaluate(
                "Array.prototype.map.call(document.querySelectorAll('#spotlight .row'), function (r) {"
                " return r.querySelector('.rank').textContent + ' ' + r.querySelector('.who').textContent"
                " + ' ' + r.querySelector('.total').textContent; })")),
            Json::array({"1. Nagy Béla – Ló 1 0", "2. Tóth Csilla – Ló 2 4", "3. Kiss Anna – Ló 3 8",
                         "4. Szabó Dénes – Ló 4 12", "5. Varga Emese – Ló 5 16",
                         "6. Horváth Gábor – Ló 6 20"}));
        EXPECT_EQ(
            Json::parse(tab.evaluate("document.querySelector('#spotlight .row.target .who').textContent")),
            "Kiss Anna – Ló 3");
        EXPECT_EQ(Json::parse(tab.evaluate("document.querySelector('#spotlight .head .name').textContent")),
                  "Junior OB");
        EXPECT_EQ(
            Json::parse(tab.evaluate("document.querySelector('#spotlight .head .category').textContent")),
            "Junior");
        shoot(tab, "page-ledwall-spotlight");

        // The clock of the next rider changes the live state; the spotlight stays for its three seconds.
        Json next = with;
        // The copy still carries the same spotlight with the same event key, and the new rider has
        // no rank yet. The spotlight must neither close early nor start its time anew.
        next["current_rider"] = "Szabó Dénes";
        next["current_rank"] = nullptr;
        live(next);
        ASSERT_TRUE(within(tab, "document.getElementById('spotlight') === null", 8));
        const long long lasted = epoch_ms_now() - shown_at;
        // Three seconds are asked for. The limits leave room for the late start of the measurement
        // and for the delay in noticing that the spotlight is gone.
        EXPECT_GE(lasted, 1800);
        EXPECT_LE(lasted, 5000);
        // The same spotlight in later live states is not shown again; a new result's is.
        next["time_seconds"] = 12.5;
        live(next);
        // Expecting false means waiting out the full two seconds, long enough for the page to take
        // in the new live state.
        EXPECT_FALSE(within(tab, "document.getElementById('spotlight') !== null", 2));
        Json again = next;
        // The new event key is what makes the page show a spotlight again. The rows are unchanged
        // and current_rank is still null, while target_key moves the highlight to the fourth row.
        again["championship_spotlight"]["event_key"] = "E1|C1|4|Szabó Dénes|Ló 4|4|4 / 65.00";
        again["championship_spotlight"]["target_key"] = "e4";
        live(again);
        ASSERT_TRUE(within(tab, "document.getElementById('spotlight') !== null", 10));
        EXPECT_EQ(
            Json::parse(tab.evaluate("document.querySelector('#spotlight .row.target .who').textContent")),
            "Szabó Dénes – Ló 4");
    });
}

} // namespace
} // namespace vyx::net::venue::test
