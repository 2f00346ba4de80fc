#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "payments/payment_row.h"

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::checkout
{

// What the checkout tree asks of the payments window. Every call has a "not offered" answer, so a
// window that lacks one still gets a working tree.
class CheckoutTreeOwner
{
public:
    virtual ~CheckoutTreeOwner() = default;
    // The desktop settings store for the header layout; none keeps the default widths.
    virtual app::SettingsStore* settings() { return nullptr; }
    // The payment rows in the window's order, for the document links.
    virtual const std::vector<payments::PaymentRow>* rows() const { return nullptr; }
    // The frozen key of a row; without it the tree derives licence and horse identity itself.
    virtual std::optional<std::string> row_key(const payments::PaymentRow& /*row*/) const
    {
        return std::nullopt;
    }
    virtual void open_web_billing_document(const QString& /*url*/) {}
};

} // namespace vyx::gui::checkout
