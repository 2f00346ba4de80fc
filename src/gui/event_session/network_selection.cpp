/*
 * Copies the stored network keys and puts that copy back. remember_network_keys() walks the one
 * key list and records absent keys too, so restore_network_keys() can return the settings to
 * exactly that state for those keys.
 */
#include "gui/event_session/network_selection.h"

#include "app/settings_store.h"

namespace vyx::gui::event_session
{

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

void restore_network_keys(app::SettingsStore& settings, const NetworkKeySnapshot& snapshot)
{
    for (const auto& [key, value] : snapshot) {
        // A key without a value is removed, not written empty, so contains() answers as it did
        // before the change.
        if (value)
            settings.set_value(key, *value);
        else
            settings.remove(key);
    }
    settings.sync();
}

} // namespace vyx::gui::event_session
