#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/record.h"

namespace vyx::web::payments
{

// An amount of a stored item or row in whole forints: halves to the even neighbour, anything that is
// not a number counts as 0.
std::int64_t whole_forints(const nlohmann::json& amount);

// The positive cost lines of one rider invoice (rider_invoices row), prizes not subtracted; a row
// without stored items falls back to its total_huf, not below 0.
std::int64_t invoice_cost_total(const Record& invoice);

// What may be paid online for the rows: with compensation the sum of their totals (prizes netted in,
// not below 0), without it the sum of their cost totals.
std::int64_t online_payment_amount(const std::vector<Record>& invoices, bool allow_compensation);

} // namespace vyx::web::payments
