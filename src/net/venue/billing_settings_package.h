#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/venue/secret_sealer.h"

namespace vyx::net::venue
{

// The shared billing settings: exactly the 32 keys below, in this order.
using BillingSettingsPackage = nlohmann::ordered_json;

enum class BillingSettingType
{
    text,
    flag,
    whole,
    decimal,
};

struct BillingSettingKey
{
    const char* name;
    BillingSettingType type;
    // The default as JSON text ("\"NYGTA\"", "true", "0", "1.0").
    const char* fallback;
    bool secret = false;
};

inline constexpr std::size_t BILLING_SETTING_COUNT = 32;
extern const std::array<BillingSettingKey, BILLING_SETTING_COUNT> BILLING_SETTING_KEYS;

inline constexpr std::array<const char*, 3> BILLING_SYNC_ROLES = {"tower", "office", "server"};
inline constexpr const char* BILLING_PENDING_KEY = "billing_settings/pending_sync";
inline constexpr const char* NAV_PENDING_KEY = "nav_online/pending_sync";

bool is_billing_sync_role(std::string_view role);

// The 32 keys with their defaults.
BillingSettingsPackage default_billing_settings();

// Validates an untrusted package and completes it with defaults; failures are vyx::UserError with the
// operator-facing text. Sealed secret values pass through as the texts they are.
BillingSettingsPackage normalized_billing_settings(const nlohmann::json& payload);

// The package with every secret value sealed for resting and travelling: the agent key, the NAV
// technical password and signing key, and the same values inside each company profile (the profiles
// text is rewritten compactly; a profiles text that is no JSON object is sealed whole). Values that are
// sealed already must open under this key, else vyx::UserError(SecretSealer::OPEN_FAILED) and nothing
// is written by the caller.
BillingSettingsPackage seal_billing_secrets(const BillingSettingsPackage& package,
                                            const SecretSealer& sealer);
// The package with every sealed value opened; values that are not sealed stay as they are.
BillingSettingsPackage open_billing_secrets(const BillingSettingsPackage& package,
                                            const SecretSealer& sealer);
// Whether any secret field holds a value that is not sealed.
bool has_clear_billing_secrets(const BillingSettingsPackage& package);
// Whether any secret field holds a sealed value.
bool has_sealed_billing_secrets(const BillingSettingsPackage& package);

// The desktop's settings as the package reads and writes them. The desktop's adapter keeps the secret
// keys (and the secrets inside the company profiles) in its protected store, never as plain settings.
class BillingSettingsStore
{
public:
    virtual ~BillingSettingsStore() = default;
    // std::nullopt when the key was never written.
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual std::optional<bool> flag(const std::string& key) const = 0;
    virtual std::optional<long long> whole(const std::string& key) const = 0;
    virtual std::optional<double> decimal(const std::string& key) const = 0;
    // value is a string, boolean, integer or floating JSON value as the key's type says.
    virtual void set(const std::string& key, const nlohmann::json& value) = 0;
    // Writes to disk; false when the store cannot be written.
    virtual bool flush() = 0;
};

// The complete package of a desktop. With two-company billing on, the six NAV keys come from the NAV
// access of the prize-paying company. With a sealer, the secrets come back sealed for travel.
BillingSettingsPackage billing_settings_payload(const BillingSettingsStore& settings,
                                                const SecretSealer* sealer = nullptr);

// Normalises the package, opens its sealed values, writes every key and flushes; answers the normalised
// package. A package that fails validation, or whose seals do not open (or cannot be opened without a
// sealer), writes nothing.
BillingSettingsPackage apply_billing_settings(BillingSettingsStore& settings, const nlohmann::json& payload,
                                              const SecretSealer* sealer = nullptr);

// The public web's copy of a venue server's replicated entities (the public web client implements it).
class ReplicaReader
{
public:
    virtual ~ReplicaReader() = default;
    // {source_id, event_id, authority, replica: [{entity_type, entity_key, entity_version, payload, ...}]}
    virtual nlohmann::json local_first_replica(const std::string& source_id, const std::string& event_id,
                                               bool include_content) = 0;
};

struct RemoteBillingSettings
{
    bool configured = true;
    BillingSettingsPackage settings;
    long long version = 0;
};
void to_json(nlohmann::json& json, const RemoteBillingSettings& remote);

// The package that the venue server source_id has replicated to the public web (event "_settings").
RemoteBillingSettings remote_billing_settings(ReplicaReader& web, const std::string& source_id);

} // namespace vyx::net::venue
