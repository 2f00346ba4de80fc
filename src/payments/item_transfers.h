#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "billing/settlement_items.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// How the window prices a row's box and facility items when it builds payment items.
struct ItemOptions
{
    std::function<std::optional<double>(const PaymentRow&)> box_fee;      // absent: the row's stable_fee
    std::function<std::optional<double>(const PaymentRow&)> facility_fee; // absent: no facility items
    bool facility_automatic_without_box = true;
    std::vector<billing::BoxFeeOption> box_fee_options;
};

// The rows' payment items keyed by their frozen row keys, with the given transfers applied. The
// facility days are assessed over all the given rows.
std::vector<billing::PaymentItem>
build_payment_items(std::vector<PaymentRow>& rows, const ItemOptions& options,
                    const std::map<std::string, std::string>& transfers = {});

// Every row's item_transfers together (item id -> target row key).
std::map<std::string, std::string> collect_item_transfers(const std::vector<PaymentRow>& rows);

// Kinds an operator may move, and kinds the settlements file may hand over.
bool is_transferable_kind(const std::string& kind);
bool is_importable_kind(const std::string& kind);

// Records the move of one item on the row it comes from (an empty target, or its home row, sends it
// home). Answers no when nothing changed: unknown item or target row, a kind that cannot move, or the
// move already recorded. Sets payment_modified on the recording row.
bool record_item_transfer(std::vector<PaymentRow>& rows, const ItemOptions& options,
                          const std::string& item_id, const std::string& target_key,
                          const std::optional<billing::PaymentItem>& original_item = std::nullopt);

// Takes over the settlements file's transfers of extra, prize and facility items; answers whether any
// row changed.
bool record_imported_transfers(std::vector<PaymentRow>& rows, const ItemOptions& options,
                               const std::map<std::string, std::string>& transfers);

} // namespace vyx::payments
