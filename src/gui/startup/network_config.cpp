/*
 * Builds the network client's configuration afresh from the plain settings and the protected
 * store, so a changed setting takes effect in the next configuration built.
 */
#include "gui/startup/network_config.h"

#include <QString>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/text.h"

namespace vyx::gui::startup
{

std::string saved_network_role(const app::SettingsStore& settings)
{
    // A stored value that folds to nothing also becomes "office", so callers never get an empty
    // role.
    const std::string role = common::fold_text(
        settings.text(QStringLiteral("network/role"), QStringLiteral("office")).toStdString());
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
    if (!client_id.isEmpty())
        config.client_id = client_id.toStdString();
    config.role = saved_network_role(settings);
    config.public_url = settings.text(QStringLiteral("network/public_web_url")).trimmed().toStdString();
    // Without a usable store, both secrets keep the values a new SyncConfig gives them.
    if (secrets && secrets->available()) {
        config.public_admin_token = secrets->read(PUBLIC_WEB_TOKEN_SECRET).value_or("");
        config.venue_key = net::client::venue_key_from(*secrets);
    }
    return config;
}

} // namespace vyx::gui::startup
