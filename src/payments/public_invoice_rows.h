#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "billing/settlement_items.h"
#include "common/json.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// What the invoice rows are priced and labelled with.
struct PublicInvoiceOptions
{
    bool box_vat_on = true;
    std::string facility_vat_rate = "27";
    std::set<std::string> extra_labels_with_vat; // extras marked with 27 % VAT
    billing::VatDefaults vat_defaults;           // szamlazz_hu/vat_defaults
    std::string legacy_vat = "27";               // szamlazz_hu/vat_rate
    // The closed-window publisher never names the buyers.
    bool billing_parties = true;
    std::optional<int> current_year; // birth years; the machine's year when absent
};

// The public web's invoice rows, one per payment row in the rows' order, keys in the published order.
// items: the payment items of all rows (built once by the caller, transfers applied); settlements:
// the settlements list of the event's file (read once; anything but a list names no buyer).
std::vector<nlohmann::ordered_json> public_invoice_rows(const std::vector<PaymentRow>& rows,
                                                        const std::vector<billing::PaymentItem>& items,
                                                        const common::Json& settlements,
                                                        const PublicInvoiceOptions& options);

} // namespace vyx::payments
