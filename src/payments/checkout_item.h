#pragma once

#include <string>
#include <utility>

#include "billing/settlement_items.h"

namespace vyx::payments
{

// A settlement item as the checkout tree shows it: the payments window adds the operator's note,
// whether a box fee can be switched to another offered fee, and who added an extra item.
struct CheckoutItem : billing::PaymentItem
{
    CheckoutItem() = default;
    explicit CheckoutItem(billing::PaymentItem item) : billing::PaymentItem(std::move(item)) {}

    std::string item_note;
    bool box_fee_switchable = false;
    std::string extra_audit_tooltip;
};

} // namespace vyx::payments
