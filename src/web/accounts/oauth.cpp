/*
 * Signs visitors in through Google or Facebook with the authorization code flow. The start route
 * saves a short-lived row with the hash of a random state, gives the browser the state itself in a
 * cookie and sends it to the provider. The callback route checks the returned state against cookie
 * and row, uses the row up, trades the code for a profile and turns that profile into a local
 * account with an open session. Both routes read the provider's configuration afresh, and the
 * public status route reports which providers are ready. Failures inside the callback end as a
 * redirect to the sign-in page with a short code.
 */
#include "web/accounts/oauth.h"

#include <stdexcept>

#include "common/crypto.h"
#include "common/text.h"
#include "http/client.h"
#include "web/accounts/access_routes.h"
#include "web/accounts/http_forms.h"
#include "web/accounts/user_accounts.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

// A failure that ends the callback with one code.
struct OAuthFailure
{
    std::string code;
};

// The name comes from the URL and becomes part of setting keys and of the redirect address, so the
// callers check it here before using it for either.
bool known_provider(const std::string& provider)
{
    return provider == "google" || provider == "facebook";
}

// Tells whether a settings row exists under this key, which the text of a setting alone does not
// show.
bool stored(Session& session, const std::string& key)
{
    return find(session, tables::SYSTEM_SETTINGS, Value{key}).has_value();
}

// Builds both the query of the authorize address and the body of the token request. A space
// becomes "+", and bytes outside letters, digits and "-._~" become percent codes: "a b&é" gives
// "a+b%26%C3%A9".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out += '&';
        for (const auto* text : {&key, &value}) {
            // The bytes are read as unsigned: a negative char would be undefined for isalnum and
            // would index outside the hex digits below. For "&", 0x26, the two digits are hex[2]
            // and hex[6].
            for (unsigned char c : *text) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    out += static_cast<char>(c);
                } else if (c == ' ') {
                    out += '+';
                } else {
                    out += '%';
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            // The pointer tells which half of the pair was just written. The "=" follows the key
            // even when the value is empty, so an empty value still gives "key=".
            if (text == &key)
                out += '=';
        }
    }
    return out;
}

// The start route and the token request must send the very same address, since a provider compares
// the two; both therefore build it here. Trailing slashes of the base are dropped so that the path
// does not begin with a double one.
std::string redirect_uri(const Settings& settings, const std::string& provider)
{
    auto base = settings.public_base_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/oauth/" + provider + "/callback";
}

// A non-empty form makes the call a POST; with an empty one the request keeps its default method.
// An empty bearer sends no Authorization header. The HTTP status is not looked at here, so a
// provider's JSON error object is returned like any other and shows up as a missing access_token
// in provider_profile.
nlohmann::json json_request(http::HttpClient& client, const std::string& url, const std::string& form,
                            const std::string& bearer)
{
    http::ClientRequest request;
    request.url = url;
    request.total_timeout = std::chrono::seconds(15);
    request.headers.set("Accept", "application/json");
    if (!form.empty()) {
        request.method = "POST";
        request.body = form;
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    }
    if (!bearer.empty())
        request.headers.set("Authorization", "Bearer " + bearer);
    nlohmann::json answer;
    // A failed send and an unparsable body end in the same message; the callback maps both to
    // "failed".
    try {
        answer = nlohmann::json::parse(client.send(request).body);
    } catch (const std::exception&) {
        throw std::runtime_error("A szolgáltató válasza nem olvasható.");
    }
    // A valid JSON array or bare string stops here, because the callers look up members by key.
    if (!answer.is_object())
        throw std::runtime_error("A szolgáltató hibás választ adott.");
    return answer;
}

// A missing member and a null both give an empty string, which the callers treat as not given.
// Other non-string values come back as their JSON text, so a numeric id 12345 becomes "12345".
std::string text_of(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

// What a provider says about the person, in one shape for both: subject is Google's "sub" or
// Facebook's "id". Fields may be empty or untrimmed; social_account does the checking.
struct Profile
{
    std::string subject;
    std::string email;
    std::string name;
};

// Trades the one-time code for an access token, then reads the profile with that token. Errors
// leave as std::runtime_error. The result says nothing of whether the email is proven; for Google
// that is settled here by refusing an unverified one, and social_account relies on it.
Profile provider_profile(const Settings& settings, http::HttpClient& client, const std::string& provider,
                         const OAuthConfiguration& config, const std::string& code,
                         const std::string& verifier)
{
    std::vector<std::pair<std::string, std::string>> form = {
        {"client_id", config.client_id},
        {"client_secret", config.client_secret},
        {"code", code},
        {"redirect_uri", redirect_uri(settings, provider)},
        {"grant_type", "authorization_code"}};
    if (provider == "google") {
        // Google compares this verifier with the challenge sent at the start, so it must be the
        // one from the same login state row.
        form.emplace_back("code_verifier", verifier);
        const auto token = json_request(client, settings.google_oauth_token_url, form_encode(form), "");
        const auto access = text_of(token, "access_token");
        if (access.empty())
            throw std::runtime_error("A Google nem adott hozzáférési tokent.");
        const auto info = json_request(client, settings.google_oauth_userinfo_url, "", access);
        const auto verified = info.find("email_verified");
        // Only a JSON boolean true passes; a missing member or the string "true" is refused.
        // social_account marks the address verified for Google without asking again, so this test
        // must stay ahead of the return.
        if (verified == info.end() || !verified->is_boolean() || !verified->get<bool>())
            throw std::runtime_error("A Google-fiók e-mail-címe nincs megerősítve.");
        return {text_of(info, "sub"), text_of(info, "email"), text_of(info, "name")};
    }
    const auto token = json_request(client, settings.facebook_oauth_token_url, form_encode(form), "");
    const auto access = text_of(token, "access_token");
    if (access.empty())
        throw std::runtime_error("A Facebook nem adott hozzáférési tokent.");
    const auto info = json_request(client, settings.facebook_oauth_profile_url, "", access);
    return {text_of(info, "id"), text_of(info, "email"), text_of(info, "name")};
}

// Finds or creates the local account of a provider profile; throws OAuthFailure.
Record social_account(Session& session, const std::string& provider, const Profile& profile)
{
    const auto subject = common::trim(profile.subject);
    if (subject.empty() || utf8_length(subject) > 255)
        throw OAuthFailure{"failed"};
    const auto now = session.clock().now_utc();
    const auto identities = select(session, tables::OAUTH_IDENTITIES,
                                   {{"provider", Value{provider}}, {"subject", Value{subject}}}, {}, 1);
    if (!identities.empty()) {
        auto identity = identities.front();
        auto account = find(session, tables::USER_ACCOUNTS, Value{identity.integer("account_id")});
        // A linked account must be "active" here; a missing one or one in another status counts as
        // disabled.
        if (!account || account->text("status") != "active")
            throw OAuthFailure{"disabled"};
        identity.set("last_login_at", now);
        update(session, identity);
        account->set("last_login_at", now);
        update(session, *account);
        session.commit();
        return *account;
    }
    const auto trimmed = common::trim(profile.email);
    if (!is_valid_email(trimmed) || utf8_length(trimmed) > 320)
        throw OAuthFailure{"failed"};
    // Lookup and insert both use the lower-case form, so addresses differing only in case meet in
    // one account.
    const auto email = common::to_lower(trimmed);
    auto rows = select(session, tables::USER_ACCOUNTS, {{"email", Value{email}}}, {}, 1);
    Record account(tables::USER_ACCOUNTS);
    if (rows.empty()) {
        auto name = common::collapse_spaces(profile.name);
        // A name of fewer than two characters gives way to the part of the address before the "@".
        if (utf8_length(name) < 2)
            name = email.substr(0, email.find('@'));
        if (utf8_length(name) > 180) {
            // Cut at a code point boundary.
            std::size_t count = 0;
            std::size_t i = 0;
            // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The
            // loop stops just after the first byte of the 180th character. If that is "é", bytes
            // C3 A9, i then stands on A9 and the next loop steps over it; cutting at once would
            // leave half a character.
            for (; i < name.size() && count < 180; ++i) {
                if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80)
                    ++count;
            }
            while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
                ++i;
            name.resize(i);
        }
        // The empty password hash marks an account made without a password. The new account starts
        // with the "guest" role, whatever the provider says.
        account.set("email", email)
            .set("display_name", name)
            .set("password_hash", "")
            .set("role", "guest")
            .set("status", "active")
            .set("last_login_at", now);
        // Facebook does not vouch for the address it reports: anyone could have typed someone else's.
        if (provider == "google")
            account.set("email_verified_at", now);
        // The returned record is kept because the identity below needs the id of the inserted row.
        account = insert(session, std::move(account));
    } else {
        account = rows.front();
        // This comes before the provider test, so a disabled account answers "disabled" for
        // Facebook too, not "failed".
        if (account.text("status") == "disabled")
            throw OAuthFailure{"disabled"};
        // Only a provider that vouches for the address may take over an account by it.
        if (provider != "google")
            throw OAuthFailure{"failed"};
        if (!account.optional_time("email_verified_at")) {
            // Whoever made the account never proved owning the address: their password, their
            // sign-ins through other providers and their open sessions go, so they cannot follow the owner
            // in.
            if (account.text("status") == "pending")
                account.set("password_hash", "");
            // This must run before the new identity is inserted at the end, or that one would be
            // deleted along with the older ones.
            remove_where(session, tables::OAUTH_IDENTITIES, {{"account_id", Value{account.integer("id")}}});
            remove_where(session, tables::USER_SESSIONS, {{"account_id", Value{account.integer("id")}}});
        }
        // An earlier verification time is kept; only a missing one is filled in.
        if (!account.optional_time("email_verified_at"))
            account.set("email_verified_at", now);
        account.set("status", "active").set("last_login_at", now);
        update(session, account);
    }
    Record identity(tables::OAUTH_IDENTITIES);
    identity.set("account_id", account.integer("id"))
        .set("provider", provider)
        .set("subject", subject)
        .set("provider_email", email)
        .set("last_login_at", now);
    // The link is written in the same transaction as the account, so a new account is not
    // committed without the identity that leads back to it.
    insert(session, std::move(identity));
    session.commit();
    return account;
}

} // namespace

OAuthConfiguration oauth_configuration(const Settings& settings, Session& session,
                                       const std::string& provider)
{
    if (!known_provider(provider))
        throw std::invalid_argument("Ismeretlen közösségi belépési szolgáltató.");
    const bool google = provider == "google";
    OAuthConfiguration config;
    config.provider = provider;
    // The stored client id is read under the provider's own key, such as "google_oauth_client_id",
    // with the process setting as the fallback.
    config.client_id = common::trim(
        setting_text(session, provider + "_oauth_client_id",
                     google ? settings.google_oauth_client_id : settings.facebook_oauth_client_id));
    const auto stored_secret = setting_text(session, provider + "_oauth_client_secret_encrypted", "");
    // A stored secret excludes the process setting: if it cannot be decrypted, the error goes to
    // the caller and no fallback is tried.
    config.client_secret = stored_secret.empty()
                               ? common::trim(google ? settings.google_oauth_client_secret
                                                     : settings.facebook_oauth_client_secret)
                               : decrypt_secret(settings, stored_secret);
    config.secret_configured = !config.client_secret.empty();
    const auto enabled_key = provider + "_oauth_enabled";
    const auto enabled_text = common::trim(setting_text(session, enabled_key, ""));
    // Without a stored, non-blank switch the provider counts as enabled once both client id and
    // secret are present. With a switch, the switch decides: "enabled" can then be true while the
    // secret is empty, and ready still comes out false.
    config.enabled = enabled_text.empty() || !stored(session, enabled_key)
                         ? (!config.client_id.empty() && config.secret_configured)
                         : setting_bool(session, enabled_key, false);
    config.ready = config.enabled && !config.client_id.empty() && config.secret_configured;
    return config;
}

nlohmann::json oauth_public_status(const Settings& settings, Session& session)
{
    nlohmann::json out = nlohmann::json::object();
    for (const char* provider : {"facebook", "google"}) {
        // The try sits inside the loop so that a failing Facebook configuration does not hide a
        // working Google one.
        try {
            out[provider] = oauth_configuration(settings, session, provider).ready;
        } catch (...) {
            out[provider] = false;
        }
    }
    return out;
}

std::string pkce_challenge(const std::string& verifier)
{
    return common::base64url_encode(common::sha256(verifier), false);
}

void register_oauth_routes(App& app, const std::shared_ptr<AccessServices>& services)
{
    app.add(RouteGroup::accounts, "GET", "/api/account/oauth/providers",
            [&app](const http::Request&) {
                // With public accounts off, both providers are reported unavailable without
                // reading their configuration.
                auto session = app.database().request_session();
                if (!public_accounts_enabled(session))
                    return http::json_response({{"facebook", false}, {"google", false}});
                return http::json_response(oauth_public_status(app.settings(), session));
            })
        .hidden();

    app.add(RouteGroup::accounts, "GET", "/oauth/{provider}/start",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                if (!public_accounts_enabled(session))
                    return redirect("/rider");
                const auto provider = request.param("provider");
                if (!known_provider(provider))
                    throw HttpError(404, "Ismeretlen belépési szolgáltató.");
                OAuthConfiguration config;
                // A configuration that cannot be read is shown to the visitor as an unavailable
                // provider, not as a server error.
                try {
                    config = oauth_configuration(app.settings(), session, provider);
                } catch (...) {
                    config.ready = false;
                }
                if (!config.ready)
                    return redirect("/belepes?oauth=unavailable");
                const auto now = session.clock().now_utc();
                // Each start clears out rows of sign-ins that were never finished. The bound is
                // inclusive, as in the callback: a row made at 12:00:00 is already expired at
                // 12:10:00.
                session.execute("DELETE FROM " + std::string(tables::OAUTH_LOGIN_STATES) +
                                    " WHERE expires_at <= :p0",
                                {Value{now}});
                const auto state = common::random_token(32);
                // Only Google gets a verifier. For Facebook the column stays empty, and
                // provider_profile does not send it.
                const auto verifier = provider == "google" ? common::random_token(64) : std::string();
                const auto remember =
                    common::ascii_lower(common::trim(request.query_param("remember").value_or("")));
                Record row(tables::OAUTH_LOGIN_STATES);
                // The table holds only the hash of the state. The state itself travels in the
                // address and the cookie, and the callback hashes what it receives to find the
                // row.
                row.set("state_hash", common::sha256_hex(state))
                    .set("provider", provider)
                    .set("code_verifier", verifier)
                    .set("remember", Value{remember == "1" || remember == "true" || remember == "on" ||
                                           remember == "yes"})
                    .set("expires_at", now + OAUTH_STATE_LIFETIME);
                insert(session, std::move(row));
                // The row must be committed before the browser leaves, because the callback
                // arrives as a separate request and looks for it.
                session.commit();
                std::vector<std::pair<std::string, std::string>> query = {
                    {"client_id", config.client_id},
                    {"redirect_uri", redirect_uri(app.settings(), provider)},
                    {"response_type", "code"},
                    {"state", state}};
                std::string endpoint;
                if (provider == "google") {
                    query.emplace_back("scope", "openid email profile");
                    query.emplace_back("prompt", "select_account");
                    // The browser carries only the hash of the verifier; the verifier stays in the
                    // row until the token request.
                    query.emplace_back("code_challenge", pkce_challenge(verifier));
                    query.emplace_back("code_challenge_method", "S256");
                    endpoint = app.settings().google_oauth_authorize_url;
                } else {
                    query.emplace_back("scope", "public_profile,email");
                    endpoint = app.settings().facebook_oauth_authorize_url;
                }
                auto response = redirect(endpoint + "?" + form_encode(query));
                CookieSpec cookie;
                cookie.name = OAUTH_STATE_COOKIE;
                cookie.value = state;
                // The cookie lives 600 seconds, as long as the row, so neither outlasts the other
                // by design of one constant.
                cookie.max_age = std::chrono::seconds(OAUTH_STATE_LIFETIME).count();
                cookie.secure = cookie_secure(request);
                set_cookie(response, cookie);
                return response;
            })
        .hidden();

    // The checks go from the cheapest to the provider call: state present, same browser, row
    // found, not expired, code given. The handler holds its own share of services, which keeps the
    // provider client reachable while the route exists.
    app.add(RouteGroup::accounts, "GET", "/oauth/{provider}/callback",
            [&app, services](const http::Request& request) {
                auto session = app.database().request_session();
                if (!public_accounts_enabled(session))
                    return redirect("/rider");
                const auto provider = request.param("provider");
                const auto state = request.query_param("state").value_or("");
                // Failures after this point also delete the state cookie, since a new attempt
                // begins with a new state.
                const auto fail = [](const std::string& code) {
                    auto response = redirect("/belepes?oauth=" + code);
                    delete_cookie(response, OAUTH_STATE_COOKIE);
                    return response;
                };
                if (!known_provider(provider) || state.empty())
                    return fail("state");
                // A callback link started in another browser (an attacker's own sign-in) is refused.
                const auto started_here = cookie_value(request, OAUTH_STATE_COOKIE).value_or("");
                // An absent cookie reads as empty and is refused before the comparison.
                if (started_here.empty() || !common::constant_time_equals(started_here, state))
                    return fail("state");
                // The provider is part of the search, so a state begun for Google finds nothing on
                // Facebook's callback path.
                const auto rows = select(
                    session, tables::OAUTH_LOGIN_STATES,
                    {{"state_hash", Value{common::sha256_hex(state)}}, {"provider", Value{provider}}}, {}, 1);
                const auto now = session.clock().now_utc();
                if (rows.empty())
                    return fail("state");
                const auto row = rows.front();
                // Used once, whatever follows.
                remove(session, tables::OAUTH_LOGIN_STATES, Value{row.integer("id")});
                // Committed on its own, before the provider is called: a rollback further down
                // would otherwise bring the row back and let the same state be used again.
                session.commit();
                // Tested after the removal, so an expired row is gone as well.
                if (row.time("expires_at") <= now)
                    return fail("state");
                const auto verifier = row.text("code_verifier");
                const auto code = request.query_param("code").value_or("");
                // A visitor who declines at the provider comes back with an error parameter and no
                // code; either sign ends the attempt here.
                if (!request.query_param("error").value_or("").empty() || code.empty())
                    return fail("cancelled");
                Record account(tables::USER_ACCOUNTS);
                try {
                    // Read again because the settings may have changed since the start, for
                    // example when the provider was switched off in between.
                    const auto config = oauth_configuration(app.settings(), session, provider);
                    if (!config.ready)
                        return fail("failed");
                    const auto profile = provider_profile(app.settings(), *services->provider_client,
                                                          provider, config, code, verifier);
                    account = social_account(session, provider, profile);
                } catch (const OAuthFailure& failure) {
                    // Undoes what social_account wrote before it threw; the removal of the state
                    // row is already committed and stays.
                    session.rollback();
                    return fail(failure.code);
                } catch (const std::exception&) {
                    session.rollback();
                    return fail("failed");
                }
                // The redirect target follows the account's role. Dropping the state cookie and
                // opening the session both work on this same response, so it has to exist first.
                auto response = redirect(role_home(account.text("role")));
                delete_cookie(response, OAUTH_STATE_COOKIE);
                set_user_session(app, response, request, session, account);
                return response;
            })
        .hidden();
}

} // namespace vyx::web
