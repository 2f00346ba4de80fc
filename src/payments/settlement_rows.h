#pragma once

#include <functional>
#include <string>
#include <vector>

#include "billing/settlement_items.h"
#include "common/json.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// Derives each row's payment from the paid settlements that cover its items (grouped by the items'
// current row key): document labels, settled sums, paid or partly paid with a settlement note, and a
// settlement note cleared once nothing covers the row. A payment entered on the row itself stays.
void apply_settlements_to_rows(std::vector<PaymentRow>& rows, const std::vector<billing::PaymentItem>& items,
                               const std::vector<common::Json>& settlements,
                               const std::function<std::string(const PaymentRow&)>& key_of);

} // namespace vyx::payments
