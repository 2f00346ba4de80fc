#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/settlement_items.h"
#include "excel/charges_workbook.h"
#include "payments/payment_row.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

// Boxes and VAT-flagged extras carry a fixed 27 % whatever their invoice code: the one place that
// knows it, so that a wider rule can replace it in one step.
double fixed_vat_gross(double net, bool vat_on);

// net x (1 + rate / 100) for a numeric code ("27", "25.5", "0"); any other code leaves the net.
double gross_amount(std::optional<double> net_amount, std::string_view vat_rate);

// "TAM" for entry, start, extra and prize items; the fallback code for box and facility items.
std::string default_checkout_vat_rate(std::string_view kind, std::string_view legacy_vat = "27");

// 0 when a box is booked (stable_fee above 0) or no whole day is charged, else the gross daily fee
// times the whole days.
double applicable_facility_fee(std::optional<double> net_amount, std::string_view vat_rate, double stable_fee,
                               double day_count = 1);

// The most common net box fee of the rows (to the cent, above 0); a tie goes to the one met first.
double detected_box_net_fee(const std::vector<PaymentRow>& rows);

// The row's gross box fee, unrounded.
double box_fee(const excel::ChargeRow& charge, const FeeSettings& settings);
// The row's gross facility fee over the days the last per-horse allocation left on it.
double facility_fee(const excel::ChargeRow& charge, const FeeSettings& settings);
// The manual total when set, else box, facility, entry, start and extra fees of the row itself.
double charge_total(const excel::ChargeRow& charge, const FeeSettings& settings);

// The notice's box variants priced above 0, sorted by folded label, gross with the box VAT.
std::vector<billing::BoxFeeOption> settlement_box_fee_options(std::string_view event_information,
                                                              bool box_vat_enabled);
// The first offered variant within 0.005 of the net fee.
const billing::BoxFeeOption* matching_box_fee_option(const std::vector<billing::BoxFeeOption>& options,
                                                     double net_fee);

// Distinct non-empty trimmed horse names, sorted without regard to case.
std::vector<std::string> known_horse_names(const std::vector<PaymentRow>& rows);

} // namespace vyx::payments
