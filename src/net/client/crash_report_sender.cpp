/*
 * Builds the function that uploads a crash report, settling once, by comparing host names, whether
 * the admin token goes with it.
 */
#include "net/client/crash_report_sender.h"

#include <algorithm>

#include "net/client/public_web_client.h"

namespace vyx::net::client
{

std::string url_host(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last @ ends the user part: a@b@Hub:80 leaves Hub:80, and the host comes out as hub.
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // An IPv6 host keeps its brackets, so its inner colons aren't taken for a port; with no
    // closing bracket the host is empty.
    std::string host;
    if (!rest.empty() && rest.front() == '[')
        host = rest.substr(0, rest.find(']') + 1);
    else
        host = rest.substr(0, rest.find(':'));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

std::function<void(const nlohmann::json&)> make_crash_report_sender(const std::string& base_url,
                                                                    const SyncConfig& config)
{
    const std::string credential_host = url_host(public_web_url(config.server_url, config.public_url));
    const std::string target_host = url_host(base_url);
    // Two addresses without a host would compare equal, so an empty host gets no token.
    const std::string token =
        !target_host.empty() && target_host == credential_host ? config.public_admin_token : std::string();
    return [base_url, token](const nlohmann::json& report) {
        PublicWebClient client(base_url, token, CRASH_REPORT_TIMEOUT_SECONDS);
        client.publish_crash_report(report);
    };
}

} // namespace vyx::net::client
