/*
 * Turns net fees, VAT codes and day counts into the gross amounts of a charge row, and draws fee
 * and name lists from payment rows and the event notice. Box fees pass through the fixed VAT of
 * fixed_vat_gross, facility fees through gross_amount with the configured code; charge_total adds
 * both to the row's own totals unless a manual total replaces them. The functions keep no state
 * between calls and leave their inputs unchanged. Gross amounts are not rounded after the
 * multiplication, so a caller that compares them needs a tolerance.
 */
#include "payments/fee_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "billing/facility_fees.h"
#include "common/rounding.h"
#include "common/text.h"
#include "payments/notice_prices.h"

namespace vyx::payments
{
namespace
{

// A code written as a decimal number with a point ("27", "25.5"); nothing for "TAM", "AAM", ...
std::optional<double> vat_percent(std::string_view code)
{
    const std::string text = common::trim(code);
    if (text.empty())
        return std::nullopt;
    bool point = false;
    // This scan is stricter than from_chars, which would also accept "-5", "1e3" or "inf". A point
    // passes once and only between other characters, so ".5" and "25." give nothing.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point && i > 0 && i + 1 < text.size()) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A run of digits too large for a double gets through the scan and is turned down here by the
    // range error.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string facility_code(const FeeSettings& settings)
{
    // gross_amount reads a blank code as no VAT at all, so a blank setting has to become "27"
    // before it gets there. Other codes go on untrimmed, since vat_percent trims them.
    return common::trim(settings.facility_vat_rate).empty() ? std::string("27") : settings.facility_vat_rate;
}

} // namespace

double fixed_vat_gross(double net, bool vat_on)
{
    return vat_on ? net * 1.27 : net;
}

double gross_amount(std::optional<double> net_amount, std::string_view vat_rate)
{
    // A missing net counts as 0. A net of 1000 with "25.5" gives 1000 x 1.255 = 1255; with "TAM"
    // it stays 1000.
    const double net = net_amount.value_or(0.0);
    const auto rate = vat_percent(vat_rate);
    return rate ? net * (1.0 + *rate / 100.0) : net;
}

std::string default_checkout_vat_rate(std::string_view kind, std::string_view legacy_vat)
{
    return billing::default_item_vat_rate(kind, legacy_vat);
}

double applicable_facility_fee(std::optional<double> net_amount, std::string_view vat_rate, double stable_fee,
                               double day_count)
{
    // Part days are dropped, not rounded: 2.9 days charge 2, and 0.9 days charge nothing.
    const double days = std::trunc(day_count);
    // The negated test also catches a NaN day count, which "days <= 0" would let through.
    if (stable_fee > 0 || !(days > 0))
        return 0.0;
    return gross_amount(net_amount, vat_rate) * days;
}

double detected_box_net_fee(const std::vector<PaymentRow>& rows)
{
    std::vector<std::pair<double, int>> counts; // in the order first met
    for (const auto& row : rows) {
        // Rounding first makes the exact == below reliable, because fees equal to the cent become
        // the same double.
        const double value = common::round_half_even(row.stable_fee, 2);
        if (!(value > 0))
            continue;
        const auto found = std::find_if(counts.begin(), counts.end(),
                                        [&](const auto& entry) { return entry.first == value; });
        if (found == counts.end())
            counts.emplace_back(value, 1);
        else
            ++found->second;
    }
    double best = 0.0;
    int best_count = 0;
    // The strict > keeps the earlier value on a tie: fees 5000, 6000, 6000, 5000 give 5000.
    // Without any fee above 0 the result is 0.
    for (const auto& [value, count] : counts)
        if (count > best_count) {
            best = value;
            best_count = count;
        }
    return best;
}

double box_fee(const excel::ChargeRow& charge, const FeeSettings& settings)
{
    return fixed_vat_gross(charge.stable_fee, settings.box_vat_on());
}

double facility_fee(const excel::ChargeRow& charge, const FeeSettings& settings)
{
    // The day count does not decide alone: a stable_fee above 0 on the row still makes the result
    // 0 in applicable_facility_fee.
    const int days =
        billing::assessed_facility_day_count(charge, settings.facility_fee_automatic_without_box);
    return applicable_facility_fee(settings.facility_fee_net, facility_code(settings), charge.stable_fee,
                                   days);
}

double charge_total(const excel::ChargeRow& charge, const FeeSettings& settings)
{
    // This tests whether a manual total is present, not its size, so a manual total of 0 also
    // replaces the computed sum.
    if (charge.manual_total)
        return *charge.manual_total;
    return box_fee(charge, settings) + facility_fee(charge, settings) + charge.entry_total() +
           charge.start_total() + charge.extras_total();
}

std::vector<billing::BoxFeeOption> settlement_box_fee_options(std::string_view event_information,
                                                              bool box_vat_enabled)
{
    std::vector<std::pair<std::string, billing::BoxFeeOption>> keyed;
    for (const auto& [label, net] : box_extra_prices_from_event_information(event_information))
        if (net > 0)
            keyed.emplace_back(common::fold_text(label),
                               billing::BoxFeeOption{label, net, fixed_vat_gross(net, box_vat_enabled)});
    // Variants whose labels fold to the same key stay in the order they were read.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<billing::BoxFeeOption> options;
    options.reserve(keyed.size());
    for (auto& [key, option] : keyed)
        options.push_back(std::move(option));
    return options;
}

const billing::BoxFeeOption* matching_box_fee_option(const std::vector<billing::BoxFeeOption>& options,
                                                     double net_fee)
{
    // The result points into options, so it holds only while that vector lives and is not changed.
    // A net of 5000.004 still finds the variant priced 5000.
    for (const auto& option : options)
        if (std::fabs(option.net - net_fee) < 0.005)
            return &option;
    return nullptr;
}

std::vector<std::string> known_horse_names(const std::vector<PaymentRow>& rows)
{
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> keyed; // folded name, name
    for (const auto& row : rows) {
        std::string name = common::trim(row.horse_name);
        // Duplicates are judged on the exact trimmed spelling, so "Luna" and "LUNA" both stay and
        // merely sort together. std::move is only a cast here: fold_text has read the name before
        // emplace_back moves it.
        if (!name.empty() && seen.insert(name).second)
            keyed.emplace_back(common::fold_text(name), std::move(name));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed)
        names.push_back(std::move(name));
    return names;
}

} // namespace vyx::payments
