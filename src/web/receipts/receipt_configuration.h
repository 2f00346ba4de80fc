#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web::receipts
{

// The settings keys of receipt issuing.
inline constexpr const char* AGENT_KEY_SETTING = "szamlazz_agent_key_encrypted";
inline constexpr const char* RECEIPT_PREFIX_SETTING = "szamlazz_receipt_prefix";
inline constexpr const char* INVOICE_PREFIX_SETTING = "szamlazz_invoice_prefix";
inline constexpr const char* VAT_DEFAULTS_SETTING = "szamlazz_vat_defaults";
inline constexpr const char* RECEIPTS_ENABLED_SETTING = "szamlazz_receipts_enabled";
inline constexpr const char* PAYMENT_ENVIRONMENT_SETTING = "payment_environment";
inline constexpr const char* TEST_ACCOUNT_SETTING = "szamlazz_test_account";
inline constexpr const char* TWO_COMPANIES_SETTING = "szamlazz_two_companies_enabled";
inline constexpr const char* COMPANY_PROFILES_SETTING = "szamlazz_company_profiles_encrypted";

// One issuing company of two-company mode (role "exempt" or "taxable"). Holds its Agent key in clear:
// only ever in memory while a document is issued.
struct CompanyProfile
{
    std::string agent_key;
    std::string tax_number;
    std::string name;
    std::string receipt_prefix;
    std::string invoice_prefix;
};

// The company a document was issued by, as stamped onto the documents.
struct IssuerCompany
{
    std::string id; // the first 8 digits of the tax number
    std::string name;
    std::string tax_number;
    std::string role;

    nlohmann::json to_json() const;
};

struct ReceiptConfiguration
{
    bool enabled = false;
    bool secret_configured = false;
    std::string prefix;
    std::string invoice_prefix;
    nlohmann::json vat_defaults = nlohmann::json::object();
    std::string configuration_error;
    bool available = false;
    bool live_issuance = false;
    bool test_selection_only = false;
    bool two_companies = false;
    // Only when secrets were asked for.
    std::string agent_key;
    std::map<std::string, CompanyProfile> company_profiles;
    // Set by issuer selection in two-company mode.
    std::optional<IssuerCompany> issuer_company;
};

// A receipt prefix the Agent takes: one or more of A to Z and 0 to 9.
bool valid_receipt_prefix(const std::string& prefix);

// The configuration read from the system settings; with include_secret the Agent key and the company
// profiles are kept in the result.
ReceiptConfiguration receipt_configuration(Session& session, const Settings& settings,
                                           bool include_secret = false);

} // namespace vyx::web::receipts
