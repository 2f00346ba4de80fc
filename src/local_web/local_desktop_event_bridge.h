#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "portal/portal_request.h"
#include "web/events_admin/desktop_event_bridge.h"
#include "web/platform/public_web_mode.h"

namespace vyx::web
{
struct Settings;
}

namespace vyx::local_web
{

// The championship import's desktop side inside the packaged program: the portal importer writes
// into the application data folder's event folders, and the push goes to the public web named by
// VYX_CLOUD_SYNC_URL with the organiser credential of VYX_CLOUD_SYNC_TOKEN.
class LocalDesktopEventBridge : public web::DesktopEventBridge
{
public:
    LocalDesktopEventBridge(std::filesystem::path data_dir, const web::Settings& settings,
                            std::string public_web_url, std::string public_web_token);

    FetchedEvent fetch_event(const std::string& event_url) override;
    void sync_event_prizes(const std::string& event_url, int max_age_seconds) override;
    nlohmann::json load_cached_event_catalog(const std::string& event_id) override;
    nlohmann::json build_cached_public_startlists(const std::string& event_id,
                                                  const nlohmann::json& competitions) override;
    std::string event_url(const std::string& event_id) override;
    void push_event(const std::string& event_id, const nlohmann::json& event,
                    const nlohmann::json& startlists) override;

private:
    std::filesystem::path m_data_dir;
    portal::PortalTransport m_transport;
    std::string m_public_web_url;
    std::string m_public_web_token;
};

// What the packaged program adds to the --public-web mode: the bridge above, made only when the web
// runs as the server desktop's local web.
web::PublicWebExtensions public_web_extensions();

} // namespace vyx::local_web
