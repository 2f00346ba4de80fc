/*
 * Runs an import as two blocking steps: an optional file synchronisation whose failure is only
 * recorded, then a portal fetch whose exception reaches the caller.
 */
#include "gui/event_session/event_import.h"

#include "net/client/central_file_sync.h"
#include "portal/event_sources.h"

namespace vyx::gui::event_session
{

EventImportResult perform_event_import(const std::filesystem::path& data_dir, const std::string& event_url,
                                       const std::optional<std::string>& competition_id,
                                       const std::optional<net::client::SyncConfig>& config, bool sync_files,
                                       const portal::PortalTransport& transport)
{
    EventImportResult result;
    const auto event_id = portal::event_id_from_url(event_url);
    // An address that yields no event id skips only this step; the fetch below still gets the
    // address as it came.
    if (event_id && config && sync_files) {
        try {
            net::client::CentralFileSync(*config).sync_event(*event_id);
        } catch (const std::exception& error) {
            // The portal import goes on: the venue server may simply be away.
            result.warning = error.what();
        }
    }
    // Stands outside the try block, so when the fetch throws, the warning is lost together with
    // the result.
    result.event = portal::fetch_event(data_dir, event_url, competition_id, transport);
    return result;
}

} // namespace vyx::gui::event_session
