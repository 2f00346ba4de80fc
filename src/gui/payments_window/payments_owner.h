#pragma once

#include <string>

namespace vyx::gui::checkout
{
class PaymentCustomerDisplay;
}

namespace vyx::gui::payments_window
{

// What the payments window takes from the main window that opens it: the current event's source, name
// and notice, and the slot where the one customer display lives between openings. Tests use a fake.
class PaymentsOwner
{
public:
    virtual ~PaymentsOwner() = default;

    virtual std::string current_event_source() const = 0;
    virtual std::string current_event_name() const = 0;
    virtual std::string current_event_information() const = 0;

    // The display kept from an earlier opening; null before the first one.
    virtual checkout::PaymentCustomerDisplay* payment_customer_display() const = 0;
    // Keeps a display the window made, for the next opening.
    virtual void keep_payment_customer_display(checkout::PaymentCustomerDisplay* display) = 0;
};

} // namespace vyx::gui::payments_window
