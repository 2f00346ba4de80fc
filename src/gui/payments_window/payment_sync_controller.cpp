#include "gui/payments_window/payment_sync_controller.h"

#include <chrono>

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/settlement_items.h"
#include "gui/payments_window/payment_sync_peers.h"
#include "gui/startup/network_config.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

PaymentSyncController::PaymentSyncController(app::BackgroundTaskDispatcher& dispatcher,
                                             app::SettingsStore& settings, app::SecretStore* secrets,
                                             PaymentSyncControllerHooks hooks, QObject* parent,
                                             PeersFactory peers)
    : QObject(parent), m_dispatcher(dispatcher), m_settings(settings), m_secrets(secrets),
      m_hooks(std::move(hooks)), m_peers(std::move(peers))
{
    if (!m_peers)
        m_peers = [](const net::client::SyncConfig& config, double venue_timeout) {
            return std::make_unique<ClientPaymentSyncPeers>(config, venue_timeout);
        };
    m_timer->setInterval(FAST_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, [this] { start_network_lan_refresh(); });
}

void PaymentSyncController::adopt_timer(QTimer& timer)
{
    m_own_timer.stop();
    disconnect(&m_own_timer, nullptr, this, nullptr);
    m_timer = &timer;
    m_timer->setInterval(FAST_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, [this] { start_network_lan_refresh(); });
}

net::client::SyncConfig PaymentSyncController::config() const
{
    return startup::network_config(m_settings, m_secrets);
}

void PaymentSyncController::set_interval(int interval_ms)
{
    if (m_timer->interval() != interval_ms)
        m_timer->setInterval(interval_ms);
}

void PaymentSyncController::rows_loaded()
{
    forget_signature();
    if (!m_timer->isActive())
        m_timer->start();
    QTimer::singleShot(0, this, [this] { start_network_sync(); });
}

void PaymentSyncController::stop()
{
    m_timer->stop();
}

void PaymentSyncController::start_network_sync()
{
    if (m_hooks.closing && m_hooks.closing())
        return;
    forget_signature();
    if (m_hooks.billing_settings_sync)
        m_hooks.billing_settings_sync();
    const auto event_id = m_hooks.event_id ? m_hooks.event_id() : std::nullopt;
    auto* rows = m_hooks.rows ? m_hooks.rows() : nullptr;
    if (!event_id || rows == nullptr || rows->empty() || m_dispatcher.is_running(TASK_KEY))
        return;
    const net::client::SyncConfig network = config();
    if (!payments::payment_rows_role(network.role))
        return;

    const auto queued =
        m_hooks.rows_with_queued_extras ? m_hooks.rows_with_queued_extras() : std::set<std::string>();
    payments::PaymentSyncInputs inputs;
    inputs.client_id = network.client_id;
    inputs.event_id = *event_id;
    inputs.changes = payments::payment_row_changes(*rows, m_state, queued);
    inputs.extra_operations =
        m_hooks.queued_extra_operations ? m_hooks.queued_extra_operations() : Json::array();
    const double now = seconds_now();
    inputs.include_extra_audit = now - m_audit_at >= 30.0 || !inputs.extra_operations.empty();
    if (inputs.include_extra_audit)
        m_audit_at = now;
    inputs.invoices = m_hooks.invoices ? m_hooks.invoices() : Json::array();
    inputs.extra_catalog = m_hooks.extra_catalog ? m_hooks.extra_catalog() : Json();
    inputs.startlists = m_hooks.startlists ? m_hooks.startlists() : Json::array();
    for (const auto& row : *rows)
        inputs.payment_rows.push_back(
            Json{{"row_key", payments::row_key(row)}, {"payload", payments::payment_payload_value(row)}});
    inputs.known_row_keys = payments::known_row_keys(*rows);
    inputs.web_compensation_enabled =
        m_settings.flag(QString::fromUtf8(billing::WEB_COMPENSATION_SETTING.data()), true);
    inputs.operator_extras_enabled =
        m_hooks.operator_extras_enabled ? m_hooks.operator_extras_enabled() : std::optional<bool>(true);

    auto factory = m_peers;
    const auto handle = m_dispatcher.submit(
        TASK_KEY,
        [factory, network, inputs]() {
            auto peers = factory(network, 4.0);
            return payments::perform_payment_state_sync(*peers, inputs);
        },
        false, [this](Json result) { network_sync_succeeded(result); },
        [this](const std::string& error) { network_sync_failed(error); }, [this] { network_sync_finished(); },
        false);
    m_running = handle.has_value();
}

void PaymentSyncController::start_network_sync_after_running()
{
    if (m_dispatcher.is_running(TASK_KEY))
        m_sync_again = true;
    else
        start_network_sync();
}

void PaymentSyncController::start_network_lan_refresh()
{
    if ((m_hooks.closing && m_hooks.closing()) || m_dispatcher.is_running(TASK_KEY))
        return;
    const auto event_id = m_hooks.event_id ? m_hooks.event_id() : std::nullopt;
    auto* rows = m_hooks.rows ? m_hooks.rows() : nullptr;
    if (!event_id || rows == nullptr || rows->empty())
        return;
    if (m_lan_available == false) {
        set_interval(SLOW_INTERVAL_MS);
        start_network_sync();
        return;
    }
    const net::client::SyncConfig network = config();
    // A tower reads no payment rows: the venue server refuses them to it.
    if (!payments::payment_rows_role(network.role) || network.normalized_url().empty())
        return;
    const double now = seconds_now();
    const bool mobile_extras = now - m_mobile_extras_at >= 10.0;
    if (mobile_extras)
        m_mobile_extras_at = now;
    auto factory = m_peers;
    const std::string event = *event_id;
    const auto handle = m_dispatcher.submit(
        TASK_KEY,
        [factory, network, event, mobile_extras]() {
            auto peers = factory(network, 10.0);
            return payments::perform_payment_lan_refresh(*peers, event, mobile_extras);
        },
        false, [this](Json result) { network_sync_succeeded(result); },
        [this](const std::string& error) { network_sync_failed(error); }, [this] { network_sync_finished(); },
        false);
    m_running = handle.has_value();
}

void PaymentSyncController::network_sync_succeeded(const Json& result)
{
    m_retry_pending = false;
    if (result.contains("public_web") && m_hooks.public_web_answered)
        m_hooks.public_web_answered();
    if (result.contains("lan_error")) {
        m_lan_available = false;
        set_interval(SLOW_INTERVAL_MS);
    } else if (!result.contains("cloud_finance")) {
        m_lan_available = true;
        set_interval(FAST_INTERVAL_MS);
    }
    auto* rows = m_hooks.rows ? m_hooks.rows() : nullptr;
    if (rows == nullptr)
        return;
    const bool extras_queued = m_hooks.queued_extra_operations && !m_hooks.queued_extra_operations().empty();
    const auto signature = payments::payment_lan_snapshot_signature(result);
    if (signature && m_state.initialized && !m_state.reconcile_pending && !extras_queued &&
        signature == m_state.last_signature)
        return;
    const bool finances_changed = m_hooks.apply_result_extras && m_hooks.apply_result_extras(result);
    if (!m_last_error.empty()) {
        app::log_activity("Fizetés", "Központi fizetési szinkron helyreállt",
                          m_hooks.event_id ? m_hooks.event_id().value_or("") : "");
        m_last_error.clear();
    }
    const auto applied = payments::apply_payment_sync_result(*rows, m_state, result, extras_queued);
    if ((applied.rows_changed || finances_changed) && m_hooks.rows_changed)
        m_hooks.rows_changed();
    if (applied.conflict_text && m_hooks.status)
        m_hooks.status(*applied.conflict_text);
}

void PaymentSyncController::network_sync_failed(const std::string& error)
{
    const std::string detail = error.empty() ? std::string("ismeretlen hiba") : error;
    if (detail != m_last_error) {
        const std::string event = m_hooks.event_id ? m_hooks.event_id().value_or("") : "";
        app::log_activity("Fizetés", "Központi fizetési szinkronhiba", event + " | " + detail);
    }
    m_last_error = detail;
    m_lan_available = false;
    set_interval(SLOW_INTERVAL_MS);
    m_retry_pending = true;
    if (m_hooks.status)
        m_hooks.status(UNAVAILABLE_TEXT);
    if (m_hooks.failed)
        m_hooks.failed(detail);
}

void PaymentSyncController::network_sync_finished()
{
    m_running = false;
    if (m_sync_again && !(m_hooks.closing && m_hooks.closing())) {
        m_sync_again = false;
        m_state.reconcile_pending = false;
        m_retry_pending = false;
        QTimer::singleShot(0, this, [this] { start_network_sync(); });
    } else if (m_state.reconcile_pending) {
        m_state.reconcile_pending = false;
        QTimer::singleShot(0, this, [this] { start_network_sync(); });
    } else if (m_retry_pending && !(m_hooks.closing && m_hooks.closing())) {
        m_retry_pending = false;
        QTimer::singleShot(FAST_INTERVAL_MS, this, [this] { start_network_sync(); });
    }
}

} // namespace vyx::gui::payments_window
