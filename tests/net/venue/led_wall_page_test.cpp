// A wall page in Debian's headless chromium against the real venue server: versions beyond what a
// browser number holds travel as digit texts and come back exactly in the heartbeat.
#include <chrono>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/clock.h"
#include "net/venue/kavro_database.h"
#include "net/venue/led_wall_store.h"

namespace vyx::net::venue::test
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* CHROMIUM = "/usr/bin/chromium";

std::string unescaped(std::string text)
{
    for (const auto& [entity, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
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
    const auto end = start == std::string::npos ? start : dom.find("</pre>", start);
    if (end == std::string::npos)
        return {};
    return Json::parse(unescaped(dom.substr(start + open.size(), end - start - open.size())), nullptr, false);
}

class LedWallPage : public vyx::test::TempDataDirTest
{};

TEST_F(LedWallPage, HeartbeatEchoesTheExactScrolledVersion)
{
    if (::access(CHROMIUM, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    const auto database_path = root().path() / "venue" / "k.db";
    std::filesystem::create_directories(database_path.parent_path());
    {
        // Written a minute ago, so the table scrolls from the first poll on.
        common::FakeClock past(
            std::chrono::time_point_cast<common::UtcTime::duration>(std::chrono::system_clock::now() - 60s));
        KavroDatabase database(database_path, std::nullopt, past);
        for (int i = 0; i < 10; ++i)
            put_led_wall(database, Json::object(), "teszt");
        Json categories = Json::array();
        for (const char* name : {"Amatőr", "Nyitott"}) {
            Json rows = Json::array();
            for (int i = 1; i <= 5; ++i)
                rows.push_back(Json{{"rank", i}, {"rider", "Lovas " + std::to_string(i)}, {"score", i}});
            categories.push_back(Json{{"name", name}, {"rows", rows}});
        }
        const Json layers = Json::array({Json{{"type", "competition_name"}, {"text", "{competition}"}},
                                         Json{{"id", "kupa"},
                                              {"type", "championship"},
                                              {"championship_data", {{"categories", categories}}}}});
        put_led_wall(database, Json{{"mode", "custom"}, {"layout", {{"layers", layers}}}}, "teszt");
        database.put_live("E1", Json{{"competition", "Nagydíj"}}, "torony");
        database.close_all();
    }

    vyx::test::VenueServer server(root().path() / "venue", "127.0.0.1", 0, "127.0.0.1:0",
                                  {{"VYX_VENUE_KEY", "page-test-key"}});
    ASSERT_TRUE(server.child().running()) << server.child().output();
    const std::uint16_t port = server.port();

    const std::string page = std::string("file://") + VYX_SOURCE_ROOT +
                             "/tests/fixtures/led_wall/version_echo.html?port=" + std::to_string(port);
    Json report;
    // Chromium is retried once when it crashes; a page that reports a wrong result fails at once.
    for (int run = 0; run < 2 && report.is_null(); ++run) {
        const auto result = vyx::test::run_program(
            CHROMIUM, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--no-first-run",
                       "--disable-web-security", "--allow-file-access-from-files",
                       "--user-data-dir=" + (root().path() / ("chromium-" + std::to_string(run))).string(),
                       "--virtual-time-budget=10000", "--dump-dom", page});
        report = page_report(result.output);
        const bool crashed = result.exit_code >= 128 || result.timed_out;
        if (report.is_null() && !crashed)
            FAIL() << "chromium wrote no report (exit " << result.exit_code << "):\n" << result.output;
    }
    ASSERT_TRUE(report.is_object()) << report;
    ASSERT_FALSE(report.contains("error")) << report;
    ASSERT_TRUE(report["status_version"].is_string()) << report;
    const std::string version = report["status_version"];
    // (11 x 10^9 + frame + 1) x 10^6 + suffix: past 2^53, as a text of digits.
    EXPECT_EQ(version.rfind("11", 0), 0u) << version;
    EXPECT_GE(version.size(), 17u) << version;
    EXPECT_EQ(report["base_version"], 11);
    EXPECT_EQ(report["heartbeat_version"], version);
    EXPECT_EQ(report["viewer_version"], version);
    EXPECT_EQ(report["unchanged_version"], version);
    EXPECT_EQ(report["viewer_client"], "VERSION-ECHO");
    EXPECT_EQ(report["first_layer_text"], "Nagydíj");
}

} // namespace
} // namespace vyx::net::venue::test
