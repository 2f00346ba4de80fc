#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "excel/charges_workbook.h"

namespace vyx::payments
{

// A charges-workbook row with the payments window's own state on top. Fields a row never got hold
// their defaults, so every reader tolerates their absence.
struct PaymentRow : excel::ChargeRow
{
    PaymentRow() = default;
    explicit PaymentRow(excel::ChargeRow charge) : excel::ChargeRow(std::move(charge)) {}

    std::optional<std::string> payment_key; // frozen identity, set at load
    bool paid = false;
    std::string payment_method;
    std::string payment_note;
    std::string paid_at;
    bool partially_paid = false;
    double settled_cost_total = 0.0;
    double settled_prize_total = 0.0;
    double settlement_net = 0.0;
    std::string checkout_billing_document_label;
    std::string billing_document_type;
    std::string billing_document_number;
    std::string billing_document_url;
    std::string billing_document_issued_at;
    bool payment_modified = false;
    excel::OrderedMap<std::string> item_transfers; // this row's item id -> target row key
    std::string facility_fee_note;
    bool local_only = false;
    bool source_deleted = false;
    bool source_relocated = false;
    std::string original_rider_name;
};

// The frozen payment_key when set, else "<licence>|<horse number>" or, without a number,
// "<licence>|<horse name in lower case>"; a rider-only row is "<licence>|".
std::string row_key(const PaymentRow& row);
// The same rule without a frozen key, for plain workbook rows.
std::string payment_row_identity(const excel::ChargeRow& row);
// The same rule over a plain JSON row; missing or non-text fields count as empty.
std::string payment_row_identity(const common::Json& row);
// The key older state files used: licence, horse number and lower-case horse name joined by "|".
std::string legacy_row_key(const excel::ChargeRow& row);

// The comparable values of one downloaded row, the six maps sorted by label.
struct SnapshotRow
{
    std::string rider_name;
    std::string age;
    std::string payer;
    std::string medical;
    std::string horse_no;
    std::string horse_name;
    std::string club;
    double stable_fee = 0.0;
    std::vector<std::pair<std::string, double>> entry_fees;
    std::vector<std::pair<std::string, double>> starts;
    std::vector<std::pair<std::string, int>> start_counts;
    std::vector<std::pair<std::string, double>> extras;
    std::vector<std::pair<std::string, double>> prizes;
    double total = 0.0;

    bool operator==(const SnapshotRow&) const = default;
    // The stored form: a list of the 14 values, maps as lists of [label, value].
    common::Json to_json() const;
};

// Row key -> values; rows with the same key collapse to the last of them.
using PaymentSnapshot = std::map<std::string, SnapshotRow>;
PaymentSnapshot payment_snapshot(const std::vector<excel::ChargeRow>& rows);
PaymentSnapshot payment_snapshot(const std::vector<PaymentRow>& rows);
// The history's form of a snapshot: row key -> the 14-value list.
std::map<std::string, common::Json> snapshot_json(const PaymentSnapshot& snapshot);

// Plain workbook rows with their frozen keys set.
std::vector<PaymentRow> keyed_rows(const std::vector<excel::ChargeRow>& rows);

} // namespace vyx::payments
