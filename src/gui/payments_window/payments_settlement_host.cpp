#include "gui/payments_window/payments_settlement_host.h"

#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"

namespace vyx::gui::payments_window
{

PaymentsSettlementHost::PaymentsSettlementHost(PaymentsWindow& window) : m_window(window)
{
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
    return m_window.row_key(row).value_or(payments::row_key(row));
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
    if (AccountingWorkspace* workspace = m_window.accounting_workspace())
        workspace->activate(key);
}

void PaymentsSettlementHost::show_settings(const QString& key)
{
    if (AccountingWorkspace* workspace = m_window.accounting_workspace())
        workspace->show_settings(key);
}

} // namespace vyx::gui::payments_window
