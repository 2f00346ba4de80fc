#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"

namespace vyx::net::client
{

inline constexpr double CRASH_REPORT_TIMEOUT_SECONDS = 8.0;

// Lower-case host of an http(s) address; empty when it names none.
std::string url_host(const std::string& url);

// The crash reporter's upload: publish_crash_report of a PublicWebClient for base_url with an 8 s time-out.
// The organiser credential goes along only when base_url is on the host of the configured public web, so a
// report address moved elsewhere never receives it. Throws PublicWebError on failure.
std::function<void(const nlohmann::json&)> make_crash_report_sender(const std::string& base_url,
                                                                    const SyncConfig& config);

} // namespace vyx::net::client
