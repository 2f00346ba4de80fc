// The desk's members whose behaviour belongs to the item table, totals, documents, saved-settlement
// list, partner directory and customer display. Until those arrive they keep only the state the
// window itself relies on.
#include "gui/settlement/settlement_manager_dialog.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

namespace vyx::gui::settlement
{

void SettlementManagerDialog::update_totals() {}

void SettlementManagerDialog::update_invoice_actions() {}

void SettlementManagerDialog::update_card_payment_panel() {}

void SettlementManagerDialog::sync_customer_display_controls(bool enabled)
{
    if (!customer_display_button)
        return;
    const QSignalBlocker quiet(customer_display_button);
    customer_display_button->setChecked(enabled);
}

void SettlementManagerDialog::refresh_customer_display() {}

void SettlementManagerDialog::show_customer_display_for_settlement() {}

void SettlementManagerDialog::sync_customer_display_waiting_state() {}

void SettlementManagerDialog::activate_customer_display_passive_mode() {}

void SettlementManagerDialog::stop_customer_display_idle_monitor()
{
    customer_display_idle_timer->stop();
}

void SettlementManagerDialog::restore_parent_customer_display()
{
    // A shared display goes back to the checkout's own picture.
    if (!owns_customer_display)
        m_host->refresh_customer_display();
}

} // namespace vyx::gui::settlement
