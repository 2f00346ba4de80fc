#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/billing_settings.h"
#include "billing/settlement_items.h"
#include "common/json.h"

namespace vyx::billing
{

using MoneyText = std::function<std::string(double)>;
using RateLabel = std::function<std::string(std::string_view)>;

// Whole forints (halves to even), groups of three, " Ft" appended.
std::string breakdown_money(double amount);
// "<digits> %" for numeric codes, else the code.
std::string breakdown_rate_label(std::string_view code);

// Rich text of the split of a selection between the issuing companies: compact cards, or the
// detailed external invoicing guide. An empty document kind / method falls back to the settlement's.
std::string company_breakdown_html(const BillingSettings& settings, const std::vector<PaymentItem>& items,
                                   const common::Json& settlement = {}, bool detailed = false,
                                   std::string_view document_kind = {}, std::string_view payment_method = {});
std::string compact_item_summary(const std::vector<PaymentItem>& items,
                                 const MoneyText& money = breakdown_money);
std::string external_invoice_summary(const BillingSettings& settings, const std::vector<PaymentItem>& items,
                                     const MoneyText& money = breakdown_money,
                                     const RateLabel& rate_label = breakdown_rate_label);
std::string company_amount_caption(std::string_view document_kind, std::string_view payment_method);

} // namespace vyx::billing
