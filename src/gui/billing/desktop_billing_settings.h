#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "billing/billing_settings.h"
#include "net/venue/billing_settings_package.h"

namespace vyx::gui::billing
{

// The desktop's billing settings: plain keys in the SettingsStore, the secrets (agent key, NAV
// technical password and signing key, and the same fields of every company profile) only in the
// SecretStore. Readers get the profiles text with its secrets put back.
class DesktopBillingSettings final : public vyx::billing::BillingSettings
{
public:
    DesktopBillingSettings(app::SettingsStore& settings, app::SecretStore& secrets);

    std::optional<std::string> value(std::string_view key) const override;
    // Throws vyx::UserError when a secret cannot be stored.
    void set_value(std::string_view key, const std::string& value) override;
    void remove(std::string_view key) override;
    bool flush();

    // The same settings as the shared billing package reads and writes them.
    net::venue::BillingSettingsStore& package_store() { return m_package_store; }

    static bool is_secret_key(std::string_view key);

private:
    class PackageStore final : public net::venue::BillingSettingsStore
    {
    public:
        explicit PackageStore(DesktopBillingSettings& owner) : m_owner(owner) {}
        std::optional<std::string> text(const std::string& key) const override;
        std::optional<bool> flag(const std::string& key) const override;
        std::optional<long long> whole(const std::string& key) const override;
        std::optional<double> decimal(const std::string& key) const override;
        void set(const std::string& key, const nlohmann::json& value) override;
        bool flush() override { return m_owner.flush(); }

    private:
        DesktopBillingSettings& m_owner;
    };

    void write_secret(const std::string& key, const std::string& value);
    std::string read_secret(const std::string& key) const;

    app::SettingsStore& m_settings;
    app::SecretStore& m_secrets;
    PackageStore m_package_store{*this};
};

} // namespace vyx::gui::billing
