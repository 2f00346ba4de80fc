#include <QTimer>

#include "app/activity_log.h"
#include "billing/cash_ledger.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/payments_window/payments_window.h"
#include "payments/cash_mirror.h"
#include "payments/checkout_settlements.h"
#include "payments/settlement_rows.h"

namespace vyx::gui::payments_window
{

void PaymentsWindow::sync_cash_settlements(const std::vector<nlohmann::json>& settlements)
{
    vyx::billing::CashLedger ledger(cash_drawer_state_file());
    const auto failures = payments::sync_cash_settlements_batch(
        ledger, settlements, checkout::current_operator(m_settings).toStdString(),
        checkout::current_machine(m_settings).toStdString());
    // The payment stands whatever the ledger does, so a failure must not pass unseen.
    for (const auto& failure : failures)
        app::log_activity("Házi pénztár", failure.action, failure.details, "error");
    if (!failures.empty())
        set_status(QStringLiteral("A házipénztár nem frissült: ") +
                   QString::fromStdString(failures.back().details));
}

void PaymentsWindow::apply_settlements_to_payment_rows(const std::vector<nlohmann::json>& settlements,
                                                       bool refresh)
{
    sync_cash_settlements(settlements);
    const std::vector<vyx::billing::PaymentItem> items =
        payments::plain_payment_items(checkout_payment_items(true));
    payments::apply_settlements_to_rows(m_book.rows, items, settlements, [](const payments::PaymentRow& row) {
        return payments::row_key(row);
    });
    if (!refresh)
        return;
    populate_table();
    m_book.save_payment_state();
    if (event_id)
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                start_network_sync();
        });
}

} // namespace vyx::gui::payments_window
