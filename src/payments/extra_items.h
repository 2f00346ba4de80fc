#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "payments/payment_row.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

inline constexpr const char* UNKNOWN_EXTRA_OPERATOR = "Ismeretlen kezelő";
inline constexpr const char* EXTRA_LOG_CATEGORY = "Extra tételek";

// Audit key -> the latest addition of that row and label, as a record with row_key, label, operator,
// timestamp, delta, quantity, external and note. Reads the venue server's audit entries (payload,
// item_key, changed_at, changed_by) as well as saved records; only additions are indexed, and on equal
// timestamps the record met first stays.
std::map<std::string, StateJson> extra_audit_index(const StateJson& entries);
std::map<std::string, StateJson> extra_audit_index(const common::Json& entries);

// An extra item that another operator recorded on some row, one per label and unit price.
struct ExternalStaffCost
{
    std::string label;
    double unit_price_huf = 0.0; // whole forints
    std::string operator_name;
    std::string timestamp;
    std::string note;

    bool operator==(const ExternalStaffCost&) const = default;
};
// The audit records of items the rows still hold, without the current operator's own; sorted by
// folded label, then unit price.
std::vector<ExternalStaffCost> external_staff_costs(
    const std::vector<PaymentRow>& rows, const std::function<std::string(const PaymentRow&)>& row_key_getter,
    const std::map<std::string, StateJson>& audit_records, const std::string& current_operator_name);

// Folded label -> the number of rows that hold an amount for it.
std::map<std::string, int> extra_usage_counts(const std::vector<PaymentRow>& rows);

// One additive change of a row's extra item, as the venue server applies it once by its id.
struct ExtraItemOperation
{
    std::string operation_id; // 32 lower-case hex digits
    std::string row_key;
    std::string label;
    double delta = 0.0;
    std::string operator_name;
    std::string rider_name;
    std::string horse_name;
    std::string target_name;
    std::string target_type; // "horse" or "rider"
    std::optional<int> quantity;
    std::string note;
    StateJson base_payload = StateJson::object();

    StateJson to_json() const&;
    // The same, with the payload moved rather than copied.
    StateJson to_json() &&;
    // The text of to_json() where the state file's queue holds it (OperationQueue::push_back).
    std::string state_text() const;
};
// The operation of one changed row: base_payload is the row's payload with the label holding the
// amount before the change, or left out when that was below 0.01. A new random id when none is given.
ExtraItemOperation extra_item_operation(const PaymentRow& row, const std::string& label, double delta,
                                        double before, const std::string& operator_name,
                                        std::optional<int> quantity = std::nullopt,
                                        const std::string& note = {}, std::string operation_id = {});

// The journal entry of an extra-item change.
struct ExtraChangeEntry
{
    std::string action;
    std::string details;
    common::Json metadata;
};
ExtraChangeEntry extra_change_entry(const std::string& action, const PaymentRow& row,
                                    const std::string& event_id, const std::string& label, double amount,
                                    std::optional<int> quantity = std::nullopt, const std::string& note = {});
// Whether the action records an addition (the audit keeps only those).
bool is_extra_addition(std::string_view action);
// The audit record of an addition made on this machine.
StateJson local_extra_audit_record(const std::string& row_key, const std::string& label,
                                   const std::string& operator_name, const std::string& timestamp,
                                   double amount, std::optional<int> quantity, const std::string& note);
// The machine's local time with its UTC offset, to the second: "2026-05-01T12:00:00+02:00".
std::string local_iso_with_offset();

// Journals the change under "Extra tételek"; an addition also lands in the audit map. Answers whether
// the audit changed.
bool log_extra_change(std::map<std::string, StateJson>& audit, const std::string& action,
                      const PaymentRow& row, const std::string& row_key, const std::string& event_id,
                      const std::string& label, double amount, const std::string& operator_name,
                      std::optional<int> quantity = std::nullopt, const std::string& note = {});

// One row of a change made to many rows at once: the row, its key and the amount its entry names.
struct ExtraChangeRow
{
    const PaymentRow* row = nullptr;
    std::string row_key;
    double amount = 0.0;
};
// log_extra_change for every row in its order, as one moment and one journal write.
bool log_extra_changes(std::map<std::string, StateJson>& audit, const std::string& action,
                       const std::vector<ExtraChangeRow>& rows, const std::string& event_id,
                       const std::string& label, const std::string& operator_name,
                       std::optional<int> quantity = std::nullopt, const std::string& note = {});

} // namespace vyx::payments
