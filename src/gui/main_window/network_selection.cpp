/*
 * Turns the stored network settings into a client configuration, and saves and restores the keys
 * that a role change touches. Settings hold the role and addresses, while the credentials come
 * from the protected store. A caller takes a snapshot before changing the role and hands it back
 * to undo the change.
 */
#include "gui/main_window/network_selection.h"

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/text.h"

namespace vyx::gui::main_window
{

namespace
{

std::string folded(const QString& text)
{
    return common::fold_text(text.toStdString());
}

} // namespace

// The default applies twice: for an absent key, and for a stored text that folds to nothing.
std::string saved_network_role(const app::SettingsStore& settings)
{
    const std::string role = folded(settings.text(QStringLiteral("network/role"), QStringLiteral("office")));
    return role.empty() ? std::string("office") : role;
}

net::client::SyncConfig network_config(const app::SettingsStore& settings, app::SecretStore* secrets)
{
    net::client::SyncConfig config;
    config.server_url =
        settings
            .text(QStringLiteral("network/server_url"), QString::fromLatin1(net::client::DEFAULT_SERVER_URL))
            .trimmed()
            .toStdString();
    const QString client_id = settings.text(QStringLiteral("network/client_id")).trimmed();
    // An empty id is not copied, so the configuration keeps the id it was constructed with.
    if (!client_id.isEmpty())
        config.client_id = client_id.toStdString();
    config.role = saved_network_role(settings);
    config.public_url = settings.text(QStringLiteral("network/public_web_url")).trimmed().toStdString();
    // Without a usable store both credentials stay as constructed; the configuration is still
    // returned.
    if (secrets && secrets->available()) {
        config.public_admin_token = secrets->read(PUBLIC_WEB_TOKEN_SECRET).value_or("");
        config.venue_key = net::client::venue_key_from(*secrets);
    }
    return config;
}

const QStringList& network_selection_keys()
{
    static const QStringList keys = {
        QStringLiteral("network/role"), QStringLiteral("network/mode"), QStringLiteral("network/server_url"),
        QStringLiteral("network/server_url_mode"), QStringLiteral("network/last_client_role")};
    return keys;
}

NetworkKeySnapshot remember_network_keys(const app::SettingsStore& settings)
{
    NetworkKeySnapshot snapshot;
    for (const QString& key : network_selection_keys()) {
        if (settings.contains(key))
            snapshot[key] = settings.text(key);
        else
            snapshot[key] = std::nullopt;
    }
    return snapshot;
}

// A key stored as empty text comes back as empty text, and one that was absent is removed, so
// later reads get their defaults again.
void restore_network_keys(app::SettingsStore& settings, const NetworkKeySnapshot& snapshot)
{
    for (const auto& [key, value] : snapshot) {
        if (value)
            settings.set_value(key, *value);
        else
            settings.remove(key);
    }
    settings.sync();
}

} // namespace vyx::gui::main_window
