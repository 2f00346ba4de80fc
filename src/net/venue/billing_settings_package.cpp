/*
 * Builds, checks, seals and applies a package of billing settings whose keys, types, fallbacks and
 * secret marks come from one table. On the way out, stored values are gathered, normalized and,
 * given a sealer, sealed; on the way in, a payload is normalized, its seals are opened and every
 * key is written and flushed. A package read from a replica is checked for completeness and
 * normalized, but its seals stay closed. Sealing, opening and looking for secrets share one walk,
 * map_secrets, so they agree on which fields are secret.
 */
#include "net/venue/billing_settings_package.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "net/venue/json_values.h"

namespace vyx::net::venue
{

using T = BillingSettingType;

// Fallbacks are JSON text, so a string carries its own quotes: "\"HUF\"" parses to the text HUF,
// "false" to a boolean. The trailing true marks a secret at the top level; the company profiles
// are unmarked because their secrets lie inside their text, where map_secrets looks separately. A
// name added here is at once accepted by normalizing and demanded of remote packages, so a remote
// package without it counts as incomplete.
const std::array<BillingSettingKey, BILLING_SETTING_COUNT> BILLING_SETTING_KEYS = {{
    {"szamlazz_hu/company_profiles", T::text, "\"{}\""},
    {"szamlazz_hu/prize_company", T::text, "\"exempt\""},
    {"szamlazz_hu/agent_key", T::text, "\"\"", true},
    {"szamlazz_hu/invoice_prefix", T::text, "\"\""},
    {"szamlazz_hu/receipt_prefix", T::text, "\"NYGTA\""},
    {"szamlazz_hu/default_note", T::text, "\"\""},
    {"szamlazz_hu/currency", T::text, "\"HUF\""},
    {"szamlazz_hu/bank_1_name", T::text, "\"\""},
    {"szamlazz_hu/bank_1_account", T::text, "\"\""},
    {"szamlazz_hu/bank_2_name", T::text, "\"\""},
    {"szamlazz_hu/bank_2_account", T::text, "\"\""},
    {"szamlazz_hu/vat_defaults", T::text, "\"\""},
    {"szamlazz_hu/extra_vat_rates", T::text, "\"\""},
    {"szamlazz_hu/payment_rules", T::text, "\"\""},
    {"szamlazz_hu/box_vat_rate", T::text, "\"\""},
    {"szamlazz_hu/foreign_eu_vat_rate", T::text, "\"EUFAD37\""},
    {"szamlazz_hu/foreign_non_eu_vat_rate", T::text, "\"HO\""},
    {"nav_online/environment", T::text, "\"live\""},
    {"nav_online/technical_login", T::text, "\"\""},
    {"nav_online/technical_password", T::text, "\"\"", true},
    {"nav_online/signing_key", T::text, "\"\"", true},
    {"nav_online/tax_number", T::text, "\"\""},
    {"szamlazz_hu/two_companies_enabled", T::flag, "false"},
    {"szamlazz_hu/e_invoice", T::flag, "true"},
    {"szamlazz_hu/include_rider", T::flag, "true"},
    {"szamlazz_hu/include_horse", T::flag, "true"},
    {"szamlazz_hu/desktop_compensation_enabled", T::flag, "true"},
    {"szamlazz_hu/web_compensation_enabled", T::flag, "true"},
    {"nav_online/enabled", T::flag, "false"},
    {"szamlazz_hu/huf_bank_index", T::whole, "0"},
    {"szamlazz_hu/eur_bank_index", T::whole, "0"},
    {"szamlazz_hu/exchange_rate", T::decimal, "1.0"},
}};

namespace
{

using Json = nlohmann::json;

constexpr std::size_t TEXT_LIMIT = 10000;
constexpr const char* PROFILES_KEY = "szamlazz_hu/company_profiles";
constexpr const char* PRIZE_COMPANY_KEY = "szamlazz_hu/prize_company";
constexpr const char* TWO_COMPANIES_KEY = "szamlazz_hu/two_companies_enabled";
constexpr const char* ENVIRONMENT_KEY = "nav_online/environment";
constexpr std::array<const char*, 2> NAV_SECRET_FIELDS = {"technical_password", "signing_key"};

constexpr const char* FORMAT_ERROR = "A számlázási beállítások formátuma hibás.";
constexpr const char* UNKNOWN_KEY_ERROR = "Ismeretlen számlázási beállítás: ";
constexpr const char* ENVIRONMENT_ERROR = "A NAV-környezet csak live vagy test lehet.";
constexpr const char* NUMBER_ERROR = "A számlázási beállítás nem olvasható számként: ";
constexpr const char* NO_SEALER_ERROR =
    "A számlázási beállítások titkos mezői lezárva érkeztek, de ezen a gépen nincs helyszínkulcs.";

// The table's text is parsed on each call, and a fallback that is not valid JSON throws here.
Json fallback_of(const BillingSettingKey& key)
{
    return Json::parse(key.fallback);
}

// Objects and arrays become JSON text first, so company profiles may arrive either as an object or
// as the text of one and are kept as text in both cases.
std::string normalized_text(const Json& value)
{
    Json text = value;
    if (value.is_object() || value.is_array())
        text = common::dumps(value);
    // A value that is present but not truthy becomes empty text; the key's fallback stands in only
    // when the key is absent from the payload.
    if (!truthy(text))
        return {};
    // The limit holds for the clear form; a text that carries sealed values grew by sealing and is
    // kept whole, since a cut would break its seals.
    std::string result = json_text(text);
    if (result.find(SecretSealer::PREFIX) != std::string::npos)
        return result;
    return utf8_prefix(result, TEXT_LIMIT);
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. Null and blank text count as 0, while text
// that is no number is an error that names the setting.
long long normalized_whole(const std::string& name, const Json& value)
{
    if (value.is_null() || (value.is_string() && common::trim(value.get<std::string>()).empty()))
        return 0;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // A decimal number, as a number or as text, loses its fraction.
    const std::optional<double> number =
        value.is_object() || value.is_array() ? std::nullopt : decimal_number(value);
    // 9.2e18 lies just under the largest long long, about 9.223e18; casting a double beyond that
    // range would be undefined.
    if (!number || std::fabs(*number) > 9.2e18)
        throw UserError(NUMBER_ERROR + name);
    // An integer is taken from its JSON form, since a double holds whole numbers exactly only up
    // to 2^53: 9007199254740993 would come back as 9007199254740992.
    if (value.is_number_integer())
        return value.get<long long>();
    return static_cast<long long>(std::trunc(*number));
}

double normalized_decimal(const std::string& name, const Json& value)
{
    // A null or blank decimal becomes 0.0, which differs from a missing key: a missing exchange
    // rate gets its fallback of 1.0 before this is called.
    if (value.is_null() || (value.is_string() && common::trim(value.get<std::string>()).empty()))
        return 0.0;
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    const std::optional<double> number = decimal_number(value);
    if (!number)
        throw UserError(NUMBER_ERROR + name);
    return *number;
}

// Walks every secret value of a package: the top-level secret keys and, inside the company profiles,
// each profile's agent key and the secrets of its NAV access. change(value, field) answers the new text.
template <typename Change>
BillingSettingsPackage map_secrets(const BillingSettingsPackage& package, Change&& change,
                                   bool profiles_whole_when_malformed)
{
    // The caller's package stays as it was; changes go into this copy.
    BillingSettingsPackage result = package;
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS) {
        if (key.secret && result.contains(key.name) && result[key.name].is_string())
            result[key.name] = change(result[key.name].get<std::string>(), std::string(key.name));
    }
    if (!result.contains(PROFILES_KEY) || !result[PROFILES_KEY].is_string())
        return result;
    const std::string text = result[PROFILES_KEY].get<std::string>();
    if (text.empty())
        return result;
    // With exceptions off, malformed text yields a discarded value, which the next check handles
    // together with valid JSON that is no object, such as "[]".
    BillingSettingsPackage profiles = BillingSettingsPackage::parse(text, nullptr, false);
    // Sealing passes true, so such a text is handed to change() whole. Opening passes false and
    // touches it only when the whole text is a seal, which undoes exactly that case.
    if (profiles.is_discarded() || !profiles.is_object()) {
        // A profiles text that is no object may still hold a secret, so it is sealed as one value.
        if (profiles_whole_when_malformed || SecretSealer::is_sealed(text))
            result[PROFILES_KEY] = change(text, std::string(PROFILES_KEY));
        return result;
    }
    bool changed = false;
    for (auto& [role, profile] : profiles.items()) {
        if (!profile.is_object())
            continue;
        // For the role "exempt" the signing key's path is
        // szamlazz_hu/company_profiles/exempt/nav/signing_key. Sealing and opening both hand this
        // path to the sealer, so both must build it the same way.
        const std::string base = std::string(PROFILES_KEY) + "/" + role + "/";
        auto visit = [&](BillingSettingsPackage& holder, const char* field, const std::string& path) {
            if (!holder.contains(field) || holder[field].is_null())
                return;
            const Json plain = Json(holder[field]);
            const std::string value = plain.is_string() ? plain.get<std::string>() : json_text(plain);
            std::string next = change(value, path);
            // A secret that was no string, such as a number, is written back as text even when
            // change() returned it as it was; a string is written only when it differs.
            if (!holder[field].is_string() || next != value) {
                holder[field] = std::move(next);
                changed = true;
            }
        };
        visit(profile, "agent_key", base + "agent_key");
        if (profile.contains("nav") && profile["nav"].is_object()) {
            for (const char* field : NAV_SECRET_FIELDS)
                visit(profile["nav"], field, base + "nav/" + field);
        }
    }
    // Profiles are written out again only after a change, so an untouched text keeps its exact
    // spacing and spelling.
    if (changed)
        result[PROFILES_KEY] = common::dumps(profiles);
    return result;
}

// Uses the sealing walk with a visitor that returns each value as it came, so the search covers
// the same fields that sealing does. Empty values count as neither clear nor sealed. Because of
// the final true, a non-empty profiles text that is no JSON object counts as one secret.
bool any_secret(const BillingSettingsPackage& package, bool sealed)
{
    bool found = false;
    map_secrets(
        package,
        [&](const std::string& value, const std::string&) {
            if (!value.empty() && SecretSealer::is_sealed(value) == sealed)
                found = true;
            return value;
        },
        true);
    return found;
}

// Reads the key through the getter of its type. No value means the store has none, so a stored
// false or 0 is still a value and does not give way to the fallback.
std::optional<Json> stored_value(const BillingSettingsStore& settings, const BillingSettingKey& key)
{
    switch (key.type) {
    case T::text:
        if (auto value = settings.text(key.name))
            return Json(*value);
        break;
    case T::flag:
        if (auto value = settings.flag(key.name))
            return Json(*value);
        break;
    case T::whole:
        if (auto value = settings.whole(key.name))
            return Json(*value);
        break;
    case T::decimal:
        if (auto value = settings.decimal(key.name))
            return Json(*value);
        break;
    }
    return std::nullopt;
}

// The NAV access of the prize-paying company: its profile's nav object with the profile's tax number.
Json active_nav_settings(const BillingSettingsStore& settings)
{
    const std::string profiles_text = settings.text(PROFILES_KEY).value_or("{}");
    const std::string company = settings.text(PRIZE_COMPANY_KEY).value_or("exempt");
    const Json profiles = Json::parse(profiles_text, nullptr, false);
    // Malformed profiles, an unknown company or a missing nav object all give an empty object;
    // billing_settings_payload then reports the environment as "live".
    if (profiles.is_discarded() || !profiles.is_object())
        return Json::object();
    const auto found = profiles.find(company);
    if (found == profiles.end() || !found->is_object())
        return Json::object();
    const auto nav = found->find("nav");
    if (nav == found->end() || !nav->is_object())
        return Json::object();
    Json access = *nav;
    const Json tax = member_or_null(*found, "tax_number");
    // The tax number belongs to the profile, so it replaces one that the nav object may hold
    // itself.
    access["tax_number"] = tax.is_null() ? std::string() : json_text(tax);
    return access;
}

} // namespace

bool is_billing_sync_role(std::string_view role)
{
    return std::find(BILLING_SYNC_ROLES.begin(), BILLING_SYNC_ROLES.end(), role) != BILLING_SYNC_ROLES.end();
}

BillingSettingsPackage default_billing_settings()
{
    // An empty object lacks every key, so each takes its fallback and passes the same checks as a
    // received payload.
    return normalized_billing_settings(Json::object());
}

BillingSettingsPackage normalized_billing_settings(const Json& payload)
{
    if (!payload.is_object())
        throw UserError(FORMAT_ERROR);
    std::set<std::string> known;
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS)
        known.insert(key.name);
    // nlohmann::json iterates its keys sorted, so the first unknown one is the alphabetically first.
    for (const auto& [name, value] : payload.items()) {
        // An unknown name refuses the whole payload instead of being dropped silently.
        if (!known.count(name))
            throw UserError(UNKNOWN_KEY_ERROR + name);
    }
    BillingSettingsPackage clean = BillingSettingsPackage::object();
    // Every table key is written, whether or not the payload had it. Later steps rely on this full
    // set, for example when apply_billing_settings looks up each key by name.
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS) {
        const auto found = payload.find(key.name);
        const Json value = found == payload.end() ? fallback_of(key) : *found;
        switch (key.type) {
        case T::text:
            clean[key.name] = normalized_text(value);
            break;
        case T::flag:
            clean[key.name] = truthy(value);
            break;
        case T::whole:
            clean[key.name] = normalized_whole(key.name, value);
            break;
        case T::decimal:
            clean[key.name] = normalized_decimal(key.name, value);
            break;
        }
    }
    // Checked on the normalized text, so a missing environment has already become "live", while
    // one that is present but empty is refused.
    const std::string environment = clean[ENVIRONMENT_KEY].get<std::string>();
    if (environment != "live" && environment != "test")
        throw UserError(ENVIRONMENT_ERROR);
    return clean;
}

// Sealing a package twice changes nothing the second time: values already sealed pass through, and
// empty ones stay empty. For a sealed value open() is called only for its refusal; the clear text
// it returns is discarded.
BillingSettingsPackage seal_billing_secrets(const BillingSettingsPackage& package, const SecretSealer& sealer)
{
    return map_secrets(
        package,
        [&](const std::string& value, const std::string& field) {
            if (value.empty())
                return value;
            if (SecretSealer::is_sealed(value)) {
                sealer.open(value, field); // a seal of another venue is refused here
                return value;
            }
            return sealer.seal(value, field);
        },
        true);
}

// Clear values pass through, so a package that mixes clear and sealed secrets can be opened too.
BillingSettingsPackage open_billing_secrets(const BillingSettingsPackage& package, const SecretSealer& sealer)
{
    return map_secrets(
        package,
        [&](const std::string& value, const std::string& field) {
            return SecretSealer::is_sealed(value) ? sealer.open(value, field) : value;
        },
        false);
}

bool has_clear_billing_secrets(const BillingSettingsPackage& package)
{
    return any_secret(package, false);
}

// Not the opposite of has_clear_billing_secrets: a mixed package answers true to both, and one
// whose secrets are all empty answers false to both.
bool has_sealed_billing_secrets(const BillingSettingsPackage& package)
{
    return any_secret(package, true);
}

BillingSettingsPackage billing_settings_payload(const BillingSettingsStore& settings,
                                                const SecretSealer* sealer)
{
    Json payload = Json::object();
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS)
        payload[key.name] = stored_value(settings, key).value_or(fallback_of(key));
    // With two companies the prize company's profile overrides the top-level NAV keys. If that
    // company is "exempt" and its nav object holds enabled true and environment "test", the
    // package says nav_online/enabled true and nav_online/environment "test", whatever the store
    // holds under those names.
    if (settings.flag(TWO_COMPANIES_KEY).value_or(false)) {
        const Json nav = active_nav_settings(settings);
        payload["nav_online/enabled"] = truthy(member_or_null(nav, "enabled"));
        const Json environment = member_or_null(nav, "environment");
        payload[ENVIRONMENT_KEY] = environment.is_null() ? std::string("live") : json_text(environment);
        for (const char* field : {"technical_login", "technical_password", "signing_key", "tax_number"})
            payload[std::string("nav_online/") + field] = json_text(member_or_null(nav, field));
    }
    // Normalizing must come before sealing: the text limit is applied to clear values, and a text
    // that carries seals is no longer cut. Without a sealer the secrets keep the form in which
    // they were stored.
    BillingSettingsPackage clean = normalized_billing_settings(payload);
    return sealer ? seal_billing_secrets(clean, *sealer) : clean;
}

BillingSettingsPackage apply_billing_settings(BillingSettingsStore& settings, const Json& payload,
                                              const SecretSealer* sealer)
{
    // Normalizing and opening both come before the first write, so a payload with an unknown key,
    // a bad number or a seal that can't be opened throws while the store is still untouched.
    const BillingSettingsPackage clean = normalized_billing_settings(payload);
    BillingSettingsPackage plain = clean;
    if (has_sealed_billing_secrets(clean)) {
        if (!sealer)
            throw UserError(NO_SEALER_ERROR);
        plain = open_billing_secrets(clean, *sealer);
    }
    // The opened values are what this machine stores; the package with its seals is kept apart for
    // the answer.
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS)
        settings.set(key.name, Json(plain[key.name]));
    if (!settings.flush())
        throw UserError("A számlázási beállítások nem menthetők el ezen a gépen.");
    // Answers the normalized package rather than the opened one, so secrets that arrived sealed
    // don't leave here in clear form.
    return clean;
}

void to_json(Json& json, const RemoteBillingSettings& remote)
{
    json = Json{
        {"configured", remote.configured}, {"settings", Json(remote.settings)}, {"version", remote.version}};
}

RemoteBillingSettings remote_billing_settings(ReplicaReader& web, const std::string& source_id)
{
    if (common::trim(source_id).empty())
        throw UserError("A távoli számlázási beállításokhoz válassz toronyszervert.");
    const Json answer = web.local_first_replica(source_id, "_settings", false);
    const Json answered_source = member_or_null(answer, "source_id");
    // The answer must name exactly the requested source, compared without trimming, or another
    // server's billing settings could be taken for this one's.
    if (!answered_source.is_string() || answered_source.get<std::string>() != source_id)
        throw UserError("A számlázási válasz másik toronyszerverhez tartozik.");
    std::vector<Json> entries;
    const Json replica = member_or_null(answer, "replica");
    if (replica.is_array()) {
        for (const Json& entry : replica) {
            if (json_text(member_or_null(entry, "entity_type")) == "billing_settings" &&
                json_text(member_or_null(entry, "entity_key")) == "billing")
                entries.push_back(entry);
        }
    }
    // None means the settings have not arrived, and with two or more there is no rule for choosing
    // one, so both cases are refused.
    if (entries.size() != 1)
        throw UserError("A torony számlázási beállításai még nem érkeztek meg a VPS-re. A szervergépen "
                        "ellenőrizd az internetes szinkront, majd próbáld újra. Helyi hálózati "
                        "csatlakozás nem szükséges.");
    const Json package = member_or_null(member_or_null(entries.front(), "payload"), "settings");
    // Object keys are unique, so an equal count together with every table name present means
    // exactly the table's set. Without this check normalizing would quietly fill a gap with a
    // fallback, and a default would pass for the remote server's setting.
    bool complete = package.is_object() && package.size() == BILLING_SETTING_COUNT;
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS)
        complete = complete && package.contains(key.name);
    if (!complete)
        throw UserError("A torony felhőben tárolt számlázási beállításcsomagja hiányos.");
    RemoteBillingSettings remote;
    // No sealer is involved, so sealed secrets stay sealed in the result.
    remote.settings = normalized_billing_settings(package);
    remote.version = whole_member(entries.front(), "entity_version", 0);
    // A missing version reads as 0 and is refused here as well; valid versions start at 1.
    if (remote.version < 1)
        throw UserError("A távoli számlázási beállítások verziója érvénytelen.");
    return remote;
}

} // namespace vyx::net::venue
