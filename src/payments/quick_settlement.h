#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "billing/settlement_items.h"
#include "common/json.h"

namespace vyx::payments
{

// Who and what a quick settlement records beside its items.
struct QuickSettlementInput
{
    std::string id; // 32 lower-case hex digits
    std::string method;
    std::string note;
    std::string saved_at; // local time to the minute
    std::string operator_name;
    std::string machine;
};

// The distinct non-empty rider names of the items, in item order, joined by ", ".
std::string selection_billing_name(const std::vector<billing::PaymentItem>& items);

// The paid record a quick settlement appends: buyer fields empty, "Helyszíni fizetés" without a rider
// name, the breakdown's flows, and cash_compensation for costs offset against prizes in cash.
nlohmann::ordered_json quick_settlement_record(const std::vector<billing::PaymentItem>& items,
                                               const QuickSettlementInput& input);

// Item ids that an active settlement (paid or not) already assigns.
std::set<std::string> assigned_item_ids(const std::vector<common::Json>& settlements);

enum class QuickSettlementWrite
{
    appended,
    already_assigned, // an item was assigned meanwhile; nothing written
};

// The settlements document as it stands ({} when there is no file); throws UserError when the file
// exists but cannot be read or parsed, since writing over it would drop every settlement it holds.
nlohmann::ordered_json read_settlements_document(const std::filesystem::path& file);

// Appends the record under the settlements lock after testing its items again on the file as it is
// now; every other key is written back as read, item_transfers replaced by the rows' transfers.
// Throws UserError (nothing written) when the file exists but cannot be read or parsed, or when the
// write fails.
QuickSettlementWrite append_quick_settlement(const std::filesystem::path& file,
                                             const nlohmann::ordered_json& record,
                                             const std::map<std::string, std::string>& row_transfers);

} // namespace vyx::payments
