/*
 * Adapts the public web client to the championship source interface and settles the outer JSON
 * type of each answer, so callers can iterate or look up keys without checking it first; the
 * contents stay unchecked.
 */
#include "gui/displays/championship_source.h"

#include "net/client/public_web_client.h"

namespace vyx::gui::displays
{

nlohmann::json WebChampionshipSource::championships()
{
    nlohmann::json list = m_client.championships();
    // An answer of another type counts as no championships: an object such as {"error": "x"} gives
    // [].
    return list.is_array() ? list : nlohmann::json::array();
}

nlohmann::json WebChampionshipSource::championship_standings(const std::string& championship_id)
{
    nlohmann::json standings = m_client.championship(championship_id);
    // Likewise null or an array gives {}, while a client exception passes through to the caller.
    return standings.is_object() ? standings : nlohmann::json::object();
}

std::unique_ptr<net::client::PublicWebClient> championship_web_client(const net::client::SyncConfig& config,
                                                                      double timeout_seconds, bool gui_thread)
{
    auto client = std::make_unique<net::client::PublicWebClient>(config.normalized_public_url(),
                                                                 config.public_admin_token, timeout_seconds);
    // Set before the client is handed out, so its first request already follows the chosen lock
    // rule.
    client->bound_lock_wait(gui_thread);
    return client;
}

} // namespace vyx::gui::displays
