#include "net/client/crash_report_sender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "app/crash_reporter.h"
#include "loopback_server.h"
#include "http/client.h"
#include "http/response.h"
#include "http/sync_credentials.h"

namespace vyx::net::client
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* TOKEN = "organiser-credential-crash";

// The public web's crash-report route on loopback: records bodies and credentials, fails one call on request.
class FakeCrashRoute
{
public:
    FakeCrashRoute()
    {
        // The counter rises before it is compared, so fail_call is 1-based and its default 0
        // matches no call. A failed call returns before anything is recorded, which means tokens
        // and bodies hold accepted reports alone.
        server.router().post("/api/admin/sync/crash-reports", [this](const http::Request& request) {
            std::lock_guard lock(mutex);
            ++calls;
            if (calls == fail_call)
                return http::json_response(Json{{"detail", "down"}}, 503);
            // A missing header is stored as an empty string, so tokens[i] and bodies[i] stay
            // entries of the same request.
            tokens.push_back(request.header(http::SYNC_TOKEN_HEADER).value_or(""));
            bodies.push_back(Json::parse(request.body()));
            return http::json_response(Json{{"stored", true}});
        });
        server.start();
    }
    test::LoopbackServer server;
    std::mutex mutex;
    int calls = 0;
    int fail_call = 0;
    std::vector<std::string> tokens;
    std::vector<Json> bodies;
};

class CrashReportSenderTest : public test::TempDataDirTest
{};

TEST_F(CrashReportSenderTest, CredentialGoesOnlyToThePublicWebHost)
{
    FakeCrashRoute web;
    SyncConfig config;
    config.public_url = web.server.url("");
    config.public_admin_token = TOKEN;
    make_crash_report_sender(web.server.url(""), config)(Json{{"report_id", "a"}});
    // Same port, other host name: a report base moved elsewhere gets no credential.
    const std::string elsewhere = "http://localhost:" + std::to_string(web.server.port());
    // Both host names reach the same listener, so the second report arrives too. Its empty token
    // therefore shows a withheld credential and not a lost report.
    make_crash_report_sender(elsewhere, config)(Json{{"report_id", "b"}});
    ASSERT_EQ(web.tokens.size(), 2u);
    EXPECT_EQ(web.tokens[0], TOKEN);
    EXPECT_EQ(web.tokens[1], "");
    EXPECT_EQ(web.bodies[0]["report_id"], "a");
}

// The order of sending comes from file age, and a pass ends at its first failure: calls four and
// five would have succeeded, yet r3 and r4 stay queued behind r2.
TEST_F(CrashReportSenderTest, FailingThirdOfFiveLeavesTwoSentAndThreeQueued)
{
    FakeCrashRoute web;
    SyncConfig config;
    config.public_url = web.server.url("");
    config.public_admin_token = TOKEN;
    app::CrashReporter reporter(app::APP_VERSION, web.server.url(""),
                                make_crash_report_sender(web.server.url(""), config), true);
    EXPECT_EQ(reporter.base_url(), web.server.url(""));
    const fs::path pending = data_dir() / "diagnostics/pending";
    fs::create_directories(pending);
    for (int i = 0; i < 5; ++i) {
        const fs::path file = pending / ("r" + std::to_string(i) + ".json");
        std::ofstream(file) << Json{{"report_id", "r" + std::to_string(i)}, {"kind", "probe"}}.dump();
        // Spreads the ages from 10 minutes for r0 down to 6 for r4. Files written this quickly
        // could otherwise share a timestamp and leave the order open.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(10 - i));
    }
    web.fail_call = 3;
    EXPECT_EQ(reporter.upload_pending(), 2);
    EXPECT_TRUE(fs::exists(data_dir() / "diagnostics/sent/r0.json"));
    EXPECT_TRUE(fs::exists(data_dir() / "diagnostics/sent/r1.json"));
    for (const char* left : {"r2.json", "r3.json", "r4.json"})
        EXPECT_TRUE(fs::exists(pending / left)) << left;
    // The next pass starts again from the oldest report left.
    EXPECT_EQ(reporter.upload_pending(), 3);
    EXPECT_EQ(web.bodies.back()["report_id"], "r4");
}

TEST_F(CrashReportSenderTest, CapturedReportIsUploadedInTheBackground)
{
    FakeCrashRoute web;
    SyncConfig config;
    config.public_url = web.server.url("");
    config.public_admin_token = TOKEN;
    app::CrashReporter reporter(app::APP_VERSION, web.server.url(""),
                                make_crash_report_sender(web.server.url(""), config), true);
    reporter.start_session();
    const Json report = reporter.capture_message("qt_fatal", "fatal", "where");
    reporter.wait_for_upload();
    // Covers a report that the background pass left queued. The result is not checked, because it
    // depends on whether that pass already took the report.
    reporter.upload_pending();
    std::lock_guard lock(web.mutex);
    ASSERT_FALSE(web.bodies.empty());
    EXPECT_EQ(web.bodies.back()["report_id"], report["report_id"]);
    EXPECT_EQ(web.bodies.back()["environment"]["frozen"], true);
    EXPECT_TRUE(
        fs::exists(data_dir() / "diagnostics/sent" / (report["report_id"].get<std::string>() + ".json")));
}

TEST_F(CrashReportSenderTest, PackagedReportIsStoredAndListedByTheRealPublicWeb)
{
    test::RealPublicWeb web(root().path() / "public-web");
    ASSERT_TRUE(web.child->running()) << web.child->output();
    const std::string base = web.url();

    // An organiser and its desktop credential, as the developer hands them out.
    SyncConfig config;
    config.public_url = base;
    // The organiser's id goes into the test's calls here and nowhere later, so the license_id
    // checked on the stored row has to follow from this credential.
    config.public_admin_token = web.token_of(web.organiser_desktop("org-crash"));

    app::CrashReporter reporter(app::APP_VERSION, base, make_crash_report_sender(base, config), true);
    reporter.start_session();
    const Json report = reporter.capture_message("qt_fatal", "fatal", "where");
    reporter.wait_for_upload();
    reporter.upload_pending();
    const std::string report_id = report["report_id"].get<std::string>();
    EXPECT_TRUE(fs::exists(data_dir() / "diagnostics/sent" / (report_id + ".json")));

    const auto listed = web.admin("GET", "/api/admin/crash-reports");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const Json reports = Json::parse(listed.body);
    // Looks the report up by its id, so the check does not depend on its position or on what else
    // the web lists.
    const auto stored = std::find_if(reports.begin(), reports.end(),
                                     [&](const Json& row) { return row["report_id"] == report_id; });
    ASSERT_NE(stored, reports.end()) << listed.body;
    EXPECT_EQ((*stored)["license_id"], "org-crash");
    EXPECT_EQ(web.child->stop(), 0) << web.child->output();
}

} // namespace
} // namespace vyx::net::client
