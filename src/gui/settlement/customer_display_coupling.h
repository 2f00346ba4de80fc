#pragma once

#include <array>
#include <string>
#include <vector>

#include <QEvent>

#include "billing/settlement_items.h"
#include "common/json.h"

namespace vyx::gui::settlement
{

// The input that counts as the operator's activity for the customer display's idle rule; mouse moves
// and releases do not.
inline constexpr std::array<QEvent::Type, 6> CUSTOMER_DISPLAY_ACTIVITY_EVENTS = {
    QEvent::KeyPress, QEvent::MouseButtonPress, QEvent::MouseButtonDblClick,
    QEvent::Wheel,    QEvent::TouchBegin,       QEvent::TabletPress};

bool is_customer_display_activity(QEvent::Type type);

// The buyer fields as typed.
struct CustomerDisplayBuyer
{
    std::string name;
    std::string address;
    std::string tax_number;
    std::string email;
    std::string contact_name;
    std::string phone;
};

// What the customer display shows of the desk's settlement: the items in the given order, the riders
// and horses named on them, the money split and the buyer.
common::Json settlement_display_snapshot(const std::vector<vyx::billing::PaymentItem>& items,
                                         const CustomerDisplayBuyer& buyer,
                                         const std::string& payment_method);

} // namespace vyx::gui::settlement
