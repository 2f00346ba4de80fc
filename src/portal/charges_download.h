#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "portal/portal_request.h"

namespace vyx::portal
{

// The fallback transport of the charges download: the downloaded bytes, or vyx::UserError with its
// reason. Windows has curl.exe for it; elsewhere it fails with "a curl.exe tartalék csak Windows alatt
// érhető el".
using ChargesFallback = std::function<std::string(
    const std::string& url, const std::filesystem::path& target_dir, const std::string& referer)>;
std::string download_with_windows_curl(const std::string& url, const std::filesystem::path& target_dir,
                                       const std::string& referer);

// The file name a charges URL saves to: the last path element (percent-decoded) when it ends with
// ".xlsx" and is a single safe path component, else "charges.xlsx".
std::string charges_file_name(const std::string& url);

// Downloads the event's charges workbook into target_dir (created) and returns the saved path. The
// answer must begin with "PK"; it is written beside the target and moved over it, so a refused or
// failed download leaves an older workbook as it was. Failures are vyx::UserError.
std::string download_charges_file(const std::string& url, const std::filesystem::path& target_dir,
                                  const PortalTransport& transport = {},
                                  const ChargesFallback& fallback = download_with_windows_curl);

} // namespace vyx::portal
