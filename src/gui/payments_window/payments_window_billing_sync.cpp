/*
 * Exchanges the billing settings with the venue side in the background. The start method decides
 * whether a run is due and packs the payload, the dispatcher's task performs the exchange on
 * copied values, and the success handler writes the answer into the settings and secret store.
 * Exceptions from packing or applying and errors of the task itself end in one shared failure
 * handler, which only sets the status text.
 */
#include <exception>
#include <string>

#include <QString>

#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/billing/billing_settings_sync.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/venue/secret_sealer.h"

namespace vyx::gui::payments_window
{

void PaymentsWindow::start_billing_settings_sync()
{
    if (_closing || !m_deps.secrets || m_dispatcher->is_running(BILLING_SETTINGS_SYNC_KEY))
        return;
    const net::client::SyncConfig config = startup::network_config(m_settings, m_deps.secrets);
    if ((config.role != "office" && config.role != "server") ||
        QString::fromStdString(config.server_url).trimmed().isEmpty())
        return;
    const bool pending = billing::billing_settings_pending(m_settings);
    // After a noted answer a further call ends here unless settings are pending; with something
    // pending it goes on even though the first exchange is done.
    if (m_billing_settings_initialized && !pending)
        return;
    net::venue::BillingSettingsPackage payload;
    try {
        // The secrets leave this machine only sealed under the venue key.
        const net::venue::SecretSealer sealer(config.venue_key);
        billing::DesktopBillingSettings billing(m_settings, *m_deps.secrets);
        payload = net::venue::billing_settings_payload(billing.package_store(), &sealer);
    } catch (const std::exception& error) {
        billing_settings_sync_failed(error.what());
        return;
    }
    // Stays empty unless the remote office flag is set, so the exchange gets a source id only in
    // that mode.
    std::string remote_source;
    if (m_settings.flag(QStringLiteral("network/remote_office")))
        remote_source = m_settings.text(QStringLiteral("network/cloud_source_id")).trimmed().toStdString();
    const long long base =
        m_settings.value(QString::fromUtf8(billing::BILLING_LAST_SYNC_VERSION_KEY), 0).toLongLong();
    // The work captures copies and not the window, so it depends on no member that changes or goes
    // away meanwhile; only the two callbacks use the window.
    m_dispatcher->submit(
        BILLING_SETTINGS_SYNC_KEY,
        [config, payload, pending, base, remote_source] {
            return billing::perform_billing_settings_sync(config, payload, pending, base, remote_source);
        },
        false, app::SuccessCallback<nlohmann::json>([this](nlohmann::json result) {
            billing_settings_sync_succeeded(result);
        }),
        [this](const std::string& error) { billing_settings_sync_failed(error); }, {}, false);
}

void PaymentsWindow::billing_settings_sync_succeeded(const nlohmann::json& result)
{
    // The window may have begun closing while the task ran, and the secret store is dereferenced
    // below.
    if (_closing || !m_deps.secrets)
        return;
    billing::BillingSyncApplied applied;
    try {
        // The configuration is read again, so the answer is opened with the venue key in force
        // now, not the one the payload was sealed with.
        const net::venue::SecretSealer sealer(startup::network_config(m_settings, m_deps.secrets).venue_key);
        billing::DesktopBillingSettings billing(m_settings, *m_deps.secrets);
        applied =
            billing::apply_billing_settings_sync_result(result, billing.package_store(), m_settings, &sealer);
    } catch (const std::exception& error) {
        billing_settings_sync_failed(error.what());
        return;
    }
    // A package that failed validation is not noted: the next full synchronisation pulls again.
    if (applied.noted)
        m_billing_settings_initialized = true;
    if (applied.status)
        set_status(QString::fromStdString(*applied.status));
}

void PaymentsWindow::billing_settings_sync_failed(const std::string& error)
{
    if (_closing)
        return;
    set_status(QString::fromStdString(billing::billing_settings_sync_failure_text(error)));
}

} // namespace vyx::gui::payments_window
