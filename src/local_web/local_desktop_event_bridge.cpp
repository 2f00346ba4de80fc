/*
 * Serves the web's championship import from the portal modules and the desktop program's data
 * folder. The constructor prepares one transport, which fetching an event and syncing its prizes
 * share, and points the portal endpoints at the configured official address. The cached catalogue
 * and the public start lists come from the same data folder without that transport. Pushing is
 * separate: it opens its own client with the public web address and token.
 */
#include "local_web/local_desktop_event_bridge.h"

#include <cstdlib>

#include "app/paths.h"
#include "app/tls_context.h"
#include "common/errors.h"
#include "common/text.h"
#include "net/client/public_web_client.h"
#include "payments/public_startlists.h"
#include "portal/competition_tree.h"
#include "portal/event_catalog.h"
#include "portal/event_download.h"
#include "portal/event_sources.h"
#include "portal/prize_sync.h"
#include "web/platform/settings.h"

namespace vyx::local_web
{

namespace fs = std::filesystem;
using nlohmann::json;

namespace
{

// The import's pushes may carry a whole event's start lists.
constexpr double PUSH_TIMEOUT_SECONDS = 45.0;

// getenv gives null for an unset variable, from which no std::string may be built; unset and empty
// look the same to callers.
std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string{};
}

} // namespace

// An empty public web address is accepted here; push_event refuses it when it is needed.
LocalDesktopEventBridge::LocalDesktopEventBridge(fs::path data_dir, const web::Settings& settings,
                                                 std::string public_web_url, std::string public_web_token)
    : m_data_dir(std::move(data_dir)), m_public_web_url(std::move(public_web_url)),
      m_public_web_token(std::move(public_web_token))
{
    m_transport.ca_file =
        settings.tls_ca_file.empty() ? app::public_ca_bundle_path() : fs::path(settings.tls_ca_file);
    // Starts from the current endpoints so that the other addresses keep their values.
    auto endpoints = portal::portal_endpoints();
    endpoints.dijugratas_base_url = settings.official_base_url;
    portal::configure_portal_endpoints(endpoints);
}

std::string LocalDesktopEventBridge::event_url(const std::string& event_id)
{
    return portal::event_url_for_source(portal::DEFAULT_SOURCE, event_id);
}

web::DesktopEventBridge::FetchedEvent LocalDesktopEventBridge::fetch_event(const std::string& event_url)
{
    auto fetched = portal::fetch_event(m_data_dir, event_url, std::nullopt, m_transport);
    // The event download takes the class tree; the import needs every class's start list as well.
    const auto folder = portal::event_storage_dir(m_data_dir, fetched.event_id) / "startlists";
    fs::create_directories(folder);
    // Declared before the session that is given its path, so it is destroyed after it.
    portal::TemporaryFolder temporary("vyx-import-");
    const auto session =
        portal::open_portal_session(portal::event_source(event_url), temporary.path(), m_transport);
    for (const auto& competition : fetched.competitions) {
        const auto cid = portal::competition_id_of(competition);
        // A class needs an id for the request and the file name, and at least one non-zero count:
        // entries 0 with starts 12 is downloaded, a class missing both is skipped.
        if (cid.empty() || (portal::json_whole_number(competition.value("entries", json(0))) == 0 &&
                            portal::json_whole_number(competition.value("starts", json(0))) == 0))
            continue;
        // Caught per class, so one failed workbook does not stop the rest; exceptions other than
        // UserError still end the fetch.
        try {
            portal::download_event_file(
                portal::requests::entry_xls(session, fetched.event_id, cid, event_url),
                folder / ("competition-" + cid + ".xlsx"), "PK", m_transport);
        } catch (const UserError&) {
            // A class without its workbook is reported by the import's completeness check.
        }
    }
    return {fetched.event_id, std::move(fetched.competitions)};
}

void LocalDesktopEventBridge::sync_event_prizes(const std::string& event_url, int max_age_seconds)
{
    portal::sync_event_prizes(m_data_dir, event_url, max_age_seconds, m_transport);
}

json LocalDesktopEventBridge::load_cached_event_catalog(const std::string& event_id)
{
    // Starts as an array, since a default json would stay null when no class has an id.
    json out = json::array();
    for (const auto& competition : portal::load_cached_event_catalog(m_data_dir, event_id)) {
        if (!portal::competition_id_of(competition).empty())
            out.push_back(competition);
    }
    return out;
}

json LocalDesktopEventBridge::build_cached_public_startlists(const std::string& event_id,
                                                             const json& competitions)
{
    json out = json::array();
    for (auto& package : payments::build_cached_public_startlists(event_id, competitions, m_data_dir))
        out.push_back(std::move(package));
    return out;
}

// The event goes before its start lists; an exception in the second call leaves the event already
// sent.
void LocalDesktopEventBridge::push_event(const std::string& event_id, const json& event,
                                         const json& startlists)
{
    if (common::trim(m_public_web_url).empty())
        throw UserError("A nyilvános web címe nincs beállítva, a verseny nem küldhető fel.");
    net::client::PublicWebClient client(m_public_web_url, m_public_web_token, PUSH_TIMEOUT_SECONDS);
    client.request_json("PUT", "/api/admin/events/" + event_id, event);
    client.publish_startlists(event_id, startlists);
}

web::PublicWebExtensions public_web_extensions()
{
    web::PublicWebExtensions extensions;
    // Runs only when the extension is called, so the environment is read then and not when the
    // extensions are made.
    extensions.desktop_bridge =
        [](const web::Settings& settings) -> std::shared_ptr<web::DesktopEventBridge> {
        return std::make_shared<LocalDesktopEventBridge>(
            app::app_data_dir(), settings, env_text("VYX_CLOUD_SYNC_URL"), env_text("VYX_CLOUD_SYNC_TOKEN"));
    };
    return extensions;
}

} // namespace vyx::local_web
