#pragma once

#include <optional>
#include <string>
#include <vector>

#include "billing/settlement_items.h"
#include "common/json.h"
#include "competition/local_time.h"

namespace vyx::payments
{

// One chosen payment item with the settlement that paid it (an empty object when unpaid or unknown).
struct ItemizedReportRow
{
    billing::PaymentItem item;
    bool paid = false;
    common::Json settlement = common::Json::object();
};

// The heading of the report and of the documents made from it.
inline constexpr const char* ITEMIZED_REPORT_TITLE = "Tételes fizetési összesítő";

// The itemized payment summary as one self-contained HTML document: the items grouped by horse with a
// cost and a prize column and group totals, a grand total and, when paid and unpaid items are mixed,
// each item's payment state. `now` is the local time printed as the time it was made; no event id
// prints "–". Every text from the data is escaped.
std::string checkout_itemized_report_html(const std::vector<ItemizedReportRow>& rows,
                                          const std::optional<std::string>& event_id,
                                          competition::LocalDateTime now);

} // namespace vyx::payments
