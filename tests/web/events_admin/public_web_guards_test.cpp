#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "common/crypto.h"
#include "oauth/oauth_fakes.h"
#include "raw_client.h"
#include "web/accounts/oauth.h"
#include "web/platform/database.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;
using vyx::test::RealPublicWeb;
using Fields = std::vector<std::pair<std::string, std::string>>;

std::uint16_t port_of(const RealPublicWeb& web)
{
    return static_cast<std::uint16_t>(std::stoi(web.base.substr(web.base.rfind(':') + 1)));
}

// One request over a socket of its own from the given loopback address: the web sees another client.
vyx::test::RawResponse from(const RealPublicWeb& web, const std::string& source, const std::string& method,
                            const std::string& path, const Fields& headers = {}, const std::string& body = {})
{
    vyx::test::RawConnection connection(port_of(web), 0, false, source);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_TRUE(connection.send(request));
    auto answer = connection.read_response();
    EXPECT_TRUE(answer.has_value()) << method << " " << path;
    return answer.value_or(vyx::test::RawResponse{});
}

std::string sign_in(const RealPublicWeb& web, const std::string& source, const std::string& route,
                    const std::string& email, const std::string& password)
{
    const auto answer =
        from(web, source, "POST", route, {{"Content-Type", "application/x-www-form-urlencoded"}},
             "email=" + http::percent_encode(email) + "&password=" + http::percent_encode(password));
    EXPECT_EQ(answer.status, 303);
    return answer.headers.value("Location");
}

// name=value of the answer's Set-Cookie for name.
std::string cookie_of(const http::Headers& headers, const std::string& name)
{
    for (const auto& [field, value] : headers.fields()) {
        if (http::iequals(field, "Set-Cookie") && value.rfind(name + "=", 0) == 0)
            return value.substr(0, value.find(';'));
    }
    return {};
}

class PublicWebGuards : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
    }

    void add_rider_account(RealPublicWeb& web, const std::string& email, const std::string& password)
    {
        auto database = Database::open(web.database_url);
        Session session = database->session();
        Record account(tables::USER_ACCOUNTS);
        account.set("email", email)
            .set("display_name", "Lovas Lili")
            .set("phone", "+36 30 123 4567")
            .set("password_hash", password_hash(password))
            .set("role", "guest")
            .set("status", "active");
        insert(session, std::move(account));
        session.commit();
    }

    vyx::test::TempDir dir;
};

TEST_P(PublicWebGuards, FailedSignInsLockAnAccountOnlyAtTheAddressTheyCameFrom)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    web.organiser_desktop("org-1");
    add_rider_account(web, "lovas@example.hu", "lovas-jelszo-1");
    const struct
    {
        const char* route;
        const char* email;
        const char* password;
        const char* home;
        const char* refused;
    } forms[] = {
        {"/admin-login", "org-1@klub.test", "szervezo-jelszo", "/admin-portal", "/admin-login?error=1"},
        {"/belepes", "lovas@example.hu", "lovas-jelszo-1", "/fiokom", "/belepes?error=1"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.route);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(sign_in(web, "127.0.0.1", form.route, form.email, "talalgatas-" + std::to_string(i)),
                      form.refused);
        // The guesser's address is locked for the account, even with the right password.
        EXPECT_EQ(sign_in(web, "127.0.0.1", form.route, form.email, form.password), form.refused);
        // The owner elsewhere signs in.
        EXPECT_EQ(sign_in(web, "127.0.0.2", form.route, form.email, form.password), form.home);
    }
}

TEST_P(PublicWebGuards, WrongAdminAndSyncTokensTakeTheFailedSignInLimitOfTheirAddress)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    const std::string wrong_credential = common::base64url_encode(common::random_bytes(32), false);
    const struct
    {
        const char* name;
        const char* source;
        std::string path;
        Fields wrong;
    } cases[] = {
        {"admin token", "127.0.0.2", "/api/admin/organisers", {{"X-Admin-Token", "nem-ez-a-token"}}},
        {"sync token",
         "127.0.0.3",
         "/api/admin/sync/local-first/commands",
         {{"X-Sync-Token", wrong_credential}, {"X-Kavro-Machine", "GEP-TALALGATO"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(from(web, c.source, "GET", c.path, c.wrong).status, 401) << i;
        EXPECT_EQ(from(web, c.source, "GET", c.path, c.wrong).status, 429);
        // Locked, the address is refused whatever it sends.
        EXPECT_EQ(from(web, c.source, "GET", c.path, {{"X-Admin-Token", RealPublicWeb::ADMIN_TOKEN}}).status,
                  429);
    }
    // Other addresses go on.
    EXPECT_EQ(web.admin("GET", "/api/admin/organisers").status, 200);
}

TEST_P(PublicWebGuards, PagesCarryTheirSecurityHeadersAndAllowOnlyTheirOwnInlineScripts)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    for (const char* page : {"/", "/belepes", "/admin-login", "/static/index.html"}) {
        SCOPED_TRACE(page);
        const auto answer = web.call("GET", page);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.value("X-Frame-Options"), "DENY");
        EXPECT_EQ(answer.headers.value("X-Content-Type-Options"), "nosniff");
        const auto policy = answer.headers.value("Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        // Each inline script of the page is allowed by its hash, and no inline script beyond them.
        const auto from_script = policy.find("script-src ");
        ASSERT_NE(from_script, std::string::npos) << policy;
        const auto scripts = policy.substr(from_script, policy.find(';', from_script) - from_script);
        EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << scripts;
        std::size_t at = 0;
        while ((at = answer.body.find("<script>", at)) != std::string::npos) {
            const auto end = answer.body.find("</script>", at);
            const auto script = answer.body.substr(at + 8, end - at - 8);
            EXPECT_NE(scripts.find("'sha256-" + common::base64_encode(common::sha256(script)) + "'"),
                      std::string::npos)
                << scripts;
            at = end;
        }
    }
    // A stored logo may not be taken for anything but its stored type.
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/EL1", R"({"name":"Logós Kupa"})").status, 200);
    const auto png = common::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    http::ClientRequest upload;
    upload.method = "POST";
    upload.url = web.base + "/api/admin/live-events/EL1/logo";
    upload.headers.set("X-Admin-Token", RealPublicWeb::ADMIN_TOKEN);
    upload.multipart = {{"logo", std::string(png.begin(), png.end()), {}, "logo.png", "image/png"}};
    upload.throw_on_error_status = false;
    const auto stored = web.client.send(upload);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const auto logo = web.call("GET", "/api/events/EL1/logo");
    ASSERT_EQ(logo.status, 200);
    EXPECT_EQ(logo.headers.value("X-Content-Type-Options"), "nosniff");
}

TEST_P(PublicWebGuards, AnOrganisersEventListShowsItsOwnEvents)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    web.organiser_desktop("org-1");
    web.organiser_desktop("org-2");
    for (const auto& [id, owner] : std::vector<std::pair<std::string, std::string>>{
             {"E1", R"(,"owner_license_id":"org-1")"}, {"E2", R"(,"owner_license_id":"org-2")"}, {"E3", ""}})
        ASSERT_EQ(
            web.admin("PUT", "/api/admin/live-events/" + id, R"({"name":"Kupa )" + id + "\"" + owner + "}")
                .status,
            200);
    const auto login = from(web, "127.0.0.1", "POST", "/admin-login",
                            {{"Content-Type", "application/x-www-form-urlencoded"}},
                            "email=org-1%40klub.test&password=szervezo-jelszo");
    ASSERT_EQ(login.headers.value("Location"), "/admin-portal");
    const auto cookie = cookie_of(login.headers, "vyx_admin_session");
    const auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        for (const auto& event : json::parse(body))
            out.push_back(event["id"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    };
    http::Headers organiser;
    organiser.set("Cookie", cookie);
    EXPECT_EQ(ids(web.call("GET", "/api/admin/live-events", {}, organiser).body),
              std::vector<std::string>{"E1"});
    EXPECT_EQ(ids(web.admin("GET", "/api/admin/live-events").body),
              (std::vector<std::string>{"E1", "E2", "E3"}));
}

TEST_P(PublicWebGuards, OneAddressHoldsAtMost64LiveListeners)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/EB1", R"({"name":"Élő Kupa"})").status, 200);
    std::vector<std::unique_ptr<vyx::test::RawWebSocket>> listeners;
    for (int i = 0; i < 64; ++i) {
        listeners.push_back(std::make_unique<vyx::test::RawWebSocket>(port_of(web), "/ws/events/EB1"));
        ASSERT_TRUE(listeners.back()->handshake_ok()) << i;
    }
    vyx::test::RawWebSocket one_more(port_of(web), "/ws/events/EB1");
    EXPECT_EQ(one_more.handshake_status(), 503);
    vyx::test::RawWebSocket elsewhere(port_of(web), "/ws/events/EB1", 0, std::nullopt, "127.0.0.2");
    EXPECT_EQ(elsewhere.handshake_status(), 101);
}

TEST_P(PublicWebGuards, ChangeRequestsTakeTheOpenRoutesLimit)
{
    RealPublicWeb web(dir.path() / "host", GetParam(),
                      {{"VYX_PUBLIC_RATE_LIMIT", "5"}, {"VYX_PUBLIC_RATE_WINDOW_SECONDS", "3600"}});
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/EB1", R"({"name":"Tavaszi Kupa"})").status, 200);
    const auto body = json{{"requester_name", "Kiss Anna"},
                           {"requester_email", "anna@example.hu"},
                           {"request_type", "change"},
                           {"details", "Másik lóval indulnék."}}
                          .dump();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(web.call("POST", "/api/events/EB1/change-requests", body).status, 201) << i;
    const auto refused = web.call("POST", "/api/events/EB1/change-requests", body);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(json::parse(refused.body)["detail"],
              "Túl sok kérés érkezett erről a címről. Kérjük, próbáld újra néhány perc múlva.");
    // The count is per address.
    EXPECT_EQ(from(web, "127.0.0.2", "POST", "/api/events/EB1/change-requests",
                   {{"Content-Type", "application/json"}}, body)
                  .status,
              201);
}

TEST_P(PublicWebGuards, ASocialSignInCallbackFromAnotherBrowserIsRefused)
{
    vyx::test::OAuthProviderFake google(vyx::test::OAuthProviderFake::Kind::google, "google-client",
                                        "google-secret");
    google.set_profile({{"sub", "g-tamado"}, {"email", "tamado@gmail.com"}, {"email_verified", true}});
    RealPublicWeb web(dir.path() / "host", GetParam(),
                      {{"VYX_TLS_CA_FILE", google.ca_file().string()},
                       {"VYX_GOOGLE_OAUTH_CLIENT_ID", "google-client"},
                       {"VYX_GOOGLE_OAUTH_CLIENT_SECRET", "google-secret"},
                       {"VYX_GOOGLE_OAUTH_AUTHORIZE_URL", google.authorize_url()},
                       {"VYX_GOOGLE_OAUTH_TOKEN_URL", google.token_url()},
                       {"VYX_GOOGLE_OAUTH_USERINFO_URL", google.profile_url()}});
    // The attacker's browser starts a sign-in and stops at the callback link the provider gives it.
    http::ClientOptions options;
    options.cookie_jar = true;
    options.ca_file = google.ca_file();
    http::HttpClient attacker(options);
    const auto request = [](const std::string& url) {
        http::ClientRequest out;
        out.url = url;
        out.throw_on_error_status = false;
        return out;
    };
    const auto started = attacker.send(request(web.base + "/oauth/google/start"));
    ASSERT_EQ(started.status, 303);
    const auto consented = attacker.send(request(started.headers.value("Location")));
    ASSERT_EQ(consented.status, 302) << consented.body;
    const auto callback = consented.headers.value("Location");
    ASSERT_EQ(callback.rfind(web.base + "/oauth/google/callback?", 0), 0u) << callback;

    // The victim's browser, with a sign-in of its own started or none, opens the link.
    http::HttpClient victim(options);
    for (bool started_own : {false, true}) {
        SCOPED_TRACE(started_own);
        if (started_own) {
            ASSERT_EQ(victim.send(request(web.base + "/oauth/google/start")).status, 303);
        }
        const auto opened = victim.send(request(callback));
        EXPECT_EQ(opened.status, 303);
        EXPECT_EQ(opened.headers.value("Location"), "/belepes?oauth=state");
        EXPECT_EQ(cookie_of(opened.headers, "vyx_user_session"), "");
    }
    // Only the browser that started it finishes it.
    const auto own = attacker.send(request(callback));
    EXPECT_EQ(own.headers.value("Location"), "/fiokom");
}

INSTANTIATE_TEST_SUITE_P(Backends, PublicWebGuards, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace vyx::web
