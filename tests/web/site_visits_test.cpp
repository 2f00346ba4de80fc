/*
 * Checks how page views are recorded in web_visits and how the traffic endpoint sums them up. A
 * helper sends a request through the router and then calls the recorder under the conditions the
 * service uses, after which tests read the stored rows or ask for the statistics. Rows accumulate
 * within a test, so counts are either compared before and after or expected as totals. The
 * fixture's clock decides which local day a view falls on.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "web/accounts/admin_access.h"
#include "web/platform/record_store.h"
#include "web/site/site_routes.h"
#include "web/site/visits.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;
using test::AccessTest;

// This text is also part of the visitor hash, so the same client with BROWSER and with PHONE
// counts as two visitors.
constexpr const char* BROWSER = "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0";
constexpr const char* PHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148";

class SiteVisits : public AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        if (IsSkipped())
            return;
        // Only these three pages exist. "/info" has no file behind it, and the "failed answer"
        // case below relies on that.
        for (const char* page : {"events.html", "live.html", "lists.html"})
            vyx::test::write_text_file(dir.path() / "static" / page, "page");
    }
    void extra_routes(App& app) override
    {
        register_site_routes(app);
        register_traffic_routes(app);
    }

    // The request through the router, then the recorder as the service's middleware calls it.
    int visit(const std::string& target, std::vector<std::pair<std::string, std::string>> headers,
              const std::string& peer = "203.0.113.7")
    {
        // The steps keep the service's order: the answer comes first, because its status decides
        // whether the view counts. The peer is the address of the direct connection, which may be
        // a proxy.
        http::Request request("GET", target);
        for (const auto& [name, value] : headers)
            request.headers().add(name, value);
        request.set_peer(peer, 40000);
        const auto response = app().router().handle(request);
        const auto& paths = public_visit_paths();
        // Two conditions guard the recorder: a status below 400 and a path that is exactly on the
        // public list. The path is compared without its query, so "/lists?event_id=5" matches
        // "/lists" while "/lists/" does not. The user agent is left for the recorder to judge.
        if (response.status() < 400 && std::find(paths.begin(), paths.end(), request.path()) != paths.end())
            record_public_visit(*db, settings, request);
        return response.status();
    }

    std::vector<Record> visits()
    {
        // Ordering by id gives the rows in the order of the visits, which the tests rely on when
        // they index them.
        auto session = db->session();
        return select(session, "web_visits", {}, {{"id"}});
    }

    nlohmann::json traffic(const std::string& query)
    {
        const auto response = send({"GET", "/api/admin/traffic" + query, {{"X-Admin-Token", "admin-token"}}});
        EXPECT_EQ(response.status(), 200) << response.body();
        return nlohmann::json::parse(response.body());
    }
};

TEST_P(SiteVisits, RecordsOnlyCountedViewsOfRealBrowsers)
{
    struct Case
    {
        const char* name;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        bool counted;
    };
    // Each uncounted row breaks one condition: the first four have no browser's user agent, the
    // next two have a path that is not on the list, and "/info" has a good path and browser but
    // fails to answer.
    for (const auto& c : std::vector<Case>{
             {"no user agent", "/live", {}, false},
             {"curl", "/live", {{"User-Agent", "curl/8.5.0"}}, false},
             {"search robot", "/live", {{"User-Agent", "Mozilla/5.0 (compatible; Googlebot/2.1)"}}, false},
             {"scripting client", "/live", {{"User-Agent", "python-requests/2.31"}}, false},
             {"trailing slash", "/lists/", {{"User-Agent", BROWSER}}, false},
             {"api path", "/api/health", {{"User-Agent", BROWSER}}, false},
             {"failed answer", "/info", {{"User-Agent", BROWSER}}, false},
             {"query string", "/lists?event_id=5", {{"User-Agent", BROWSER}}, true},
         }) {
        // Earlier cases may have left rows behind, so the growth is measured rather than the
        // total.
        const auto before = visits().size();
        visit(c.target, c.headers);
        EXPECT_EQ(visits().size() - before, c.counted ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(visits().back().text("path"), "/lists");
}

TEST_P(SiteVisits, HashesTheClientBehindAProxyAndNormalisesReferrers)
{
    visit("/live", {{"User-Agent", BROWSER}, {"X-Forwarded-For", " 198.51.100.4 , 10.0.0.1"}}, "10.0.0.1");
    visit("/live", {{"User-Agent", PHONE}, {"Referer", "https://WWW.Example.ORG:443/a?b"}}, "198.51.100.4");
    visit("/", {{"User-Agent", BROWSER}, {"Referer", "https://www.kavro.example.hu/lists"}}, "198.51.100.4");
    visit("/", {{"User-Agent", BROWSER}, {"Referer", "not an address"}}, "198.51.100.4");
    const auto rows = visits();
    ASSERT_EQ(rows.size(), 4u);
    // The hash is an HMAC over address, "|" and user agent, keyed with the admin token, so
    // changing that token starts a new set of visitors.
    EXPECT_EQ(rows[0].text("visitor_hash"),
              common::hmac_sha256_hex("admin-token", "198.51.100.4|" + std::string(BROWSER)));
    EXPECT_EQ(rows[0].text("visitor_hash"), rows[2].text("visitor_hash"));
    EXPECT_NE(rows[0].text("visitor_hash"), rows[1].text("visitor_hash"));
    EXPECT_EQ(rows[1].text("device"), "mobile");
    EXPECT_EQ(rows[0].text("device"), "desktop");
    // The host is lowered to one case and loses its port, path and query.
    EXPECT_EQ(rows[1].text("referrer_host"), "www.example.org");
    EXPECT_EQ(rows[2].text("referrer_host"), "");
    EXPECT_EQ(rows[3].text("referrer_host"), "");

    const auto stats = traffic("");
    // Three views share BROWSER and one address, and the PHONE view has a hash of its own: four
    // views, two visitors. The three views without a stored referrer host form the direct or
    // internal group.
    EXPECT_EQ(stats["views"], 4);
    EXPECT_EQ(stats["visitors"], 2);
    EXPECT_EQ(stats["referrers"][0], (nlohmann::json{{"name", "Közvetlen / belső"}, {"views", 3}}));
    EXPECT_EQ(stats["devices"][0], (nlohmann::json{{"name", "desktop"}, {"views", 3}}));
}

TEST_P(SiteVisits, StatisticsCountBudapestDaysAndClampThePeriod)
{
    // 2026-07-10 23:30 UTC is 01:30 on the 11th in Budapest (summer time).
    clock.set_utc(common::UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 7 / 10}} + 23h + 30min);
    // No time is set, so the rows take it from the clock above. All five share one hash, hence
    // five views but one visitor.
    for (const char* path : {"/lists", "/live", "/lists", "/live", "/info"}) {
        auto session = db->session();
        Record row("web_visits");
        row.set("visitor_hash", std::string(64, 'a')).set("path", path).set("device", "desktop");
        insert(session, row);
        session.commit();
    }
    // Zero is raised to one day, and at the other end 1000 is cut to 400. The extra local date
    // shows in both: 1 gives 2 entries and 400 gives 401. A day without views is still listed,
    // with zeros.
    auto stats = traffic("?days=0");
    EXPECT_EQ(stats["days"], 1);
    // Between local midnight and 00:00 UTC the period holds days + 1 local dates.
    ASSERT_EQ(stats["daily"].size(), 2u);
    EXPECT_EQ(stats["daily"][0], (nlohmann::json{{"date", "2026-07-10"}, {"views", 0}, {"visitors", 0}}));
    EXPECT_EQ(stats["daily"][1], (nlohmann::json{{"date", "2026-07-11"}, {"views", 5}, {"visitors", 1}}));
    // Pages come by falling number of views; of the two with 2 views each, "/lists" is expected
    // first.
    EXPECT_EQ(stats["pages"], (nlohmann::json{{{"name", "/lists"}, {"views", 2}},
                                              {{"name", "/live"}, {"views", 2}},
                                              {{"name", "/info"}, {"views", 1}}}));

    stats = traffic("?days=1000");
    EXPECT_EQ(stats["days"], 400);
    EXPECT_EQ(stats["daily"].size(), 401u);
    // A number out of range is clamped, but text that is no number is refused, and a request
    // without the token gets no statistics.
    EXPECT_EQ(send({"GET", "/api/admin/traffic?days=abc", {{"X-Admin-Token", "admin-token"}}}).status(), 422);
    EXPECT_EQ(send({"GET", "/api/admin/traffic"}).status(), 401);
}

// Both backends must give the same days and totals, so the suite runs once for each.
INSTANTIATE_TEST_SUITE_P(Backends, SiteVisits, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
