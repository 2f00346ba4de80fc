/*
 * Builds a workbook row from a few arguments, so that a payment test states just the values it
 * checks; fields without an argument keep what ChargeRow gives them.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "excel/charges_workbook.h"

namespace vyx::payments::test
{

// A workbook row with the fields the payment tests look at.
inline excel::ChargeRow charge(std::string licence, std::string rider, std::string horse_no,
                               std::string horse_name, double stable_fee = 0.0,
                               std::vector<std::pair<std::string, double>> entry_fees = {},
                               std::vector<std::pair<std::string, double>> starts = {})
{
    excel::ChargeRow row;
    row.license_no = std::move(licence);
    row.rider_name = std::move(rider);
    row.horse_no = std::move(horse_no);
    row.horse_name = std::move(horse_name);
    row.club = "Győri LK";
    row.stable_fee = stable_fee;
    for (auto& [label, amount] : entry_fees)
        row.entry_fees.set(label, amount);
    for (auto& [label, amount] : starts) {
        row.starts.set(label, amount);
        // Counts one start for the label; a test that needs another number overwrites it on the
        // returned row.
        row.start_counts.set(label, 1);
    }
    return row;
}

} // namespace vyx::payments::test
