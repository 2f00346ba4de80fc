#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QString>
#include <QStringList>

#include "net/client/sync_config.h"

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::main_window
{

// Where the public web credential is kept in the protected store.
inline constexpr const char* PUBLIC_WEB_TOKEN_SECRET = "network/public_admin_token";

// The machine's role from network/role (default "office"), trimmed and case-folded.
std::string saved_network_role(const app::SettingsStore& settings);

// The machine's network configuration, built from the settings and the protected store on every call.
net::client::SyncConfig network_config(const app::SettingsStore& settings, app::SecretStore* secrets);

// The network keys a role change writes.
const QStringList& network_selection_keys();

// The values of the network keys, absent ones as nothing.
using NetworkKeySnapshot = std::map<QString, std::optional<QString>>;
NetworkKeySnapshot remember_network_keys(const app::SettingsStore& settings);
// Writes every remembered value back and removes the keys that were absent, then syncs.
void restore_network_keys(app::SettingsStore& settings, const NetworkKeySnapshot& snapshot);

// Stores the chosen role and venue server address; gives (role, address). A client role without a
// usable address fails with "A kliens központi szervercíme hibás.".
std::pair<std::string, std::string> save_event_network_selection(app::SettingsStore& settings,
                                                                 const std::string& mode,
                                                                 const std::string& server_url = {});

// The local venue server and public web of a server machine.
class LocalServices
{
public:
    virtual ~LocalServices() = default;
    // Starts what is not running; a failure is a vyx::UserError.
    virtual void ensure_local_services() {}
    // False when stale local services could not be stopped safely.
    virtual bool stop_local_services() { return true; }
};

} // namespace vyx::gui::main_window
