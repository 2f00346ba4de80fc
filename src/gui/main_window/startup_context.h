#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"

namespace vyx::gui::main_window
{

// What the start-up lookup brings back from the venue server.
struct StartupContext
{
    // The venue server's active live state: event_id, payload, version, time stamps.
    nlohmann::json active = nlohmann::json::object();
    // A venue server found by a search in place of the saved address.
    std::optional<std::string> resolved_server_url;
    // The found server proved the venue key this machine holds; only such an address is stored.
    bool resolved_verified = false;
};

// Job body (worker thread): checks the saved venue server (2 s) unless it is this machine, else searches
// the local network without this machine, failing with "A központi szerver nem található a helyi
// hálózaton."; then reads the server's active live state.
StartupContext perform_startup_context(net::client::SyncConfig config);

using StartupContextJob = std::function<StartupContext(net::client::SyncConfig)>;

} // namespace vyx::gui::main_window
