/*
 * Decides who may use the administration and desktop synchronisation routes, and issues and ends
 * the signed cookies behind those decisions. A cookie is checked in stages: its signature and
 * expiry from the text alone, then its session epoch against the database, so raising a stored
 * epoch ends the cookies issued before. The guards combine that cookie with the token headers and
 * either return an identity or throw an HttpError. The functions that end sessions leave the
 * commit to their caller, while the synchronisation guard commits its own bookkeeping on the
 * session it is given.
 */
#include "web/accounts/admin_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "web/accounts/http_forms.h"
#include "web/accounts/sign_in_guard.h"
#include "web/platform/organiser_store.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/value.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

// Cookie expiry is kept and compared in whole seconds; the fraction is dropped.
std::int64_t unix_seconds(common::UtcTime time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

bool is_ascii(std::string_view text)
{
    // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then be negative and pass the test.
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// Reads a whole number leniently from JSON: an integer, a float cut towards zero, a boolean as 1
// or 0, or decimal text with an optional sign. " -42 " gives -42, while "12a", null, arrays and
// objects give nothing.
std::optional<std::int64_t> integer_of(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The limits lie just inside the 64-bit range, because casting a double from outside it is
        // undefined. NaN fails both comparisons and so gives nothing.
        if (number > -9.2e18 && number < 9.2e18)
            return static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const auto text = common::trim(value.get<std::string>());
        // At most 18 characters keeps the value below 10^18, so the multiplication in the loop
        // cannot overflow 64 bits.
        if (text.empty() || text.size() > 18)
            return std::nullopt;
        std::int64_t out = 0;
        std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
        // A sign with no digits after it is not a number.
        if (i == text.size())
            return std::nullopt;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            out = out * 10 + (text[i] - '0');
        }
        return text[0] == '-' ? -out : out;
    }
    return std::nullopt;
}

// True for IPv4 127.x.x.x, for ::1 and for an IPv4 loopback address mapped into IPv6. Text that is
// not a numeric address, such as "localhost", gives false, since no name is resolved here.
bool is_loopback_peer(const std::string& address)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    std::string text = address;
    // inet_pton does not accept the bracketed form, so "[::1]" is reduced to "::1" first.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

const common::Clock& clock_of(App& app)
{
    return app.database().clock();
}

[[noreturn]] void refuse(int status, const char* text)
{
    throw HttpError(status, text);
}

// A header of nothing but spaces counts as not sent, so refuse_token answers it with a plain 401
// and does not count it as a wrong token.
bool header_sent(const http::Request& request, const char* name)
{
    return !common::trim(request.header(name).value_or("")).empty();
}

// Refuses with 401; a token that was sent and is wrong also counts against its address (429 once the
// address has sent too many).
[[noreturn]] void refuse_token(App& app, const http::Request& request, bool token_sent,
                               const std::string& text)
{
    if (token_sent)
        refuse_wrong_token(app, request, text);
    throw HttpError(401, text);
}

// The cookie as signed, without the organiser's account state: enough where only a developer passes.
// A developer's cookie also ends at sign-out, through the developer's own session epoch.
std::optional<AdminSessionPayload> signed_cookie(App& app, const http::Request& request)
{
    const auto value = cookie_value(request, ADMIN_SESSION_COOKIE);
    // A missing cookie is read as empty text, which has no dot and therefore yields no payload.
    auto payload =
        read_admin_session(app.settings().admin_token, value.value_or(""), clock_of(app).now_utc());
    // Only a developer's cookie costs a database read here. An organiser's epoch is left
    // unchecked, so a caller that admits organisers has to go through admin_session instead.
    if (payload && payload->role == "developer") {
        auto session = app.database().session();
        if (payload->epoch != developer_session_epoch(session))
            return std::nullopt;
    }
    return payload;
}

} // namespace

nlohmann::json SyncIdentity::to_json() const
{
    return {{"source", source}, {"license_id", license_id}, {"machine_code", machine_code}};
}

// The signature covers the encoded body, not the JSON, so the reader can check it before decoding
// anything. The dot is a clear separator because neither base64url nor hex contains one.
std::string admin_session_token(const std::string& admin_token, const std::string& role,
                                const std::string& license_id, std::int64_t expires, std::int64_t epoch)
{
    nlohmann::ordered_json payload;
    payload["role"] = role;
    payload["license_id"] = license_id;
    payload["expires"] = expires;
    // Epoch 0 is left out: cookies issued before any sign-out keep the form they always had.
    if (epoch != 0)
        payload["epoch"] = epoch;
    common::DumpOptions options;
    options.ensure_ascii = true;
    const auto body = common::base64url_encode(common::dumps(payload, options), false);
    return body + "." + common::hmac_sha256_hex(admin_token, body);
}

// The order matters: the text is split, the signature is compared, and only then is the body
// decoded and parsed, so JSON that was not signed with this key never reaches the parser.
// Exceptions from decoding or parsing end in the catch-all and give nothing, like the other
// refusals.
std::optional<AdminSessionPayload> read_admin_session(const std::string& admin_token, std::string_view value,
                                                      common::UtcTime now)
{
    try {
        const auto dot = value.rfind('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto body = value.substr(0, dot);
        const auto signature = value.substr(dot + 1);
        if (!is_ascii(body))
            return std::nullopt;
        if (!common::constant_time_equals(common::hmac_sha256_hex(admin_token, body), signature))
            return std::nullopt;
        const auto decoded = common::base64url_decode(body);
        const auto payload = nlohmann::json::parse(decoded.begin(), decoded.end());
        if (!payload.is_object())
            return std::nullopt;
        // A payload without an expiry keeps 0 and is refused as expired just below; a cookie has
        // to state its end to be accepted.
        std::int64_t expires = 0;
        if (payload.contains("expires")) {
            const auto parsed = integer_of(payload["expires"]);
            if (!parsed)
                return std::nullopt;
            expires = *parsed;
        }
        // The second named by the expiry is already too late: with expires 1000 the cookie holds
        // at 999 and not at 1000.
        if (expires <= unix_seconds(now))
            return std::nullopt;
        const auto role = payload.value("role", nlohmann::json(nullptr));
        if (!role.is_string() || (role != "admin" && role != "developer"))
            return std::nullopt;
        AdminSessionPayload out;
        out.role = role.get<std::string>();
        const auto license = payload.value("license_id", nlohmann::json(""));
        out.license_id = license.is_string() ? license.get<std::string>()
                         : license.is_null() ? "None"
                                             : license.dump();
        out.expires = expires;
        // A missing epoch stays 0, which matches admin_session_token leaving it out when it is 0.
        if (payload.contains("epoch")) {
            const auto epoch = integer_of(payload["epoch"]);
            if (!epoch)
                return std::nullopt;
            out.epoch = *epoch;
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

// A developer's payload is returned as it comes, since signed_cookie has already compared its
// epoch. An organiser's needs the account row, so a disabled account or a raised epoch takes
// effect on the next request and not only when the cookie expires.
std::optional<AdminSessionPayload> admin_session(App& app, const http::Request& request)
{
    auto payload = signed_cookie(app, request);
    if (!payload || payload->role != "admin")
        return payload;
    auto session = app.database().session();
    const auto rows = session.query("SELECT enabled, session_epoch FROM " +
                                        std::string(tables::ORGANISER_ACCOUNTS) + " WHERE license_id = :p0",
                                    {Value{payload->license_id}}, {ColumnKind::boolean, ColumnKind::integer});
    // The empty test has to come first, because the other two read the first row. The epochs must
    // be equal: a cookie issued at epoch 3 stops working once the row says 4.
    if (rows.empty() || !std::get<bool>(rows.front()[0]) ||
        std::get<std::int64_t>(rows.front()[1]) != payload->epoch)
        return std::nullopt;
    return payload;
}

// The addition is done inside the UPDATE, so two sign-outs at the same time both raise the epoch
// without either working from a value read earlier.
void end_organiser_sessions(Session& session, const std::string& license_id)
{
    session.execute("UPDATE " + std::string(tables::ORGANISER_ACCOUNTS) +
                        " SET session_epoch = session_epoch + 1 WHERE license_id = :p0",
                    {Value{license_id}});
}

std::int64_t developer_session_epoch(Session& session)
{
    // The setting is text, so it is wrapped as a JSON string to reuse the parser of integer_of.
    // Empty or non-numeric text counts as epoch 0, the same epoch as a cookie that carries none.
    const auto text = common::trim(setting_text(session, DEVELOPER_SESSION_EPOCH_KEY));
    return integer_of(nlohmann::json(text)).value_or(0);
}

void end_developer_sessions(Session& session)
{
    set_setting_text(session, DEVELOPER_SESSION_EPOCH_KEY,
                     std::to_string(developer_session_epoch(session) + 1));
}

// The lifetime is written into the signed value, so the server enforces it whatever the browser
// does with the cookie.
void set_admin_session_cookie(App& app, http::Response& response, const http::Request& request,
                              const std::string& role, const std::string& license_id, bool remember,
                              std::int64_t epoch)
{
    // For a developer the epoch argument is replaced by the stored one. It is read through a
    // session opened here, so a caller that has just raised the epoch must commit before calling,
    // or the new cookie could carry the old epoch and be refused.
    if (role == "developer") {
        auto session = app.database().session();
        epoch = developer_session_epoch(session);
    }
    // A remembered sign-in lasts 720 hours, or 2592000 seconds; any other lasts 12 hours, or 43200
    // seconds.
    const auto lifetime = remember ? std::chrono::duration_cast<std::chrono::seconds>(ADMIN_REMEMBER_DAYS)
                                   : std::chrono::duration_cast<std::chrono::seconds>(ADMIN_SESSION_HOURS);
    const auto expires = unix_seconds(clock_of(app).now_utc() + lifetime);
    CookieSpec cookie;
    cookie.name = ADMIN_SESSION_COOKIE;
    cookie.value = admin_session_token(app.settings().admin_token, role, license_id, expires, epoch);
    // The cookie gets a maximum age only when remembered; otherwise the signed expiry is the only
    // limit set here.
    if (remember)
        cookie.max_age = lifetime.count();
    cookie.secure = cookie_secure(request);
    set_cookie(response, cookie);
}

bool admin_token_holds(const Settings& settings, const http::Request& request)
{
    const auto sent = request.header("X-Admin-Token").value_or("");
    // The emptiness test keeps an unset admin token from matching a request without the header,
    // whose value is read as empty text too.
    return !settings.admin_token.empty() && common::constant_time_equals(sent, settings.admin_token);
}

// Admits the holder of the admin token or of a current developer cookie; an organiser's cookie
// alone ends in the refusal.
AdminSessionPayload require_admin(App& app, const http::Request& request)
{
    const auto session = signed_cookie(app, request);
    const bool token_sent = header_sent(request, "X-Admin-Token");
    // With the token and no usable cookie the result has expires 0. The developer account update
    // relies on this to tell a token caller from a browser whose cookie has to be renewed.
    if (admin_token_holds(app.settings(), request))
        return session.value_or(AdminSessionPayload{"developer", "", 0});
    if (session && session->role == "developer")
        return *session;
    refuse_token(app, request, token_sent, "Érvénytelen fejlesztői admin jogosultság");
}

http::BeforeBody admin_upload_guard(App& app, std::uint64_t max_body_bytes, std::string too_large)
{
    // The returned hook keeps a reference to the application, which must outlive it, and its own
    // copy of the limit and the message. An empty result lets the request go on to its body.
    return [&app, max_body_bytes,
            too_large = std::move(too_large)](const http::Request& head) -> std::optional<http::Response> {
        std::optional<http::Response> refusal;
        try {
            require_admin(app, head);
            const auto length = head.header("Content-Length");
            // A length equal to the limit still passes; only a larger one is refused.
            if (length && std::stoull(*length) > max_body_bytes)
                throw HttpError(413, too_large);
        } catch (const HttpError& error) {
            refusal = http::detail_response(error.status(), error.detail());
        } catch (const std::exception&) {
        }
        // The refusal leaves before the middleware that marks API answers as not to be stored.
        if (refusal) {
            refusal->headers().set("Cache-Control", "no-store");
            refusal->headers().set("Pragma", "no-cache");
            refusal->headers().set("Expires", "0");
        }
        return refusal;
    };
}

// Tries the local pass, then the admin token, then the cookie, so a request with both token and
// cookie acts as the developer. Unlike require_admin it admits organisers, and therefore uses
// admin_session, which checks their account. Callers that need a licence must look at the role,
// since "local" and "developer" may carry an empty one.
AdminSessionPayload championship_admin(App& app, const http::Request& request)
{
    // The loopback pass is for the server desktop's own local web only; a proxy in front of the
    // service makes every caller look local, so a forwarded request never gets it.
    if (app.settings().local_web && !request.headers().contains("X-Forwarded-For") &&
        !request.headers().contains("Forwarded") && is_loopback_peer(request.peer_address()))
        return {"local", "", 0};
    const bool token_sent = header_sent(request, "X-Admin-Token");
    if (admin_token_holds(app.settings(), request))
        return {"developer", "", 0};
    if (auto session = admin_session(app, request))
        return *session;
    refuse_token(app, request, token_sent, "Admin bejelentkezés szükséges");
}

// Tries the developer cookie, the admin token, the shared sync token and last an organiser's
// desktop credential. Only the last one yields a licence and a machine code; the other identities
// leave both empty.
SyncIdentity sync_access(App& app, const http::Request& request, Session& session)
{
    const auto cookie = signed_cookie(app, request);
    const bool token_sent = header_sent(request, "X-Admin-Token") || header_sent(request, "X-Sync-Token");
    if (cookie && cookie->role == "developer")
        return {"developer_session", "", ""};
    if (admin_token_holds(app.settings(), request))
        return {"admin", "", ""};
    const auto token = request.header("X-Sync-Token").value_or("");
    const auto& sync_token = app.settings().sync_token;
    if (!sync_token.empty() && common::constant_time_equals(token, sync_token))
        return {"sync_token", "", ""};

    // X-Sync-Token carries either the shared token or an organiser's credential, so this point is
    // reached only after the shared token did not match. The credential is good only together with
    // a machine code.
    const auto credential = common::trim(token);
    const auto machine = normalise_machine_code(request.header(MACHINE_CODE_HEADER).value_or(""));
    if (credential.empty() || machine.empty())
        refuse_token(app, request, token_sent,
                     "A webes szinkronizáláshoz a szervező asztali hitelesítő adata és a gép azonosítója "
                     "szükséges.");
    std::string decode_error;
    // A credential is base64url text for exactly 32 bytes. Text of another shape is refused, and
    // counted as a wrong token, before any query runs.
    try {
        if (common::base64url_decode(credential).size() != 32)
            decode_error = "a hossza nem megfelelő";
    } catch (const std::exception&) {
        decode_error = "nem base64url szöveg";
    }
    if (decode_error.empty() && machine.size() > 64)
        decode_error = "a gép azonosítója túl hosszú";
    if (!decode_error.empty())
        refuse_wrong_token(app, request, "Az asztali hitelesítő adat nem olvasható: " + decode_error + ".");

    // One round trip for the credential and its organiser: every desktop publish passes here.
    const auto rows = session.query(
        "SELECT c.id, c.license_id, c.machine_code, c.revoked_at, c.last_used_at, o.enabled "
        "FROM organiser_desktop_credentials c LEFT JOIN organiser_accounts o ON o.license_id = c.license_id "
        "WHERE c.token_hash = :p0",
        {Value{common::sha256_hex(credential)}},
        {ColumnKind::integer, ColumnKind::text, ColumnKind::text, ColumnKind::timestamp,
         ColumnKind::timestamp, ColumnKind::boolean});
    // Unknown and revoked credentials get the same answer. The credential is known to be non-empty
    // here, so the refusal is always counted.
    if (rows.empty() || !is_null(rows.front()[3]))
        refuse_token(app, request, true, "Ismeretlen vagy visszavont asztali hitelesítő adat.");
    const auto& row = rows.front();
    const auto id = std::get<std::int64_t>(row[0]);
    const auto license_id = std::get<std::string>(row[1]);
    auto bound = std::get<std::string>(row[2]);
    // The LEFT JOIN gives a null flag when the organiser row is missing, so null has to be tested
    // before the boolean is read.
    if (is_null(row[5]) || !std::get<bool>(row[5]))
        refuse(403, "A szervezői fiók nem létezik vagy le van tiltva.");

    const auto now = session.clock().now_utc();
    const auto table = std::string(tables::ORGANISER_DESKTOP_CREDENTIALS);
    if (bound.empty()) {
        // First use binds the credential; of two desktops racing, only one binds it.
        session.execute("UPDATE " + table + " SET machine_code = :p0 WHERE id = :p1 AND machine_code = ''",
                        {Value{machine}, Value{id}});
        session.commit();
        // The row is read back because the UPDATE may have changed nothing. If another machine
        // bound the credential first, its code appears here and the comparison below refuses this
        // caller. A row that has vanished gives an empty code, which cannot equal the non-empty
        // machine.
        const auto again = session.query("SELECT machine_code FROM " + table + " WHERE id = :p0", {Value{id}},
                                         {ColumnKind::text});
        bound = again.empty() ? std::string() : std::get<std::string>(again.front()[0]);
    }
    if (!common::constant_time_equals(bound, machine))
        refuse(403, "Ez az asztali hitelesítő adat egy másik géphez van kötve.");
    // The last use is written at most about once a minute, to spare a write on each publish. After
    // a use stored at 12:00:00, a call at 12:00:40 writes nothing and one at 12:01:00 does.
    if (is_null(row[4]) || now - std::get<common::UtcTime>(row[4]) >= std::chrono::minutes(1)) {
        session.execute("UPDATE " + table + " SET last_used_at = :p0 WHERE id = :p1",
                        {Value{now}, Value{id}});
        session.commit();
    }
    return {"organiser", license_id, machine};
}

DeveloperAccount developer_account(Session& session)
{
    DeveloperAccount account;
    // The stored address is normalised just like the one given at sign-in, so case and outer
    // spaces make no difference.
    account.email = common::to_lower(common::trim(setting_text(session, DEVELOPER_EMAIL_KEY)));
    account.password_hash = setting_text(session, DEVELOPER_PASSWORD_KEY);
    account.password_updated_at = setting_text(session, DEVELOPER_PASSWORD_UPDATED_KEY);
    return account;
}

// An unset developer address never matches, not even an empty one given. The password is checked
// only after the address has matched.
bool developer_credentials_valid(Session& session, const std::string& email, const std::string& password)
{
    const auto account = developer_account(session);
    const auto given = common::to_lower(common::trim(email));
    if (account.email.empty() || !common::constant_time_equals(account.email, given))
        return false;
    return password_valid(password, account.password_hash);
}

// Both the hash and the expiry must be stored. The account setup clears both once it succeeds,
// which makes the token good for one setup. The moment of expiry itself already counts as too
// late.
bool developer_setup_token_valid(Session& session, const std::string& token, common::UtcTime now)
{
    const auto stored = setting_text(session, DEVELOPER_SETUP_TOKEN_KEY);
    const auto expires_text = setting_text(session, DEVELOPER_SETUP_EXPIRES_KEY);
    if (stored.empty() || expires_text.empty())
        return false;
    const auto expires = common::parse_iso(common::trim(expires_text));
    if (!expires || *expires <= now)
        return false;
    // The store holds the SHA-256 hex of the token, so the given token is hashed before the
    // comparison.
    return common::constant_time_equals(common::sha256_hex(token), stored);
}

} // namespace vyx::web
