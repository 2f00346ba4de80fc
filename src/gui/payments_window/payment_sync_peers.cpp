#include "gui/payments_window/payment_sync_peers.h"

#include "net/client/central_file_sync.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::payments_window
{

using Json = nlohmann::json;

ClientPaymentSyncPeers::ClientPaymentSyncPeers(net::client::SyncConfig config, double venue_timeout,
                                               double web_timeout, double files_timeout)
    : m_config(std::move(config)), m_web_timeout(web_timeout), m_files_timeout(files_timeout),
      m_venue(std::make_unique<net::client::KavroSyncClient>(m_config, venue_timeout))
{}

ClientPaymentSyncPeers::~ClientPaymentSyncPeers() = default;

net::client::PublicWebClient& ClientPaymentSyncPeers::web()
{
    // Built on first use: a refused address (a credential to a plain internet host) fails the web step
    // only.
    if (!m_web)
        m_web = std::make_unique<net::client::PublicWebClient>(
            net::client::public_web_url(m_config.server_url, m_config.public_url),
            m_config.public_admin_token, m_web_timeout);
    return *m_web;
}

Json ClientPaymentSyncPeers::venue_health()
{
    return m_venue->health();
}

Json ClientPaymentSyncPeers::sync_payment_rows(const std::string& event_id, const Json& changes)
{
    return m_venue->sync_payment_rows(event_id, changes);
}

Json ClientPaymentSyncPeers::payment_rows(const std::string& event_id)
{
    return m_venue->payment_rows(event_id);
}

Json ClientPaymentSyncPeers::apply_extra_operations(const std::string& event_id, const Json& operations)
{
    return m_venue->apply_extra_operations(event_id, operations);
}

Json ClientPaymentSyncPeers::audit_entries(const std::string& event_id, const std::string& area, int limit)
{
    return m_venue->audit_entries(event_id, area, limit);
}

Json ClientPaymentSyncPeers::sync_event_files(const std::string& event_id)
{
    net::client::CentralFileSync files(m_config, m_files_timeout);
    const auto counts = files.sync_event(event_id);
    return Json{{"uploaded", counts.uploaded},
                {"downloaded", counts.downloaded},
                {"unchanged", counts.unchanged},
                {"problems", counts.problems}};
}

Json ClientPaymentSyncPeers::publish_invoices(const std::string& event_id, const Json& invoices,
                                              const Json& startlists, const Json& extra_catalog,
                                              std::optional<bool> web_compensation_enabled,
                                              std::optional<bool> operator_extras_enabled,
                                              const std::string& server_id)
{
    return web().publish_invoices(event_id, invoices, startlists,
                                  extra_catalog.is_null() ? std::nullopt : std::optional<Json>(extra_catalog),
                                  web_compensation_enabled, operator_extras_enabled, server_id);
}

Json ClientPaymentSyncPeers::pending_extra_operations(const std::string& event_id)
{
    return web().pending_extra_operations(event_id);
}

Json ClientPaymentSyncPeers::acknowledge_extra_operations(const std::string& event_id,
                                                          const std::vector<std::string>& operation_ids)
{
    return web().acknowledge_extra_operations(event_id, operation_ids);
}

std::string ClientPaymentSyncPeers::download_document(const std::string& path)
{
    return web().download_document(path);
}

Json ClientPaymentSyncPeers::server_rendezvous()
{
    return web().server_rendezvous();
}

Json ClientPaymentSyncPeers::local_first_replica(const std::string& source_id, const std::string& event_id,
                                                 bool include_content)
{
    return web().local_first_replica(source_id, event_id, include_content);
}

Json ClientPaymentSyncPeers::queue_local_first_command(const std::string& source_id,
                                                       const std::string& event_id, const std::string& kind,
                                                       const Json& payload, const std::string& request_id)
{
    return web().queue_local_first_command(source_id, event_id, kind, payload, request_id);
}

Json ClientPaymentSyncPeers::sync_finance(const std::string& event_id, const std::string& client_id,
                                          const Json& cursor, const Json& operations)
{
    return web().sync_finance(event_id, client_id, cursor, operations);
}

} // namespace vyx::gui::payments_window
