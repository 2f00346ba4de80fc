/*
 * Checks that the bridge hands over the same startlist packages as the payments code and that a
 * pushed event reads back correctly from a test web server. The fixture first writes the cached
 * workbooks, one results PDF and the prize files of event 555, which both tests then build
 * packages from. The second test runs the whole path: build, push, list the competitions, then
 * fetch each startlist under the id the web gave it.
 */
#include "local_web/local_desktop_event_bridge.h"

#include <gtest/gtest.h>

#include "../support/excel_fixtures.h"
#include "../support/pdf/tiny_pdf.h"
#include "../support/temp_dir.h"
#include "../support/web/real_public_web.h"
#include "common/files.h"
#include "payments/public_startlists.h"
#include "web/platform/settings.h"

namespace vyx::local_web
{
namespace
{

namespace fs = std::filesystem;
using nlohmann::json;
using V = std::vector<excel::test::FixtureValue>;

// Two competitions of event 555: 10 finished with two published results and verified prizes, 2 still
// running.
class BridgeStartlists : public testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path startlists = data / "events/555/startlists";
        fs::create_directories(startlists);
        excel::test::StartlistFixture fixture;
        fixture.rows = {
            V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
              std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string("Junior"),
              4000.0},
            V{std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
              std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string("Junior"),
              4000.0},
        };
        // Both competitions get the same starters, so differences in the packages come from the
        // results and prizes alone. The file name carries the competition id.
        excel::test::write_startlist_fixture(startlists / "competition-10.xlsx", fixture);
        excel::test::write_startlist_fixture(startlists / "competition-2.xlsx", fixture);
        // The results reverse the start order: Szűcs Erzsébet starts second and wins. The order
        // read back therefore tells whether the results were used.
        test::write_tiny_pdf(
            startlists / "competition-10.results.pdf",
            {{"Eredmény Hely Pont Lovas Ló Hiba Idő", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 60,00",
              "2 0 Kovács Ödön (L-1001) Szellő (H-77) 4,00 61,00"}});
        // The key joins the rider's and the horse's licence numbers with a bar, and the details
        // split the total by competition id. Count and total in the next file agree with this
        // single prize.
        common::write_json_atomic(data / "events/555/prizes.json",
                                  json{{"L-2002|H-88", {{"total", 50000}, {"details", {{"10", 50000}}}}}});
        common::write_json_atomic(data / "events/555/prizes-sync.json",
                                  json{{"version", 7},
                                       {"prize_count", 1},
                                       {"prize_total", 50000},
                                       {"audit_status", "ok"},
                                       {"result_signatures", {{"10", "4:2"}}}});
    }

    // Must stay above data, since members are initialised in the order of declaration and data is
    // built from dir.
    test::TempDir dir;
    const fs::path data = dir / "data";
    const json competitions = json::array({{{"id", 2}, {"title", "2.) 100 cm"}, {"state", 1}, {"starts", 2}},
                                           {{"id", 10}, {"title", "3120 cm"}, {"state", 4}, {"starts", 2}}});
};

TEST_F(BridgeStartlists, TheImportGetsTheDesktopsPackages)
{
    web::Settings settings;
    LocalDesktopEventBridge bridge(data, settings, "", "");
    json expected = json::array();
    for (const auto& package : payments::build_cached_public_startlists("555", competitions, data))
        expected.push_back(package);
    // Without this check, two empty lists would compare equal and the test would prove nothing.
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(bridge.build_cached_public_startlists("555", competitions), expected);
    EXPECT_EQ(bridge.build_cached_public_startlists("", competitions), json::array());
}

TEST_F(BridgeStartlists, PublishedPackagesReadBackInOrderWithTheirPrizes)
{
    test::RealPublicWeb web(dir / "web");
    web::Settings settings;
    LocalDesktopEventBridge bridge(data, settings, web.url(), web.credential());
    const json packages = bridge.build_cached_public_startlists("555", competitions);
    bridge.push_event("555", json{{"id", "555"}, {"name", "Tavaszi Kupa"}, {"is_public", true}}, packages);

    const auto listed = web.admin("GET", "/api/events/555/competitions");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json stored = json::parse(listed.body);
    std::vector<std::string> external_ids;
    // From external id to the web's own id, which the startlist address needs and which is known
    // only after the push.
    std::map<std::string, long long> ids;
    for (const auto& competition : stored) {
        external_ids.push_back(competition.value("external_id", ""));
        ids[competition.value("external_id", "")] = competition.value("id", 0LL);
    }
    // The web lists them by class number: the split title "3.) 120 cm(2)" after "2.) 100 cm".
    EXPECT_EQ(external_ids, (std::vector<std::string>{"2", "10"}));
    // The packages start with 10 while the web lists 2 first, so the order above is the web's and
    // not that of the push.
    EXPECT_EQ(packages[0]["competition_external_id"], "10");

    struct Expected
    {
        std::string rider;
        int prize;
    };
    // Competition 10 comes in result order with the winner's 50000; competition 2 has no results
    // and keeps the start order with no prizes.
    const std::map<std::string, std::vector<Expected>> rows = {
        {"10", {{"Szűcs Erzsébet", 50000}, {"Kovács Ödön", 0}}},
        {"2", {{"Kovács Ödön", 0}, {"Szűcs Erzsébet", 0}}},
    };
    for (const auto& [external_id, expected] : rows) {
        const auto answer =
            web.admin("GET", "/api/competitions/" + std::to_string(ids[external_id]) + "/startlist");
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json entries = json::parse(answer.body);
        // Fatal, because the loop below indexes the entries by the expected count.
        ASSERT_EQ(entries.size(), expected.size()) << external_id;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(entries[i]["rider_name"], expected[i].rider) << external_id << " " << i;
            EXPECT_EQ(entries[i]["prize_huf"], expected[i].prize) << external_id << " " << i;
        }
    }
}

} // namespace
} // namespace vyx::local_web
