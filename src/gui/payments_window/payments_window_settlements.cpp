/*
 * Commits settlements to the venue server and carries local settlements over to the cash ledger
 * and the payment rows. A commit has two forms with the same set of roads, a direct LAN call and a
 * command queue on the web: prepare_settlement_authority_commit returns a function for a
 * background task, while commit_settlement_to_tower waits in place and keeps the window's events
 * running. apply_settlements_to_payment_rows updates the ledger first, then the rows, and if asked
 * also the table, the saved state and the network sync.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "billing/cash_ledger.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"
#include "net/client/sleeper.h"
#include "payments/cash_mirror.h"
#include "payments/settlement_commit.h"
#include "payments/checkout_settlements.h"
#include "payments/settlement_rows.h"

namespace vyx::gui::payments_window
{

// Everything that depends on the window is read here, before the function is returned. The
// returned function works on copies and on the clock and sleeper pointers, so those two objects
// must live until the task has ended.
std::function<nlohmann::json()>
PaymentsWindow::prepare_settlement_authority_commit(const nlohmann::json& settlement) const
{
    const net::client::SyncConfig config = startup::network_config(m_settings, m_deps.secrets);
    payments::AuthorityCommitContext context;
    context.event_id = event_id.value_or("");
    context.saved_source_id =
        m_settings.text(QStringLiteral("network/cloud_source_id")).trimmed().toStdString();
    const common::Clock* clock = m_deps.clock ? m_deps.clock : &common::SystemClock::instance();
    net::client::Sleeper* sleeper =
        m_deps.commit_sleeper ? m_deps.commit_sleeper : &net::client::SystemSleeper::instance();
    // The clients are created inside the function, so they belong to the thread that runs it. The
    // roads hold references to them and are used only within this call.
    return [config, context, clock, sleeper, settlement]() {
        net::client::KavroSyncClient lan(config, 5.0);
        net::client::PublicWebClient web(config.normalized_public_url(), config.public_admin_token, 8.0,
                                         *sleeper);
        payments::AuthorityCommitRoads roads;
        roads.lan_commit = [&] { return lan.commit_settlement(context.event_id, settlement); };
        roads.registry = [&] { return web.server_rendezvous(); };
        roads.queue = [&](const std::string& source, const std::string& event, std::string_view kind,
                          const nlohmann::json& payload, const std::string& request_id) {
            return web.queue_local_first_command(source, event, std::string(kind), payload, request_id);
        };
        roads.status = [&](const std::string& command_id) {
            return web.local_first_command_status(command_id);
        };
        roads.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
        return payments::commit_settlement_to_authority(settlement, context, roads, *clock);
    };
}

// Blocks its caller until the commit is decided and returns the answer; errors reach the caller as
// exceptions. Events are processed during the waits, so the operator can trigger this method
// again, and the flag refuses that second call.
nlohmann::json PaymentsWindow::commit_settlement_to_tower(const nlohmann::json& settlement)
{
    if (m_tower_commit_waiting)
        throw UserError("Egy elszámolás rögzítése már folyamatban van a toronnyal.");
    const net::client::SyncConfig config = startup::network_config(m_settings, m_deps.secrets);
    payments::AuthorityCommitContext context;
    context.event_id = event_id.value_or("");
    context.saved_source_id =
        m_settings.text(QStringLiteral("network/cloud_source_id")).trimmed().toStdString();
    // Sets its own pending text, which adds that payment and invoicing were not closed; the
    // background form leaves the field at its default.
    context.pending_text =
        std::string(payments::COMMIT_PENDING_TEXT) + " A fizetés és a számlázás nem lett lezárva.";
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    net::client::Sleeper& sleeper =
        m_deps.commit_sleeper ? *m_deps.commit_sleeper : net::client::SystemSleeper::instance();
    m_tower_commit_waiting = true;
    // Resets the flag on return and on an exception alike. Without it, one failed commit would
    // block every later one in this window.
    struct Waiting
    {
        bool& flag;
        ~Waiting() { flag = false; }
    } waiting{m_tower_commit_waiting};

    net::client::KavroSyncClient lan(config, 5.0);
    net::client::PublicWebClient web(config.normalized_public_url(), config.public_admin_token, 8.0, sleeper);
    payments::AuthorityCommitRoads roads;
    roads.lan_commit = [&] { return lan.commit_settlement(context.event_id, settlement); };
    roads.registry = [&] { return web.server_rendezvous(); };
    roads.queue = [&](const std::string& source, const std::string& event, std::string_view kind,
                      const nlohmann::json& payload, const std::string& request_id) {
        return web.queue_local_first_command(source, event, std::string(kind), payload, request_id);
    };
    roads.status = [&](const std::string& command_id) { return web.local_first_command_status(command_id); };
    // Stores the chosen source under the key read above as saved_source_id, so the next commit
    // starts with it. The background form has no such road and leaves the settings untouched.
    roads.source_chosen = [this](const std::string& source) {
        m_settings.set_value(QStringLiteral("network/cloud_source_id"), QString::fromStdString(source));
    };
    roads.sleep = [this, &sleeper](double seconds) {
        // A supplied sleeper decides how long the wait takes, so events are processed once and the
        // measured loop is skipped.
        if (m_deps.commit_sleeper) {
            QCoreApplication::processEvents();
            sleeper.sleep(seconds);
            return;
        }
        QElapsedTimer waited;
        waited.start();
        // Waits in real time while handling events in slices of up to 50 ms: 1.5 seconds runs
        // until 1500 ms have passed. The last slice may go slightly over.
        while (waited.elapsed() < static_cast<qint64>(seconds * 1000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    return payments::commit_settlement_to_authority(settlement, context, roads, clock);
}

// Failures come back as a list instead of an exception, so the caller goes on to update the
// payment rows even when the ledger could not be written.
void PaymentsWindow::sync_cash_settlements(const std::vector<nlohmann::json>& settlements)
{
    vyx::billing::CashLedger ledger(cash_drawer_state_file());
    const auto failures = payments::sync_cash_settlements_batch(
        ledger, settlements, checkout::current_operator(m_settings).toStdString(),
        checkout::current_machine(m_settings).toStdString());
    // The payment stands whatever the ledger does, so a failure must not pass unseen.
    for (const auto& failure : failures)
        app::log_activity("Házi pénztár", failure.action, failure.details, "error");
    // The status line has room for one message, so it shows the last failure; the log above holds
    // all of them.
    if (!failures.empty())
        set_status(QStringLiteral("A házipénztár nem frissült: ") +
                   QString::fromStdString(failures.back().details));
}

// With refresh false only the ledger and the rows in memory change; redrawing, saving and syncing
// are then left to the caller.
void PaymentsWindow::apply_settlements_to_payment_rows(const std::vector<nlohmann::json>& settlements,
                                                       bool refresh)
{
    sync_cash_settlements(settlements);
    const std::vector<vyx::billing::PaymentItem> items =
        payments::plain_payment_items(checkout_payment_items(true));
    // The key function ties each row to its items and settlements, so rows are matched by key and
    // not by position.
    payments::apply_settlements_to_rows(m_book.rows, items, settlements, [](const payments::PaymentRow& row) {
        return payments::row_key(row);
    });
    if (!refresh)
        return;
    populate_table();
    m_book.save_payment_state();
    // The zero timer starts the sync after the current call has returned to the event loop, with
    // the rows already saved. Passing this as context drops the call if the window is destroyed
    // first, and _closing is tested when it fires because closing may have begun meanwhile.
    if (event_id)
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                start_network_sync();
        });
}

} // namespace vyx::gui::payments_window
