#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/client/sync_config.h"
#include "portal/event_download.h"
#include "portal/portal_request.h"

namespace vyx::gui::event_session
{

// What an event import brings: the portal's answer and the file synchronisation's failure, if any.
struct EventImportResult
{
    portal::FetchedEvent event;
    std::optional<std::string> warning;
};

// The event's files synchronised with the venue server first (when there is an event id, a config and the
// caller wants it; a failure becomes the warning), then the event from its portal. Runs on a worker thread.
EventImportResult perform_event_import(const std::filesystem::path& data_dir, const std::string& event_url,
                                       const std::optional<std::string>& competition_id,
                                       const std::optional<net::client::SyncConfig>& config,
                                       bool sync_files = true, const portal::PortalTransport& transport = {});

// The event import's work (worker thread): data folder, event address, competition, the machine's
// network settings and whether its files are synchronised first.
using EventImportJob =
    std::function<EventImportResult(const std::filesystem::path& data_dir, const std::string& event_url,
                                    const std::optional<std::string>& competition_id,
                                    const std::optional<net::client::SyncConfig>& config, bool sync_files)>;

} // namespace vyx::gui::event_session
