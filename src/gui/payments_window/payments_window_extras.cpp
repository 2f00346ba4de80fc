#include <QPushButton>

#include "gui/checkout/payment_checkout_tree.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/payments_window.h"

namespace vyx::gui::payments_window
{

ExtraItemsController& PaymentsWindow::extra_items()
{
    if (!m_extra_items)
        m_extra_items = std::make_unique<ExtraItemsController>(*this);
    return *m_extra_items;
}

void PaymentsWindow::open_single_extra(const std::optional<std::vector<int>>& initial_rows)
{
    extra_items().open_single_extra(initial_rows);
}

void PaymentsWindow::remove_checkout_extra(int row_index, const std::string& label)
{
    extra_items().remove_checkout_extra(row_index, label);
}

void PaymentsWindow::open_settings()
{
    if (m_workspace)
        m_workspace->show_settings(QStringLiteral("fees"));
}

void PaymentsWindow::wire_extra_items()
{
    if (single_extra_button)
        connect(single_extra_button, &QPushButton::clicked, this, [this] { open_single_extra(); });
    if (checkout_tree) {
        connect(checkout_tree, &checkout::PaymentCheckoutTree::add_extra_requested, this,
                [this](int row) { open_single_extra(std::vector<int>{row}); });
        connect(checkout_tree, &checkout::PaymentCheckoutTree::remove_extra_requested, this,
                [this](int row, const QString& label) { remove_checkout_extra(row, label.toStdString()); });
    }
}

} // namespace vyx::gui::payments_window
