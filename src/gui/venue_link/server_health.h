#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "gui/venue_link/venue_link_services.h"
#include "net/client/server_discovery.h"
#include "net/client/sync_config.h"

namespace vyx::gui::venue_link
{

// What one health request of the venue server brought back.
struct ServerHealthAnswer
{
    // No transport failure and status 200.
    bool ok = false;
    // The transport's text, or the status, when not ok.
    std::string error;
    std::string body;
};

// Job body: GET <address>/api/health without identity headers, the whole transfer within the time-out.
ServerHealthAnswer perform_server_health_check(const std::string& server_url, double timeout = 2.0);

// The venue server's replication as a health body reports it: its state ("disabled" when the body says
// nothing readable) and the operator-facing detail.
struct CloudSyncReport
{
    QString state;
    QString detail;
};
CloudSyncReport cloud_sync_from_health_body(const std::string& body);

// The header badge's state from the verdict: "pending" without one, else "online" or "offline".
QString online_badge_state(bool server_checked, bool server_ok);

// How a client machine searches for its venue server again.
struct RediscoverySearch
{
    // The venue key is the machine's own, filled in when a search starts.
    net::client::DiscoveryOptions options;
    // Where the public web's rendezvous list is read.
    std::string rendezvous_url = net::client::PUBLIC_RENDEZVOUS_URL;
    double broadcast_timeout = 0.8;
    // This computer's own addresses are never taken; tests whose loopback servers stand for other
    // machines turn it off.
    bool exclude_local = true;
};

// Job body: the first venue server that proves the venue key (any that answers its health when the
// machine holds no key); raises "A központi szerver még nem található az aktuális hálózaton." when none.
std::string perform_server_rediscovery(const std::string& saved_url, const std::string& venue_key,
                                       const RediscoverySearch& search);
// Job body: starts what of the local services does not run (null: nothing to start); raises with the
// manager's text.
bool perform_local_service_recovery(const std::function<void()>& start_local_services);
// Job body: announces this installation's LAN addresses to the public web (4 s).
nlohmann::json perform_server_rendezvous(const net::client::SyncConfig& config,
                                         const std::vector<std::string>& lan_urls);

// What the component works with besides the window.
struct ServerHealthDeps
{
    RediscoverySearch search;
    // The addresses a server machine announces; null: "http://<address>:8765" for each own address of
    // the search's network.
    std::function<std::vector<std::string>()> lan_urls;
    // Null: perform_server_health_check.
    std::function<ServerHealthAnswer(const std::string& server_url)> health_check;
    // Null: perform_server_rendezvous.
    std::function<nlohmann::json(const net::client::SyncConfig&, const std::vector<std::string>&)> rendezvous;
};

// Watches the venue server: a health poll (one at a time) sets the verdict and the details, the badges
// follow, and an unhealthy answer starts a search for the server's new address on a client, a restart of
// the local services on the server machine (at most one start per 10 s), nothing on a remote office. A
// server machine announces its LAN addresses to the public web.
class VenueServerHealth final : public ServerHealth
{
public:
    static constexpr double HEALTH_TIMEOUT = 2.0;
    static constexpr double RECOVERY_INTERVAL = 10.0;
    static constexpr int RECOVERED_POLL_DELAY_MS = 500;

    explicit VenueServerHealth(ServerHealthDeps deps = {});

    void attach(VenueLinkHost& host) override { m_host = &host; }

    void poll_server_health() override;
    void server_health_finished(const ServerHealthAnswer& answer);
    void update_online_badge() override;

    void start_server_rediscovery();
    void server_rediscovery_succeeded(const std::string& server_url);
    void server_rediscovery_failed(const std::string& error);

    void start_local_service_recovery();
    void local_service_recovery_succeeded();
    void local_service_recovery_failed(const std::string& error);

    void publish_server_rendezvous() override;

    // Once per process after it first succeeds, and again whenever a billing change waits to be pushed.
    void start_billing_settings_sync() override;
    void billing_settings_sync_succeeded(const nlohmann::json& result);
    void billing_settings_sync_failed(const std::string& error);
    bool billing_sync_in_flight() const { return running(m_billing_sync); }
    bool billing_settings_synced() const { return m_billing_synced; }

    bool health_in_flight() const { return running(m_health); }
    bool rediscovery_in_flight() const { return running(m_rediscovery); }
    bool recovery_in_flight() const { return running(m_recovery); }
    bool rendezvous_in_flight() const { return running(m_rendezvous); }

private:
    static bool running(const std::optional<app::BackgroundTaskHandle>& handle)
    {
        return handle && handle->isRunning();
    }
    // Badges and the dashboard's system rows.
    void redraw();
    double clock_seconds() const;

    VenueLinkHost* m_host = nullptr;
    ServerHealthDeps m_deps;
    std::optional<app::BackgroundTaskHandle> m_health;
    std::optional<app::BackgroundTaskHandle> m_rediscovery;
    std::optional<app::BackgroundTaskHandle> m_recovery;
    std::optional<app::BackgroundTaskHandle> m_rendezvous;
    std::optional<app::BackgroundTaskHandle> m_billing_sync;
    // The start-up billing sync has succeeded once.
    bool m_billing_synced = false;
    // Where the billing secrets go when the window has no protected store.
    app::MemorySecretStore m_unprotected_secrets;
    // When the last restart of the local services began; none before the first.
    std::optional<double> m_last_recovery_at;
    // The venue server's replication as its last health answer reported it (the cloud badge).
    QString m_cloud_sync_state = QStringLiteral("checking");
    QString m_cloud_sync_detail = QStringLiteral("felhőszinkron ellenőrzése folyamatban");
};

} // namespace vyx::gui::venue_link
