#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"
#include "payments/payment_row.h"
#include "payments/payment_sync.h"
#include "payments/payment_sync_state.h"

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::payments_window
{

// What the controller asks of the window; inputs are read on the GUI thread before a task starts.
struct PaymentSyncControllerHooks
{
    std::function<bool()> closing;
    std::function<std::optional<std::string>()> event_id;
    std::function<std::vector<payments::PaymentRow>*()> rows;
    std::function<std::set<std::string>()> rows_with_queued_extras;
    std::function<nlohmann::json()> queued_extra_operations;
    std::function<nlohmann::json()> invoices;      // the public invoice rows of every row
    std::function<nlohmann::json()> extra_catalog; // null: the web keeps its catalogue
    std::function<nlohmann::json()> startlists;
    // A result that carries the public web's answer: the start lists went out with it.
    std::function<void()> public_web_answered;
    std::function<std::optional<bool>()> operator_extras_enabled;
    std::function<void()> billing_settings_sync;
    std::function<void(const std::string&)> status;
    // The result's finance records, web VAT codes, audit and confirmed extra operations; answers
    // whether the finances changed.
    std::function<bool(const nlohmann::json&)> apply_result_extras;
    // Rows were applied or restored: settlements applied, redrawn, saved, announced.
    std::function<void()> rows_changed;
    // The task failed altogether (after the controller's own report).
    std::function<void(const std::string&)> failed;
};

// The window's side of the payment synchronisation: the full synchronisation and the fast poll as
// keyed tasks, their results laid over the rows, conflicts, failures and retries.
class PaymentSyncController : public QObject
{
public:
    static constexpr const char* TASK_KEY = "payment_state_sync";
    static constexpr int FAST_INTERVAL_MS = 2000;
    static constexpr int SLOW_INTERVAL_MS = 10000;
    static constexpr const char* UNAVAILABLE_TEXT =
        "Központi fizetési szinkron átmenetileg nem elérhető – automatikus újrapróbálkozás…";

    // Builds the peers of one task on its worker; the default uses the desktop's clients.
    using PeersFactory =
        std::function<std::unique_ptr<payments::PaymentSyncPeers>(const net::client::SyncConfig&, double)>;

    PaymentSyncController(app::BackgroundTaskDispatcher& dispatcher, app::SettingsStore& settings,
                          app::SecretStore* secrets, PaymentSyncControllerHooks hooks,
                          QObject* parent = nullptr, PeersFactory peers = {});

    QTimer& timer() { return *m_timer; }
    // Polls on the window's own timer instead of the controller's.
    void adopt_timer(QTimer& timer);
    const payments::PaymentNetworkState& state() const { return m_state; }
    std::optional<bool> lan_sync_available() const { return m_lan_available; }
    bool retry_pending() const { return m_retry_pending; }
    const std::string& last_error() const { return m_last_error; }

    // Rows were loaded: forget the signature, start the timer and a full synchronisation.
    void rows_loaded();
    void forget_signature() { m_state.last_signature.reset(); }
    void start_network_sync();
    // A full synchronisation now, or right after the task that runs: its inputs were taken already.
    void start_network_sync_after_running();
    void start_network_lan_refresh();
    void network_sync_succeeded(const nlohmann::json& result);
    void network_sync_failed(const std::string& error);
    void network_sync_finished();
    void stop();

private:
    net::client::SyncConfig config() const;
    void set_interval(int interval_ms);

    app::BackgroundTaskDispatcher& m_dispatcher;
    app::SettingsStore& m_settings;
    app::SecretStore* m_secrets;
    PaymentSyncControllerHooks m_hooks;
    PeersFactory m_peers;
    QTimer m_own_timer;
    QTimer* m_timer = &m_own_timer;
    payments::PaymentNetworkState m_state;
    std::optional<bool> m_lan_available;
    bool m_retry_pending = false;
    bool m_running = false;
    bool m_sync_again = false;
    std::string m_last_error;
    double m_mobile_extras_at = -1e9;
    double m_audit_at = -1e9;
};

} // namespace vyx::gui::payments_window
