/*
 * Takes the billing and NAV settings sent by a sync client, checks them, encrypts their secrets
 * and stores them, and can try a NAV login without saving it. The two saving routes accept
 * administrator identities only and share stage_nav_settings, which writes into the session and
 * leaves the commit to its caller. The billing route first reduces its flat package to the same
 * NAV model the NAV route parses, so both follow one set of limits. Validation errors are thrown
 * before the commit, so a refused request stores nothing.
 */
#include "web/nav/settings_sync.h"

#include <memory>

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/platform/admin_models.h"
#include "web/nav/nav_online.h"
#include "web/platform/rate_limiter.h"
#include "web/platform/request_model.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::nav
{

namespace http = vyx::http;

namespace
{

using OrderedJson = nlohmann::ordered_json;

constexpr const char* TAX_REQUIRED = "A NAV-adószám első 8 számjegye kötelező.";
constexpr const char* LOGIN_REQUIRED = "A NAV technikai felhasználó neve kötelező.";
constexpr const char* SECRETS_REQUIRED = "A NAV technikai jelszó és az aláírókulcs kötelező.";
constexpr const char* PACKAGE_TOO_LARGE = "A számlázási beállításcsomag túl nagy.";
constexpr const char* PROFILES_INVALID = "A céges számlázási beállítások nem menthetők.";
constexpr const char* ADMIN_ONLY = "A számlázási és NAV-beállításokat csak adminisztrátor módosíthatja.";
constexpr const char* TEST_LIMITED = "Túl sok NAV-kapcsolatpróba. Kérjük, próbálja újra egy perc múlva.";
constexpr const char* TEST_OK =
    "A NAV Online Számla kapcsolat és a technikai felhasználó hitelesítése rendben van.";
constexpr std::size_t MAX_PACKAGE_CHARS = 100000;
constexpr const char* PROFILES_KEY = "szamlazz_hu/company_profiles";

// Other sources, such as an organiser, may pass sync_access, but are turned away by the routes
// that save settings; the connection test does not make this check.
bool admin_type(const SyncIdentity& identity)
{
    return identity.source == "admin" || identity.source == "sync_token" ||
           identity.source == "developer_session";
}

void require_admin_type(const SyncIdentity& identity)
{
    if (!admin_type(identity))
        throw HttpError(403, ADMIN_ONLY);
}

// Yes/no values of the desktop's flat map: booleans, numbers or the usual words.
bool package_bool(const Json& map, const std::string& key, bool fallback)
{
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return fallback;
    if (found->is_boolean())
        return found->get<bool>();
    // Any number other than zero counts as yes, so 2 and 0.5 are both true.
    if (found->is_number())
        return found->get<double>() != 0.0;
    // Text outside these four words is no, whatever the fallback: "maybe" gives false even where
    // the default is true. Case and outer spaces do not matter.
    if (found->is_string()) {
        const auto value = common::to_lower(common::trim(found->get<std::string>()));
        return value == "1" || value == "on" || value == "yes" || value == "true";
    }
    // Arrays and objects reach this point and count as not given.
    return fallback;
}

// The result is a JSON string for every input type, which the get<std::string> in package_text
// relies on. Null becomes empty text and the number 12345678 becomes "12345678".
Json package_text_value(const Json& value)
{
    if (value.is_string())
        return value;
    if (value.is_null())
        return "";
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return value.dump();
}

std::string package_text(const Json& map, const std::string& key, const std::string& fallback = "")
{
    // The fallback covers a missing key only. A key present with null gives empty text, unlike
    // package_bool, where null also takes the fallback; callers that need a default for blank text
    // check for it themselves.
    const auto found = map.find(key);
    if (found == map.end())
        return fallback;
    return package_text_value(*found).get<std::string>();
}

std::string encrypted_or_400(const Settings& settings, Session& session, const std::string& value)
{
    // Only a UserError becomes a 400 carrying its own text; other exceptions pass through
    // unchanged.
    try {
        return encrypt_secret(settings, value, session.clock());
    } catch (const UserError& error) {
        throw HttpError(400, error.what());
    }
}

// The three checks of an enabled user (and of every connection test).
void check_user(const NavSettingsSync& body)
{
    // Punctuation and later digits do not matter: 12345678-2-41 is reduced to 12345678 and passes,
    // while a number with only seven digits is refused.
    if (tax_core(body.tax_number).size() != 8)
        throw HttpError(400, TAX_REQUIRED);
    if (common::trim(body.technical_login).empty())
        throw HttpError(400, LOGIN_REQUIRED);
    if (common::trim(body.technical_password).empty() || common::trim(body.signing_key).empty())
        throw HttpError(400, SECRETS_REQUIRED);
}

OrderedJson nav_result(const Settings& settings, Session& session)
{
    // The secrets are not requested, so the answer cannot contain the password or the signing key.
    // It shows what is stored, not what was sent, which is why callers ask for it after
    // committing.
    const auto config = nav_configuration(settings, session);
    OrderedJson out;
    out["enabled"] = config["enabled"];
    out["ready"] = config["ready"];
    out["environment"] = config["environment"];
    out["technical_login"] = config["login"];
    out["tax_number"] = config["tax_number"];
    return out;
}

// Writes the NAV user in the session without committing.
void stage_nav_settings(const Settings& settings, Session& session, const NavSettingsSync& body)
{
    const auto core = tax_core(body.tax_number);
    // A disabled user may be saved incomplete, so the synchronisation can be switched off without
    // filling in the credentials.
    if (body.enabled)
        check_user(body);
    // Both secrets are encrypted before the first setting is written, so an encryption failure
    // leaves this function with nothing staged.
    const auto password = encrypted_or_400(settings, session, common::trim(body.technical_password));
    const auto signing_key = encrypted_or_400(settings, session, common::trim(body.signing_key));
    // A stored tax number or environment that changes restarts the inbound synchronisation.
    const std::string absent = "\x01";
    const auto stored_tax = setting_text(session, "nav_tax_number", absent);
    const auto stored_environment = setting_text(session, "nav_environment", absent);
    // These comparisons need the old values and so must run before the writes below. Going from
    // 12345678 to 87654321, or to another environment, clears the cursor, status and error,
    // because they describe the previous taxpayer or system.
    if ((stored_tax != absent && stored_tax != core) ||
        (stored_environment != absent && stored_environment != body.environment)) {
        set_setting_text(session, SYNC_CURSOR_KEY, std::string());
        set_setting_text(session, SYNC_STATUS_KEY, std::string());
        set_setting_text(session, SYNC_ERROR_KEY, std::string());
    }
    set_setting_text(session, "nav_invoice_sync_enabled", std::string(body.enabled ? "true" : "false"));
    set_setting_text(session, "nav_environment", body.environment);
    set_setting_text(session, "nav_technical_login", common::trim(body.technical_login));
    set_setting_text(session, "nav_tax_number", core);
    set_setting_text(session, "nav_technical_password_encrypted", password);
    set_setting_text(session, "nav_signing_key_encrypted", signing_key);
}

// The package is taken by value because the two-company case rewrites its NAV keys. All settings
// are staged in the session and committed once near the end, so an exception on the way leaves the
// stored settings as they were.
OrderedJson sync_billing_settings(const Settings& settings, Session& session, Json package)
{
    // The limit counts characters of the package written out again with spacing, not the bytes
    // received, so accented letters count once each.
    if (utf8_length(common::dumps(package, {.spaced = true})) > MAX_PACKAGE_CHARS)
        throw HttpError(413, PACKAGE_TOO_LARGE);
    const bool two_companies = package_bool(package, "szamlazz_hu/two_companies_enabled", false);
    Json profiles;
    {
        const auto found = package.find(PROFILES_KEY);
        // The profiles travel as JSON text inside a string. Missing, null or blank means no
        // profiles, but a nested object sent directly is refused.
        if (found != package.end() && !found->is_null() && !found->is_string())
            throw HttpError(400, PROFILES_INVALID);
        std::string text = found != package.end() && found->is_string() ? found->get<std::string>() : "";
        if (common::trim(text).empty())
            text = "{}";
        profiles = Json::parse(text, nullptr, false);
        if (profiles.is_discarded() || !profiles.is_object())
            throw HttpError(400, PROFILES_INVALID);
    }
    std::string profiles_encrypted;
    try {
        profiles_encrypted = encrypt_secret(settings, common::dumps(profiles), session.clock());
    } catch (const std::exception&) {
        throw HttpError(400, PROFILES_INVALID);
    }
    // With two companies, the profile named by the prize company role supplies the NAV user, and
    // its values replace any flat nav_online values in the package.
    if (two_companies) {
        auto role = package_text(package, "szamlazz_hu/prize_company", "exempt");
        if (common::trim(role).empty())
            role = "exempt";
        // An unknown role or a profile that is not an object acts as an empty one, which gives a
        // disabled NAV user in the live environment with blank credentials.
        const Json profile =
            profiles.contains(role) && profiles[role].is_object() ? profiles[role] : Json::object();
        const Json nav =
            profile.contains("nav") && profile["nav"].is_object() ? profile["nav"] : Json::object();
        package["nav_online/enabled"] = package_bool(nav, "enabled", false);
        package["nav_online/environment"] =
            nav.contains("environment") ? package_text_value(nav["environment"]) : Json("live");
        for (const char* key : {"technical_login", "technical_password", "signing_key"})
            package[std::string("nav_online/") + key] =
                nav.contains(key) ? package_text_value(nav[key]) : Json("");
        package["nav_online/tax_number"] =
            profile.contains("tax_number") ? package_text_value(profile["tax_number"]) : Json("");
    }
    // The NAV values obey the limits of the NAV route: a package breaking them is refused whole.
    Json nav_body = Json::object();
    nav_body["enabled"] = package_bool(package, "nav_online/enabled", false);
    auto environment = package_text(package, "nav_online/environment", "live");
    // The default in the line above covers only a missing key, so blank text is replaced here.
    // Other text goes on untrimmed for the model to judge.
    nav_body["environment"] = common::trim(environment).empty() ? std::string("live") : environment;
    nav_body["technical_login"] = package_text(package, "nav_online/technical_login");
    nav_body["technical_password"] = package_text(package, "nav_online/technical_password");
    nav_body["signing_key"] = package_text(package, "nav_online/signing_key");
    nav_body["tax_number"] = package_text(package, "nav_online/tax_number");
    // Parsing comes before the first write, so a value the model rejects stops the request with
    // nothing staged.
    const auto nav = NavSettingsSync::model().parse(nav_body);

    set_setting_text(session, "szamlazz_company_profiles_encrypted", profiles_encrypted);
    set_setting_text(session, "szamlazz_two_companies_enabled",
                     std::string(two_companies ? "true" : "false"));
    stage_nav_settings(settings, session, nav);

    const auto agent_key = common::trim(package_text(package, "szamlazz_hu/agent_key"));
    // An empty key is also encrypted and stored, so sending no key replaces the earlier one.
    set_setting_text(session, "szamlazz_agent_key_encrypted", encrypted_or_400(settings, session, agent_key));
    set_setting_text(session, "szamlazz_invoice_prefix",
                     common::to_upper(common::trim(package_text(package, "szamlazz_hu/invoice_prefix"))));
    auto receipt_prefix =
        common::to_upper(common::trim(package_text(package, "szamlazz_hu/receipt_prefix", "NYGTA")));
    // The default above applies to a missing key; this covers one that is present but blank. " ab
    // " is stored as AB, and both a missing and a blank prefix as NYGTA.
    set_setting_text(session, "szamlazz_receipt_prefix",
                     receipt_prefix.empty() ? std::string("NYGTA") : receipt_prefix);
    // One company needs only the agent key of the package. With two companies that key is
    // disregarded and both the exempt and the taxable profile need their own; a key in just one of
    // them leaves receipts off.
    bool receipts = !agent_key.empty();
    if (two_companies) {
        const auto has_key = [&](const char* role) {
            return profiles.contains(role) && profiles[role].is_object() &&
                   !common::trim(package_text(profiles[role], "agent_key")).empty();
        };
        receipts = has_key("exempt") && has_key("taxable");
    }
    set_setting_text(session, "szamlazz_receipts_enabled", std::string(receipts ? "true" : "false"));
    // Missing or null means on, so a client that does not send this value enables compensation.
    const bool compensation = package_bool(package, "szamlazz_hu/web_compensation_enabled", true);
    set_setting_text(session, "payment_compensation_web_enabled",
                     std::string(compensation ? "true" : "false"));
    // The web's own invoices to foreign buyer companies always use these two codes.
    set_setting_text(session, "szamlazz_foreign_eu_vat_rate", std::string("EUT"));
    set_setting_text(session, "szamlazz_foreign_non_eu_vat_rate", std::string("EUKT"));

    // This copy is stored unencrypted, so the agent key, signing key and technical password are
    // removed from it. It is made after the two-company step, which can have put the profile's NAV
    // secrets under these keys.
    Json public_copy = package;
    for (const char* key :
         {"szamlazz_hu/agent_key", "nav_online/signing_key", "nav_online/technical_password"})
        public_copy.erase(key);
    Json public_profiles = Json::object();
    for (const auto& [role, profile] : profiles.items()) {
        // Entries that are not objects are left out of the plain copy; the encrypted profiles
        // still hold them.
        if (!profile.is_object())
            continue;
        Json copy = profile;
        // The whole nav block goes, not just its secrets, together with the company's own agent
        // key. Names, prefixes and other fields stay.
        copy.erase("nav");
        copy.erase("agent_key");
        public_profiles[role] = std::move(copy);
    }
    // Replaces the original profile text, which still contained the secrets. The key now holds an
    // object instead of a string.
    public_copy[PROFILES_KEY] = std::move(public_profiles);
    set_setting_text(session, "desktop_billing_settings_json", common::dumps(public_copy));
    session.commit();

    OrderedJson out;
    out["synced"] = true;
    out["web_compensation_enabled"] = compensation;
    out["szamlazz_agent_key_configured"] = !agent_key.empty();
    out["nav"] = nav_result(settings, session);
    return out;
}

// An organiser is counted by licence and machine, so a change of network address does not start a
// new count. The other sources are told apart by source name and peer address.
std::string caller_key(const SyncIdentity& identity, const http::Request& request)
{
    if (identity.source == "organiser")
        return "nav-test:organiser:" + identity.license_id + ":" + identity.machine_code;
    return "nav-test:" + identity.source + ":" + request.peer_address();
}

} // namespace

void register_settings_sync_routes(App& app)
{
    app.put("/api/admin/sync/nav-settings",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                // The identity is checked before the body is parsed, so a caller without the right
                // gets the 403 whatever was sent.
                require_admin_type(identity);
                const auto body = parse_body<NavSettingsSync>(request.body_text());
                stage_nav_settings(app.settings(), session, body);
                session.commit();
                return http::json_text_response(common::dumps(nav_result(app.settings(), session)));
            })
        .summary("Sync Nav Settings")
        .body(NavSettingsSync::model());

    // The limiter is held by the app as an untyped shared pointer and cast back here. The handler
    // captures its own shared pointer, which keeps the limiter alive as long as the route.
    auto limiter =
        std::static_pointer_cast<RateLimiter>(app.shared_service("nav_connection_test_limiter", [&app] {
            auto made = std::make_shared<RateLimiter>(app.database().clock());
            made->set_limit("", RateLimit{5, std::chrono::seconds(60), std::chrono::seconds(60)});
            return std::static_pointer_cast<void>(made);
        }));
    app.post("/api/admin/sync/nav-test",
             [&app, limiter](const http::Request& request) {
                 // Declared outside the inner block so that the credentials outlive the database
                 // session, which is closed before the slow exchange with NAV begins.
                 NavCredentials credentials;
                 {
                     auto session = app.database().request_session();
                     const auto identity = sync_access(app, request, session);
                     // Every attempt counts, so the test cannot be used to guess a technical password.
                     const auto key = caller_key(identity, request);
                     if (limiter->locked(key))
                         throw HttpError(429, TEST_LIMITED);
                     // Recorded before the body is parsed, so an invalid body uses up an attempt
                     // too. A request refused as locked is not recorded again.
                     limiter->record_failure(key);
                     const auto body = parse_body<NavSettingsSync>(request.body_text());
                     check_user(body);
                     // The credentials come from the request and not from the stored settings, so
                     // a user can be tried before being saved; this route writes no setting.
                     credentials.login = common::trim(body.technical_login);
                     credentials.password = common::trim(body.technical_password);
                     credentials.signing_key = common::trim(body.signing_key);
                     credentials.tax_number = tax_core(body.tax_number);
                     credentials.environment = body.environment;
                 }
                 NavClient client(app.settings(), app.database().clock());
                 const auto now = app.database().clock().now_utc();
                 std::size_t found = 0;
                 try {
                     // A short query serves as the login check: at 12:00 it asks for 11:55 to
                     // 12:00. Finding no invoices is still a success, since only an exception
                     // marks the test as failed.
                     found =
                         client.query_invoice_digests(credentials, now - std::chrono::minutes(5), now).size();
                 } catch (const UserError& error) {
                     throw HttpError(502, error.what());
                 }
                 OrderedJson out;
                 out["ok"] = true;
                 out["environment"] = credentials.environment;
                 out["invoices_found"] = found;
                 out["message"] = TEST_OK;
                 return http::json_text_response(common::dumps(out));
             })
        .summary("Test Nav Connection")
        .body(NavSettingsSync::model());

    http::RouteOptions options;
    // The byte limit leaves ample room above the package's character limit: 100,000 characters of
    // four bytes each take 400,000 bytes, against 2,097,152 allowed here. Oversized packages
    // within it get the specific 413 text.
    options.max_body_bytes = 2 * 1024 * 1024;
    app.put(
           "/api/admin/sync/billing-settings",
           [&app](const http::Request& request) {
               auto session = app.database().request_session();
               const auto identity = sync_access(app, request, session);
               require_admin_type(identity);
               const auto body = parse_body<BillingSettingsSync>(request.body_text());
               return http::json_text_response(
                   common::dumps(sync_billing_settings(app.settings(), session, body.settings)));
           },
           options)
        .summary("Sync Billing Settings")
        .body(BillingSettingsSync::model());
}

} // namespace vyx::web::nav
