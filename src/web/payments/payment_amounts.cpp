/*
 * Turns invoice rows into a sum in whole forints that can be paid online. With compensation the
 * stored totals are added first and rounded once; without it the lines in items_json are rounded
 * and added one by one. Unreadable or missing data counts as 0 or as no items instead of raising
 * an error, and neither sum goes below 0.
 */
#include "web/payments/payment_amounts.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"

namespace vyx::web::payments
{

std::int64_t whole_forints(const nlohmann::json& amount)
{
    if (amount.is_boolean() || !amount.is_number())
        return 0;
    const double value = amount.get<double>();
    if (!std::isfinite(value))
        return 0;
    return static_cast<std::int64_t>(common::round_half_even(value, 0));
}

namespace
{

nlohmann::json stored_items(const Record& invoice)
{
    // Parsing without exceptions: broken text gives a value that is no array, hence no items, and
    // the caller falls back to total_huf.
    auto parsed = nlohmann::json::parse(invoice.text("items_json"), nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

// total_huf as a number, whatever numeric kind the row was read or built with.
double total_of(const Record& invoice)
{
    const auto& value = invoice.value("total_huf");
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    return 0.0;
}

std::int64_t stored_total(const Record& invoice)
{
    return whole_forints(total_of(invoice));
}

} // namespace

std::int64_t invoice_cost_total(const Record& invoice)
{
    std::int64_t sum = 0;
    bool any_item = false;
    for (const auto& item : stored_items(invoice)) {
        if (!item.is_object())
            continue;
        // Set before the prize test, so an invoice holding only prizes costs 0 and does not fall
        // back to its total.
        any_item = true;
        const auto kind = item.contains("kind") && item["kind"].is_string()
                              ? common::fold_text(item["kind"].get<std::string>())
                              : std::string();
        if (kind == "prize")
            continue;
        const auto amount = whole_forints(item.value("amount", nlohmann::json()));
        if (amount > 0)
            sum += amount;
    }
    if (any_item)
        return sum;
    return std::max<std::int64_t>(0, stored_total(invoice));
}

std::int64_t online_payment_amount(const std::vector<Record>& invoices, bool allow_compensation)
{
    if (allow_compensation) {
        // Clamped only after adding, so a negative row reduces the others: 3000 and -1000 give
        // 2000.
        double total = 0;
        for (const auto& invoice : invoices)
            total += total_of(invoice);
        return std::max<std::int64_t>(0, whole_forints(total));
    }
    std::int64_t sum = 0;
    for (const auto& invoice : invoices)
        sum += invoice_cost_total(invoice);
    return sum;
}

} // namespace vyx::web::payments
