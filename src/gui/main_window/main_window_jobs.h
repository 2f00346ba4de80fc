#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"
#include "portal/event_download.h"
#include "portal/portal_request.h"

namespace vyx::gui::main_window
{

// The blocking work of the window's jobs. Each runs on a worker thread with its own copies of what it
// needs, touches no widget and no field of the window, and either returns a plain value or throws.

// What an event import brings: the portal's answer and the file synchronisation's failure, if any.
struct EventImportResult
{
    portal::FetchedEvent event;
    std::optional<std::string> warning;
};

// The event's files synchronised with the venue server first (when there is an event id, a config and the
// caller wants it; a failure becomes the warning), then the event from its portal.
EventImportResult perform_event_import(const std::filesystem::path& data_dir, const std::string& event_url,
                                       const std::optional<std::string>& competition_id,
                                       const std::optional<net::client::SyncConfig>& config,
                                       bool sync_files = true, const portal::PortalTransport& transport = {});

} // namespace vyx::gui::main_window
