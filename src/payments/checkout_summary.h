#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/billing_settings.h"
#include "billing/settlement_items.h"
#include "common/json.h"
#include "payments/checkout_item.h"

namespace vyx::payments
{

// Whether a payment note was written from settlements ("Elszámolás: …", "Részben elszámolva: …"),
// also when it was read through a wrong encoding and the "é" became U+FFFD.
bool is_settlement_payment_note(const common::Json& note);

// "Boxdíj: 2 db · 20 000 Ft  |  Nevezési díj: …" over the five kinds, zeros included; facility fees
// are not part of the line.
std::string checkout_category_summary(const std::vector<CheckoutItem>& items);

// Which way the money of the ticked items goes.
enum class CheckoutDirection
{
    none,
    pay_out,
    balanced,
    pay_in,
};
// Pay-out is tested first, so a payable of -0.004 pays out while 0.004 is balanced.
CheckoutDirection checkout_direction(std::size_t item_count, double payable);

struct CheckoutDirectionTexts
{
    std::string_view title;
    std::string_view caption;
    std::string_view notice;
    std::string_view method_caption;
    std::string_view button;
    std::string_view icon;
};
const CheckoutDirectionTexts& checkout_direction_texts(CheckoutDirection direction);

// The figures of the panel over the items: payable is what the competitor pays less what the
// organiser pays out; net_payable counts costs net of their VAT.
struct CheckoutTotals
{
    billing::SettlementBreakdown breakdown;
    double payable = 0.0;
    double net_payable = 0.0;
};
CheckoutTotals checkout_totals(const std::vector<CheckoutItem>& items,
                               const billing::VatDefaults& vat_defaults, std::string_view legacy_vat = "27");

// "Külön rendezendő:" and one "<company>: <sum> Ft" line per issuing role, exempt first; costs count
// positive and prizes negative.
std::string company_split_text(const billing::BillingSettings& settings,
                               const std::vector<CheckoutItem>& items);

// What the customer display shows of the payable items. day_of gives the display's day text of one
// item (its JSON form).
common::Json customer_display_snapshot(const std::vector<CheckoutItem>& items,
                                       std::string_view payment_method,
                                       const std::function<std::string(const common::Json&)>& day_of);

} // namespace vyx::payments
