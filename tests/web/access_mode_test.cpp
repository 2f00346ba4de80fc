/*
 * Starts the real web program with a fake mail server behind it and signs in a developer, an
 * organiser and a newly registered rider over HTTP. The fixture starts the mail fake first,
 * because the program is told its port and CA file through environment variables, and then keeps
 * the program's base address for the request helpers. The test is one chain of steps: accounts
 * created with the admin token are used for the logins that follow, and the link in the
 * registration mail is opened before the rider signs in.
 */
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.h"
#include "../support/web/real_public_web.h"
#include "http/client.h"
#include "smtp/smtp_fake.h"
#include "web/platform/database.h"
#include "web_database_fixture.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// The real program in --public-web mode with a loopback SMTP fake behind it, on SQLite or on the
// PostgreSQL cluster of the test run.
class PublicWebAccess : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before anything is started, and the test body is then not
        // run.
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        smtp = std::make_unique<vyx::test::SmtpFake>(dir.path() / "smtp");
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "mode-admin-token-of-thirty-two-characters"},
                                  {"VYX_SMTP_HOST", "127.0.0.1"},
                                  {"VYX_SMTP_PORT", std::to_string(smtp->port())},
                                  {"VYX_SMTP_USERNAME", "mailer"},
                                  {"VYX_SMTP_PASSWORD", "mail-secret"},
                                  {"VYX_MAIL_FROM", "kavro@vyx.test"},
                                  {"VYX_TLS_CA_FILE", smtp->ca_file().string()}});
        child = web->child.get();
        // A fatal failure here keeps the test body from running, so no request is sent with an
        // empty base. The program's own output goes into the message, because it tells why the
        // start failed.
        ASSERT_TRUE(child->running()) << "the public web did not start:\n" << child->output();
        base = web->base;
    }

    // The path has to begin with a slash, since it is appended to base as it stands. The content
    // type is set just for requests with a body.
    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = {}, http::Headers headers = {},
                              const std::string& content_type = "application/json")
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.body = body;
        request.headers = std::move(headers);
        if (!body.empty())
            request.headers.set("Content-Type", content_type);
        // Refusals such as 401 are results to be checked here, so they have to come back as
        // responses and not as exceptions.
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // The body is sent as given, so callers must percent-encode it themselves.
    http::ClientResponse post_form(const std::string& path, const std::string& body)
    {
        return call("POST", path, body, {}, "application/x-www-form-urlencoded");
    }

    // Gives the name=value pair ready for a Cookie header: "a=1; Path=/" becomes "a=1". The "=" in
    // the prefix keeps a longer cookie name from matching. Without such a cookie the result is
    // empty.
    static std::string cookie_of(const http::ClientResponse& response, const std::string& name)
    {
        for (const auto& [field, value] : response.headers.fields()) {
            if (http::iequals(field, "Set-Cookie") && value.rfind(name + "=", 0) == 0)
                return value.substr(0, value.find(';'));
        }
        return {};
    }

    // Members are destroyed in reverse order, so the program goes before the mail fake, and both
    // go before the directory they were given.
    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::SmtpFake> smtp;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    // Borrowed from web, so it must not be used after web is gone.
    vyx::test::ChildProcess* child = nullptr;
    http::HttpClient client;
    std::string base;
};

TEST_P(PublicWebAccess, DeveloperOrganiserAndRegisteredRiderSignIn)
{
    http::Headers admin;
    admin.set("X-Admin-Token", "mode-admin-token-of-thirty-two-characters");
    ASSERT_EQ(
        call(
            "PUT", "/api/admin/developer-account",
            R"({"email":"dev@vyx.test","current_password":"","new_password":"fejleszto-jelszo","new_password_confirm":"fejleszto-jelszo"})",
            admin)
            .status,
        200);
    ASSERT_EQ(
        call("POST", "/api/admin/organisers",
             R"({"license_id":"org-1","email":"iroda@klub.test","name":"Klub","password":"szervezo-jelszo"})",
             admin)
            .status,
        201);

    // The address is typed with a capital D although the account was made with a small one.
    const auto developer = post_form("/admin-login", "email=Dev%40vyx.test&password=fejleszto-jelszo");
    EXPECT_EQ(developer.status, 303);
    EXPECT_EQ(developer.headers.value("Location"), "/admin");
    const auto organiser = post_form("/admin-login", "email=iroda%40klub.test&password=szervezo-jelszo");
    EXPECT_EQ(organiser.headers.value("Location"), "/admin-portal");
    http::Headers organiser_cookie;
    organiser_cookie.set("Cookie", cookie_of(organiser, "vyx_admin_session"));
    const auto session = call("GET", "/api/admin/session", {}, organiser_cookie);
    ASSERT_EQ(session.status, 200);
    EXPECT_EQ(json::parse(session.body)["license_id"], "org-1");
    EXPECT_EQ(session.headers.value("Cache-Control"), "no-store");

    // 127.0.0.1 is no trusted caller on a public host.
    const auto local =
        call("PUT", "/api/admin/account/password",
             R"({"current_password":"x","new_password":"0123456789","new_password_confirm":"0123456789"})");
    EXPECT_EQ(local.status, 401);
    EXPECT_EQ(json::parse(local.body)["detail"], "Admin bejelentkezés szükséges");

    // In form data "+" stands for a blank, so the plus sign of the phone number has to be written
    // %2B.
    const auto registered =
        post_form("/regisztracio", "display_name=Kiss+Anna&email=anna%40example.test&phone=%2B36301234567"
                                   "&password=lovas-jelszo&password_confirm=lovas-jelszo");
    EXPECT_EQ(registered.headers.value("Location"), "/regisztracio-elkuldve");
    // The wait has to come before messages().front(), which needs at least one message.
    ASSERT_TRUE(smtp->wait_for(1)) << child->output();
    const auto mail = smtp->messages().front();
    EXPECT_TRUE(mail.used_starttls);
    const auto parts = vyx::test::mail_parts(mail.data);
    std::smatch match;
    // The group leaves base out, because call() adds it again.
    const std::regex link(base + "(/fiok-megerosites\\?token=[A-Za-z0-9_-]{43})");
    // match holds iterators into this body, so parts has to stay alive while match is read.
    ASSERT_TRUE(std::regex_search(parts.at(0).body, match, link)) << parts.at(0).body;
    EXPECT_EQ(call("GET", match[1].str()).headers.value("Location"), "/belepes?verification=success");
    // The same link a second time is refused: a confirmation token works once.
    EXPECT_EQ(call("GET", match[1].str()).headers.value("Location"), "/belepes?verification=invalid");
    const auto rider = post_form("/belepes", "email=anna%40example.test&password=lovas-jelszo");
    EXPECT_EQ(rider.headers.value("Location"), "/fiokom");
    http::Headers rider_cookie;
    rider_cookie.set("Cookie", cookie_of(rider, "vyx_user_session"));
    const auto portal = call("GET", "/fiokom", {}, rider_cookie);
    EXPECT_EQ(portal.status, 200);
    EXPECT_NE(portal.body.find("<!doctype html>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, PublicWebAccess, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
