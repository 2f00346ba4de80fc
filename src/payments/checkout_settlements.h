#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "billing/settlement_items.h"
#include "common/json.h"
#include "payments/checkout_item.h"
#include "payments/payment_row.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

// A settlement still assigns its items until it is released or its payment reversed; with paid_only
// it must also be paid. Anything but an object is inactive.
bool settlement_is_active(const common::Json& settlement, bool paid_only = false);

// The settlements file as the checkout reads it: version, settlements and item transfers filled in
// (transfers from the rows when missing); item_notes stays absent until a note was stored.
struct SettlementState
{
    common::Json document = common::Json::object();
    // The file is there but could not be read or parsed: the defaults stand in, and nothing may be
    // written back over it.
    bool unreadable = false;
};
SettlementState read_settlement_state(const std::filesystem::path& file,
                                      const std::map<std::string, std::string>& row_transfers);
// The document's settlements list; empty when missing or not a list.
std::vector<common::Json> settlements_of(const common::Json& document);

// Item ids listed by active paid settlements, and the covering settlement's saved_at, else paid_at.
// A later settlement wins for the same id.
std::set<std::string> paid_item_ids(const std::vector<common::Json>& settlements);
std::map<std::string, std::string> paid_item_dates(const std::vector<common::Json>& settlements);
std::map<std::string, const common::Json*>
paid_settlements_by_item(const std::vector<common::Json>& settlements);

// Stores (or, for a blank note, removes) the note of an item under the settlements lock; every other
// key is written back as read. Throws UserError, leaving the file as it was, when the file exists but
// cannot be read or parsed, or when the write fails.
void save_item_note(const std::filesystem::path& file, const std::string& item_id, std::string_view note,
                    const std::map<std::string, std::string>& row_transfers);

// Key of the extra-item audit: row key, U+001F, folded label.
std::string extra_audit_key(std::string_view row_key, std::string_view label);
// Who recorded an extra item and when; null: the "not known" text.
std::string extra_audit_tooltip(const StateJson* record);

// The payment items with the window's additions: notes by item id, whether a box can switch variant,
// and the audit tooltip of extra items.
std::vector<CheckoutItem> decorate_checkout_items(std::vector<billing::PaymentItem> items,
                                                  const common::Json& item_notes, bool box_fee_switchable,
                                                  const std::map<std::string, StateJson>& extra_item_audit);

// The items without the window's additions, for readers that take plain payment items.
std::vector<billing::PaymentItem> plain_payment_items(const std::vector<CheckoutItem>& items);

// Where selected items can go: "<rider> [<licence>]" once per licence and folded name (kind rider),
// "Ló: <horse> — <rider> [<horse no>]" per row with a horse not excluded (kind horse). In first-seen
// order; a later row with the same label replaces the target.
struct TransferTarget
{
    std::string label;
    std::size_t row = 0;
    std::string kind; // "rider" or "horse"

    bool operator==(const TransferTarget&) const = default;
};
std::vector<TransferTarget> payment_transfer_targets(const std::vector<PaymentRow>& rows,
                                                     const std::set<std::string>& excluded_keys = {});

// The rider-only row of the row's rider: the first row without a horse with the same licence (or
// the same rider name without regard to case), the row itself when it has no horse, else a new
// local-only row appended to the rows. Answers its index.
std::size_t rider_extra_target(std::vector<PaymentRow>& rows, std::size_t row_index);

} // namespace vyx::payments
