#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "billing/billing_settings.h"
#include "billing/settlement_items.h"
#include "common/json.h"

namespace vyx::billing
{

inline constexpr std::string_view ENABLED_KEY = "szamlazz_hu/two_companies_enabled";
inline constexpr std::string_view PROFILES_KEY = "szamlazz_hu/company_profiles";
inline constexpr std::string_view PRIZE_KEY = "szamlazz_hu/prize_company";
inline constexpr std::string_view VAT_DEFAULTS_KEY = "szamlazz_hu/vat_defaults";
inline constexpr std::string_view LEGACY_VAT_KEY = "szamlazz_hu/vat_rate";

inline constexpr std::string_view ROLE_EXEMPT = "exempt";
inline constexpr std::string_view ROLE_TAXABLE = "taxable";
// Role -> title, in display order.
extern const std::vector<std::pair<std::string, std::string>> ROLES;
extern const std::vector<std::string> EXEMPT_RATES;
extern const std::vector<std::string> PROVIDER_FIELDS;

struct NavSettings
{
    bool enabled = false;
    std::string environment = "live";
    std::string technical_login;
    std::string technical_password; // secret
    std::string signing_key;        // secret
    std::string tax_number;
};

struct CompanyProfile
{
    std::string name;
    std::string tax_number;
    std::string address;
    std::string reference_invoice;
    std::string agent_key; // secret
    std::string invoice_prefix;
    std::string receipt_prefix;
    std::string bank_1_name;
    std::string bank_1_account;
    std::string bank_2_name;
    std::string bank_2_account;
    NavSettings nav;
};

CompanyProfile company_profile_from_json(const common::Json& value);
NavSettings nav_settings_from_json(const common::Json& value);

struct IssuerSnapshot
{
    std::string id; // the tax identity, or "role-<role>"
    std::string role;
    std::string name;
    std::string tax_number;
    bool company_configured = false;
    std::string invoice_prefix;
    std::string receipt_prefix;
    std::string bank_1_name;
    std::string bank_1_account;
    std::string bank_2_name;
    std::string bank_2_account;
    bool operator==(const IssuerSnapshot&) const = default;
};

common::Json to_json(const IssuerSnapshot& issuer);
std::optional<IssuerSnapshot> issuer_from_json(const common::Json& value);

using CompanyProfiles = std::vector<std::pair<std::string, CompanyProfile>>; // in stored order

bool enabled(const BillingSettings& settings);
// Shared and cached by the raw text; empty for malformed or non-object JSON. Never modify.
std::shared_ptr<const CompanyProfiles> profiles(const BillingSettings& settings);
std::shared_ptr<const VatDefaults> vat_defaults(const BillingSettings& settings);
// The first 8 digits once every non-digit is removed.
std::string tax_identity(std::string_view value);
std::string item_rate(const BillingSettings& settings, const PaymentItem& item);
std::string item_role(const BillingSettings& settings, const PaymentItem& item);
IssuerSnapshot snapshot(const BillingSettings& settings, std::string_view role);
// The issuer of a selection: the frozen one of the settlement being overwritten, else the one
// company of the items in two-company mode. Throws std::invalid_argument with an operator text.
std::optional<IssuerSnapshot> issuer_for_selection(const BillingSettings& settings,
                                                   const std::vector<PaymentItem>& items,
                                                   const common::Json& previous = {});
// A per-company invoicing setting for the issuer (frozen values; the agent key looked up by tax
// identity); the plain setting without an issuer or for other keys.
std::string provider_value(const BillingSettings& settings, const std::optional<IssuerSnapshot>& issuer,
                           std::string_view key, const std::string& fallback = {});
std::string issuer_label(const common::Json& settlement);
common::Json item_snapshots(const BillingSettings& settings, const std::vector<PaymentItem>& items);

} // namespace vyx::billing
