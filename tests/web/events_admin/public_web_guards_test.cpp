/*
 * Checks the public web from the outside, over real connections, for what it must refuse and what
 * it must still let through: guessed passwords and tokens, too many requests or listeners, other
 * organisers' events and sign-in callbacks opened in the wrong browser. Each test has a web of its
 * own in a fresh directory and runs once per database backend. Many limits count per client
 * address, so requests are sent from different loopback addresses to play several clients on one
 * machine. Most tests first use up a limit and then show who is still served, so the order of
 * their requests matters.
 */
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

// Reads the digits after the last colon: a base that ends in ":8123" gives 8123. The base must
// therefore end with its port.
std::uint16_t port_of(const RealPublicWeb& web)
{
    return static_cast<std::uint16_t>(std::stoi(web.base.substr(web.base.rfind(':') + 1)));
}

// One request over a socket of its own from the given loopback address: the web sees another client.
vyx::test::RawResponse from(const RealPublicWeb& web, const std::string& source, const std::string& method,
                            const std::string& path, const Fields& headers = {}, const std::string& body = {})
{
    // The source address is bound per connection, which is why this helper writes its request by
    // hand instead of going through the web's shared client.
    vyx::test::RawConnection connection(port_of(web), 0, false, source);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    // The length counts bytes, not letters, so an accented letter in UTF-8 counts as two. It is
    // sent for an empty body as well, as 0.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // ASSERT macros need a function that returns void, so failures are only recorded here. Without
    // an answer the caller gets a default response, and the test goes on instead of reading an
    // empty optional.
    EXPECT_TRUE(connection.send(request));
    auto answer = connection.read_response();
    EXPECT_TRUE(answer.has_value()) << method << " " << path;
    return answer.value_or(vyx::test::RawResponse{});
}

// Posts a sign-in form and returns where it redirects. Success and refusal both answer 303, so the
// Location is what tells them apart.
std::string sign_in(const RealPublicWeb& web, const std::string& source, const std::string& route,
                    const std::string& email, const std::string& password)
{
    // Encoding keeps characters such as @ or & in a value from breaking the form body; @ becomes
    // %40.
    const auto answer =
        from(web, source, "POST", route, {{"Content-Type", "application/x-www-form-urlencoded"}},
             "email=" + http::percent_encode(email) + "&password=" + http::percent_encode(password));
    EXPECT_EQ(answer.status, 303);
    return answer.headers.value("Location");
}

// name=value of the answer's Set-Cookie for name.
std::string cookie_of(const http::Headers& headers, const std::string& name)
{
    // An answer may carry several Set-Cookie fields, so they are searched one by one. The equals
    // sign in the prefix keeps a longer cookie name that starts alike from matching.
    for (const auto& [field, value] : headers.fields()) {
        if (http::iequals(field, "Set-Cookie") && value.rfind(name + "=", 0) == 0)
            return value.substr(0, value.find(';'));
    }
    // An empty result means that the answer set no such cookie, which the social sign-in test uses
    // as proof that no session began.
    return {};
}

// The parameter is the name of the database backend, which each test hands on to the web it
// starts.
class PublicWebGuards : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so without a PostgreSQL server
        // the sqlite runs still count.
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
    }

    // Writes an active account straight into the web's database, with the hash of the password in
    // place of the password, so that the sign-in form can be tested without registering first.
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
        // The web reads through a session of its own and sees the account only once this one has
        // committed.
        session.commit();
    }

    // A new fixture object is made for each test, so the directory is not shared between tests or
    // backends.
    vyx::test::TempDir dir;
};

TEST_P(PublicWebGuards, FailedSignInsLockAnAccountOnlyAtTheAddressTheyCameFrom)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    web.organiser_desktop("org-1");
    add_rider_account(web, "lovas@example.hu", "lovas-jelszo-1");
    // The organiser and the rider sign in through different forms, and both forms must keep the
    // same rule. Each row holds the valid login and the two places the form may redirect to.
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
        // Five wrong passwords use up the limit. The sixth attempt has the right one and still
        // gets the same refusal, so the lock must be the cause.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(sign_in(web, "127.0.0.1", form.route, form.email, "talalgatas-" + std::to_string(i)),
                      form.refused);
        // The guesser's address is locked for the account, even with the right password.
        EXPECT_EQ(sign_in(web, "127.0.0.1", form.route, form.email, form.password), form.refused);
        // The owner elsewhere signs in.
        EXPECT_EQ(sign_in(web, "127.0.0.2", form.route, form.email, form.password), form.home);
    }
}

TEST_P(PublicWebGuards, WrongTokensLockOnlyFurtherGuessesNeverAValidCredential)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    const auto desktop = web.organiser_desktop("org-1");
    // Random bytes stand for a credential that was never issued; a chance match with a real one is
    // out of the question at 32 bytes.
    const std::string wrong_credential = common::base64url_encode(common::random_bytes(32), false);
    // The token and the machine name are sent together, as the desktop was registered with both.
    const Fields valid_desktop = {{"X-Sync-Token", web.token_of(desktop)},
                                  {"X-Kavro-Machine", desktop.value("X-Kavro-Machine")}};
    // Each row guesses from an address of its own, so the count used up by the first does not
    // spill into the second.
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
        // Guesses 1 to 20 are answered 401 and the 21st 429. An earlier surprise stops the test,
        // because the checks after it rest on the limit being just used up.
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(from(web, c.source, "GET", c.path, c.wrong).status, 401) << i;
        EXPECT_EQ(from(web, c.source, "GET", c.path, c.wrong).status, 429);
        // The guesser's address may share an office or a proxy with the rightful callers: they go on.
        EXPECT_EQ(from(web, c.source, "GET", "/api/admin/organisers",
                       {{"X-Admin-Token", RealPublicWeb::ADMIN_TOKEN}})
                      .status,
                  200);
        // The remaining checks send a valid desktop token, a password and a developer access code
        // from the same address, so a limit that blocked the whole address would show up here.
        EXPECT_EQ(from(web, c.source, "GET", "/api/admin/users", valid_desktop).status, 200);
        EXPECT_EQ(sign_in(web, c.source, "/admin-login", "org-1@klub.test", "szervezo-jelszo"),
                  "/admin-portal");
        EXPECT_EQ(from(web, c.source, "POST", "/developer-login",
                       {{"Content-Type", "application/x-www-form-urlencoded"}},
                       std::string("access_code=") + RealPublicWeb::ADMIN_TOKEN)
                      .headers.value("Location"),
                  "/admin");
    }
}

TEST_P(PublicWebGuards, BehindANamedProxyTheLimitsCountEachForwardedClient)
{
    // The list has two entries with a blank after the comma. The test connects from the first
    // entry when it plays the proxy.
    RealPublicWeb web(dir.path() / "host", GetParam(), {{"VYX_TRUSTED_PROXIES", "127.0.0.9, 10.0.0.1"}});
    web.organiser_desktop("org-1");
    // Sends 21 wrong tokens for one forwarded client and returns the last status. With a limit of
    // 20 that is 429, provided the requests were counted together.
    const auto guesses = [&](const char* proxy, const std::string& client) {
        Fields headers{{"X-Admin-Token", "nem-ez-a-token"}};
        if (!client.empty())
            headers.push_back({"X-Forwarded-For", client});
        std::vector<int> statuses;
        for (int i = 0; i < 21; ++i)
            statuses.push_back(from(web, proxy, "GET", "/api/admin/organisers", headers).status);
        return statuses.back();
    };
    // Through the named proxy each client has a count of its own, whatever the hops before it claim.
    EXPECT_EQ(guesses("127.0.0.9", "203.0.113.5"), 429);
    EXPECT_EQ(guesses("127.0.0.9", "198.51.100.1, 203.0.113.6"), 429);
    // By now 42 wrong tokens have come through the proxy. A first guess from a third client still
    // gets 401, which it would not if the proxy's own address were counted.
    const auto other_client = from(web, "127.0.0.9", "GET", "/api/admin/organisers",
                                   {{"X-Admin-Token", "nem-ez-a-token"}, {"X-Forwarded-For", "203.0.113.7"}});
    EXPECT_EQ(other_client.status, 401);
    // A peer that is no named proxy is counted as itself: a forged header does not spread its guesses.
    for (int i = 0; i < 20; ++i)
        from(web, "127.0.0.4", "GET", "/api/admin/organisers",
             {{"X-Admin-Token", "nem-ez-a-token"}, {"X-Forwarded-For", "192.0.2." + std::to_string(i)}});
    // This is the 21st guess of that peer, with a forwarded address not used before. If the header
    // were believed, this would be a first guess and get 401.
    EXPECT_EQ(from(web, "127.0.0.4", "GET", "/api/admin/organisers",
                   {{"X-Admin-Token", "nem-ez-a-token"}, {"X-Forwarded-For", "192.0.2.99"}})
                  .status,
              429);
    // Password guesses lock the account for the guessing client only.
    for (int i = 0; i < 5; ++i) {
        // The body is already form-encoded: %40 is the @ of the address.
        from(web, "127.0.0.9", "POST", "/admin-login",
             {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Forwarded-For", "203.0.113.50"}},
             "email=org-1%40klub.test&password=talalgatas-" + std::to_string(i));
    }
    // Signs in with the right password on behalf of a forwarded client, so that a refusal can only
    // come from the lock.
    const auto sign_in_via = [&](const std::string& client) {
        return from(web, "127.0.0.9", "POST", "/admin-login",
                    {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Forwarded-For", client}},
                    "email=org-1%40klub.test&password=szervezo-jelszo")
            .headers.value("Location");
    };
    // Both clients arrive from the same proxy and name the same account; they differ in the
    // forwarded address alone.
    EXPECT_EQ(sign_in_via("203.0.113.50"), "/admin-login?error=1");
    EXPECT_EQ(sign_in_via("203.0.113.51"), "/admin-portal");
}

TEST_P(PublicWebGuards, PagesCarryTheirSecurityHeadersAndAllowOnlyTheirOwnInlineScripts)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    // The list mixes rendered pages with a static file, since both must carry the headers.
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
        // The test must stop here if the directive is absent, because substr throws for a start
        // beyond the end.
        ASSERT_NE(from_script, std::string::npos) << policy;
        // Cuts the directive out up to its semicolon. If it is the last one, find gives npos and
        // substr takes everything to the end.
        const auto scripts = policy.substr(from_script, policy.find(';', from_script) - from_script);
        // One word covers both 'unsafe-inline' and 'unsafe-eval', either of which would loosen the
        // rule for scripts.
        EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << scripts;
        std::size_t at = 0;
        // Looks for the bare tag, so scripts with attributes, such as those loaded by src, are
        // passed over.
        while ((at = answer.body.find("<script>", at)) != std::string::npos) {
            const auto end = answer.body.find("</script>", at);
            // The tag is 8 characters long: with the tag at 100 and its end tag at 150, the script
            // is the 42 characters from 108. A browser hashes exactly this text, blanks and line
            // breaks included, so nothing may be trimmed.
            const auto script = answer.body.substr(at + 8, end - at - 8);
            EXPECT_NE(scripts.find("'sha256-" + common::base64_encode(common::sha256(script)) + "'"),
                      std::string::npos)
                << scripts;
            // The search goes on from the end tag, which does not itself match the start tag.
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
    // An error status is returned instead of thrown, so the check below can print the answer's
    // body.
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
    // One event for each organiser and one without an owner. The pieces join to {"name":"Kupa
    // E1","owner_license_id":"org-1"} for the first and to {"name":"Kupa E3"} for the last.
    for (const auto& [id, owner] : std::vector<std::pair<std::string, std::string>>{
             {"E1", R"(,"owner_license_id":"org-1")"}, {"E2", R"(,"owner_license_id":"org-2")"}, {"E3", ""}})
        ASSERT_EQ(
            web.admin("PUT", "/api/admin/live-events/" + id, R"({"name":"Kupa )" + id + "\"" + owner + "}")
                .status,
            200);
    // Not done through sign_in, which returns the Location alone, while the session cookie is
    // needed here.
    const auto login = from(web, "127.0.0.1", "POST", "/admin-login",
                            {{"Content-Type", "application/x-www-form-urlencoded"}},
                            "email=org-1%40klub.test&password=szervezo-jelszo");
    ASSERT_EQ(login.headers.value("Location"), "/admin-portal");
    const auto cookie = cookie_of(login.headers, "vyx_admin_session");
    // Sorts the ids so that the comparison does not depend on the order of the list.
    const auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        for (const auto& event : json::parse(body))
            out.push_back(event["id"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    };
    http::Headers organiser;
    organiser.set("Cookie", cookie);
    // The event without an owner must be left out just like the other organiser's.
    EXPECT_EQ(ids(web.call("GET", "/api/admin/live-events", {}, organiser).body),
              std::vector<std::string>{"E1"});
    // The administrator sees all three, which shows that the missing ones exist and were held back
    // from the organiser.
    EXPECT_EQ(ids(web.admin("GET", "/api/admin/live-events").body),
              (std::vector<std::string>{"E1", "E2", "E3"}));
}

TEST_P(PublicWebGuards, OneAddressHoldsAtMost64LiveListeners)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/EB1", R"({"name":"Élő Kupa"})").status, 200);
    // The listeners stay in the vector until the test ends, because a closed connection would no
    // longer count as live.
    std::vector<std::unique_ptr<vyx::test::RawWebSocket>> listeners;
    for (int i = 0; i < 64; ++i) {
        listeners.push_back(std::make_unique<vyx::test::RawWebSocket>(port_of(web), "/ws/events/EB1"));
        // Each of the 64 must be connected, or the next one would not be the 65th.
        ASSERT_TRUE(listeners.back()->handshake_ok()) << i;
    }
    vyx::test::RawWebSocket one_more(port_of(web), "/ws/events/EB1");
    // The refusal comes as a plain 503 in place of the 101 that opens a WebSocket.
    EXPECT_EQ(one_more.handshake_status(), 503);
    vyx::test::RawWebSocket elsewhere(port_of(web), "/ws/events/EB1", 0, std::nullopt, "127.0.0.2");
    EXPECT_EQ(elsewhere.handshake_status(), 101);
}

TEST_P(PublicWebGuards, ChangeRequestsTakeTheOpenRoutesLimit)
{
    // A low limit keeps the test short, and a window of an hour keeps the count from expiring
    // during a slow run.
    RealPublicWeb web(dir.path() / "host", GetParam(),
                      {{"VYX_PUBLIC_RATE_LIMIT", "5"}, {"VYX_PUBLIC_RATE_WINDOW_SECONDS", "3600"}});
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/EB1", R"({"name":"Tavaszi Kupa"})").status, 200);
    const auto body = json{{"requester_name", "Kiss Anna"},
                           {"requester_email", "anna@example.hu"},
                           {"request_type", "change"},
                           {"details", "Másik lóval indulnék."}}
                          .dump();
    // The same request is sent each time, so identical change requests are accepted until the
    // limit stops them.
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
    // The fake hands out this profile at sign-in, so it is set before the first browser starts.
    google.set_profile({{"sub", "g-tamado"}, {"email", "tamado@gmail.com"}, {"email_verified", true}});
    // The provider's addresses point at the fake, and its CA file lets the web accept the fake's
    // TLS certificate.
    RealPublicWeb web(dir.path() / "host", GetParam(),
                      {{"VYX_TLS_CA_FILE", google.ca_file().string()},
                       {"VYX_GOOGLE_OAUTH_CLIENT_ID", "google-client"},
                       {"VYX_GOOGLE_OAUTH_CLIENT_SECRET", "google-secret"},
                       {"VYX_GOOGLE_OAUTH_AUTHORIZE_URL", google.authorize_url()},
                       {"VYX_GOOGLE_OAUTH_TOKEN_URL", google.token_url()},
                       {"VYX_GOOGLE_OAUTH_USERINFO_URL", google.profile_url()}});
    // The attacker's browser starts a sign-in and stops at the callback link the provider gives it.
    http::ClientOptions options;
    // Each client built from these options keeps its own cookies and so stands for a separate
    // browser.
    options.cookie_jar = true;
    options.ca_file = google.ca_file();
    http::HttpClient attacker(options);
    // Redirects are followed by hand, one request at a time, so that a sign-in can be halted
    // between two steps.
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
    // The link is kept but not opened yet. It belongs to the sign-in that the first browser began.
    const auto callback = consented.headers.value("Location");
    ASSERT_EQ(callback.rfind(web.base + "/oauth/google/callback?", 0), 0u) << callback;

    // The victim's browser, with a sign-in of its own started or none, opens the link.
    http::HttpClient victim(options);
    // The round without a sign-in of its own has to come first, since starting one leaves cookies
    // in the browser for good.
    for (bool started_own : {false, true}) {
        SCOPED_TRACE(started_own);
        if (started_own) {
            ASSERT_EQ(victim.send(request(web.base + "/oauth/google/start")).status, 303);
        }
        const auto opened = victim.send(request(callback));
        EXPECT_EQ(opened.status, 303);
        // Both rounds end the same way: a pending sign-in in this browser does not make up for the
        // link belonging to another.
        EXPECT_EQ(opened.headers.value("Location"), "/belepes?oauth=state");
        EXPECT_EQ(cookie_of(opened.headers, "vyx_user_session"), "");
    }
    // Only the browser that started it finishes it.
    const auto own = attacker.send(request(callback));
    // The same link still works where it began, so the two refusals did not use it up.
    EXPECT_EQ(own.headers.value("Location"), "/fiokom");
}

TEST_P(PublicWebGuards, AnAddressFacebookReportsNeverOpensTheAccountItsOwnerLaterSignsInTo)
{
    using Fake = vyx::test::OAuthProviderFake;
    Fake google(Fake::Kind::google, "google-client", "google-secret");
    Fake facebook(Fake::Kind::facebook, "fb-client", "fb-secret");
    // The web takes a single CA file, so the certificates of both fakes are joined into one.
    const auto bundle = dir.path() / "providers-ca.pem";
    {
        // The block closes the file, and so flushes it, before the web is given its path.
        std::ofstream out(bundle);
        for (const auto* fake : {&google, &facebook})
            out << std::ifstream(fake->ca_file()).rdbuf() << "\n";
    }
    RealPublicWeb web(dir.path() / "host", GetParam(),
                      {{"VYX_TLS_CA_FILE", bundle.string()},
                       {"VYX_GOOGLE_OAUTH_CLIENT_ID", "google-client"},
                       {"VYX_GOOGLE_OAUTH_CLIENT_SECRET", "google-secret"},
                       {"VYX_GOOGLE_OAUTH_AUTHORIZE_URL", google.authorize_url()},
                       {"VYX_GOOGLE_OAUTH_TOKEN_URL", google.token_url()},
                       {"VYX_GOOGLE_OAUTH_USERINFO_URL", google.profile_url()},
                       {"VYX_FACEBOOK_OAUTH_CLIENT_ID", "fb-client"},
                       {"VYX_FACEBOOK_OAUTH_CLIENT_SECRET", "fb-secret"},
                       {"VYX_FACEBOOK_OAUTH_AUTHORIZE_URL", facebook.authorize_url()},
                       {"VYX_FACEBOOK_OAUTH_TOKEN_URL", facebook.token_url()},
                       {"VYX_FACEBOOK_OAUTH_PROFILE_URL", facebook.profile_url()}});
    http::ClientOptions options;
    options.cookie_jar = true;
    options.ca_file = bundle;
    // A whole sign-in in one browser: where it ends.
    const auto sign_in_with = [&](http::HttpClient& browser, const std::string& provider) {
        const auto request = [](const std::string& url) {
            http::ClientRequest out;
            out.url = url;
            out.throw_on_error_status = false;
            return out;
        };
        const auto started = browser.send(request(web.base + "/oauth/" + provider + "/start"));
        const auto consented = browser.send(request(started.headers.value("Location")));
        return browser.send(request(consented.headers.value("Location"))).headers.value("Location");
    };
    // Reads the account anew on each call, so changes made by a sign-in in between are seen. The
    // row must exist, because front needs a result that is not empty.
    const auto victim_account = [&] {
        auto database = Database::open(web.database_url);
        Session session = database->session();
        return select(session, tables::USER_ACCOUNTS, {{"email", Value{std::string("aldozat@gmail.com")}}})
            .front();
    };

    http::HttpClient attacker(options);
    // The address is reported with a capital A, and yet the account is found under the lower-case
    // spelling.
    facebook.set_profile({{"id", "f-tamado"}, {"email", "Aldozat@gmail.com"}, {"name", "Áldozat Anna"}});
    ASSERT_EQ(sign_in_with(attacker, "facebook"), "/fiokom");
    EXPECT_FALSE(victim_account().optional_time("email_verified_at")) << "Facebook vouches for no address";

    http::HttpClient victim(options);
    // Google states that the address is verified, which is what sets this sign-in apart from the
    // one before.
    google.set_profile({{"sub", "g-aldozat"}, {"email", "aldozat@gmail.com"}, {"email_verified", true}});
    ASSERT_EQ(sign_in_with(victim, "google"), "/fiokom");
    const auto taken = victim_account();
    EXPECT_TRUE(taken.optional_time("email_verified_at"));
    {
        auto database = Database::open(web.database_url);
        Session session = database->session();
        std::vector<std::string> providers;
        // The Facebook identity of the first sign-in must be gone from the account, with Google's
        // alone remaining.
        for (const auto& identity :
             select(session, tables::OAUTH_IDENTITIES, {{"account_id", Value{taken.integer("id")}}}))
            providers.push_back(identity.text("provider"));
        EXPECT_EQ(providers, std::vector<std::string>{"google"});
    }
    // The attacker's Facebook sign-in no longer lands in the owner's account.
    http::HttpClient again(options);
    // A new client has no cookies, so the result cannot come from an earlier session. The Facebook
    // fake still reports its first profile, and this time the sign-in is turned away.
    EXPECT_EQ(sign_in_with(again, "facebook"), "/belepes?oauth=failed");
    EXPECT_EQ(sign_in_with(victim, "google"), "/fiokom");
}

// Runs each test once per backend and puts the backend's name into the test's name, so a failure
// shows which one it concerns.
INSTANTIATE_TEST_SUITE_P(Backends, PublicWebGuards, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace vyx::web
