/*
 * Turns stored settings and deployment values into JSON views for administrators and the public,
 * and writes administrator updates back to the store. The views build on smaller configuration
 * readers, so payment and receipt readiness is worked out in one place and reused by the admin
 * page, the preflight and the public answer. Secrets are stored encrypted and leave only as
 * "configured" flags. An update is validated and collected in full before the first write, and the
 * route handler, not the update function, commits it.
 */
#include "web/operations/runtime_settings.h"

#include <stdexcept>
#include <utility>

#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/accounts/mail.h"
#include "web/accounts/oauth.h"
#include "web/accounts/user_accounts.h"
#include "web/platform/admin_models.h"
#include "web/payments/payment_configuration.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

const char* const SZAMLAZZ_INCOMING_ENDPOINT = "/api/integrations/szamlazz/incoming-invoice";

// A stored value of nothing but blanks comes back empty, so callers can test for a missing setting
// with empty().
std::string trimmed_setting(Session& session, const std::string& key, const std::string& fallback = "")
{
    return common::trim(setting_text(session, key, fallback));
}

// Keeps the first digits up to the limit and drops everything else: "12345678-2-42" with limit 8
// gives "12345678". Fewer digits give a shorter text without an error, so callers have to check
// the size.
std::string digits_of(const std::string& text, std::size_t limit)
{
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9' && out.size() < limit)
            out += c;
    }
    return out;
}

// A secret key is configured when its stored token decrypts to a non-empty text.
bool secret_decrypts(const Settings& settings, Session& session, const std::string& key)
{
    const auto stored_value = setting_text(session, key, "");
    if (stored_value.empty())
        return false;
    // A token that cannot be decrypted, for instance after the key source changed, counts as not
    // configured, so one bad secret does not make the whole settings page fail.
    try {
        return !decrypt_secret(settings, stored_value).empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Both branches must fill the same four keys, because the admin view reads them with at(), which
// throws on a missing one.
nlohmann::ordered_json oauth_part(const Settings& settings, Session& session, const std::string& provider)
{
    nlohmann::ordered_json out;
    try {
        const auto config = oauth_configuration(settings, session, provider);
        out["enabled"] = config.enabled;
        out["client_id"] = config.client_id;
        out["secret_configured"] = config.secret_configured;
        out["ready"] = config.ready;
    } catch (const std::exception&) {
        // When the full configuration cannot be read, the raw settings are shown instead. Here the
        // secret flag only says that a token is stored, not that it decrypts, which is why ready
        // is fixed to false.
        out["enabled"] = setting_bool(session, provider + "_oauth_enabled", false);
        out["client_id"] = setting_text(session, provider + "_oauth_client_id", "");
        out["secret_configured"] =
            !setting_text(session, provider + "_oauth_client_secret_encrypted", "").empty();
        out["ready"] = false;
    }
    return out;
}

// Turns a missing or unusable encryption setup into a 400 with its own message, so the
// administrator sees why a secret could not be saved. It is called while an update is still being
// collected, before anything is written.
std::string encrypted_or_refuse(const Settings& settings, Session& session, const std::string& value)
{
    try {
        return encrypt_secret(settings, value, session.clock());
    } catch (const SecretConfigError& error) {
        throw HttpError(400, error.what());
    }
}

std::string bool_text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// This one list drives the public legal answer, the admin view and the update, in this order. A
// key added here is published by the legal route and becomes required for completeness unless it
// is also named as optional in legal_configuration.
const std::vector<std::string>& legal_setting_keys()
{
    static const std::vector<std::string> keys = {"legal_business_name",
                                                  "legal_registered_office",
                                                  "legal_tax_number",
                                                  "legal_registration_number",
                                                  "legal_contact_email",
                                                  "legal_contact_phone",
                                                  "legal_service_description",
                                                  "legal_fulfillment",
                                                  "legal_payment_information",
                                                  "legal_invoice_information",
                                                  "legal_terms",
                                                  "legal_privacy",
                                                  "legal_refunds"};
    return keys;
}

// Returns each legal text under its settings key, plus a "complete" flag that turns false as soon
// as one required text is blank. Blank texts are still listed, so a form can show which ones are
// missing.
nlohmann::ordered_json legal_configuration(Session& session)
{
    nlohmann::ordered_json out;
    bool complete = true;
    for (const auto& key : legal_setting_keys()) {
        const auto value = trimmed_setting(session, key);
        out[key] = value;
        // A registration number and a telephone number may be left out; they are returned like the
        // others but do not affect "complete".
        const bool optional = key == "legal_registration_number" || key == "legal_contact_phone";
        if (!optional && value.empty())
            complete = false;
    }
    out["complete"] = complete;
    return out;
}

nlohmann::ordered_json payment_configuration(const Settings& settings, Session& session)
{
    return payments::read_payment_configuration(settings, session).to_json();
}

// Describes the NAV invoice connection without revealing its password or signing key. Both are
// test-decrypted, so their flags mean usable and not merely stored.
nlohmann::ordered_json nav_configuration(const Settings& settings, Session& session)
{
    auto environment = trimmed_setting(session, "nav_environment", "live");
    // The fallback above does not help when the stored text is only blanks, since trimming makes
    // it empty; this puts "live" back for that case.
    if (environment.empty())
        environment = "live";
    const auto login = trimmed_setting(session, "nav_technical_login");
    const auto tax_number = digits_of(setting_text(session, "nav_tax_number", ""), 8);
    const bool password = secret_decrypts(settings, session, "nav_technical_password_encrypted");
    const bool signing_key = secret_decrypts(settings, session, "nav_signing_key_encrypted");
    nlohmann::ordered_json out;
    out["enabled"] = setting_bool(session, "nav_invoice_sync_enabled", false);
    out["environment"] = environment;
    out["login"] = login;
    out["tax_number"] = tax_number;
    out["password_configured"] = password;
    out["signing_key_configured"] = signing_key;
    out["last_cursor"] = setting_text(session, "nav_invoice_sync_cursor", "");
    out["last_status"] = setting_text(session, "nav_invoice_sync_status", "");
    out["last_error"] = setting_text(session, "nav_invoice_sync_error", "");
    // Readiness covers credentials only and does not depend on "enabled": a fully filled but
    // switched-off connection is ready. A tax number with 7 digits is not.
    out["ready"] = !login.empty() && tax_number.size() == 8 && password && signing_key;
    return out;
}

// Adds the stored VAT defaults to what the receipts module reports, so the admin page and the
// preflight read the same flags.
nlohmann::ordered_json receipt_configuration(const Settings& settings, Session& session)
{
    const auto configuration = receipts::receipt_configuration(session, settings);
    nlohmann::ordered_json out;
    out["enabled"] = configuration.enabled;
    out["secret_configured"] = configuration.secret_configured;
    out["prefix"] = configuration.prefix;
    out["invoice_prefix"] = configuration.invoice_prefix;
    // The defaults as stored, in their own key order.
    nlohmann::ordered_json vat_defaults = nlohmann::ordered_json::object();
    // Text that is no valid JSON, or valid JSON that is no object, such as "[]", leaves the empty
    // object in place, so the caller always gets an object here.
    try {
        auto parsed =
            nlohmann::ordered_json::parse(setting_text(session, receipts::VAT_DEFAULTS_SETTING, "{}"));
        if (parsed.is_object())
            vat_defaults = std::move(parsed);
    } catch (const std::exception&) {
    }
    out["vat_defaults"] = vat_defaults;
    out["configuration_error"] = configuration.configuration_error;
    out["available"] = configuration.available;
    out["live_issuance"] = configuration.live_issuance;
    out["test_selection_only"] = configuration.test_selection_only;
    out["two_companies"] = configuration.two_companies;
    return out;
}

// Flattens payment, NAV, SMTP, OAuth and legal settings into one object for the admin form. An
// SMTP or OAuth configuration that cannot be read is replaced by its raw stored values, so the
// administrator can still open the page and correct it.
nlohmann::ordered_json admin_settings_view(const Settings& settings, Session& session)
{
    // These objects are const, and operator[] of a const nlohmann object requires the key to
    // exist. A key renamed in one of the configuration readers must therefore be renamed in the
    // lookups below too.
    const auto payment = payment_configuration(settings, session);
    const auto nav = nav_configuration(settings, session);
    nlohmann::ordered_json smtp;
    std::string smtp_error;
    try {
        const auto config = smtp_configuration(settings, &session);
        smtp["host"] = config.host;
        smtp["port"] = config.port;
        smtp["username"] = config.username;
        smtp["password_configured"] = config.password_configured;
        smtp["starttls"] = config.starttls;
        smtp["ssl"] = config.ssl;
        smtp["from_email"] = config.from_email;
        smtp["reply_to"] = config.reply_to;
    } catch (const std::exception& error) {
        // Read what is stored without decrypting anything, so the page still shows the mail settings.
        smtp_error = error.what();
        // Starts from the deployment's port and replaces it only when the stored text converts.
        // Stored text such as "abc" makes std::stoll throw, and the deployment's port stays.
        std::int64_t port = settings.smtp_port;
        try {
            const auto text = trimmed_setting(session, "smtp_port");
            if (!text.empty())
                port = std::stoll(text);
        } catch (const std::exception&) {
        }
        smtp["host"] = trimmed_setting(session, "smtp_host", settings.smtp_host);
        smtp["port"] = port;
        smtp["username"] = trimmed_setting(session, "smtp_username", settings.smtp_username);
        // Either source counts, a stored token or a deployment password. The token is not
        // decrypted here, since decryption may be what failed above.
        smtp["password_configured"] =
            !setting_text(session, "smtp_password_encrypted", "").empty() || !settings.smtp_password.empty();
        smtp["starttls"] = setting_bool(session, "smtp_starttls", settings.smtp_starttls);
        smtp["ssl"] = setting_bool(session, "smtp_ssl", settings.smtp_ssl);
        smtp["from_email"] = trimmed_setting(session, "mail_from", settings.mail_from);
        smtp["reply_to"] = trimmed_setting(session, "mail_reply_to", settings.mail_reply_to);
    }
    const auto google = oauth_part(settings, session, "google");
    const auto facebook = oauth_part(settings, session, "facebook");

    nlohmann::ordered_json out;
    out["change_requests_enabled"] = setting_bool(session, "change_requests_enabled", true);
    out["online_payments_enabled"] = payment["enabled"];
    out["payment_provider"] = payment["provider"];
    out["payment_environment"] = payment["environment"];
    out["payment_merchant_id"] = payment["merchant_id"];
    out["payment_secret_configured"] = payment["secret_configured"];
    out["payment_adapter_ready"] = payment["adapter_ready"];
    out["payment_legal_complete"] = payment["legal_complete"];
    out["payment_available"] = payment["available"];
    out["payment_configuration_error"] = payment["configuration_error"];
    out["smtp_host"] = smtp["host"];
    out["smtp_port"] = smtp["port"];
    out["smtp_username"] = smtp["username"];
    out["smtp_password_configured"] = smtp["password_configured"];
    out["smtp_starttls"] = smtp["starttls"];
    out["smtp_ssl"] = smtp["ssl"];
    out["mail_from"] = smtp["from_email"];
    out["mail_reply_to"] = smtp["reply_to"];
    out["szamlazz_incoming_key_configured"] =
        !setting_text(session, "szamlazz_incoming_key_encrypted", "").empty();
    out["szamlazz_incoming_endpoint"] = SZAMLAZZ_INCOMING_ENDPOINT;
    out["nav_invoice_sync_enabled"] = nav["enabled"];
    out["nav_environment"] = nav["environment"];
    out["nav_technical_login"] = nav["login"];
    out["nav_tax_number"] = nav["tax_number"];
    out["nav_technical_password_configured"] = nav["password_configured"];
    out["nav_signing_key_configured"] = nav["signing_key_configured"];
    out["nav_invoice_sync_ready"] = nav["ready"];
    out["nav_invoice_sync_cursor"] = nav["last_cursor"];
    out["nav_invoice_sync_status"] = nav["last_status"];
    out["nav_invoice_sync_error"] = nav["last_error"];
    // Until a debtor name has been stored for the MBH settings, the legal business name is offered
    // in its place.
    out["mbh_debtor_name"] =
        setting_text(session, "mbh_debtor_name", setting_text(session, "legal_business_name", ""));
    out["mbh_debtor_account"] = setting_text(session, "mbh_debtor_account", "");
    // Requires host, username, sender address and password together. A non-empty smtp_error keeps
    // this false even when the fallback values look complete, because they were read without the
    // checks of smtp_configuration.
    out["smtp_ready"] = !smtp["host"].get<std::string>().empty() &&
                        !smtp["username"].get<std::string>().empty() &&
                        !smtp["from_email"].get<std::string>().empty() &&
                        smtp["password_configured"].get<bool>() && smtp_error.empty();
    out["smtp_error"] = smtp_error;
    const auto put_oauth = [&out](const std::string& prefix, const nlohmann::ordered_json& part) {
        out[prefix + "_oauth_enabled"] = part.at("enabled");
        out[prefix + "_oauth_client_id"] = part.at("client_id");
        out[prefix + "_oauth_secret_configured"] = part.at("secret_configured");
        out[prefix + "_oauth_ready"] = part.at("ready");
    };
    put_oauth("google", google);
    put_oauth("facebook", facebook);
    // The legal keys join the top level of the answer instead of a nested object, so the
    // "complete" flag ends up there under that plain name as well.
    const auto legal = legal_configuration(session);
    for (auto it = legal.begin(); it != legal.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

// Applies one administrator form to the session without committing; the caller commits once this
// returns. Fields held as optionals are left alone when absent, blank secrets keep the stored
// ones, and the plain fields are written on every call.
void apply_admin_settings_update(const Settings& settings, Session& session, const AdminSettingsUpdate& body)
{
    if (body.smtp_ssl.value_or(false) && body.smtp_starttls.value_or(false))
        throw HttpError(400, "Az SMTP SSL és STARTTLS egyszerre nem kapcsolható be.");

    // Everything is collected first, so a refusal below leaves the store untouched.
    std::vector<std::pair<std::string, std::string>> writes;
    // The lambda only queues a pair. The store is written by the loop at the end, so new settings
    // should go through put and not call set_setting_text directly.
    const auto put = [&writes](const std::string& key, std::string value) {
        writes.emplace_back(key, std::move(value));
    };
    put("change_requests_enabled", bool_text(body.change_requests_enabled));
    put("online_payments_enabled", bool_text(body.online_payments_enabled));
    put("google_oauth_enabled", bool_text(body.google_oauth_enabled));
    put("facebook_oauth_enabled", bool_text(body.facebook_oauth_enabled));
    put("payment_provider", body.payment_provider);
    put("payment_environment", body.payment_environment);
    put("payment_merchant_id", common::trim(body.payment_merchant_id));
    put("google_oauth_client_id", common::trim(body.google_oauth_client_id));
    put("facebook_oauth_client_id", common::trim(body.facebook_oauth_client_id));
    put("mbh_debtor_name", common::trim(body.mbh_debtor_name));
    put("mbh_debtor_account", common::trim(body.mbh_debtor_account));
    // A legal key absent from body.values is stored as empty text, so an update replaces the whole
    // set of legal texts and not just the ones that were sent.
    for (const auto& key : legal_setting_keys())
        put(key, common::trim(body.values.value(key, std::string())));

    // An absent value keeps what is stored, while a value that is present but blank is written as
    // empty text. That is how a client clears a field such as the reply-to address.
    const auto optional_text = [&put](const std::string& key, const std::optional<std::string>& value) {
        if (value)
            put(key, common::trim(*value));
    };
    optional_text("smtp_host", body.smtp_host);
    if (body.smtp_port)
        put("smtp_port", std::to_string(*body.smtp_port));
    optional_text("smtp_username", body.smtp_username);
    if (body.smtp_starttls)
        put("smtp_starttls", bool_text(*body.smtp_starttls));
    if (body.smtp_ssl)
        put("smtp_ssl", bool_text(*body.smtp_ssl));
    optional_text("mail_from", body.mail_from);
    optional_text("mail_reply_to", body.mail_reply_to);

    const auto payment_secret = common::trim(body.payment_api_secret);
    // The admin view never returns the secret, so a form sent back unchanged carries a blank one;
    // treating blank as "keep" prevents such a save from erasing the key.
    if (!payment_secret.empty()) {
        put("payment_api_secret_encrypted", encrypted_or_refuse(settings, session, payment_secret));
        // The unencrypted setting is emptied in the same update that stores the encrypted one, so
        // no readable copy stays under the older key name.
        put("payment_api_secret", "");
    }
    // The mail password is taken exactly as sent, without trimming, so spaces at its ends remain
    // part of it. An absent and an empty password both keep the stored one.
    const auto mail_password = body.smtp_password.value_or("");
    if (!mail_password.empty())
        put("smtp_password_encrypted", encrypted_or_refuse(settings, session, mail_password));
    const auto incoming_key = common::trim(body.szamlazz_incoming_key);
    if (!incoming_key.empty())
        put("szamlazz_incoming_key_encrypted", encrypted_or_refuse(settings, session, incoming_key));

    // A client that sends none of the NAV fields leaves that group as stored; otherwise the
    // defaults of the missing fields would overwrite it.
    if (body.nav_group_sent()) {
        const auto tax_number = digits_of(body.nav_tax_number, 8);
        // The length matters only when the sync is being switched on. "1234" is refused with 400
        // then, but is stored as typed while the sync stays off, so a half-filled form can be
        // saved.
        if (body.nav_invoice_sync_enabled && tax_number.size() != 8)
            throw HttpError(400, "A NAV-adószám első 8 számjegye kötelező.");
        put("nav_invoice_sync_enabled", bool_text(body.nav_invoice_sync_enabled));
        put("nav_environment", body.nav_environment);
        put("nav_technical_login", common::trim(body.nav_technical_login));
        put("nav_tax_number", tax_number);
        const auto password = common::trim(body.nav_technical_password);
        if (!password.empty())
            put("nav_technical_password_encrypted", encrypted_or_refuse(settings, session, password));
        const auto signing_key = common::trim(body.nav_signing_key);
        if (!signing_key.empty())
            put("nav_signing_key_encrypted", encrypted_or_refuse(settings, session, signing_key));
    }

    // OAuth client secrets are also encrypted untrimmed, and an empty one keeps the stored value.
    if (!body.google_oauth_client_secret.empty())
        put("google_oauth_client_secret_encrypted",
            encrypted_or_refuse(settings, session, body.google_oauth_client_secret));
    if (!body.facebook_oauth_client_secret.empty())
        put("facebook_oauth_client_secret_encrypted",
            encrypted_or_refuse(settings, session, body.facebook_oauth_client_secret));

    // Reached only when every check and every encryption above has succeeded. Pairs are written in
    // the order they were queued, so a later pair for the same key would win.
    for (const auto& [key, value] : writes)
        set_setting_text(session, key, value);
}

// Reports whether a payment can be taken and a document issued for it, with a list of reasons for
// the administrator. It judges from the configuration views alone. The overall "ok" needs both
// sides; working payments without issuing still give false.
nlohmann::ordered_json payment_preflight(const Settings& settings, Session& session)
{
    const auto payment = payment_configuration(settings, session);
    const auto receipt = receipt_configuration(settings, session);
    const bool simplepay_ready = payment["available"].get<bool>();
    const bool issuing_ready = receipt["available"].get<bool>();
    nlohmann::ordered_json issues = nlohmann::ordered_json::array();
    // The reasons are gathered only when the side is not available, and each test stands alone, so
    // a disabled provider without a merchant id yields both messages at once instead of one per
    // attempt.
    if (!simplepay_ready) {
        if (!payment["enabled"].get<bool>())
            issues.push_back("Az online fizetés nincs bekapcsolva.");
        if (payment["provider"] != "simplepay")
            issues.push_back("A SimplePay nincs fizetési szolgáltatóként kiválasztva.");
        if (payment["merchant_id"].get<std::string>().empty())
            issues.push_back("Hiányzik a SimplePay kereskedői azonosító.");
        if (!payment["secret_configured"].get<bool>())
            issues.push_back("Hiányzik a SimplePay titkos kulcs.");
        if (!payment["legal_complete"].get<bool>())
            issues.push_back("A kötelező jogi és számlázási adatok hiányosak.");
        if (!payment["configuration_error"].get<std::string>().empty())
            issues.push_back("SimplePay beállítási hiba: " +
                             payment["configuration_error"].get<std::string>());
    }
    // Issuing is judged separately from payment, so its problems are listed even when payment has
    // already failed.
    if (!issuing_ready) {
        if (!receipt["enabled"].get<bool>())
            issues.push_back("Az automatikus Számlázz.hu bizonylatolás nincs bekapcsolva.");
        if (!receipt["secret_configured"].get<bool>())
            issues.push_back("Hiányzik a Számlázz.hu Agent kulcs.");
        if (!receipt["configuration_error"].get<std::string>().empty())
            issues.push_back("Számlázz.hu beállítási hiba: " +
                             receipt["configuration_error"].get<std::string>());
    }
    nlohmann::ordered_json out;
    out["ok"] = simplepay_ready && issuing_ready;
    // The merchant id is reduced to a yes or no here, and the secrets appear only as flags, so the
    // result can be displayed without revealing either.
    out["simplepay"] = {{"ready", simplepay_ready},
                        {"environment", payment["environment"]},
                        {"merchant_configured", !payment["merchant_id"].get<std::string>().empty()},
                        {"secret_configured", payment["secret_configured"]}};
    out["szamlazz"] = {{"ready", issuing_ready},
                       {"test_selection_only", receipt["test_selection_only"]},
                       {"live_issuance", receipt["live_issuance"]},
                       {"agent_key_configured", receipt["secret_configured"]}};
    out["issues"] = issues;
    return out;
}

// Picks the few fields that visitors' pages need. The merchant id, the configuration errors and
// the secret flags of the two underlying views are left out, and a field added to those views does
// not appear here unless it is copied by name.
nlohmann::ordered_json public_settings(const Settings& settings, Session& session)
{
    const auto payment = payment_configuration(settings, session);
    const auto receipt = receipt_configuration(settings, session);
    nlohmann::ordered_json out;
    out["public_accounts_enabled"] = public_accounts_enabled(session);
    out["change_requests_enabled"] = setting_bool(session, "change_requests_enabled", true);
    out["online_payments"] = {{"enabled", payment["enabled"]},
                              {"provider", payment["provider"]},
                              {"environment", payment["environment"]},
                              {"available", payment["available"]}};
    out["receipts"] = {{"available", receipt["available"]}};
    return out;
}

// Each handler opens its own database session for the request and captures the App by reference,
// so the App has to outlive the registered routes. The two public routes read without an identity
// check; the three administrative ones check before they touch the database.
void register_settings_routes(App& app)
{
    app.get("/api/public/settings",
            [&app](const http::Request&) {
                auto session = app.database().request_session();
                return http::json_text_response(public_settings(app.settings(), session).dump());
            })
        .summary("Public settings");

    app.get("/api/public/legal",
            [&app](const http::Request&) {
                auto session = app.database().request_session();
                auto response = http::json_text_response(legal_configuration(session).dump());
                // Keeps browsers and proxies from storing the answer, so an edited legal text is
                // shown on the next request.
                response.headers().set("Cache-Control", "no-store");
                return response;
            })
        .summary("Legal texts");

    app.get("/api/admin/settings",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                return http::json_text_response(admin_settings_view(app.settings(), session).dump());
            })
        .summary("Administrator settings");

    app.patch("/api/admin/settings",
              [&app](const http::Request& request) {
                  require_admin(app, request);
                  const auto body = parse_body<AdminSettingsUpdate>(request.body_text());
                  auto session = app.database().request_session();
                  // An HttpError thrown here skips the commit below, so a refused update is never
                  // committed.
                  apply_admin_settings_update(app.settings(), session, body);
                  session.commit();
                  // The view is built again after the commit from the same session, so the client
                  // receives the stored result, with trimmed texts and renewed readiness flags,
                  // and not an echo of its request.
                  return http::json_text_response(admin_settings_view(app.settings(), session).dump());
              })
        .summary("Update administrator settings")
        .body(AdminSettingsUpdate::model());

    // Although it is a POST, the handler only reads the settings and commits nothing, so it can be
    // repeated freely.
    app.post("/api/admin/payment-preflight",
             [&app](const http::Request& request) {
                 require_admin(app, request);
                 auto session = app.database().request_session();
                 return http::json_text_response(payment_preflight(app.settings(), session).dump());
             })
        .summary("Payment preflight");
}

} // namespace vyx::web
