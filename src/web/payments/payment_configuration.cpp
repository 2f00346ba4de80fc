/*
 * Gathers the online payment settings from the store and derives whether payment can be offered.
 * Texts are trimmed before they are judged, and the secret is decrypted on every read, even if the
 * caller does not want it, because secret_configured depends on the result. A failed decryption is
 * reported in the configuration instead of being thrown.
 */
#include "web/payments/payment_configuration.h"

#include <exception>

#include "common/text.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::payments
{

namespace
{

// A value of blanks only comes back empty and so counts as not filled in.
std::string trimmed_setting(Session& session, const std::string& key, const std::string& fallback = "")
{
    return common::trim(setting_text(session, key, fallback));
}

} // namespace

nlohmann::ordered_json PaymentConfiguration::to_json(bool include_secret) const
{
    nlohmann::ordered_json out;
    out["enabled"] = enabled;
    out["provider"] = provider;
    out["merchant_id"] = merchant_id;
    out["environment"] = environment;
    out["secret_configured"] = secret_configured;
    out["adapter_ready"] = adapter_ready;
    out["legal_complete"] = legal_complete;
    out["configuration_error"] = configuration_error;
    out["available"] = available;
    // Without the flag the key is absent altogether, not present with an empty value.
    if (include_secret)
        out["secret"] = secret;
    return out;
}

// One blank text among these is enough to make legal_complete false and so to withhold online
// payment.
const std::vector<std::string>& legal_required_keys()
{
    static const std::vector<std::string> keys = {"legal_business_name",
                                                  "legal_registered_office",
                                                  "legal_tax_number",
                                                  "legal_contact_email",
                                                  "legal_service_description",
                                                  "legal_fulfillment",
                                                  "legal_payment_information",
                                                  "legal_invoice_information",
                                                  "legal_terms",
                                                  "legal_privacy",
                                                  "legal_refunds"};
    return keys;
}

PaymentConfiguration read_payment_configuration(const Settings& settings, Session& session,
                                                bool include_secret)
{
    PaymentConfiguration out;
    out.enabled = setting_bool(session, "online_payments_enabled", false);
    out.provider = common::to_lower(trimmed_setting(session, "payment_provider", "disabled"));
    out.merchant_id = trimmed_setting(session, "payment_merchant_id");
    const auto environment = common::to_lower(trimmed_setting(session, "payment_environment", "sandbox"));
    // Only "live" selects the live environment, in any letter case; any other value, such as
    // "production", falls to the sandbox.
    out.environment = environment == "live" ? "live" : "sandbox";
    const auto stored = setting_text(session, "payment_api_secret_encrypted", "");
    std::string secret;
    if (!stored.empty()) {
        try {
            secret = decrypt_secret(settings, stored);
        } catch (const std::exception& failure) {
            // Kept as text so that the rest of the configuration can still be returned; a
            // non-empty error also rules out available.
            out.configuration_error = failure.what();
            secret.clear();
        }
    }
    out.secret_configured = !secret.empty();
    out.adapter_ready = out.provider == "simplepay";
    out.legal_complete = true;
    for (const auto& key : legal_required_keys())
        if (trimmed_setting(session, key).empty())
            out.legal_complete = false;
    out.available = out.enabled && out.adapter_ready && !out.merchant_id.empty() && out.secret_configured &&
                    out.legal_complete && out.configuration_error.empty();
    // Left unset otherwise, so to_json has no secret to give out even when asked to include it.
    if (include_secret)
        out.secret = secret;
    return out;
}

// On by default: only the four words below switch it off, while an empty or unknown value leaves
// it on.
bool web_compensation_enabled(Session& session)
{
    const auto value = common::to_lower(trimmed_setting(session, "payment_compensation_web_enabled", "true"));
    return !(value == "0" || value == "no" || value == "off" || value == "false");
}

} // namespace vyx::web::payments
