/*
 * Splits billing settings between two stores: plain values go to the SettingsStore and secrets to
 * the SecretStore. The company profiles are one JSON text whose secret fields set_value takes out
 * and value puts back, so a secret field added to one has to be added to the other under the same
 * profile_secret_key. PackageStore offers the same settings by type: its texts pass through value
 * and set_value and so get this split, while flags and numbers go straight to the plain settings.
 */
#include "gui/billing/desktop_billing_settings.h"

#include <QString>

#include <array>

#include "billing/billing_companies.h"
#include "common/json.h"

namespace vyx::gui::billing
{
namespace
{

constexpr std::array<std::string_view, 3> SECRET_KEYS = {
    "szamlazz_hu/agent_key", "nav_online/technical_password", "nav_online/signing_key"};

// A string_view need not end in a zero byte, so its length is passed along.
QString qt_key(std::string_view key)
{
    return QString::fromUtf8(key.data(), static_cast<int>(key.size()));
}

// Role "a" and field "nav/signing_key" give the profiles key followed by "/a/nav/signing_key"; the
// 2 in the reserve is for the two slashes.
std::string profile_secret_key(const std::string& role, const std::string& field)
{
    std::string key(vyx::billing::PROFILES_KEY);
    key.reserve(key.size() + role.size() + field.size() + 2);
    key.append("/").append(role).append("/").append(field);
    return key;
}

} // namespace

DesktopBillingSettings::DesktopBillingSettings(app::SettingsStore& settings, app::SecretStore& secrets)
    : m_settings(settings), m_secrets(secrets)
{}

// Matches whole keys only. The secrets inside company profiles are not found here, because their
// keys depend on the role; the profiles branches of value and set_value handle them.
bool DesktopBillingSettings::is_secret_key(std::string_view key)
{
    for (auto secret : SECRET_KEYS)
        if (secret == key)
            return true;
    return false;
}

std::string DesktopBillingSettings::read_secret(const std::string& key) const
{
    return m_secrets.read(key).value_or("");
}

void DesktopBillingSettings::write_secret(const std::string& key, const std::string& value)
{
    // An emptied field leaves no entry behind, and read_secret then reports it as an empty string.
    if (value.empty())
        m_secrets.remove(key);
    else
        m_secrets.write(key, value);
}

std::optional<std::string> DesktopBillingSettings::value(std::string_view key) const
{
    if (is_secret_key(key)) {
        auto secret = m_secrets.read(std::string(key));
        return secret;
    }
    if (!m_settings.contains(qt_key(key)))
        return std::nullopt;
    std::string stored = m_settings.text(qt_key(key)).toStdString();
    if (key != vyx::billing::PROFILES_KEY)
        return stored;
    // set_value puts text that is no JSON object here and leaves "{}" in the settings, so this
    // entry has to be asked first or the reader would get the empty object.
    if (auto unparsed = m_secrets.read(profile_secret_key("unparsed", "text"));
        unparsed && !unparsed->empty())
        return unparsed;
    // With the last argument false a parse error gives a discarded value instead of an exception.
    auto profiles = nlohmann::ordered_json::parse(stored, nullptr, false);
    if (profiles.is_discarded() || !profiles.is_object())
        return stored;
    // Goes by the roles in the stored text. A secret that is found replaces the field in the
    // profile, an empty one leaves the profile as it is.
    for (auto& [role, profile] : profiles.items()) {
        if (!profile.is_object())
            continue;
        if (const std::string key_value = read_secret(profile_secret_key(role, "agent_key"));
            !key_value.empty())
            profile["agent_key"] = key_value;
        for (const char* field : {"technical_password", "signing_key"}) {
            const std::string secret = read_secret(profile_secret_key(role, std::string("nav/") + field));
            if (secret.empty())
                continue;
            if (!profile.contains("nav") || !profile["nav"].is_object())
                profile["nav"] = nlohmann::ordered_json::object();
            profile["nav"][field] = secret;
        }
    }
    return profiles.dump();
}

void DesktopBillingSettings::set_value(std::string_view key, const std::string& value)
{
    if (is_secret_key(key)) {
        write_secret(std::string(key), value);
        m_settings.remove(qt_key(key)); // a clear copy left by an older version goes
        return;
    }
    if (key != vyx::billing::PROFILES_KEY) {
        m_settings.set_value(qt_key(key), QString::fromStdString(value));
        return;
    }
    auto profiles = nlohmann::ordered_json::parse(value, nullptr, false);
    if (profiles.is_discarded() || !profiles.is_object()) {
        // Not a profiles object: nothing to split off, and it may hold a secret, so it is kept whole
        // in the protected store with an empty object in the settings.
        write_secret(profile_secret_key("unparsed", "text"), value);
        m_settings.set_value(qt_key(key), QStringLiteral("{}"));
        return;
    }
    // Without this, value would go on returning the earlier unparsed text in place of these
    // profiles.
    write_secret(profile_secret_key("unparsed", "text"), "");
    for (auto& [role, profile] : profiles.items()) {
        if (!profile.is_object())
            continue;
        // Erases the field whatever its type, so nothing of it reaches the plain settings; a value
        // that is not a string counts as empty.
        auto take = [](nlohmann::ordered_json& object, const char* field) {
            std::string taken;
            if (object.contains(field)) {
                if (object[field].is_string())
                    taken = object[field].get<std::string>();
                object.erase(field);
            }
            return taken;
        };
        write_secret(profile_secret_key(role, "agent_key"), take(profile, "agent_key"));
        std::string password;
        std::string signing;
        if (profile.contains("nav") && profile["nav"].is_object()) {
            password = take(profile["nav"], "technical_password");
            signing = take(profile["nav"], "signing_key");
        }
        // Runs for a profile without a nav object too: the strings are then empty and the role's
        // earlier secrets are removed.
        write_secret(profile_secret_key(role, "nav/technical_password"), password);
        write_secret(profile_secret_key(role, "nav/signing_key"), signing);
    }
    // The text is written last, once the secret fields are out of the tree.
    m_settings.set_value(qt_key(key), QString::fromStdString(profiles.dump()));
}

void DesktopBillingSettings::remove(std::string_view key)
{
    if (is_secret_key(key))
        m_secrets.remove(std::string(key));
    m_settings.remove(qt_key(key));
}

bool DesktopBillingSettings::flush()
{
    return m_settings.sync();
}

std::optional<std::string> DesktopBillingSettings::PackageStore::text(const std::string& key) const
{
    return m_owner.value(key);
}

std::optional<bool> DesktopBillingSettings::PackageStore::flag(const std::string& key) const
{
    // An absent key is told apart from a stored false; whole and decimal do the same for zero.
    if (!m_owner.m_settings.contains(qt_key(key)))
        return std::nullopt;
    return m_owner.m_settings.flag(qt_key(key));
}

std::optional<long long> DesktopBillingSettings::PackageStore::whole(const std::string& key) const
{
    if (!m_owner.m_settings.contains(qt_key(key)))
        return std::nullopt;
    return m_owner.m_settings.value(qt_key(key)).toLongLong();
}

std::optional<double> DesktopBillingSettings::PackageStore::decimal(const std::string& key) const
{
    if (!m_owner.m_settings.contains(qt_key(key)))
        return std::nullopt;
    return m_owner.m_settings.number(qt_key(key));
}

void DesktopBillingSettings::PackageStore::set(const std::string& key, const nlohmann::json& value)
{
    // Integers are tested before is_number, which is true for them as well. Objects, arrays and
    // null are stored as their JSON text.
    if (value.is_string()) {
        m_owner.set_value(key, value.get<std::string>());
    } else if (value.is_boolean()) {
        m_owner.m_settings.set_value(qt_key(key), value.get<bool>());
    } else if (value.is_number_integer()) {
        m_owner.m_settings.set_value(qt_key(key), QVariant::fromValue(value.get<long long>()));
    } else if (value.is_number()) {
        m_owner.m_settings.set_value(qt_key(key), value.get<double>());
    } else {
        m_owner.set_value(key, value.dump());
    }
}

} // namespace vyx::gui::billing
