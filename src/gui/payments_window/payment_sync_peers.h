/*
 * Declares the networked peers the payment synchronisation talks to, one overridden member per
 * remote request, with answers passed back mostly as JSON. An instance owns its configuration, its
 * timeouts and its venue and web clients, so they last exactly as long as the instance does. No
 * member here is a lock, so one instance belongs to one task and is not for sharing between
 * threads.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/client/sync_config.h"
#include "payments/payment_sync.h"

namespace vyx::net::client
{
// Declarations are enough because the header holds the clients by pointer or reference; whoever
// calls into them includes their own headers.
class CentralFileSync;
class KavroSyncClient;
class PublicWebClient;
} // namespace vyx::net::client

namespace vyx::gui::payments_window
{

// The payment synchronisation's peers over the desktop's clients: the venue server, the public web and
// the event file synchronisation, each built once from the configuration for one task.
class ClientPaymentSyncPeers final : public payments::PaymentSyncPeers
{
public:
    // venue_timeout: 4 s for the full synchronisation, 10 s for the poll; the public web 8 s in both.
    explicit ClientPaymentSyncPeers(net::client::SyncConfig config, double venue_timeout = 4.0,
                                    double web_timeout = 8.0, double files_timeout = 12.0);
    // Declared here and defined where the client types are complete: unique_ptr cannot delete a
    // type it knows by name only.
    ~ClientPaymentSyncPeers() override;

    nlohmann::json venue_health() override;
    nlohmann::json sync_payment_rows(const std::string& event_id, const nlohmann::json& changes) override;
    nlohmann::json payment_rows(const std::string& event_id) override;
    nlohmann::json apply_extra_operations(const std::string& event_id,
                                          const nlohmann::json& operations) override;
    nlohmann::json audit_entries(const std::string& event_id, const std::string& area, int limit) override;
    nlohmann::json sync_event_files(const std::string& event_id) override;

    // Both switches have three states: nullopt is not the same as false, so a caller that does not
    // know a setting must pass nullopt rather than false.
    nlohmann::json publish_invoices(const std::string& event_id, const nlohmann::json& invoices,
                                    const nlohmann::json& startlists, const nlohmann::json& extra_catalog,
                                    std::optional<bool> web_compensation_enabled,
                                    std::optional<bool> operator_extras_enabled,
                                    const std::string& server_id) override;
    nlohmann::json pending_extra_operations(const std::string& event_id) override;
    nlohmann::json acknowledge_extra_operations(const std::string& event_id,
                                                const std::vector<std::string>& operation_ids) override;
    std::string download_document(const std::string& path) override;
    nlohmann::json server_rendezvous() override;
    nlohmann::json local_first_replica(const std::string& source_id, const std::string& event_id,
                                       bool include_content) override;
    nlohmann::json queue_local_first_command(const std::string& source_id, const std::string& event_id,
                                             const std::string& kind, const nlohmann::json& payload,
                                             const std::string& request_id) override;
    nlohmann::json sync_finance(const std::string& event_id, const std::string& client_id,
                                const nlohmann::json& cursor, const nlohmann::json& operations) override;

private:
    net::client::PublicWebClient& web();

    // A copy of its own, so later changes to the caller's configuration do not reach an instance
    // already built.
    net::client::SyncConfig m_config;
    // In seconds, like the files timeout below. Both are kept for use after construction; the
    // venue timeout has no field, so it can take effect only in the constructor.
    double m_web_timeout;
    double m_files_timeout;
    std::unique_ptr<net::client::KavroSyncClient> m_venue;
    std::unique_ptr<net::client::PublicWebClient> m_web;
};

} // namespace vyx::gui::payments_window
