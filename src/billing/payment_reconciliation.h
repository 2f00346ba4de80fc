#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "billing/payment_summary.h"
#include "excel/charges_workbook.h"

namespace vyx::billing
{

using excel::ChargeRow;

struct ResultEntry
{
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string club;
    std::string category;
    std::string status;
    double start_fee = 0.0;
};

struct ResultClass
{
    std::string id; // the competition id; empty in classes that only feed the reconciliation
    std::string title;
    std::string day;
    std::optional<bool> authoritative; // absent counts as true
    std::vector<ResultEntry> entries;
};

struct ReconciliationStats
{
    int classes = 0;
    int starts = 0;
    int duplicates = 0;
    int removed = 0;
    int rows_added = 0;
    int entry_fees_added = 0;
    int entry_fees_removed = 0;
    bool operator==(const ReconciliationStats&) const = default;
};

using PairKey = std::pair<std::string, std::string>; // (licence number, horse number), trimmed
PairKey pair_key(const ChargeRow& row);
PairKey pair_key_from_entry(const ResultEntry& entry);

// A repeat-start label ends in " <n>.start" (any case).
bool is_numbered_start_label(std::string_view label);
// The header for the first occurrence, "<header> <n>.start" for later ones.
std::string occurrence_start_label(const std::string& header, int occurrence);

// Published official results are the truth for who started in a class and how often: start labels,
// missing rows and one entry fee per horse and day follow them. Rows may be appended.
ReconciliationStats reconcile_payment_rows(std::vector<ChargeRow>& rows,
                                           const std::vector<ResultClass>& result_classes,
                                           const std::vector<OfficialCompetition>& competitions = {});

// (header label, typical fee) of the entry fees whose label digits contain the day key.
std::pair<std::string, double> entry_fee_for_day(const std::vector<ChargeRow>& rows, const std::string& day);

} // namespace vyx::billing
