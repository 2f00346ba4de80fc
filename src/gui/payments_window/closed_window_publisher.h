#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"
#include "payments/payment_sync.h"
#include "portal/portal_request.h"

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::payments_window
{

// Builds the peers of one closed-window publication on its worker.
using SnapshotPeersFactory =
    std::function<std::unique_ptr<payments::PaymentSyncPeers>(const net::client::SyncConfig&)>;

// The main window's payment publication while the payments window is closed (event id, the portal's
// class list, the machine's network settings, the event's portal address), run on a worker: the
// settings are read through a store handle of the worker's own, the charges program key from the
// protected store. The desktop's clients unless a test gives its own peers.
using ClosedWindowPublisher =
    std::function<nlohmann::json(const std::string& event_id, const nlohmann::json& competitions,
                                 const net::client::SyncConfig& config, const std::string& event_source)>;
ClosedWindowPublisher closed_window_payment_publisher(const app::SettingsStore& settings,
                                                      app::SecretStore* secrets,
                                                      portal::PortalTransport transport,
                                                      SnapshotPeersFactory peers = {});

// A second handle on the same settings for a worker thread: the INI file a store was opened on, else
// the user's native settings.
std::unique_ptr<app::SettingsStore> own_settings_handle(const app::SettingsStore& settings);

} // namespace vyx::gui::payments_window
