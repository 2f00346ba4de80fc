/*
 * Signs people in and out by e-mail address and password, registers new accounts, and serves the
 * account and office pages. A sign-in creates a random token: its hash goes into a session row,
 * its plain form into a cookie, and later requests hash the cookie again to find the row and its
 * account. Registration stores a pending account and mails a second kind of token; opening that
 * link makes the account active, which both sign-in and session lookup require. Handlers that
 * touch accounts open their own database session, and their changes last only once it is
 * committed.
 */
#include "web/accounts/user_accounts.h"

#include "web/accounts/password_policy.h"

#include "common/crypto.h"
#include "common/text.h"
#include "web/accounts/access_routes.h"
#include "web/accounts/http_forms.h"
#include "web/accounts/sign_in_guard.h"
#include "web/accounts/mail.h"
#include "web/accounts/password_policy.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

#include <fstream>
#include <sstream>

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

// Reduces the Host header to a bare lower-case name that can be compared with the cookie domain
// setting. "App.Example.hu:8080" becomes "app.example.hu", and a missing header gives an empty
// string.
std::string request_host(const http::Request& request)
{
    auto host = common::trim(request.header("Host").value_or(""));
    // A bracketed IPv6 address has colons of its own, so the brackets mark its end: "[::1]:8080"
    // gives "::1". Without a closing bracket the text is kept whole.
    if (!host.empty() && host.front() == '[') {
        const auto end = host.find(']');
        host = end == std::string::npos ? host : host.substr(1, end - 1);
    } else {
        // A single colon separates the port. With two or more the text is taken for a bare IPv6
        // address, and cutting at the last colon would damage it.
        const auto colon = host.rfind(':');
        if (colon != std::string::npos && host.find(':') == colon)
            host = host.substr(0, colon);
    }
    host = common::ascii_lower(host);
    // A fully qualified name may end in a dot, "example.hu." being the same host as "example.hu".
    // This runs after the port is cut, since the dot stands before the colon.
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

// Reads a file of the static directory anew for each request and answers 404 when it cannot be
// opened. The default "no-store" suits the HTML pages, whose handlers decide by switch or sign-in
// state whether to show them: a cached copy would skip that decision. Callers here pass fixed file
// names, never text from the request.
http::Response page(App& app, const std::string& name,
                    const std::string& content_type = "text/html; charset=utf-8",
                    const std::string& cache = "no-store")
{
    std::ifstream in(app.web_dir() / "static" / name, std::ios::binary);
    if (!in)
        throw HttpError(404, NOT_FOUND_TEXT);
    std::ostringstream text;
    text << in.rdbuf();
    http::Response response(200, text.str(), content_type);
    response.header("Cache-Control", cache);
    return response;
}

// Counts ASCII digits and ignores everything else, so a phone number may be written with spaces,
// dashes or a plus sign: "+36 30 123 4567" has 11.
std::size_t digit_count(std::string_view text)
{
    std::size_t n = 0;
    for (char c : text)
        n += (c >= '0' && c <= '9') ? 1 : 0;
    return n;
}

} // namespace

// Session lookup does not consult this switch, so sessions opened earlier stay valid while it is
// off. That is what keeps /kezelo and /app open to office accounts then, although the sign-in
// routes redirect away.
bool public_accounts_enabled(Session& session)
{
    return setting_bool(session, "public_accounts_enabled", true);
}

// Looks the session up by the hash of the cookie's token, since the plain token is not stored. No
// cookie, an unknown token, an expired row and an account that is not active all give the same
// empty result. Call it before making other changes in the session: the commit on the expiry path
// would save those too.
std::optional<Record> account_from_request(const http::Request& request, Session& session)
{
    const auto token = cookie_value(request, USER_SESSION_COOKIE).value_or("");
    if (token.empty())
        return std::nullopt;
    const auto rows =
        select(session, tables::USER_SESSIONS, {{"token_hash", Value{common::sha256_hex(token)}}}, {}, 1);
    if (rows.empty())
        return std::nullopt;
    const auto& row = rows.front();
    // The expiry moment itself already counts as expired.
    if (row.time("expires_at") <= session.clock().now_utc()) {
        remove(session, tables::USER_SESSIONS, Value{row.integer("id")});
        session.commit();
        return std::nullopt;
    }
    // The account is read again on every call, so a changed role or status takes effect on the
    // next request without waiting for the session to expire.
    auto account = find(session, tables::USER_ACCOUNTS, Value{row.integer("account_id")});
    if (!account || account->text("status") != "active")
        return std::nullopt;
    return account;
}

Record require_account(const http::Request& request, Session& session)
{
    auto account = account_from_request(request, session);
    if (!account)
        throw HttpError(401, "Bejelentkezés szükséges.");
    return *account;
}

// Signing in is checked first, so a visitor without a session gets 401, and 403 means a known
// account with another role.
Record require_office_account(const http::Request& request, Session& session)
{
    auto account = require_account(request, session);
    const auto role = account.text("role");
    if (role != "admin" && role != "operator")
        throw HttpError(403, "Versenyirodai jogosultság szükséges.");
    return account;
}

// Widens the cookie to the configured domain only when the request's host belongs to it, because
// browsers reject a cookie whose Domain does not cover the host. Dots around the setting are
// ignored, so ".example.hu" and "example.hu" mean the same. An empty setting or a foreign host
// gives an empty result.
std::string session_cookie_domain(const std::string& setting, const http::Request& request)
{
    auto domain = common::ascii_lower(common::trim(setting));
    while (!domain.empty() && domain.front() == '.')
        domain.erase(0, 1);
    while (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    if (domain.empty())
        return {};
    const auto host = request_host(request);
    // The suffix must start at a label boundary. For the setting "example.hu", the host
    // "app.example.hu" has a dot at index 3 just before the suffix and matches, while
    // "badexample.hu" has a "d" there and does not.
    if (host == domain || (host.size() > domain.size() + 1 &&
                           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                           host[host.size() - domain.size() - 1] == '.'))
        return "." + domain;
    return {};
}

// Commits the caller's session, including changes still pending in it: the sign-in route relies on
// this to save last_login_at. The row is committed before the cookie is built, so a failed insert
// or commit leaves no cookie pointing at a missing session.
void set_user_session(App& app, http::Response& response, const http::Request& request, Session& session,
                      const Record& account)
{
    const auto token = common::random_token(32);
    Record row(tables::USER_SESSIONS);
    row.set("account_id", account.integer("id"))
        .set("token_hash", common::sha256_hex(token))
        .set("expires_at", session.clock().now_utc() + REMEMBERED_SESSION_LIFETIME);
    insert(session, std::move(row));
    session.commit();
    CookieSpec cookie;
    cookie.name = USER_SESSION_COOKIE;
    cookie.value = token;
    // The cookie lives as long as the row: 24 * 365 hours is 31,536,000 seconds. Both come from
    // the same constant, so change the lifetime there.
    cookie.max_age = std::chrono::duration_cast<std::chrono::seconds>(REMEMBERED_SESSION_LIFETIME).count();
    cookie.secure = cookie_secure(request);
    cookie.domain = session_cookie_domain(app.settings().session_cookie_domain, request);
    set_cookie(response, cookie);
}

// A role that is not listed here, even an unknown one, leads to the ordinary account page.
std::string role_home(const std::string& role)
{
    return role == "admin" || role == "operator" ? "/kezelo#charges" : "/fiokom";
}

// The handlers keep a reference to the application, which must therefore outlive them.
void register_account_routes(App& app, const std::shared_ptr<AccessServices>& services)
{
    auto add = [&app](const char* method, const char* pattern, http::Handler handler) {
        app.add(RouteGroup::accounts, method, pattern, std::move(handler)).hidden();
    };
    auto disabled = [] { return redirect("/rider"); };

    // Someone already signed in skips the form and goes straight to the home page of their role.
    add("GET", "/belepes", [&app, disabled](const http::Request& request) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        if (auto account = account_from_request(request, session))
            return redirect(role_home(account->text("role")));
        return page(app, "account-login.html");
    });

    add("POST", "/belepes", [&app, services, disabled](const http::Request& request) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        FormFields form(request);
        form.require({"email", "password"});
        // Registration trims and lower-cases the address the same way before storing it. The
        // lookup compares the exact text, so the two must stay alike or accounts could no longer
        // be found.
        const auto email = common::to_lower(common::trim(form.value("email")));
        SignInAttempt attempt(app, request, email);
        // Pacing comes before the lock and the password check, so a paced try costs no hashing. A
        // zero wait has already taken the try, so ask once per request.
        if (const auto wait = attempt.retry_after(); wait.count() > 0)
            return too_many_sign_in_tries(wait);
        if (attempt.locked())
            return redirect("/belepes?error=1");
        auto rows = select(session, tables::USER_ACCOUNTS, {{"email", Value{email}}}, {}, 1);
        const bool can_sign_in = !rows.empty() && rows.front().text("status") == "active";
        // Without this, an unknown or inactive account would be answered faster than a wrong
        // password, because no stored hash is checked for it.
        if (!can_sign_in)
            spend_password_check(form.value("password"));
        // The order of the operands matters: with no row found, the first one stops the evaluation
        // before rows.front() is touched.
        if (!can_sign_in || !password_valid(form.value("password"), rows.front().text("password_hash"))) {
            attempt.failed();
            return redirect("/belepes?error=1");
        }
        attempt.succeeded();
        auto account = rows.front();
        account.set("last_login_at", session.clock().now_utc());
        update(session, account);
        // The last_login_at update above is not committed here; set_user_session does that
        // together with the new session row.
        auto response = redirect(role_home(account.text("role")));
        set_user_session(app, response, request, session, account);
        return response;
    });

    add("GET", "/regisztracio", [&app, disabled](const http::Request&) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        return page(app, "account-register.html");
    });

    // Checks the fields in turn and redirects back with the code of the first one that fails. The
    // account and its token are stored in one transaction, which is committed only after the mail
    // call has returned.
    add("POST", "/regisztracio", [&app, disabled](const http::Request& request) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        FormFields form(request);
        form.require({"display_name", "email", "phone", "password", "password_confirm"});
        auto fail = [](const char* code) { return redirect(std::string("/regisztracio?error=") + code); };
        // Checked before any field, since an account that cannot be sent its link could never be
        // activated by its owner.
        if (!mail_configured(app.settings(), &session))
            return fail("email-service");
        const auto trimmed_email = common::trim(form.value("email"));
        if (!is_valid_email(trimmed_email) || utf8_length(trimmed_email) > 320)
            return fail("email");
        const auto email = common::to_lower(trimmed_email);
        const auto name = common::collapse_spaces(form.value("display_name"));
        if (utf8_length(name) < 2 || utf8_length(name) > 180)
            return fail("name");
        const auto phone = common::collapse_spaces(form.value("phone"));
        if (digit_count(phone) < 7 || utf8_length(phone) > 40)
            return fail("phone");
        const auto password = form.value("password");
        if (password != form.value("password_confirm"))
            return fail("confirm");
        std::string hash;
        // Hashing also enforces the length limits, so a password of a wrong length is reported as
        // "password" before the check for common ones reports "common".
        try {
            hash = password_hash(password);
        } catch (const PasswordLengthError&) {
            return fail("password");
        }
        if (weak_password_reason(password))
            return fail("common");
        // A taken address gets the same page as a successful registration, so the answer does not
        // reveal that an account exists. Nothing is stored and no mail is sent.
        if (!select(session, tables::USER_ACCOUNTS, {{"email", Value{email}}}, {}, 1).empty())
            return redirect("/regisztracio-elkuldve");
        Record account(tables::USER_ACCOUNTS);
        account.set("email", email)
            .set("display_name", name)
            .set("phone", phone)
            .set("password_hash", hash)
            .set("role", "guest")
            .set("status", "pending");
        // The stored record is needed for its id, which the token row below refers to.
        const auto stored = insert(session, std::move(account));
        const auto token = common::random_token(32);
        Record row(tables::ACCOUNT_TOKENS);
        row.set("account_id", stored.integer("id"))
            .set("purpose", "email_verify")
            .set("token_hash", common::sha256_hex(token))
            .set("expires_at", session.clock().now_utc() + EMAIL_VERIFICATION_LIFETIME);
        insert(session, std::move(row));
        auto base = app.settings().public_base_url;
        // Trailing slashes are dropped because the path appended below begins with one.
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        const auto link = base + "/fiok-megerosites?token=" + token;
        const auto text = "Kedves " + name + "!\n\nA fiókod aktiválásához nyisd meg ezt a hivatkozást:\n" +
                          link + "\n\nA hivatkozás 24 óráig érvényes.";
        // The name was typed by the visitor, so it is escaped for the HTML body; the plain text
        // body takes it as it is.
        const auto html = "<p>Kedves " + common::html_escape(name) +
                          "!</p><p>A fiókod aktiválásához kattints az alábbi gombra:</p><p><a href=\"" +
                          common::html_escape(link) +
                          "\">E-mail-cím megerősítése</a></p><p>A hivatkozás 24 óráig érvényes.</p>";
        // Undoing the inserts on failure lets the visitor try again. Were the pending account
        // kept, the next attempt would find the address taken and end on the "sent" page without
        // any mail.
        try {
            send_mail(app.settings(), email, "VYX Kavro – e-mail-cím megerősítése", text, html, &session);
        } catch (...) {
            session.rollback();
            return fail("email-send");
        }
        session.commit();
        return redirect("/regisztracio-elkuldve");
    });

    add("GET", "/regisztracio-elkuldve", [&app, disabled](const http::Request&) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        return page(app, "account-registration-sent.html");
    });

    // Turns a mailed token into an active account. A missing, unknown, used or expired token and a
    // disabled account all get the same "invalid" redirect.
    add("GET", "/fiok-megerosites", [&app, disabled](const http::Request& request) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        const auto token = request.query_param("token").value_or("");
        const auto invalid = redirect("/belepes?verification=invalid");
        if (token.empty())
            return invalid;
        // The purpose is part of the search, so a token issued for something else cannot confirm
        // an address.
        auto rows = select(
            session, tables::ACCOUNT_TOKENS,
            {{"token_hash", Value{common::sha256_hex(token)}}, {"purpose", Value{"email_verify"}}}, {}, 1);
        const auto now = session.clock().now_utc();
        if (rows.empty() || rows.front().optional_time("used_at") || rows.front().time("expires_at") <= now)
            return invalid;
        auto row = rows.front();
        auto account = find(session, tables::USER_ACCOUNTS, Value{row.integer("account_id")});
        // An old link must not bring back an account that was disabled in the meantime.
        if (!account || account->text("status") == "disabled")
            return invalid;
        // Activation and the used mark are committed together, so the link works once and a
        // failure in between leaves it usable.
        account->set("status", "active").set("email_verified_at", now);
        update(session, *account);
        row.set("used_at", now);
        update(session, row);
        session.commit();
        return redirect("/belepes?verification=success");
    });

    add("GET", "/api/account/session", [&app](const http::Request& request) {
        auto session = app.database().request_session();
        const auto account = require_account(request, session);
        return http::json_response({{"id", account.integer("id")},
                                    {"email", account.text("email")},
                                    {"display_name", account.text("display_name")},
                                    {"role", account.text("role")}});
    });

    // Works while public accounts are switched off, and without a cookie it simply redirects.
    // Deleting the row ends the session on the server, so a kept copy of the cookie is of no use
    // afterwards.
    add("POST", "/api/account/logout", [&app](const http::Request& request) {
        auto session = app.database().request_session();
        if (const auto token = cookie_value(request, USER_SESSION_COOKIE)) {
            remove_where(session, tables::USER_SESSIONS, {{"token_hash", Value{common::sha256_hex(*token)}}});
            session.commit();
        }
        auto response = redirect("/belepes");
        // A browser removes a cookie only if the domain matches the one it was set with, so this
        // has to use the same function as set_user_session.
        delete_cookie(response, USER_SESSION_COOKIE,
                      session_cookie_domain(app.settings().session_cookie_domain, request));
        return response;
    });

    // This page and /kezelo send each other's roles across. Their role tests are exact opposites,
    // which is what prevents a redirect loop.
    add("GET", "/fiokom", [&app, disabled](const http::Request& request) {
        auto session = app.database().request_session();
        if (!public_accounts_enabled(session))
            return disabled();
        const auto account = account_from_request(request, session);
        if (!account)
            return redirect("/belepes");
        const auto role = account->text("role");
        if (role == "admin" || role == "operator")
            return redirect("/kezelo");
        return page(app, "pwa.html");
    });

    add("GET", "/kezelo", [&app](const http::Request& request) {
        auto session = app.database().request_session();
        const auto account = account_from_request(request, session);
        if (!account)
            return redirect("/belepes");
        const auto role = account->text("role");
        if (role != "admin" && role != "operator")
            return redirect("/fiokom");
        return page(app, "pwa.html");
    });

    // Open to every signed-in account while public accounts are on, but to office roles alone
    // while they are off. With the switch off, visitors without a session go to /rider, because
    // the sign-in page would send them there anyway.
    add("GET", "/app", [&app](const http::Request& request) {
        auto session = app.database().request_session();
        const auto account = account_from_request(request, session);
        if (!public_accounts_enabled(session)) {
            const auto role = account ? account->text("role") : std::string();
            if (role != "admin" && role != "operator")
                return redirect("/rider");
        }
        if (!account)
            return redirect("/belepes");
        return page(app, "pwa.html");
    });

    // The manifest is the same for everyone, so it needs no database session and may be cached
    // publicly for an hour.
    add("GET", "/manifest.webmanifest", [&app](const http::Request&) {
        return page(app, "manifest.webmanifest", "application/manifest+json", "public, max-age=3600");
    });

    // With "no-cache" a browser may keep the script but has to check it with the server before
    // using it again, so a new version is noticed.
    add("GET", "/service-worker.js", [&app](const http::Request&) {
        auto response = page(app, "service-worker.js", "application/javascript", "no-cache");
        response.header("Service-Worker-Allowed", "/");
        return response;
    });
}

} // namespace vyx::web
