#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/startup/network_config.h"
#include "net/client/server_discovery.h"
#include "net/client/sleeper.h"

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::net::venue
{
class BillingSettingsStore;
}

namespace vyx::gui::startup
{

inline constexpr const char* MISSING_VENUE_KEY_MESSAGE =
    "Ezen a gépen nincs megadva a helyszínkulcs. Add meg az indítóablakban a szervergép kulcsát.";

// What the check talks through besides the settings; the defaults are the running system's.
struct ClientStartupDeps
{
    app::SecretStore* secrets = nullptr;
    // Where the shared billing settings are taken over; null: the desktop's own adapter over the stores.
    net::venue::BillingSettingsStore* billing = nullptr;
    const net::client::DiscoveryNetwork* network = nullptr;
    // Whether an address points back to this machine; empty: server_url_is_local over `network`.
    std::function<bool(const std::string& url)> url_is_local;
    net::client::Sleeper* sleeper = nullptr;
};

// Proves that a client machine can work with its venue server (or, for an office, through the public
// web) and takes over the shared billing settings. The readiness record, or nothing for the server
// role; failures are vyx::UserError with the operator-facing text.
std::optional<nlohmann::json> prepare_client_startup(app::SettingsStore& settings,
                                                     const ClientStartupDeps& deps = {});

// The warning text after a failed check, for the stored role.
std::string client_startup_error_message(const std::string& role, const std::string& error);

// "event_id=..., competition_id=..., file_count=..., payment_row_count=..., billing_settings=..."
std::string client_ready_summary(const nlohmann::json& readiness);

} // namespace vyx::gui::startup
