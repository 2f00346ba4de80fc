/*
 * Reads audit rows through a client built from the stored settings on each call.
 */
#include "gui/network/kavro_audit_source.h"

#include "net/client/kavro_sync_client.h"

namespace vyx::gui::network
{

KavroAuditSource::KavroAuditSource(net::client::SyncConfig config, double timeout)
    : m_config(std::move(config)), m_timeout(timeout)
{}

nlohmann::json KavroAuditSource::audit_entries(const std::string& event_id, const std::string& area,
                                               int limit)
{
    net::client::KavroSyncClient client(m_config, m_timeout);
    const nlohmann::json answer = client.audit_entries(event_id, area, limit);
    // An answer of another shape gives an empty list, while an exception from the client passes
    // through to the caller.
    if (answer.is_object() && answer.contains("entries") && answer["entries"].is_array())
        return answer["entries"];
    return nlohmann::json::array();
}

} // namespace vyx::gui::network
