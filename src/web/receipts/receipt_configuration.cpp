/*
 * Turns stored text settings into one ReceiptConfiguration that says whether documents can be
 * issued and with which prefixes and keys. Flags, prefixes and VAT defaults are read first;
 * two-company mode then decrypts a set of profiles, while the other path decrypts a single Agent
 * key. Both paths settle availability before deriving whether issuing is live or only a test
 * selection. The decrypted secrets go into the result only on request.
 */
#include "web/receipts/receipt_configuration.h"

#include <algorithm>

#include "common/text.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::receipts
{

namespace
{

bool truthy(const std::string& value)
{
    const std::string text = common::ascii_lower(common::trim(value));
    return text == "1" || text == "on" || text == "yes" || text == "true";
}

// Values that are not strings come back as their JSON text, so a tax number stored as the number
// 12345678 still reads as "12345678". A missing key or null gives an empty string, which
// complete() rejects for the fields it requires.
std::string json_text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    return found->dump();
}

// The invoice prefix is not required, so a profile without one still counts as complete.
bool complete(const CompanyProfile& profile)
{
    return !profile.agent_key.empty() && !profile.tax_number.empty() && !profile.name.empty() &&
           valid_receipt_prefix(profile.receipt_prefix);
}

// Needs configuration.available to be set already. At most one flag becomes true: an available
// "sandbox" setup gives test_selection_only, the same setup with a test account gives
// live_issuance, and an unavailable one gives neither.
void derive_issuance(ReceiptConfiguration& configuration, const std::string& environment, bool test_account)
{
    configuration.live_issuance = configuration.available && (environment == "live" || test_account);
    configuration.test_selection_only = configuration.available && environment != "live" && !test_account;
}

} // namespace

nlohmann::json IssuerCompany::to_json() const
{
    return {{"id", id}, {"name", name}, {"tax_number", tax_number}, {"role", role}};
}

bool valid_receipt_prefix(const std::string& prefix)
{
    return !prefix.empty() && std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

ReceiptConfiguration receipt_configuration(Session& session, const Settings& settings, bool include_secret)
{
    ReceiptConfiguration configuration;
    configuration.enabled = truthy(setting_text(session, RECEIPTS_ENABLED_SETTING, "false"));
    configuration.prefix =
        common::to_upper(common::trim(setting_text(session, RECEIPT_PREFIX_SETTING, "VNYUG")));
    configuration.invoice_prefix =
        common::to_upper(common::trim(setting_text(session, INVOICE_PREFIX_SETTING, "")));
    try {
        // Malformed JSON, or valid JSON that is not an object, leaves the empty object the field
        // starts with.
        auto defaults = nlohmann::json::parse(setting_text(session, VAT_DEFAULTS_SETTING, "{}"));
        if (defaults.is_object())
            configuration.vat_defaults = std::move(defaults);
    } catch (const nlohmann::json::exception&) {
    }
    const std::string environment =
        common::ascii_lower(common::trim(setting_text(session, PAYMENT_ENVIRONMENT_SETTING, "sandbox")));
    const bool test_account = truthy(setting_text(session, TEST_ACCOUNT_SETTING, "false"));
    configuration.two_companies = setting_text(session, TWO_COMPANIES_SETTING, "false") == "true";

    if (configuration.two_companies) {
        std::map<std::string, CompanyProfile> profiles;
        try {
            const auto document = nlohmann::json::parse(
                decrypt_secret(settings, setting_text(session, COMPANY_PROFILES_SETTING, "")));
            if (!document.is_object())
                throw std::invalid_argument("not an object");
            for (const char* role : {"exempt", "taxable"}) {
                const auto found = document.find(role);
                // A role that is absent or not an object is skipped without an error text; the
                // check of both roles below then keeps available false.
                if (found == document.end() || !found->is_object())
                    continue;
                profiles[role] =
                    CompanyProfile{json_text(*found, "agent_key"), json_text(*found, "tax_number"),
                                   json_text(*found, "name"), json_text(*found, "receipt_prefix"),
                                   json_text(*found, "invoice_prefix")};
            }
        } catch (const std::exception&) {
            // Returning here leaves available and both issuance flags at false, because
            // derive_issuance has not run.
            configuration.configuration_error = "A két rendező cég számlázási beállítása hiányos.";
            return configuration;
        }
        // count() comes first because operator[] would insert an empty profile for a missing role.
        const bool both = profiles.count("exempt") && profiles.count("taxable") &&
                          complete(profiles["exempt"]) && complete(profiles["taxable"]);
        configuration.available = configuration.enabled && both;
        configuration.secret_configured = configuration.available;
        derive_issuance(configuration, environment, test_account);
        if (include_secret)
            configuration.company_profiles = std::move(profiles);
        return configuration;
    }

    std::string key;
    try {
        // The key is decrypted even when include_secret is false, since secret_configured and
        // available depend on whether it is empty.
        key = decrypt_secret(settings, setting_text(session, AGENT_KEY_SETTING, ""));
    } catch (const UserError& error) {
        // A non-empty error text also forces available to false below.
        configuration.configuration_error = error.what();
        key.clear();
    }
    configuration.secret_configured = !key.empty();
    configuration.available = configuration.enabled && configuration.secret_configured &&
                              valid_receipt_prefix(configuration.prefix) &&
                              configuration.configuration_error.empty();
    derive_issuance(configuration, environment, test_account);
    if (include_secret)
        configuration.agent_key = std::move(key);
    return configuration;
}

} // namespace vyx::web::receipts
