#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/event_session/event_import.h"
#include "gui/event_session/startlist_parse_cache.h"
#include "models/rider.h"
#include "net/client/central_file_sync.h"
#include "net/client/sync_config.h"
#include "portal/event_download.h"
#include "portal/portal_request.h"
#include "rules/rule_engine.h"

namespace vyx::gui::main_window
{

using event_session::EventImportResult;
using event_session::FileStamp;
using event_session::perform_event_import;

// The blocking work of the window's jobs. Each runs on a worker thread with its own copies of what it
// needs, touches no widget and no field of the window, and either returns a plain value or throws.

// One pass of the event's file synchronisation with the venue server; an empty event id does nothing.
net::client::FileSyncCounts perform_central_file_sync(const net::client::SyncConfig& config,
                                                      const std::string& event_id);

// A protocol workbook export on its own copies, so the worker never touches the window's riders.
struct ProtocolExcelExportRequest
{
    std::filesystem::path path;
    models::RiderList riders;
    std::string class_name;
    std::string rule_text;
    nlohmann::json setup;
    std::string signature;
};

// Writes the protocol workbook and gives {path, signature} for the window to record.
nlohmann::json perform_protocol_excel_export(const std::filesystem::path& path, models::RiderList riders,
                                             const std::string& class_name, const std::string& rule_text,
                                             const nlohmann::json& setup, const std::string& signature);

// The key of the result workbook writes: one runs at a time.
inline constexpr const char* RESULT_EXCEL_JOB = "result_excel_save";

// A result workbook export on its own copies, taken when the save was asked for: a competition loaded
// meanwhile never reaches the file, and the worker never touches the window's riders or rules.
struct ResultExcelExportRequest
{
    std::string purpose; // "results" (the named workbook) or "loaded-results" (the write-back)
    std::filesystem::path template_file;
    std::filesystem::path path;
    models::RiderList riders; // ranked already, as the file will show them
    rules::RuleEngine rule_engine;
    bool jump_off_active = false;
    std::string signature; // of the content above
};

// How a result workbook export ended. A written file's stamp is taken right after the write.
struct ResultExcelExportOutcome
{
    bool written = false;
    bool permission_denied = false;
    std::string error;
    std::optional<FileStamp> stamp;
};

} // namespace vyx::gui::main_window
