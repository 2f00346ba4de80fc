/*
 * Two jobs that take all their input as arguments and touch no window state: one syncs the files
 * of an event, the other writes a protocol workbook and reports where it went.
 */
#include "gui/main_window/main_window_jobs.h"

#include "excel/protocol_workbook.h"
#include "portal/event_sources.h"

namespace vyx::gui::main_window
{

net::client::FileSyncCounts perform_central_file_sync(const net::client::SyncConfig& config,
                                                      const std::string& event_id)
{
    // Without an event there is nothing to sync, so no client is built.
    if (event_id.empty())
        return {};
    return net::client::CentralFileSync(config).sync_event(event_id);
}

nlohmann::json perform_protocol_excel_export(const std::filesystem::path& path, models::RiderList riders,
                                             const std::string& class_name, const std::string& rule_text,
                                             const nlohmann::json& setup, const std::string& signature)
{
    // The signature plays no part in the export and comes back unchanged.
    excel::export_protocol_excel(path, riders, class_name, rule_text, setup);
    return {{"path", path.string()}, {"signature", signature}};
}

} // namespace vyx::gui::main_window
