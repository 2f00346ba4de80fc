/*
 * Decides which of two companies issues the invoice for a set of payment items and supplies that
 * company's invoicing values. Each item's VAT rate or prize setting maps to a role, the role picks
 * a stored profile, and the profile is copied into an IssuerSnapshot that a settlement can keep as
 * JSON. For a settlement that already holds a snapshot, issuer_for_selection returns it unchanged,
 * so later profile edits do not reach it. The agent key is the exception: it is left out of the
 * snapshot and read from the current profiles.
 */
#include "billing/billing_companies.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/text.h"

namespace vyx::billing
{
namespace
{

// A missing or null member, or a non-object, gives an empty text, and a value of another type
// gives its JSON text: the number 27 becomes "27". Callers therefore can't tell a missing member
// from an empty one.
std::string text_of(const common::Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Keeps up to 16 parsed texts, the most recently used in front. The raw text is the key, so a
// changed setting misses the cache and is parsed afresh with no need to invalidate anything. The
// mutex is held during parse too, so parse must not call get on the same cache.
template <typename Parsed>
class ParseCache
{
public:
    template <typename Parse>
    std::shared_ptr<const Parsed> get(const std::string& text, Parse parse)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->first == text) {
                m_entries.splice(m_entries.begin(), m_entries, it);
                return m_entries.front().second;
            }
        auto parsed = std::make_shared<const Parsed>(parse(text));
        m_entries.emplace_front(text, parsed);
        // A dropped value stays alive for callers that still hold its shared_ptr.
        if (m_entries.size() > 16)
            m_entries.pop_back();
        return parsed;
    }

private:
    std::mutex m_mutex;
    std::list<std::pair<std::string, std::shared_ptr<const Parsed>>> m_entries;
};

const CompanyProfile* profile_of(const CompanyProfiles& all, std::string_view role)
{
    for (const auto& [name, profile] : all)
        if (name == role)
            return &profile;
    return nullptr;
}

} // namespace

const std::vector<std::pair<std::string, std::string>> ROLES = {{"exempt", "Áfamentes tételek cége"},
                                                                {"taxable", "Áfás tételek cége"}};
const std::vector<std::string> EXEMPT_RATES = {"AAM", "ATK", "EAM", "NAM", "TAM", "TAHK"};
const std::vector<std::string> PROVIDER_FIELDS = {"agent_key",     "invoice_prefix", "receipt_prefix",
                                                  "bank_1_name",   "bank_1_account", "bank_2_name",
                                                  "bank_2_account"};

// Missing members leave the defaults: disabled, and the environment "live" when the text is empty.
// A non-boolean `enabled` counts as true only if its text is "true" in any letter case, so the
// number 1 gives false.
NavSettings nav_settings_from_json(const common::Json& value)
{
    NavSettings nav;
    if (!value.is_object())
        return nav;
    if (const auto it = value.find("enabled"); it != value.end())
        nav.enabled =
            it->is_boolean() ? it->get<bool>() : common::ascii_lower(text_of(value, "enabled")) == "true";
    if (const std::string environment = text_of(value, "environment"); !environment.empty())
        nav.environment = environment;
    nav.technical_login = text_of(value, "technical_login");
    nav.technical_password = text_of(value, "technical_password");
    nav.signing_key = text_of(value, "signing_key");
    nav.tax_number = text_of(value, "tax_number");
    return nav;
}

CompanyProfile company_profile_from_json(const common::Json& value)
{
    CompanyProfile profile;
    profile.name = text_of(value, "name");
    profile.tax_number = text_of(value, "tax_number");
    profile.address = text_of(value, "address");
    profile.reference_invoice = text_of(value, "reference_invoice");
    profile.agent_key = text_of(value, "agent_key");
    profile.invoice_prefix = text_of(value, "invoice_prefix");
    profile.receipt_prefix = text_of(value, "receipt_prefix");
    profile.bank_1_name = text_of(value, "bank_1_name");
    profile.bank_1_account = text_of(value, "bank_1_account");
    profile.bank_2_name = text_of(value, "bank_2_name");
    profile.bank_2_account = text_of(value, "bank_2_account");
    if (value.is_object() && value.contains("nav"))
        profile.nav = nav_settings_from_json(value["nav"]);
    return profile;
}

common::Json to_json(const IssuerSnapshot& issuer)
{
    return {{"id", issuer.id},
            {"role", issuer.role},
            {"name", issuer.name},
            {"tax_number", issuer.tax_number},
            {"company_configured", issuer.company_configured},
            {"invoice_prefix", issuer.invoice_prefix},
            {"receipt_prefix", issuer.receipt_prefix},
            {"bank_1_name", issuer.bank_1_name},
            {"bank_1_account", issuer.bank_1_account},
            {"bank_2_name", issuer.bank_2_name},
            {"bank_2_account", issuer.bank_2_account}};
}

std::optional<IssuerSnapshot> issuer_from_json(const common::Json& value)
{
    if (!value.is_object() || value.empty())
        return std::nullopt;
    IssuerSnapshot issuer;
    issuer.id = text_of(value, "id");
    issuer.role = text_of(value, "role");
    issuer.name = text_of(value, "name");
    issuer.tax_number = text_of(value, "tax_number");
    issuer.company_configured = value.value("company_configured", false) == true;
    issuer.invoice_prefix = text_of(value, "invoice_prefix");
    issuer.receipt_prefix = text_of(value, "receipt_prefix");
    issuer.bank_1_name = text_of(value, "bank_1_name");
    issuer.bank_1_account = text_of(value, "bank_1_account");
    issuer.bank_2_name = text_of(value, "bank_2_name");
    issuer.bank_2_account = text_of(value, "bank_2_account");
    return issuer;
}

bool enabled(const BillingSettings& settings)
{
    return settings.flag(ENABLED_KEY, false);
}

// ordered_json keeps the keys as written, where nlohmann::json would sort them and lose the stored
// order. Each value is then dumped and parsed again to get the common::Json that
// company_profile_from_json takes.
std::shared_ptr<const CompanyProfiles> profiles(const BillingSettings& settings)
{
    static ParseCache<CompanyProfiles> cache;
    return cache.get(settings.text(PROFILES_KEY, "{}"), [](const std::string& text) {
        CompanyProfiles result;
        const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            return result;
        for (const auto& [role, value] : parsed.items())
            result.emplace_back(role, company_profile_from_json(common::Json::parse(value.dump())));
        return result;
    });
}

// String and number values are kept as text, so 27 and "27" give the same default; booleans, nulls
// and nested values are dropped.
std::shared_ptr<const VatDefaults> vat_defaults(const BillingSettings& settings)
{
    static ParseCache<VatDefaults> cache;
    return cache.get(settings.text(VAT_DEFAULTS_KEY, "{}"), [](const std::string& text) {
        VatDefaults result;
        const auto parsed = common::Json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            return result;
        for (const auto& [key, value] : parsed.items())
            if (value.is_string())
                result.emplace(key, value.get<std::string>());
            else if (value.is_number())
                result.emplace(key, value.dump());
        return result;
    });
}

// "12345678-2-42" gives "12345678"; fewer digits give a shorter text, which snapshot does not
// accept as configured.
std::string tax_identity(std::string_view value)
{
    std::string digits;
    for (char c : value)
        if (c >= '0' && c <= '9' && digits.size() < 8)
            digits += c;
    return digits;
}

std::string item_rate(const BillingSettings& settings, const PaymentItem& item)
{
    return resolve_item_vat_rate(item, *vat_defaults(settings), settings.text(LEGACY_VAT_KEY, "27"));
}

// A prize goes by its own setting, where any text but "taxable" means exempt. Other items go by
// VAT code: " aam " is trimmed and upper-cased to "AAM", found in EXEMPT_RATES and so exempt,
// while "27" is not in the list and gives taxable.
std::string item_role(const BillingSettings& settings, const PaymentItem& item)
{
    if (item.kind == "prize") {
        const std::string role = common::trim(settings.text(PRIZE_KEY, "exempt"));
        return role == ROLE_TAXABLE ? std::string(ROLE_TAXABLE) : std::string(ROLE_EXEMPT);
    }
    const std::string code = common::to_upper(common::trim(item_rate(settings, item)));
    return std::find(EXEMPT_RATES.begin(), EXEMPT_RATES.end(), code) != EXEMPT_RATES.end()
               ? std::string(ROLE_EXEMPT)
               : std::string(ROLE_TAXABLE);
}

// Works without a stored profile as well: the id becomes "role-exempt" or the like, and the name
// falls back to the title in ROLES. The text fields are copies, so the result does not change with
// the settings.
IssuerSnapshot snapshot(const BillingSettings& settings, std::string_view role)
{
    const auto all = profiles(settings);
    const CompanyProfile* found = profile_of(*all, role);
    const CompanyProfile profile = found ? *found : CompanyProfile{};
    IssuerSnapshot issuer;
    issuer.role = std::string(role);
    issuer.tax_number = common::trim(profile.tax_number);
    const std::string identity = tax_identity(issuer.tax_number);
    issuer.id = identity.empty() ? "role-" + issuer.role : identity;
    issuer.name = common::trim(profile.name);
    if (issuer.name.empty())
        for (const auto& [name, title] : ROLES)
            if (name == role)
                issuer.name = title;
    // Checks the profile's own name, since issuer.name may hold the fallback title by now.
    issuer.company_configured = !common::trim(profile.name).empty() && identity.size() == 8;
    issuer.invoice_prefix = profile.invoice_prefix;
    issuer.receipt_prefix = profile.receipt_prefix;
    issuer.bank_1_name = profile.bank_1_name;
    issuer.bank_1_account = profile.bank_1_account;
    issuer.bank_2_name = profile.bank_2_name;
    issuer.bank_2_account = profile.bank_2_account;
    return issuer;
}

// A saved snapshot comes first, even when two-company mode has since been switched off. A previous
// settlement without one returns nullopt, so it is not assigned a company afterwards. Only a new
// selection is worked out from its items.
std::optional<IssuerSnapshot> issuer_for_selection(const BillingSettings& settings,
                                                   const std::vector<PaymentItem>& items,
                                                   const common::Json& previous)
{
    const bool has_previous = previous.is_object() && !previous.empty();
    if (has_previous && previous.contains("issuer_company")) {
        if (auto frozen = issuer_from_json(previous["issuer_company"])) {
            std::set<std::string> selected;
            for (const auto& item : items)
                selected.insert(item.id);
            // Compared as sets, so the order of the items and repeated ids make no difference; a
            // non-string saved id is compared by its JSON text.
            std::set<std::string> saved;
            if (const auto ids = previous.find("item_ids"); ids != previous.end() && ids->is_array())
                for (const auto& id : *ids)
                    saved.insert(id.is_string() ? id.get<std::string>() : id.dump());
            if (selected != saved)
                throw std::invalid_argument("A mentett céges elszámolás tételei nem cserélhetők. "
                                            "Hozz létre új elszámolást.");
            return frozen;
        }
    }
    if (has_previous)
        return std::nullopt;
    if (!enabled(settings))
        return std::nullopt;
    std::set<std::string> roles;
    for (const auto& item : items)
        roles.insert(item_role(settings, item));
    // Exactly one role has to remain, so an empty selection throws as well.
    if (roles.size() != 1)
        throw std::invalid_argument(
            "A kijelölés két cég tételeit tartalmazza. A cégenkénti bontásnál válaszd ki az egyik "
            "céget, majd a másikat külön rendezd.");
    return snapshot(settings, *roles.begin());
}

std::string provider_value(const BillingSettings& settings, const std::optional<IssuerSnapshot>& issuer,
                           std::string_view key, const std::string& fallback)
{
    std::string_view field = key;
    if (field.starts_with("szamlazz_hu/"))
        field.remove_prefix(std::string_view("szamlazz_hu/").size());
    const bool provider_field =
        std::find(PROVIDER_FIELDS.begin(), PROVIDER_FIELDS.end(), field) != PROVIDER_FIELDS.end();
    // The stripped name only serves to recognise the field; the plain setting is read by the full
    // key.
    if (!issuer || !provider_field)
        return settings.text(key, fallback);
    // No match gives an empty text, not the fallback. An id of the form "role-..." can't match, as
    // an identity holds digits only.
    if (field == "agent_key") {
        // Only the company with the same tax identity may issue: a changed tax number has no key.
        const auto all = profiles(settings);
        for (const auto& [role, profile] : *all)
            if (const std::string identity = tax_identity(profile.tax_number);
                !identity.empty() && identity == issuer->id)
                return profile.agent_key;
        return {};
    }
    const common::Json frozen = to_json(*issuer);
    const std::string value = text_of(frozen, std::string(field).c_str());
    // The snapshot has a member for the other provider fields, so a frozen empty value is returned
    // as empty and does not turn into the fallback.
    return frozen.contains(std::string(field)) ? value : fallback;
}

std::string issuer_label(const common::Json& settlement)
{
    if (settlement.is_object() && settlement.contains("issuer_company"))
        if (const std::string name = common::trim(text_of(settlement["issuer_company"], "name"));
            !name.empty())
            return name;
    return "Korábbi / cég nélkül rögzített";
}

// Stores the VAT rate as resolved now, so later changes to the defaults do not alter it in the
// saved items. An item without a quantity gets an empty text.
common::Json item_snapshots(const BillingSettings& settings, const std::vector<PaymentItem>& items)
{
    common::Json out = common::Json::array();
    for (const auto& item : items) {
        common::Json quantity = item.quantity ? common::Json(*item.quantity) : common::Json("");
        out.push_back({{"id", item.id},
                       {"kind", item.kind},
                       {"label", item.label},
                       {"rider", item.rider},
                       {"horse", item.horse},
                       {"amount", item.amount},
                       {"quantity", quantity},
                       {"issuer_vat_rate", item_rate(settings, item)}});
    }
    return out;
}

} // namespace vyx::billing
