/*
 * Checks how administrators, organisers and desktop machines prove who they are, and when that
 * proof stops counting. The cookie and password hash tests call the functions directly, while the
 * others send requests to a test application on each backend, with a clock that they move by hand.
 * The fixture writes accounts straight into the database and signs cookies with the admin token
 * from the settings, so a guard can be tried without a login. Many tests are sequences in which
 * wrong guesses, issued credentials or elapsed time carry over to the next step, so their steps
 * cannot be reordered freely.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "common/crypto.h"
#include "common/json.h"
#include "web/accounts/admin_access.h"
#include "web/platform/organiser_store.h"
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

// Session expiries are whole seconds since the epoch, so any fraction is cut off here.
std::int64_t seconds_of(common::UtcTime time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A cookie value signed correctly over any payload text.
std::string signed_value(const std::string& key, const std::string& payload_text)
{
    // The signature covers the encoded text, not the raw payload. With this a test can pair a
    // right signature with a malformed payload, and the refusal then has to come from the payload
    // checks.
    const auto body = common::base64url_encode(payload_text, false);
    return body + "." + common::hmac_sha256_hex(key, body);
}

TEST(AdminSessionCookie, ReadsOnlyGenuineUnexpiredCookiesOfTheTwoRoles)
{
    // A fixed time in whole seconds makes the boundary exact: an expiry of at + 60 is accepted,
    // while an expiry equal to at is already refused.
    const common::UtcTime now{std::chrono::seconds(1777629600)};
    const auto at = seconds_of(now);
    const std::string key = "admin-token";
    struct Case
    {
        const char* name;
        std::string value;
        bool valid;
    };
    // The second row is read again by index after the loop, so the organiser has to stay in that
    // place. Rows made with signed_value, and the row with the unknown role, are signed with the
    // right key, so a reader that trusted the signature alone would accept them.
    const Case cases[] = {
        {"developer", admin_session_token(key, "developer", "", at + 60), true},
        {"organiser", admin_session_token(key, "admin", "org-7", at + 60), true},
        {"expires this second", admin_session_token(key, "developer", "", at), false},
        {"expired", admin_session_token(key, "admin", "org-7", at - 1), false},
        {"previous admin token", admin_session_token("old-token", "developer", "", at + 60), false},
        {"other role, right signature", admin_session_token(key, "local", "", at + 60), false},
        {"no role", signed_value(key, R"({"license_id":"","expires":9999999999})"), false},
        {"no expiry", signed_value(key, R"({"role":"developer","license_id":""})"), false},
        {"not json", signed_value(key, "role=developer"), false},
        {"json list", signed_value(key, "[1,2]"), false},
        {"no dot", common::base64url_encode(std::string(R"({"role":"developer"})"), false), false},
        {"truncated signature", admin_session_token(key, "developer", "", at + 60).substr(0, 40), false},
        {"re-signed with a blank", admin_session_token(key, "developer", "", at + 60) + " ", false},
        {"non-ASCII body", "\xc3\xa1." + common::hmac_sha256_hex(key, "\xc3\xa1"), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Malformed values have to give an empty result. An exception would end the test at that
        // row.
        const auto payload = read_admin_session(key, c.value, now);
        EXPECT_EQ(payload.has_value(), c.valid);
    }
    const auto organiser = read_admin_session(key, cases[1].value, now);
    ASSERT_TRUE(organiser);
    EXPECT_EQ(organiser->role, "admin");
    EXPECT_EQ(organiser->license_id, "org-7");
    EXPECT_EQ(organiser->expires, at + 60);
}

TEST(AdminSessionCookie, PayloadIsCompactAsciiJsonInKeyOrder)
{
    const auto value = admin_session_token("k", "admin", "Győr", 1800000000);
    const auto body = value.substr(0, value.find('.'));
    // The body carries no base64 padding, so the first "=" in a cookie pair is the one after the
    // name. The login test relies on this when it cuts the token out.
    EXPECT_EQ(body.find('='), std::string::npos);
    const auto decoded = common::base64url_decode(body);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()),
              R"({"role":"admin","license_id":"Gy\u0151r","expires":1800000000})");
    EXPECT_EQ(value.substr(value.find('.') + 1), common::hmac_sha256_hex("k", body));
}

TEST(PasswordHash, LengthsAndStoredParametersDecide)
{
    // Nine characters are too few and 201 too many; the calls further down show that ten and 200
    // are accepted. Both bounds belong to the allowed range.
    EXPECT_THROW(password_hash("123456789"), PasswordLengthError);
    EXPECT_THROW(password_hash(std::string(201, 'a')), PasswordLengthError);
    // Counted in code points: ten two-byte letters are ten characters.
    EXPECT_NO_THROW(password_hash("áéíóöőúüűÁ"));
    const auto long_hash = password_hash(std::string(200, 'x'));
    EXPECT_TRUE(password_valid(std::string(200, 'x'), long_hash));

    const auto hash = password_hash("correct horse");
    const auto fields = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (auto at = hash.find('$'); at != std::string::npos;
             at = hash.find('$', start = at + 1), start = 0)
            ;
        std::string piece;
        // Each "$" closes a piece, and the text after the last one is added behind the loop, so
        // five separators give six fields. Empty pieces are kept and would show up in the count.
        for (char c : hash) {
            if (c == '$') {
                out.push_back(piece);
                piece.clear();
            } else {
                piece += c;
            }
        }
        out.push_back(piece);
        return out;
    }();
    // This has to be fatal, because the checks below index the fields up to 5.
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "scrypt");
    EXPECT_EQ(fields[1], "16384");
    EXPECT_EQ(fields[2], "8");
    EXPECT_EQ(fields[3], "1");
    // Without padding, 16 bytes take 22 base64url characters (128 / 6 rounded up) and 32 bytes
    // take 43 (256 / 6 rounded up). The two lengths thus fix the sizes of salt and key.
    EXPECT_EQ(fields[4].size(), 22u);
    EXPECT_EQ(fields[5].size(), 43u);
    EXPECT_TRUE(password_valid("correct horse", hash));
    EXPECT_FALSE(password_valid("correct horsE", hash));

    // A hash made elsewhere with N 8192 is checked with its own parameters.
    const std::string salt = "0123456789abcdef";
    // The cost numbers here must agree with those written into the text below. A check that used
    // 16384, the value of new hashes, would derive another key and refuse the right password.
    const auto key = common::scrypt("older password", salt, 8192, 8, 1, 32);
    const auto older = "scrypt$8192$8$1$" + common::base64url_encode(salt, false) + "$" +
                       common::base64url_encode(key, false);
    EXPECT_TRUE(password_valid("older password", older));

    const auto salt_text = common::base64url_encode(salt, false);
    const auto key_text = common::base64url_encode(key, false);
    // Each entry has to give false without throwing. In turn they are empty, lack the key, name
    // another scheme, hold a cost that is no number, hold a key that is not base64url, and ask for
    // too much memory. The last one reaches the same 64 MiB by its block size: 128 * 32 * 16384
    // bytes. The accepted hash above needs 128 * 8 * 8192 bytes, which is 8 MiB.
    for (const std::string& bad :
         {std::string(), "scrypt$8192$8$1$" + salt_text, "bcrypt$8192$8$1$" + salt_text + "$" + key_text,
          "scrypt$x$8$1$" + salt_text + "$" + key_text, "scrypt$8192$8$1$" + salt_text + "$***",
          // 128 * 8 * 65536 bytes = 64 MiB of scrypt memory: never tried.
          "scrypt$65536$8$1$" + salt_text + "$" + key_text,
          "scrypt$16384$32$1$" + salt_text + "$" + key_text}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(password_valid("older password", bad));
    }
}

// Fixture for the tests that run on each backend. It adds probe routes around the guards, and
// helpers that prepare accounts and cookies without going through the admin pages.
class AdminAccess : public test::AccessTest
{
protected:
    // Each route calls one guard and echoes what the guard made of the caller, so a test sees the
    // decision itself. The handlers hold app by reference and must not outlive it. The sync route
    // answers with a "source" field and the other two with "role"; the table test below tells them
    // apart by that.
    void extra_routes(App& app) override
    {
        app.get("/api/test/sync", [&app](const http::Request& request) {
            auto session = app.database().request_session();
            return http::json_response(sync_access(app, request, session).to_json());
        });
        app.get("/api/test/championship", [&app](const http::Request& request) {
            const auto payload = championship_admin(app, request);
            return http::json_response({{"role", payload.role}, {"license_id", payload.license_id}});
        });
        app.get("/api/test/admin", [&app](const http::Request& request) {
            const auto payload = require_admin(app, request);
            return http::json_response({{"role", payload.role}});
        });
    }

    // Bypasses the admin API, so the e-mail is stored exactly as given and the rule against easily
    // guessed passwords is not asked. The length limits still hold, because password_hash throws
    // outside 10 to 200 characters.
    void add_organiser(const std::string& license_id, const std::string& email, const std::string& password,
                       bool enabled = true, const std::string& name = "Lovas Klub")
    {
        Session s = db->session();
        Record record(tables::ORGANISER_ACCOUNTS);
        record.set("license_id", license_id)
            .set("email", email)
            .set("password_hash", password_hash(password))
            .set("name", name)
            .set("enabled", Value{enabled});
        insert(s, std::move(record));
        // Committed here, so that requests sent afterwards find the account through their own
        // sessions.
        s.commit();
    }

    // The developer account is not a table row but a pair of settings, an e-mail and a password
    // hash, which are written in one transaction.
    void set_developer(const std::string& email, const std::string& password)
    {
        Session s = db->session();
        set_setting_text(s, DEVELOPER_EMAIL_KEY, email);
        set_setting_text(s, DEVELOPER_PASSWORD_KEY, password_hash(password));
        s.commit();
    }

    // Makes a complete Cookie header value as if a login had taken place. The expiry is counted
    // from the test clock, so advancing that clock ages the cookie. Nothing checks here that the
    // licence belongs to an account; that is left to the guards.
    std::string cookie(const std::string& role, const std::string& license_id = "",
                       std::chrono::seconds lifetime = 3600s)
    {
        return std::string(ADMIN_SESSION_COOKIE) + "=" +
               admin_session_token(settings.admin_token, role, license_id,
                                   seconds_of(clock.now_utc() + lifetime));
    }

    // Parsing throws when the body is not JSON, which fails the test that asked.
    json body_of(const http::Response& response) { return json::parse(response.body()); }
};

TEST_P(AdminAccess, GuardsTellTheCallersApart)
{
    // Left empty so that the row with an empty X-Sync-Token header has something to match by
    // mistake: two empty texts are equal, yet the caller must get 401.
    settings.sync_token = "";
    // An organiser's cookie counts only while its account exists and is enabled.
    add_organiser("org-1", "iroda@klub.hu", "organiser-pass");
    struct Case
    {
        const char* name;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string peer;
        int status;
        std::string role_or_source;
    };
    const auto developer = cookie("developer");
    const auto organiser = cookie("admin", "org-1");
    // Apart from two rows, the callers use an address that is not loopback, so it cannot be the
    // address that lets them in. The two loopback rows send no credentials and expect 401, because
    // the local-web setting is not turned on here. An organiser passes the championship guard but
    // neither the admin guard nor the sync guard.
    const Case cases[] = {
        {"admin: token",
         "/api/test/admin",
         {{"X-Admin-Token", "admin-token"}},
         "203.0.113.7",
         200,
         "developer"},
        {"admin: developer cookie beats a wrong token",
         "/api/test/admin",
         {{"Cookie", developer}, {"X-Admin-Token", "wrong"}},
         "203.0.113.7",
         200,
         "developer"},
        {"admin: organiser cookie", "/api/test/admin", {{"Cookie", organiser}}, "203.0.113.7", 401, ""},
        {"admin: nothing", "/api/test/admin", {}, "127.0.0.1", 401, ""},
        {"championship: organiser cookie",
         "/api/test/championship",
         {{"Cookie", organiser}},
         "203.0.113.7",
         200,
         "admin"},
        {"championship: token",
         "/api/test/championship",
         {{"X-Admin-Token", "admin-token"}},
         "203.0.113.7",
         200,
         "developer"},
        {"championship: loopback without the local-web setting",
         "/api/test/championship",
         {},
         "127.0.0.1",
         401,
         ""},
        {"sync: empty header and empty setting",
         "/api/test/sync",
         {{"X-Sync-Token", ""}},
         "203.0.113.7",
         401,
         ""},
        {"sync: developer cookie",
         "/api/test/sync",
         {{"Cookie", developer}},
         "203.0.113.7",
         200,
         "developer_session"},
        {"sync: admin token",
         "/api/test/sync",
         {{"X-Admin-Token", "admin-token"}},
         "203.0.113.7",
         200,
         "admin"},
        {"sync: organiser cookie falls through to the credential",
         "/api/test/sync",
         {{"Cookie", organiser}},
         "203.0.113.7",
         401,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = send({"GET", c.target, c.headers, "", c.peer});
        // Fatal, because the checks below read fields that depend on which answer came back.
        ASSERT_EQ(response.status(), c.status) << response.body();
        const auto body = body_of(response);
        if (c.status == 200) {
            // body is const, and reading an absent key of a const json object is undefined, so
            // contains has to be asked first.
            EXPECT_EQ(body.contains("source") ? body["source"] : body["role"], c.role_or_source);
        } else if (c.target == "/api/test/admin") {
            EXPECT_EQ(body["detail"], "Érvénytelen fejlesztői admin jogosultság");
        } else if (c.target == "/api/test/championship") {
            EXPECT_EQ(body["detail"], "Admin bejelentkezés szükséges");
        }
    }
}

TEST_P(AdminAccess, LoopbackPassOnlyForTheLocalWebAndNeverWhenForwarded)
{
    // The pass depends on this setting as well as on the address. The previous test sends the same
    // kind of loopback request without it and gets 401.
    settings.local_web = true;
    struct Case
    {
        const char* peer;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1", {}, 200},
        {"127.8.9.10", {}, 200},
        {"::1", {}, 200},
        {"::ffff:127.0.0.1", {}, 200},
        {"::ffff:10.0.0.1", {}, 401},
        {"10.0.0.1", {}, 401},
        {"not-an-address", {}, 401},
        {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.4"}}, 401},
        {"127.0.0.1", {{"Forwarded", "for=198.51.100.4"}}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        const auto response = send({"GET", "/api/test/championship", c.headers, "", c.peer});
        EXPECT_EQ(response.status(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(body_of(response)["role"], "local");
        }
    }
    // The local caller is no organiser: its password change is refused.
    const auto change = send(
        {"PUT",
         "/api/admin/account/password",
         {},
         R"({"current_password":"x","new_password":"kavro7palya9","new_password_confirm":"kavro7palya9"})",
         "127.0.0.1"});
    // The answer is 400 and not 401: the caller is accepted as an administrator, but has no
    // organiser account whose password could change.
    EXPECT_EQ(change.status(), 400);
    EXPECT_EQ(body_of(change)["detail"], "Használd a fejlesztői fiók beállítását.");
}

TEST_P(AdminAccess, LoginsLandOnTheirHomesWithTheirCookies)
{
    set_developer("dev@vyx.hu", "developer-pass");
    add_organiser("org-1", "iroda@klub.hu", "organiser-pass");
    // Switched off from the start; its right password is among the refused logins below.
    add_organiser("org-2", "off@klub.hu", "organiser-pass", false);

    const auto developer = form("/admin-login", "email=%20DEV%40Vyx.hu%20&password=developer-pass");
    EXPECT_EQ(developer.status(), 303);
    EXPECT_EQ(developer.headers().value("Location"), "/admin");
    const auto developer_cookie = set_cookie(developer, ADMIN_SESSION_COOKIE);
    EXPECT_NE(developer_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(developer_cookie.find("SameSite=lax"), std::string::npos);
    EXPECT_NE(developer_cookie.find("Path=/"), std::string::npos);
    // Without Max-Age the browser drops the cookie when its session ends. Secure is absent because
    // nothing in this request says that it came over HTTPS; the organiser's login below covers the
    // opposite of both.
    EXPECT_EQ(developer_cookie.find("Max-Age"), std::string::npos);
    EXPECT_EQ(developer_cookie.find("Secure"), std::string::npos);
    // The pair reads name=token, and read_admin_session wants the token alone, so everything up to
    // the first "=" is cut off.
    const auto value = cookie_pair(developer, ADMIN_SESSION_COOKIE);
    const auto payload =
        read_admin_session(settings.admin_token, value.substr(value.find('=') + 1), clock.now_utc());
    ASSERT_TRUE(payload);
    // The signed payload has an end of its own, twelve hours after the login, although the cookie
    // attributes name none. Exact equality works because the test clock has not moved since the
    // login.
    EXPECT_EQ(payload->expires, seconds_of(clock.now_utc() + 12h));

    // The forwarded protocol is sent in capitals and must still lead to a Secure cookie. Sending
    // remember_me, here with the value 0, gives a Max-Age of 2592000 seconds: 30 * 24 * 3600, or
    // thirty days.
    const auto organiser = form("/admin-login", "email=Iroda%40klub.hu&password=organiser-pass&remember_me=0",
                                {{"X-Forwarded-Proto", "HTTPS"}});
    EXPECT_EQ(organiser.headers().value("Location"), "/admin-portal");
    const auto organiser_cookie = set_cookie(organiser, ADMIN_SESSION_COOKIE);
    EXPECT_NE(organiser_cookie.find("Max-Age=2592000"), std::string::npos);
    EXPECT_NE(organiser_cookie.find("Secure"), std::string::npos);
    {
        Session s = db->session();
        EXPECT_TRUE(find_organiser(s, "org-1")->optional_time("last_login_at"));
    }
    const auto session =
        send({"GET", "/api/admin/session", {{"Cookie", cookie_pair(organiser, ADMIN_SESSION_COOKIE)}}});
    ASSERT_EQ(session.status(), 200);
    // The whole object is compared, so an additional field in the answer would fail the test as
    // well.
    EXPECT_EQ(body_of(session), json({{"role", "admin"},
                                      {"license_id", "org-1"},
                                      {"customer", "Lovas Klub"},
                                      {"email", "iroda@klub.hu"}}));
    const auto dev_session = send({"GET", "/api/admin/session", {{"Cookie", value}}});
    EXPECT_EQ(
        body_of(dev_session),
        json(
            {{"role", "developer"}, {"license_id", ""}, {"customer", "Fejlesztő"}, {"email", "dev@vyx.hu"}}));

    // A wrong password, a switched-off account and an unknown e-mail get the same redirect and no
    // cookie, so the answer does not tell which of them it was.
    for (const char* bad :
         {"email=iroda%40klub.hu&password=wrong-password-1", "email=off%40klub.hu&password=organiser-pass",
          "email=nobody%40klub.hu&password=organiser-pass"}) {
        SCOPED_TRACE(bad);
        const auto refused = form("/admin-login", bad, {}, "198.51.100.1");
        EXPECT_EQ(refused.headers().value("Location"), "/admin-login?error=1");
        EXPECT_TRUE(set_cookie(refused, ADMIN_SESSION_COOKIE).empty());
    }
    // A form without its password field is an invalid request and gets 422, not the redirect of a
    // failed login.
    EXPECT_EQ(form("/admin-login", "email=x").status(), 422);
    // A form sent as multipart/form-data reads the same.
    const std::string multipart =
        "--b\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\ndev@vyx.hu\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\ndeveloper-pass\r\n"
        "--b--\r\n";
    EXPECT_EQ(send({"POST", "/admin-login", {{"Content-Type", "multipart/form-data; boundary=b"}}, multipart})
                  .headers()
                  .value("Location"),
              "/admin");

    // Blanks around the access code are ignored, but the code has to match as a whole: "admin",
    // the beginning of the right one, is refused in the next check.
    EXPECT_EQ(form("/developer-login", "access_code=%20admin-token%20").headers().value("Location"),
              "/admin");
    EXPECT_EQ(form("/developer-login", "access_code=admin").headers().value("Location"),
              "/admin-login?developer-error=1");

    const auto logout = send({"POST", "/admin-logout"});
    EXPECT_EQ(logout.headers().value("Location"), "/admin-login");
    // Max-Age=0 makes the browser delete the cookie at once. The request carried no session, so
    // logging out does not require one.
    EXPECT_NE(set_cookie(logout, ADMIN_SESSION_COOKIE).find("Max-Age=0"), std::string::npos);

    // An organiser whose account went away or was switched off has no session any more.
    {
        Session s = db->session();
        auto row = *find_organiser(s, "org-1");
        // The organiser's cookie keeps its right signature and has not expired, so the 401 below
        // can come only from looking at the account again.
        row.set("enabled", Value{false});
        update(s, row);
        s.commit();
    }
    EXPECT_EQ(send({"GET", "/api/admin/session", {{"Cookie", cookie_pair(organiser, ADMIN_SESSION_COOKIE)}}})
                  .status(),
              401);
    EXPECT_EQ(send({"GET", "/api/admin/session"}).status(), 401);
}

TEST_P(AdminAccess, RepeatedWrongPasswordsLockTheAddressForAWhile)
{
    add_organiser("org-1", "iroda@klub.hu", "organiser-pass");
    // Five misses from one address against one account are enough for the lock. The clock stands
    // still meanwhile, so they all fall on the same instant.
    for (int i = 0; i < 5; ++i)
        form("/admin-login", "email=iroda%40klub.hu&password=guess-number-" + std::to_string(i));
    // Locked: even the right password is answered like a wrong one.
    EXPECT_EQ(
        form("/admin-login", "email=iroda%40klub.hu&password=organiser-pass").headers().value("Location"),
        "/admin-login?error=1");
    // The owner from another address is not locked out by someone else's guesses.
    EXPECT_EQ(form("/admin-login", "email=iroda%40klub.hu&password=organiser-pass", {}, "198.51.100.8")
                  .headers()
                  .value("Location"),
              "/admin-portal");
    // Another e-mail from another address is not affected.
    add_organiser("org-2", "masik@klub.hu", "organiser-pass");
    EXPECT_EQ(form("/admin-login", "email=masik%40klub.hu&password=organiser-pass", {}, "198.51.100.9")
                  .headers()
                  .value("Location"),
              "/admin-portal");
    // One second more than five minutes; by then the lock has ended and the same address gets in
    // with the right password.
    clock.advance(301s);
    EXPECT_EQ(
        form("/admin-login", "email=iroda%40klub.hu&password=organiser-pass").headers().value("Location"),
        "/admin-portal");
}

TEST_P(AdminAccess, PasswordGuessesBindAnAccountEverywhereAndOnlyPaceTheGuessingNetwork)
{
    settings.trusted_proxies = "127.0.0.1";
    add_organiser("org-1", "iroda@klub.hu", "organiser-pass");
    add_organiser("org-2", "masik@klub.hu", "masik-pass");
    // The e-mail goes into the form as it stands, so it has to be passed percent-encoded.
    const auto via = [&](const std::string& client, const std::string& email, const std::string& password) {
        return form("/admin-login", "email=" + email + "&password=" + password, {{"X-Forwarded-For", client}},
                    "127.0.0.1");
    };
    const auto landed = [](const http::Response& response) { return response.headers().value("Location"); };

    // One account guessed from twenty networks: past that its password is refused from everywhere.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(landed(via("198.51.100." + std::to_string(i), "iroda%40klub.hu",
                             "talalgatas" + std::to_string(i))),
                  "/admin-login?error=1");
    // Each address guessed just once, too few for the lock on a single address, and this one has
    // not guessed at all. The refusal of the right password therefore comes from the count kept
    // for the account.
    EXPECT_EQ(landed(via("192.0.2.200", "iroda%40klub.hu", "organiser-pass")), "/admin-login?error=1");
    // This address took part in the guessing, yet another account opens from it: the block belongs
    // to the account, not to the address.
    EXPECT_EQ(landed(via("198.51.100.3", "masik%40klub.hu", "masik-pass")), "/admin-portal");
    // The guesses all happened at one instant, so the block can be measured exactly: at 899
    // seconds it still holds, and at 899 + 1 = 900 seconds, fifteen minutes, it is over.
    clock.advance(899s);
    EXPECT_EQ(landed(via("192.0.2.200", "iroda%40klub.hu", "organiser-pass")), "/admin-login?error=1");
    clock.advance(1s);
    EXPECT_EQ(landed(via("192.0.2.200", "iroda%40klub.hu", "organiser-pass")), "/admin-portal");

    // Made-up e-mails guessed from twenty addresses of one IPv6 /64: the network counts as one client.
    const auto in_net = [](int i) { return "2001:db8:1:2::" + std::to_string(i + 1); };
    // The addresses differ only in their last part and share the first 64 bits. Each guess names
    // another e-mail, so no single account collects enough misses to be blocked, and what follows
    // is due to the network's count alone.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(landed(via(in_net(i), "nincs" + std::to_string(i) + "%40example.hu", "x")),
                  "/admin-login?error=1");
    // It is paced, not locked: another account's right password passes, then the network waits 10 s
    // between tries, whichever address of it and whichever account.
    EXPECT_EQ(landed(via(in_net(100), "masik%40klub.hu", "masik-pass")), "/admin-portal");
    // The successful login just before this used up the network's turn. The right password is now
    // answered with 429 and a waiting time, unlike a blocked account, which gets the redirect of a
    // wrong password.
    const auto paced = via(in_net(101), "iroda%40klub.hu", "organiser-pass");
    EXPECT_EQ(paced.status(), 429);
    EXPECT_EQ(paced.headers().value("Retry-After"), "10");
    // The neighbouring /64 has its own count and is let in at the same moment, with the same
    // account.
    EXPECT_EQ(landed(via("2001:db8:1:3::1", "iroda%40klub.hu", "organiser-pass")), "/admin-portal");
    clock.advance(4s);
    // Four of the ten seconds have passed, so six remain. The refused try did not start the wait
    // again, or the answer would be 10.
    EXPECT_EQ(via(in_net(102), "iroda%40klub.hu", "organiser-pass").headers().value("Retry-After"), "6");
    // 4 + 6 seconds make up the full wait since the last login that was let through; the refused
    // tries in between have not lengthened it.
    clock.advance(6s);
    EXPECT_EQ(landed(via(in_net(103), "iroda%40klub.hu", "organiser-pass")), "/admin-portal");
    // Once the network stops guessing for its window it is no longer paced.
    clock.advance(600s);
    EXPECT_EQ(landed(via(in_net(104), "masik%40klub.hu", "masik-pass")), "/admin-portal");
    // Directly after the previous login and without a 429, which shows that the ten-second gap is
    // gone and not merely waited out.
    EXPECT_EQ(landed(via(in_net(105), "iroda%40klub.hu", "organiser-pass")), "/admin-portal");

    // Wrong tokens from twenty addresses of one /64 draw 429 as from one address.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(send({"GET",
                        "/api/test/admin",
                        {{"X-Admin-Token", "nem-ez"},
                         {"X-Forwarded-For", "2001:db8:9:9::" + std::to_string(i + 1)}},
                        "",
                        "127.0.0.1"})
                      .status(),
                  401);
    // The twenty-first wrong token comes from an address not used before, but in the same /64, so
    // the count has to be kept for the network.
    EXPECT_EQ(send({"GET",
                    "/api/test/admin",
                    {{"X-Admin-Token", "nem-ez"}, {"X-Forwarded-For", "2001:db8:9:9::ab"}},
                    "",
                    "127.0.0.1"})
                  .status(),
              429);
}

TEST_P(AdminAccess, SetupTokenWorksOnceAndDeveloperAccountChanges)
{
    {
        Session s = db->session();
        // The database holds only the hash of the setup token, while the forms below send the
        // token itself.
        set_setting_text(s, DEVELOPER_SETUP_TOKEN_KEY, common::sha256_hex("setup-secret"));
        // The first 19 characters of an ISO time end with the seconds, as in 2026-05-01T10:00:00.
        // The expiry is thus stored without a zone and has to be accepted in that form.
        set_setting_text(s, DEVELOPER_SETUP_EXPIRES_KEY, common::utc_iso(clock.now_utc() + 1h).substr(0, 19));
        s.commit();
    }
    struct Case
    {
        const char* body;
        const char* location;
    };
    // Each row has one thing wrong: the token, the e-mail, a password of nine characters where ten
    // are needed, or a confirmation that differs in its last character. None of these tries may
    // use up the setup token, because the good form after the loop needs it.
    const Case refused[] = {
        {"setup_token=wrong&email=dev%40vyx.hu&password=kavro7palya9&password_confirm=kavro7palya9",
         "/developer-account-setup?error=token"},
        {"setup_token=setup-secret&email=not-an-address&password=kavro7palya9&password_confirm=kavro7palya9",
         "/developer-account-setup?error=data"},
        {"setup_token=setup-secret&email=dev%40vyx.hu&password=012345678&password_confirm=012345678",
         "/developer-account-setup?error=data"},
        {"setup_token=setup-secret&email=dev%40vyx.hu&password=kavro7palya9&password_confirm=kavro7palya8",
         "/developer-account-setup?error=confirm"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(form("/developer-account-setup", c.body).headers().value("Location"), c.location);
    }
    const std::string good =
        "setup_token=setup-secret&email=Dev%40VYX.hu&password=kavro7palya9&password_confirm=kavro7palya9";
    const auto first = form("/developer-account-setup", good);
    EXPECT_EQ(first.headers().value("Location"), "/admin");
    // Setting up the account signs the developer in at once, without a separate login.
    EXPECT_FALSE(set_cookie(first, ADMIN_SESSION_COOKIE).empty());
    // The identical form is now refused for its token, which the first success has used up.
    EXPECT_EQ(form("/developer-account-setup", good).headers().value("Location"),
              "/developer-account-setup?error=token");
    {
        Session s = db->session();
        EXPECT_EQ(developer_account(s).email, "dev@vyx.hu");
        // Exactly one entry: neither the four refused tries nor the repeated form may be logged as
        // a configured account.
        EXPECT_EQ(count(s, tables::ADMIN_AUDIT_LOG, {{"action", Value{"developer.account_configured"}}}), 1);
    }

    const std::vector<std::pair<std::string, std::string>> token = {{"X-Admin-Token", "admin-token"}};
    auto put = [&](const std::string& body) {
        return send({"PUT", "/api/admin/developer-account", token, body});
    };
    // The admin token alone is not enough to replace the password; the current one is asked for as
    // well. Since the refused changes leave it as it was, the later calls go on sending the same
    // current password.
    const auto wrong = put(
        R"({"email":"dev@vyx.hu","current_password":"nope","new_password":"uj9jelszo4kavro","new_password_confirm":"uj9jelszo4kavro"})");
    EXPECT_EQ(wrong.status(), 400);
    EXPECT_EQ(body_of(wrong)["detail"], "A jelenlegi jelszó hibás.");
    const auto differ = put(
        R"({"email":"dev@vyx.hu","current_password":"kavro7palya9","new_password":"uj9jelszo4kavro","new_password_confirm":"uj9jelszo4kavrx"})");
    EXPECT_EQ(body_of(differ)["detail"], "A két új jelszó nem egyezik.");
    // Five characters fail the length check, which answers 422, while a wrong current password
    // gives 400.
    EXPECT_EQ(
        put(R"({"email":"dev@vyx.hu","current_password":"kavro7palya9","new_password":"short","new_password_confirm":"short"})")
            .status(),
        422);
    const auto changed = put(
        R"({"email":"uj@vyx.hu","current_password":"kavro7palya9","new_password":"uj9jelszo4kavro","new_password_confirm":"uj9jelszo4kavro"})");
    ASSERT_EQ(changed.status(), 200) << changed.body();
    EXPECT_EQ(body_of(changed)["email"], "uj@vyx.hu");
    EXPECT_EQ(body_of(changed)["password_configured"], true);
    // Signing in with the new address and the new password shows that both were stored by the one
    // change.
    EXPECT_EQ(form("/admin-login", "email=uj%40vyx.hu&password=uj9jelszo4kavro").headers().value("Location"),
              "/admin");
    EXPECT_EQ(send({"GET", "/api/admin/developer-account"}).status(), 401);
}

TEST_P(AdminAccess, ADeveloperPasswordChangeEndsTheDevelopersOtherSessions)
{
    set_developer("dev@vyx.hu", "kavro7palya9");
    auto sign_in = [&] {
        return cookie_pair(form("/admin-login", "email=dev%40vyx.hu&password=kavro7palya9"),
                           ADMIN_SESSION_COOKIE);
    };
    // Tries a cookie on a page for the developer: 200 means that it still counts, 401 that it has
    // ended. The parameter hides the fixture's cookie() helper inside this lambda.
    auto reads = [&](const std::string& cookie) {
        return send({"GET", "/api/admin/developer-account", {{"Cookie", cookie}}}).status();
    };
    const auto here = sign_in();
    const auto elsewhere = sign_in();
    // Checked before the change; otherwise a cookie that was refused from the beginning would look
    // like one that the change had ended.
    ASSERT_EQ(reads(elsewhere), 200);

    const auto changed = send(
        {"PUT",
         "/api/admin/developer-account",
         {{"Cookie", here}},
         R"({"email":"dev@vyx.hu","current_password":"kavro7palya9","new_password":"uj9jelszo4kavro","new_password_confirm":"uj9jelszo4kavro"})"});
    ASSERT_EQ(changed.status(), 200) << changed.body();
    EXPECT_EQ(reads(elsewhere), 401);
    // The cookie that made the change ends with the others, so the response has to bring a
    // replacement.
    EXPECT_EQ(reads(here), 401);
    // The browser that changed it stays signed in with the cookie it was given.
    const auto fresh = cookie_pair(changed, ADMIN_SESSION_COOKIE);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(reads(fresh), 200);

    // A change made with the developer token ends every cookie, the fresh one too.
    const auto token_change = send(
        {"PUT",
         "/api/admin/developer-account",
         {{"X-Admin-Token", "admin-token"}},
         R"({"email":"dev@vyx.hu","current_password":"uj9jelszo4kavro","new_password":"masik8jelszo3vyx","new_password_confirm":"masik8jelszo3vyx"})"});
    ASSERT_EQ(token_change.status(), 200) << token_change.body();
    // The caller identified itself by token and had no cookie session to continue, so none is
    // handed out.
    EXPECT_TRUE(set_cookie(token_change, ADMIN_SESSION_COOKIE).empty());
    EXPECT_EQ(reads(fresh), 401);
}

TEST_P(AdminAccess, ExpiredOrUnreadableSetupTokensAreRefused)
{
    // The token is right in each round, so the expiry alone decides. An expiry equal to the
    // present moment has already passed; a text that is no time, or none at all, must lead to a
    // refusal and not to a token without an end.
    for (const std::string& expiry : {common::utc_iso(clock.now_utc()), std::string("tegnap"), std::string(),
                                      common::utc_iso(clock.now_utc() - 1s)}) {
        SCOPED_TRACE(expiry);
        Session s = db->session();
        set_setting_text(s, DEVELOPER_SETUP_TOKEN_KEY, common::sha256_hex("setup-secret"));
        set_setting_text(s, DEVELOPER_SETUP_EXPIRES_KEY, expiry);
        s.commit();
        EXPECT_FALSE(developer_setup_token_valid(s, "setup-secret", clock.now_utc()));
    }
}

TEST_P(AdminAccess, OrganiserChangesOwnPassword)
{
    add_organiser("org-1", "iroda@klub.hu", "organiser-pass");
    // The cookie is signed directly, without a login, so the tries below start with no failed
    // logins counted.
    const std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", cookie("admin", "org-1")}};
    auto change = [&](const std::string& body) {
        return send({"PUT", "/api/admin/account/password", headers, body});
    };
    // With matching new passwords, only the wrong current password can be the reason for this
    // message. The next call turns it round: the current password is right and the confirmation
    // differs in its last letter.
    EXPECT_EQ(
        body_of(change(
            R"({"current_password":"bad","new_password":"new-password","new_password_confirm":"new-password"})"))
            ["detail"],
        "A jelenlegi jelszó hibás.");
    EXPECT_EQ(
        body_of(change(
            R"({"current_password":"organiser-pass","new_password":"new-password","new_password_confirm":"new-passwort"})"))
            ["detail"],
        "A két új jelszó nem egyezik.");
    const auto ok = change(
        R"({"current_password":"organiser-pass","new_password":"new-password","new_password_confirm":"new-password"})");
    EXPECT_EQ(ok.status(), 200);
    EXPECT_EQ(body_of(ok), json({{"ok", true}}));
    EXPECT_EQ(form("/admin-login", "email=iroda%40klub.hu&password=new-password").headers().value("Location"),
              "/admin-portal");
    Session s = db->session();
    // The two refused changes leave no entry; only the one that succeeded is logged.
    EXPECT_EQ(count(s, tables::ADMIN_AUDIT_LOG, {{"action", Value{"admin.password_changed"}}}), 1);
    // A developer cookie is a valid session but stands for no organiser account, hence 400 and not
    // 401.
    EXPECT_EQ(
        send(
            {"PUT",
             "/api/admin/account/password",
             {{"Cookie", cookie("developer")}},
             R"({"current_password":"x","new_password":"new-password","new_password_confirm":"new-password"})"})
            .status(),
        400);
}

TEST_P(AdminAccess, TheAdministratorSetsOrganiserPasswordsByTheSameRule)
{
    const std::vector<std::pair<std::string, std::string>> developer = {{"X-Admin-Token", "admin-token"}};
    // Ten equal letters satisfy the length limit, so it is the rule against texts that read the
    // same backwards that refuses them.
    const auto created =
        send({"POST", "/api/admin/organisers", developer,
              R"({"license_id":"ORG-A","email":"a@klub.hu","name":"A","password":"aaaaaaaaaa"})"});
    EXPECT_EQ(created.status(), 400);
    EXPECT_EQ(body_of(created)["detail"],
              "A jelszó visszafelé olvasva ugyanaz, ezért könnyen kitalálható. Válassz másikat.");
    ASSERT_EQ(send({"POST", "/api/admin/organisers", developer,
                    R"({"license_id":"ORG-C","email":"c@klub.hu","name":"C","password":"organiser-pass"})"})
                  .status(),
              201);
    // Changing a password goes through the same rule as creating an account: "Budapest2025" is
    // long enough, but is just a common word with digits.
    const auto patched =
        send({"PATCH", "/api/admin/organisers/ORG-C", developer, R"({"password":"Budapest2025"})"});
    EXPECT_EQ(patched.status(), 400);
    EXPECT_EQ(body_of(patched)["detail"],
              "Ez a jelszó egy gyakori szóból és számokból vagy jelekből áll, ezért "
              "könnyen kitalálható. Válassz másikat.");
    // The refused change must have left the old password in force.
    EXPECT_EQ(form("/admin-login", "email=c%40klub.hu&password=organiser-pass").headers().value("Location"),
              "/admin-portal");
    EXPECT_EQ(send({"PATCH", "/api/admin/organisers/ORG-C", developer, R"({"password":"Lovas-jelszo-93"})"})
                  .status(),
              200);
}

TEST_P(AdminAccess, DesktopCredentialsNameTheOrganiserAndBindToOneMachine)
{
    // A shared token is configured next to the organisers' own credentials, to show that the sync
    // guard tells the two apart.
    settings.sync_token = "shared-sync";
    const std::vector<std::pair<std::string, std::string>> developer = {{"X-Admin-Token", "admin-token"}};
    const auto created = send(
        {"POST", "/api/admin/organisers", developer,
         R"({"license_id":"org-1","email":"Iroda@Klub.hu","name":" Lovas  Klub ","password":"organiser-pass"})"});
    ASSERT_EQ(created.status(), 201) << created.body();
    EXPECT_EQ(body_of(created)["email"], "iroda@klub.hu");
    // The answer describes the new account but must not reveal the hash of its password.
    EXPECT_EQ(body_of(created).contains("password_hash"), false);
    // The licence is new, but the e-mail already belongs to org-1. It was entered there with
    // capitals, so the comparison has to use the normalised form.
    EXPECT_EQ(send({"POST", "/api/admin/organisers", developer,
                    R"({"license_id":"org-2","email":"iroda@klub.hu","password":"organiser-pass"})"})
                  .status(),
              400);

    const auto issued = send(
        {"POST", "/api/admin/organisers/org-1/desktop-credentials", developer, R"({"label":"Iroda gép"})"});
    ASSERT_EQ(issued.status(), 201) << issued.body();
    const std::string token = body_of(issued)["token"];
    EXPECT_EQ(token.size(), 43u);
    {
        Session s = db->session();
        const auto rows = select(s, tables::ORGANISER_DESKTOP_CREDENTIALS);
        ASSERT_EQ(rows.size(), 1u);
        // Only the hash is stored, so the token can be read from the response that issued it but
        // not from the database later.
        EXPECT_EQ(rows[0].text("token_hash"), common::sha256_hex(token));
    }
    // The organiser issues one more from its own session.
    const auto own = send({"POST",
                           "/api/admin/account/desktop-credentials",
                           {{"Cookie", cookie("admin", "org-1")}},
                           R"({"label":"Torony"})"});
    ASSERT_EQ(own.status(), 201);
    const std::string own_token = body_of(own)["token"];
    const auto listed =
        send({"GET", "/api/admin/account/desktop-credentials", {{"Cookie", cookie("admin", "org-1")}}});
    EXPECT_EQ(body_of(listed)["credentials"].size(), 2u);
    // Searches the raw text, so even a field named token_hash would fail this check.
    EXPECT_EQ(listed.body().find("token"), std::string::npos);

    // Sends the credential header even when it is empty, but leaves the machine header out when no
    // machine is given, so a missing header and an empty one are not confused.
    auto sync = [&](const std::string& credential, const std::string& machine) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Sync-Token", credential}};
        if (!machine.empty())
            headers.emplace_back(MACHINE_CODE_HEADER, machine);
        return send({"GET", "/api/test/sync", headers});
    };
    // The first use ties the credential to this machine. The code is trimmed and put in capitals
    // before it is kept, so " pc-iroda-1 " and "PC-IRODA-1" are the same machine.
    const auto first = sync(token, " pc-iroda-1 ");
    ASSERT_EQ(first.status(), 200) << first.body();
    EXPECT_EQ(body_of(first),
              json({{"source", "organiser"}, {"license_id", "org-1"}, {"machine_code", "PC-IRODA-1"}}));
    EXPECT_EQ(sync(token, "PC-IRODA-1").status(), 200);
    // The shared token works without a machine code and names no organiser as its source.
    EXPECT_EQ(body_of(sync("shared-sync", ""))["source"], "sync_token");

    struct Case
    {
        const char* name;
        std::string credential;
        std::string machine;
        int status;
    };
    // A known credential used on another machine gets 403, while a missing, unreadable or unknown
    // one, or a missing machine code, gets 401. The first row relies on the binding made above.
    // The two random tokens separate a value of the wrong length from one of the right length that
    // was not issued.
    const Case refused[] = {
        {"another machine", token, "PC-TORONY", 403},
        {"no machine code", token, "", 401},
        {"no credential", "", "PC-IRODA-1", 401},
        {"undecodable", "!!!not-base64!!!", "PC-IRODA-1", 401},
        {"wrong length", common::random_token(16), "PC-IRODA-1", 401},
        {"unknown", common::random_token(32), "PC-IRODA-1", 401},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto response = sync(c.credential, c.machine);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_TRUE(body_of(response)["detail"].is_string());
    }
    EXPECT_NE(std::string(body_of(sync("!!!not-base64!!!", "X"))["detail"]).find("nem olvasható"),
              std::string::npos);

    // Last use is written at most once a minute.
    auto last_used = [&] {
        Session s = db->session();
        // Two credentials exist by now, so the row is picked by the hash of its token.
        return select(s, tables::ORGANISER_DESKTOP_CREDENTIALS,
                      {{"token_hash", Value{common::sha256_hex(token)}}})
            .front()
            .time("last_used_at");
    };
    const auto stamped = last_used();
    clock.advance(30s);
    sync(token, "PC-IRODA-1");
    // Thirty seconds after the stamp a use is accepted but not written. 30 + 31 = 61 seconds after
    // it, the next use passes the minute and moves the time forward.
    EXPECT_EQ(last_used(), stamped);
    clock.advance(31s);
    sync(token, "PC-IRODA-1");
    EXPECT_GT(last_used(), stamped);

    // The organiser revokes its own; the developer revokes the other; another organiser can do neither.
    const auto own_id = std::to_string(body_of(own)["id"].get<std::int64_t>());
    // The other organiser has to exist and be enabled. Otherwise its cookie would be refused with
    // 401, and the 404 below would not show that ownership is checked.
    ASSERT_EQ(send({"POST", "/api/admin/organisers", developer,
                    R"({"license_id":"org-9","email":"mas@klub.hu","password":"organiser-pass"})"})
                  .status(),
              201);
    EXPECT_EQ(send({"DELETE",
                    "/api/admin/account/desktop-credentials/" + own_id,
                    {{"Cookie", cookie("admin", "org-9")}}})
                  .status(),
              404);
    EXPECT_EQ(send({"DELETE",
                    "/api/admin/account/desktop-credentials/" + own_id,
                    {{"Cookie", cookie("admin", "org-1")}}})
                  .status(),
              200);
    // This credential was not used before and so is tied to no machine; the refusal is due to the
    // revocation alone.
    EXPECT_EQ(sync(own_token, "PC-TORONY").status(), 401);
    const auto id = std::to_string(body_of(issued)["id"].get<std::int64_t>());
    EXPECT_EQ(send({"DELETE", "/api/admin/organisers/org-1/desktop-credentials/" + id, developer}).status(),
              200);
    EXPECT_EQ(sync(token, "PC-IRODA-1").status(), 401);

    // A switched-off organiser's credentials stop working.
    const auto again = send({"POST", "/api/admin/organisers/org-1/desktop-credentials", developer, "{}"});
    // A new credential is needed because both earlier ones are revoked. The empty object shows
    // that the label may be left out.
    const std::string third = body_of(again)["token"];
    EXPECT_EQ(send({"PATCH", "/api/admin/organisers/org-1", developer, R"({"enabled":false})"}).status(),
              200);
    // The credential has not been used yet, so a wrong machine cannot be the reason. A
    // switched-off account gives 403, whereas a revoked credential gives 401.
    EXPECT_EQ(sync(third, "PC-IRODA-1").status(), 403);
}

// Runs each AdminAccess test once for every entry of backends(), and backend_name supplies the
// ending of the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, AdminAccess, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
