#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "excel/charges_workbook.h"
#include "portal/charges_download.h"

namespace vyx::payments
{

// payments_cache of the event folder, or the output folder's downloads without an event id.
std::filesystem::path payment_download_dir(const std::optional<std::string>& event_id);

// The newest workbook of the cache folder; temporary and lock files are not workbooks.
std::optional<std::filesystem::path> cached_payment_file(const std::optional<std::string>& event_id);

// The payment_download job: downloads the charges workbook into a private folder beside the cache,
// reads it there and moves it over the cache, so no reader ever meets half a workbook and a workbook
// that cannot be read never replaces a good cache. Runs on a worker and touches nothing but the
// folder; failures are exceptions with the operator's text.
struct DownloadResult
{
    std::string file_name;
    std::vector<excel::ChargeRow> rows;
};
DownloadResult
perform_payment_download(const std::string& url, const std::filesystem::path& target_dir,
                         const portal::PortalTransport& transport = {},
                         const portal::ChargesFallback& fallback = portal::download_with_windows_curl);

// The settings key the download address is remembered under.
std::string payment_url_setting_key(const std::optional<std::string>& event_id);

} // namespace vyx::payments
