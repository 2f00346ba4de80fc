#pragma once

#include <string>

#include "net/client/sync_config.h"

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::startup
{

// Where the public web credential is kept in the protected store.
inline constexpr const char* PUBLIC_WEB_TOKEN_SECRET = "network/public_admin_token";

// The machine's role from network/role (default "office"), trimmed and case-folded.
std::string saved_network_role(const app::SettingsStore& settings);

// The machine's network configuration, built from the settings and the protected store on every call;
// every window that reaches the venue server or the public web builds its clients over it.
net::client::SyncConfig network_config(const app::SettingsStore& settings, app::SecretStore* secrets);

} // namespace vyx::gui::startup
