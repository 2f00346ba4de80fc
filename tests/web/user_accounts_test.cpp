/*
 * Drives account registration, mail verification, login, logout and the public-accounts switch
 * through web requests, and checks the redirects, cookies, stored rows and mails that come out.
 * The fixture points the shared settings at a fake SMTP server, so a test can read the mail a
 * registration sent, cut the verification link out of it and request that link. Tests change
 * settings, the clock or database rows between requests to reach failure, expiry and switched-off
 * states. Rows written directly must be committed before the next request, which works through its
 * own view of the database. The suite runs once per storage backend.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "common/crypto.h"
#include "smtp/smtp_fake.h"
#include "web/accounts/user_accounts.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// Helpers build form bodies, follow the mailed link and look at the database, while requests go
// through the inherited form and send.
class UserAccounts : public test::AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        // A skip raised in the base SetUp returns only from that function. Without this check the
        // rest would run on a fixture the base did not finish.
        if (IsSkipped())
            return;
        // The fake has to exist before the settings are filled, because its port and CA file are
        // read from it.
        smtp = std::make_unique<vyx::test::SmtpFake>(dir.path() / "smtp");
        settings.smtp_host = "127.0.0.1";
        settings.smtp_port = smtp->port();
        settings.smtp_username = "mailer";
        settings.smtp_password = "mail-secret";
        settings.mail_from = "kavro@vyx.test";
        settings.tls_ca_file = smtp->ca_file().string();
    }

    // The defaults form a valid registration, so a test changes only the field it is about.
    // Password and confirmation are separate arguments: a test of another password must pass it
    // twice, or the mismatch is what gets reported.
    static std::string registration(const std::string& email, const std::string& name = "Kiss Anna",
                                    const std::string& phone = "+36 30 123 4567",
                                    const std::string& password = "jelszo-hosszu",
                                    const std::string& confirm = "jelszo-hosszu")
    {
        return "display_name=" + encode(name) + "&email=" + encode(email) + "&phone=" + encode(phone) +
               "&password=" + encode(password) + "&password_confirm=" + encode(confirm);
    }

    // Percent-encodes each byte that is not alphanumeric, so '@' (0x40) becomes "%40" and the '+'
    // of a phone number becomes "%2B"; a bare '+' in a form body would be read as a space. UTF-8
    // text is encoded byte by byte.
    static std::string encode(const std::string& text)
    {
        std::string out;
        static const char* hex = "0123456789ABCDEF";
        // The unsigned type matters: a negative char would be invalid for isalnum, and its shift
        // by 4 would index outside the 16 hex digits.
        for (unsigned char c : text) {
            if (std::isalnum(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    // The verification link of the last mail, as a path with its query.
    std::string last_link()
    {
        // Calling back() needs at least one message, so callers wait for the mail with wait_for
        // first.
        const auto parts = vyx::test::mail_parts(smtp->messages().back().data);
        std::smatch match;
        // Group 1 leaves out the scheme and host, which gives a target that send can request
        // directly. The token ends at the first character outside the URL-safe base64 set.
        const std::regex link("https://kavro\\.example\\.hu(/fiok-megerosites\\?token=[A-Za-z0-9_-]+)");
        // A fatal ASSERT cannot be used in a function that returns a value, so a missing link is
        // recorded as a failure and an empty string is returned.
        EXPECT_TRUE(std::regex_search(parts.at(0).body, match, link)) << parts.at(0).body;
        return match.size() > 1 ? match[1].str() : std::string();
    }

    std::string login_cookie(const std::string& email, const std::string& password)
    {
        const auto response = form("/belepes", "email=" + encode(email) + "&password=" + encode(password));
        return cookie_pair(response, USER_SESSION_COOKIE);
    }

    // Opens a fresh session on each call and therefore reads committed state. The address is
    // passed to the query unchanged, so give it in its stored form, which is trimmed and lower
    // case.
    std::optional<Record> account(const std::string& email)
    {
        Session s = db->session();
        auto rows = select(s, tables::USER_ACCOUNTS, {{"email", Value{email}}});
        if (rows.empty())
            return std::nullopt;
        return rows.front();
    }

    std::unique_ptr<vyx::test::SmtpFake> smtp;
};

TEST_P(UserAccounts, RegistrationMailActivatesTheAccountOnce)
{
    // The spaces and capitals must be gone from both the mail recipient and the stored address.
    const auto registered = form("/regisztracio", registration("  Kiss.Anna@Example.HU "));
    EXPECT_EQ(registered.headers().value("Location"), "/regisztracio-elkuldve");
    ASSERT_TRUE(smtp->wait_for(1));
    const auto mail = smtp->messages().front();
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"kiss.anna@example.hu"});
    const auto headers = vyx::test::mail_headers(mail.data);
    // The subject has non-ASCII letters, so the header carries it as one base64 encoded word.
    EXPECT_EQ(headers.at("subject"),
              "=?utf-8?b?" + common::base64_encode(std::string("VYX Kavro – e-mail-cím megerősítése")) +
                  "?=");
    const auto parts = vyx::test::mail_parts(mail.data);
    ASSERT_EQ(parts.size(), 2u);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(parts[0].body.rfind(
                  "Kedves Kiss Anna!\n\nA fiókod aktiválásához nyisd meg ezt a hivatkozást:\nhttps://", 0),
              0u);
    EXPECT_NE(parts[0].body.find("\n\nA hivatkozás 24 óráig érvényes."), std::string::npos);
    EXPECT_NE(parts[1].body.find(">E-mail-cím megerősítése</a>"), std::string::npos);

    const auto stored = account("kiss.anna@example.hu");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text("status"), "pending");
    EXPECT_EQ(stored->text("role"), "guest");
    EXPECT_EQ(stored->text("phone"), "+36 30 123 4567");

    // Pending: no login even with the right password.
    EXPECT_EQ(
        form("/belepes", "email=kiss.anna%40example.hu&password=jelszo-hosszu").headers().value("Location"),
        "/belepes?error=1");

    const auto link = last_link();
    // The same link is requested twice: the first use activates the account, the second finds the
    // token already spent.
    EXPECT_EQ(send({"GET", link}).headers().value("Location"), "/belepes?verification=success");
    EXPECT_EQ(send({"GET", link}).headers().value("Location"), "/belepes?verification=invalid");
    EXPECT_EQ(account("kiss.anna@example.hu")->text("status"), "active");

    const auto login = form("/belepes", "email=KISS.anna%40example.hu&password=jelszo-hosszu");
    EXPECT_EQ(login.headers().value("Location"), "/fiokom");
    const auto cookie = set_cookie(login, USER_SESSION_COOKIE);
    // 31536000 seconds is 365 days, the same span after which LinksAndSessionsExpire finds the
    // session ended.
    EXPECT_NE(cookie.find("Max-Age=31536000"), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(cookie.find("Domain"), std::string::npos);
    const auto pair = cookie_pair(login, USER_SESSION_COOKIE);
    const auto session = send({"GET", "/api/account/session", {{"Cookie", pair}}});
    ASSERT_EQ(session.status(), 200);
    EXPECT_EQ(json::parse(session.body())["email"], "kiss.anna@example.hu");
    EXPECT_EQ(send({"GET", "/fiokom", {{"Cookie", pair}}}).body(), "page:pwa.html");
    // A guest who is logged in is sent to the account page both from the office page and from the
    // login page.
    EXPECT_EQ(send({"GET", "/kezelo", {{"Cookie", pair}}}).headers().value("Location"), "/fiokom");
    EXPECT_EQ(send({"GET", "/belepes", {{"Cookie", pair}}}).headers().value("Location"), "/fiokom");

    // A second registration of the address sends nothing and looks the same.
    EXPECT_EQ(form("/regisztracio", registration("kiss.anna@example.hu")).headers().value("Location"),
              "/regisztracio-elkuldve");
    // No wait is needed before counting: a failed send is reported in the registration response
    // itself, so sending is over by the time form returns.
    EXPECT_EQ(smtp->messages().size(), 1u);

    const auto logout = send({"POST", "/api/account/logout", {{"Cookie", pair}}});
    EXPECT_EQ(logout.headers().value("Location"), "/belepes");
    // The old cookie is sent again on purpose: logout has to end the session on the server, not
    // just clear the browser's copy.
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", pair}}}).status(), 401);
}

TEST_P(UserAccounts, RegistrationRefusalsComeInTheirOrder)
{
    struct Case
    {
        const char* name;
        std::string body;
        const char* code;
    };
    // Several rows break two rules to pin which is reported. "rovid" and "masik" are both too
    // short and different, and the mismatch wins; "123456789" is both short and a digit run, and
    // the length wins. The phone rows count differently: "(30) 12-3 4" is 11 characters but six
    // digits, while seven digits plus 34 dashes make 41 characters.
    const Case cases[] = {
        {"address", registration("nem-cim"), "email"},
        {"one-letter name", registration("a@example.hu", " A "), "name"},
        {"six digits", registration("a@example.hu", "Kiss Anna", "(30) 12-3 4"), "phone"},
        {"41 characters", registration("a@example.hu", "Kiss Anna", "1234567" + std::string(34, '-')),
         "phone"},
        {"mismatch even when short", registration("a@example.hu", "Kiss Anna", "301234567", "rovid", "masik"),
         "confirm"},
        {"nine characters", registration("a@example.hu", "Kiss Anna", "301234567", "123456789", "123456789"),
         "password"},
        {"one character repeated",
         registration("a@example.hu", "Kiss Anna", "301234567", "aaaaaaaaaa", "aaaaaaaaaa"), "common"},
        {"a run of digits",
         registration("a@example.hu", "Kiss Anna", "301234567", "1234567890", "1234567890"), "common"},
        {"a run backwards",
         registration("a@example.hu", "Kiss Anna", "301234567", "JIHGFEDCBA", "JIHGFEDCBA"), "common"},
        {"a keyboard row", registration("a@example.hu", "Kiss Anna", "301234567", "QwertzUiop", "QwertzUiop"),
         "common"},
    };
    // These passwords have 10 to 12 characters, so they pass the length check and reach the one
    // for common passwords. The name pointers refer to string literals and stay valid after the
    // lambda returns.
    const std::vector<Case> guessable = [&] {
        std::vector<Case> out;
        for (const char* password : {"Password1!", "Qwerty123!", "123123123123", "asdfasdfasdf",
                                     "Jelszo2024!", "Budapest2025", "qwertzuiop1"})
            out.push_back({password,
                           registration("a@example.hu", "Kiss Anna", "301234567", password, password),
                           "common"});
        return out;
    }();
    for (const auto& c : guessable) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form("/regisztracio", c.body).headers().value("Location"),
                  std::string("/regisztracio?error=") + c.code);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form("/regisztracio", c.body).headers().value("Location"),
                  std::string("/regisztracio?error=") + c.code);
    }
    // Absent fields are answered with 422, unlike fields that are present but invalid, which
    // redirect with an error code.
    EXPECT_EQ(form("/regisztracio", "email=a%40example.hu").status(), 422);
    EXPECT_TRUE(smtp->messages().empty());
    EXPECT_FALSE(account("a@example.hu"));
}

TEST_P(UserAccounts, WithoutMailEveryRegistrationStopsFirst)
{
    settings.smtp_password = "";
    // Address and name are both invalid here, yet the mail error is returned, so that check runs
    // ahead of the field checks.
    EXPECT_EQ(form("/regisztracio", registration("nem-cim", "A")).headers().value("Location"),
              "/regisztracio?error=email-service");
}

TEST_P(UserAccounts, AFailedSendLeavesNoAccount)
{
    settings.smtp_password = "wrong-password";
    EXPECT_EQ(form("/regisztracio", registration("b@example.hu")).headers().value("Location"),
              "/regisztracio?error=email-send");
    // Neither the account nor its token may remain after the failed send.
    EXPECT_FALSE(account("b@example.hu"));
    Session s = db->session();
    EXPECT_EQ(count(s, tables::ACCOUNT_TOKENS), 0);
}

TEST_P(UserAccounts, LinksAndSessionsExpire)
{
    form("/regisztracio", registration("late@example.hu"));
    ASSERT_TRUE(smtp->wait_for(1));
    const auto link = last_link();
    // The limit is exclusive: at exactly 24 hours the link is already invalid.
    clock.advance(24h);
    EXPECT_EQ(send({"GET", link}).headers().value("Location"), "/belepes?verification=invalid");
    EXPECT_EQ(send({"GET", "/fiok-megerosites?token="}).headers().value("Location"),
              "/belepes?verification=invalid");

    {
        // The link has expired, so the account is activated directly in the database; the commit
        // makes that visible to the login below.
        Session s = db->session();
        auto row = *account("late@example.hu");
        row.set("status", "active");
        update(s, row);
        s.commit();
    }
    const auto cookie = login_cookie("late@example.hu", "jelszo-hosszu");
    ASSERT_FALSE(cookie.empty());
    clock.advance(365 * 24h);
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", cookie}}}).status(), 401);
    Session s = db->session();
    // The expired session's row must be gone, not merely refused.
    EXPECT_EQ(count(s, tables::USER_SESSIONS), 0);
}

TEST_P(UserAccounts, OfficeGuardAndTheSwitchKeepTheOfficeWorking)
{
    {
        Session s = db->session();
        Record row(tables::USER_ACCOUNTS);
        row.set("email", "iroda@example.hu")
            .set("display_name", "Iroda")
            .set("password_hash", password_hash("iroda-jelszo"))
            .set("role", "operator")
            .set("status", "active");
        insert(s, std::move(row));
        set_setting_text(s, "public_accounts_enabled", "off");
        s.commit();
    }
    const auto login = form("/belepes", "email=iroda%40example.hu&password=iroda-jelszo");
    // With the switch off, even correct office credentials lead to /rider and not to a login.
    EXPECT_EQ(login.headers().value("Location"), "/rider");
    {
        Session s = db->session();
        // The switch value is read without regard to case or surrounding spaces, so " TRUE " turns
        // accounts on.
        set_setting_text(s, "public_accounts_enabled", " TRUE ");
        s.commit();
    }
    const auto office = form("/belepes", "email=iroda%40example.hu&password=iroda-jelszo");
    EXPECT_EQ(office.headers().value("Location"), "/kezelo#charges");
    const auto cookie = cookie_pair(office, USER_SESSION_COOKIE);
    {
        Session s = db->session();
        set_setting_text(s, "public_accounts_enabled", "0");
        s.commit();
    }
    EXPECT_EQ(send({"GET", "/belepes"}).headers().value("Location"), "/rider");
    EXPECT_EQ(send({"GET", "/regisztracio"}).headers().value("Location"), "/rider");
    // A session opened while the switch was on keeps its office pages after it goes off. Without
    // the cookie, /app leads to /rider but /kezelo still leads to /belepes.
    EXPECT_EQ(send({"GET", "/kezelo", {{"Cookie", cookie}}}).body(), "page:pwa.html");
    EXPECT_EQ(send({"GET", "/app", {{"Cookie", cookie}}}).body(), "page:pwa.html");
    EXPECT_EQ(send({"GET", "/app"}).headers().value("Location"), "/rider");
    EXPECT_EQ(send({"GET", "/kezelo"}).headers().value("Location"), "/belepes");

    Session s = db->session();
    http::Request request("GET", "/api/x");
    request.headers().add("Cookie", cookie);
    EXPECT_EQ(require_office_account(request, s).text("role"), "operator");
    // Using set replaces the valid cookie added above, leaving only a token that matches no
    // session.
    request.headers().set("Cookie", "vyx_user_session=unknown");
    try {
        require_account(request, s);
        // Reached only if require_account does not throw, which must fail the test.
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.detail(), "Bejelentkezés szükséges.");
    }
}

TEST_P(UserAccounts, CookieDomainOnlyForTheConfiguredSite)
{
    settings.session_cookie_domain = "Kavro.Example.HU";
    struct Case
    {
        const char* host;
        const char* domain;
    };
    // The host is compared without its port, letter case or trailing dot. A subdomain must be
    // separated by a dot: "evilkavro.example.hu" ends with the configured text but gets an empty
    // domain.
    for (const Case& c :
         {Case{"app.kavro.example.hu", ".kavro.example.hu"},
          Case{"kavro.example.hu:8443", ".kavro.example.hu"}, Case{"KAVRO.example.hu.", ".kavro.example.hu"},
          Case{"evilkavro.example.hu", ""}, Case{"other.hu", ""}}) {
        SCOPED_TRACE(c.host);
        http::Request request("GET", "/");
        request.headers().add("Host", c.host);
        EXPECT_EQ(session_cookie_domain(settings.session_cookie_domain, request), c.domain);
    }
}

TEST_P(UserAccounts, InstallableFilesCarryTheirHeaders)
{
    const auto manifest = send({"GET", "/manifest.webmanifest"});
    EXPECT_EQ(manifest.headers().value("Content-Type"), "application/manifest+json");
    EXPECT_EQ(manifest.headers().value("Cache-Control"), "public, max-age=3600");
    const auto worker = send({"GET", "/service-worker.js"});
    EXPECT_EQ(worker.headers().value("Content-Type"), "application/javascript");
    // With no-cache a browser must revalidate its stored worker script before reuse, so an update
    // is not held back as the manifest may be for up to an hour.
    EXPECT_EQ(worker.headers().value("Cache-Control"), "no-cache");
    EXPECT_EQ(worker.headers().value("Service-Worker-Allowed"), "/");
    const auto page = send({"GET", "/regisztracio-elkuldve"});
    EXPECT_EQ(page.body(), "page:account-registration-sent.html");
    EXPECT_EQ(page.headers().value("Cache-Control"), "no-store");
}

INSTANTIATE_TEST_SUITE_P(Backends, UserAccounts, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
