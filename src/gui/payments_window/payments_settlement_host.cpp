/*
 * Lets the settlement desk work on the payments window without knowing its type. Calls travel from
 * the desk through this host to the window, to the window's book for item transfers, or to its
 * accounting workspace for navigation. Signals travel the other way, relayed through m_signals.
 * The host keeps no payment data of its own; what it adds is conversion between the desk's types
 * and the window's, and fallbacks where the window has nothing to give.
 */
#include "gui/payments_window/payments_settlement_host.h"

#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"

namespace vyx::gui::payments_window
{

namespace
{

// The venue server's answer as the desk keeps it.
settlement::TowerCommitResult commit_result(const common::Json& reply)
{
    // Starts from the defaults and copies only what the reply holds in the expected type. A reply
    // that is no object, such as null, gives the default result; a server_id that is a number or a
    // version that is text is passed over while the rest still counts.
    settlement::TowerCommitResult result;
    if (!reply.is_object())
        return result;
    result.reply = reply;
    result.committed = reply.value("committed", false);
    if (const auto id = reply.find("server_id"); id != reply.end() && id->is_string())
        result.server_id = id->get<std::string>();
    if (const auto version = reply.find("version"); version != reply.end() && version->is_number_integer())
        result.version = version->get<long long>();
    return result;
}

} // namespace

PaymentsSettlementHost::PaymentsSettlementHost(PaymentsWindow& window) : m_window(window)
{
    // Signals joined to signals: the desk listens to m_signals and needs no PaymentsWindow. Qt
    // drops the connections when either end is destroyed.
    QObject::connect(&window, &PaymentsWindow::payment_rows_refreshed, &m_signals,
                     &settlement::SettlementHostSignals::payment_rows_refreshed);
    QObject::connect(&window, &PaymentsWindow::facility_days_changed, &m_signals,
                     &settlement::SettlementHostSignals::facility_days_changed);
}

QWidget* PaymentsSettlementHost::payment_window()
{
    return &m_window;
}

std::optional<std::vector<payments::PaymentRow>> PaymentsSettlementHost::current_rows() const
{
    return m_window.payment_rows();
}

std::string PaymentsSettlementHost::row_key(const payments::PaymentRow& row) const
{
    // The window's key comes first, so the desk and the window name a row alike; the plain payment
    // key stands in when the window gives none.
    return m_window.row_key(row).value_or(payments::row_key(row));
}

std::optional<double> PaymentsSettlementHost::box_fee(const payments::PaymentRow& row) const
{
    return m_window.box_fee(row);
}

std::optional<double> PaymentsSettlementHost::facility_fee(const payments::PaymentRow& row) const
{
    return m_window.facility_fee(row);
}

std::vector<vyx::billing::BoxFeeOption> PaymentsSettlementHost::settlement_box_fee_options() const
{
    return m_window.settlement_box_fee_options();
}

long long PaymentsSettlementHost::accounting_items_revision() const
{
    // Read from the window at each call and not cached, so a caller can compare it with a number
    // it kept earlier.
    return m_window._accounting_items_revision;
}

void PaymentsSettlementHost::import_item_transfers(const std::map<std::string, std::string>& transfers)
{
    m_window.book().import_item_transfers(transfers);
}

std::optional<std::map<std::string, std::string>> PaymentsSettlementHost::collect_item_transfers() const
{
    return m_window.book().collect_item_transfers();
}

bool PaymentsSettlementHost::apply_item_transfer(const std::string& item_id,
                                                 const std::optional<std::string>& target)
{
    // No target moves the item back to where it came from.
    return m_window.book().apply_item_transfer(item_id, target.value_or(std::string{}));
}

std::vector<std::pair<QString, std::pair<int, QString>>>
PaymentsSettlementHost::payment_transfer_targets(const std::set<std::string>& excluded_keys) const
{
    // Flattens each target into a label and a pair of row and kind. The pair is what
    // resolve_payment_transfer_target takes back, so a caller has to hand it over unchanged.
    std::vector<std::pair<QString, std::pair<int, QString>>> targets;
    for (const payments::TransferTarget& target : m_window.payment_transfer_targets(excluded_keys))
        targets.push_back({QString::fromStdString(target.label),
                           {static_cast<int>(target.row), QString::fromStdString(target.kind)}});
    return targets;
}

std::string PaymentsSettlementHost::resolve_payment_transfer_target(const std::pair<int, QString>& target)
{
    return m_window.resolve_payment_transfer_target(target.first, target.second.toStdString());
}

void PaymentsSettlementHost::edit_facility_days(int row_index, QWidget* dialog_parent)
{
    m_window.edit_facility_days(row_index, dialog_parent);
}

void PaymentsSettlementHost::set_charge_box_fee(payments::PaymentRow& row, double net_amount)
{
    // The desk holds copies of the rows: the window's own row is found by its key.
    const std::string key = row_key(row);
    // The first row with the same key takes the fee, then the whole row is copied back so the
    // caller's copy shows whatever the window changed with it. When no key matches, neither the
    // window nor the caller's row changes.
    for (payments::PaymentRow& own : m_window.payment_rows()) {
        if (row_key(own) == key) {
            m_window.set_charge_box_fee(own, net_amount);
            row = own;
            return;
        }
    }
}

void PaymentsSettlementHost::apply_settlements_to_payment_rows(const std::vector<common::Json>& settlements)
{
    m_window.apply_settlements_to_payment_rows(settlements);
}

settlement::TowerCommitResult
PaymentsSettlementHost::commit_settlement_to_tower(const common::Json& settlement)
{
    // The commit runs within this call; the prepared form below only builds the work and leaves
    // the running to whoever calls the task.
    return commit_result(m_window.commit_settlement_to_tower(settlement));
}

settlement::TowerCommitTask
PaymentsSettlementHost::prepare_settlement_authority_commit(const common::Json& settlement)
{
    std::function<common::Json()> commit = m_window.prepare_settlement_authority_commit(settlement);
    // An empty function means the window has no commit to offer. It is passed on as an empty task,
    // because wrapping it would give a task that looks usable and throws when called.
    if (!commit)
        return {};
    // The task owns the commit function and captures neither this host nor the settlement
    // reference, so it depends on nothing here beyond what the function itself holds.
    return [commit = std::move(commit)] { return commit_result(commit()); };
}

void PaymentsSettlementHost::refresh_customer_display()
{
    m_window.refresh_customer_display();
}

void PaymentsSettlementHost::start_network_sync()
{
    m_window.start_network_sync();
}

void PaymentsSettlementHost::activate(const QString& key)
{
    // Without a workspace the request is dropped silently; show_settings does the same.
    if (AccountingWorkspace* workspace = m_window.accounting_workspace())
        workspace->activate(key);
}

void PaymentsSettlementHost::show_settings(const QString& key)
{
    if (AccountingWorkspace* workspace = m_window.accounting_workspace())
        workspace->show_settings(key);
}

void PaymentsSettlementHost::open_rider_email_dialog(QWidget* parent)
{
    m_window.open_rider_email_dialog(parent);
}

} // namespace vyx::gui::payments_window
