#include "gui/main_window/main_window_jobs.h"

#include "excel/protocol_workbook.h"
#include "portal/event_sources.h"

namespace vyx::gui::main_window
{

EventImportResult perform_event_import(const std::filesystem::path& data_dir, const std::string& event_url,
                                       const std::optional<std::string>& competition_id,
                                       const std::optional<net::client::SyncConfig>& config, bool sync_files,
                                       const portal::PortalTransport& transport)
{
    EventImportResult result;
    const auto event_id = portal::event_id_from_url(event_url);
    if (event_id && config && sync_files) {
        try {
            net::client::CentralFileSync(*config).sync_event(*event_id);
        } catch (const std::exception& error) {
            // The portal import goes on: the venue server may simply be away.
            result.warning = error.what();
        }
    }
    result.event = portal::fetch_event(data_dir, event_url, competition_id, transport);
    return result;
}

net::client::FileSyncCounts perform_central_file_sync(const net::client::SyncConfig& config,
                                                      const std::string& event_id)
{
    if (event_id.empty())
        return {};
    return net::client::CentralFileSync(config).sync_event(event_id);
}

nlohmann::json perform_protocol_excel_export(const std::filesystem::path& path, models::RiderList riders,
                                             const std::string& class_name, const std::string& rule_text,
                                             const nlohmann::json& setup, const std::string& signature)
{
    excel::export_protocol_excel(path, riders, class_name, rule_text, setup);
    return {{"path", path.string()}, {"signature", signature}};
}

} // namespace vyx::gui::main_window
