/*
 * Builds a callable that carries out one payment publication per call, with a settings store,
 * billing settings and peers created inside that call. What it needs from the caller's side is
 * captured when it is built: the settings file name, the secret store pointer, the transport and
 * the peers factory. Each call fills a publication from these and its arguments, then returns the
 * JSON result of the publishing function.
 */
#include "gui/payments_window/closed_window_publisher.h"

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/payments_window/payment_sync_peers.h"
#include "payments/closed_window_publication.h"
#include "payments/public_startlists.h"
#include "portal/event_sources.h"

namespace vyx::gui::payments_window
{
namespace
{

std::unique_ptr<app::SettingsStore> settings_handle_for(const QString& file)
{
    // The name's ending decides, in either letter case; any other name leads to the
    // default-constructed store.
    if (file.endsWith(QStringLiteral(".ini"), Qt::CaseInsensitive))
        return std::make_unique<app::SettingsStore>(std::filesystem::path(file.toStdString()));
    return std::make_unique<app::SettingsStore>();
}

} // namespace

std::unique_ptr<app::SettingsStore> own_settings_handle(const app::SettingsStore& settings)
{
    return settings_handle_for(settings.file_name());
}

ClosedWindowPublisher closed_window_payment_publisher(const app::SettingsStore& settings,
                                                      app::SecretStore* secrets,
                                                      portal::PortalTransport transport,
                                                      SnapshotPeersFactory peers)
{
    // An empty std::function throws when called, so the default factory is put in before the
    // capture.
    if (!peers)
        peers = [](const net::client::SyncConfig& config) {
            // The venue client's usual time-out; the publication may take the web 15 s.
            return std::make_unique<ClientPaymentSyncPeers>(config, 4.0, 15.0);
        };
    // The file name is copied, so the settings object may be gone by the time this runs. The
    // secret store is captured as a bare pointer and must outlive the callable.
    return [file = settings.file_name(), secrets, transport = std::move(transport), peers = std::move(peers)](
               const std::string& event_id, const nlohmann::json& competitions,
               const net::client::SyncConfig& config, const std::string& event_source) {
        const auto store = settings_handle_for(file);
        // Stands in when no secret store was given. It is declared before the billing settings
        // that receive a reference to it, so it is destroyed after them.
        app::MemorySecretStore no_secrets;
        const billing::DesktopBillingSettings billing(*store, secrets ? *secrets : no_secrets);
        payments::ClosedWindowPublication publication;
        publication.event_id = event_id;
        publication.event_source = event_source;
        // Without an available secret store the key keeps its initial value; an available store
        // that has no such entry gives an empty string.
        if (secrets && secrets->available())
            publication.program_key =
                secrets->read(portal::SECRET_CHARGES_PROGRAM_KEY).value_or(std::string());
        publication.role = config.role;
        publication.competitions = competitions;
        // This points to a local object, so the publication must not be used after this call
        // returns.
        publication.settings = &billing;
        // Copied rather than moved, because the callable can run again and needs its transport
        // each time.
        publication.transport = transport;
        // The same official classes the window reconciles against, so both publish the same rows.
        publication.result_classes = [](const std::string& id, const nlohmann::json& classes) {
            return payments::build_cached_official_result_classes(id, classes);
        };
        const auto clients = peers(config);
        return payments::publish_continuous_payment_snapshot(*clients, publication);
    };
}

} // namespace vyx::gui::payments_window
