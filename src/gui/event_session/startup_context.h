#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "net/client/sync_config.h"
#include "portal/event_catalog.h"

class QWidget;

namespace vyx::gui::event_session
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

// The answer of the event selection dialog.
struct EventChoice
{
    portal::EventCatalogItem event;
    std::string network_mode;
    std::string server_url;
};

// Shows the event selection over the window: the catalogue, the previous event id, the catalogue's
// error text; nothing when cancelled.
using EventChooser = std::function<std::optional<EventChoice>(
    QWidget* parent, const std::vector<portal::EventCatalogItem>& events, const QString& previous_event_id,
    const QString& error_text)>;

// The catalogue fetch of the event selection (worker thread).
using EventCatalogFetch = std::function<std::vector<portal::EventCatalogItem>()>;

} // namespace vyx::gui::event_session
