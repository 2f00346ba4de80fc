#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QString>
#include <QStringList>

#include "gui/startup/network_config.h"
#include "net/client/sync_config.h"

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::event_session
{

// The network configuration lives with the start-up that first writes its keys, so windows below the main
// window build their clients.
using startup::network_config;
using startup::PUBLIC_WEB_TOKEN_SECRET;
using startup::saved_network_role;

// The network keys a role change writes.
const QStringList& network_selection_keys();

// The values of the network keys, absent ones as nothing.
using NetworkKeySnapshot = std::map<QString, std::optional<QString>>;
NetworkKeySnapshot remember_network_keys(const app::SettingsStore& settings);
// Writes every remembered value back and removes the keys that were absent, then syncs.
void restore_network_keys(app::SettingsStore& settings, const NetworkKeySnapshot& snapshot);

// Whether the local venue server and the local public web are the current ones.
struct LocalServicesState
{
    bool kavro = false;
    bool web = false;
};

// The local venue server and public web of a server machine.
class LocalServices
{
public:
    virtual ~LocalServices() = default;
    // Nothing when the state cannot be told (blocking: a worker thread asks).
    virtual std::optional<LocalServicesState> state() { return std::nullopt; }
    // Starts what is not running; a failure is a vyx::UserError.
    virtual void ensure_local_services() {}
    // False when stale local services could not be stopped safely.
    virtual bool stop_local_services() { return true; }
};

} // namespace vyx::gui::event_session
