#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "billing/settlement_items.h"
#include "common/json.h"

namespace vyx::gui::settlement
{

// The form's fields that every save writes into a settlement record, as typed.
struct SettlementForm
{
    std::string billing_name;
    std::string billing_address;
    std::string tax_number;
    std::string billing_email;
    std::string contact_name;
    std::string contact_phone;
    std::string payment_method;
    std::string card_payment_status = "pending";
    std::string card_transaction_id;
    std::string card_payment_at;
    double card_payment_amount = 0.0;
    std::string counter_document_type;
    std::string counter_document_number;
    std::string note;
};

// The record of one save from the form, the selected items and the ticked ids: buyer fields and
// numbers trimmed, the money split of the items (not rounded), the ids sorted.
common::Json build_settlement_record(const std::string& id, const SettlementForm& form,
                                     const std::vector<vyx::billing::PaymentItem>& items,
                                     std::vector<std::string> item_ids, bool paid,
                                     const std::string& document_kind, const std::string& saved_at);

// A new record takes the checkout's attached invoice when it has a number: its keys, the kind
// "invoice" and its issue time as invoiced_at. False when there is no such invoice.
bool apply_attached_invoice(common::Json& record, const common::Json& attached);

// Whether another record of the same issuer and document kind already carries the number as its
// external, invoice or receipt number.
bool external_number_taken(const std::vector<common::Json>& settlements, const std::string& excluding_id,
                           const std::string& issuer_id, const std::string& kind, const std::string& number);

// Records an externally issued document ("invoice", "receipt" or "other") of the number; now is the
// local time to minutes.
void record_external_document(common::Json& record, const std::string& kind, const std::string& number,
                              const std::string& now);

// The keys of an earlier version that a re-save never replaces.
extern const std::vector<std::string> CARRIED_OVER_KEYS;

// The re-saved record over its previous version: the carried-over keys come from the previous
// version, every other key it holds and the new record does not set survives (what other desks and
// the web wrote into it), and a paid save of a reversed payment starts the next payment cycle.
common::Json merge_with_previous(const common::Json& record, const common::Json& previous);

// The record as the venue server is asked to confirm it: without the confirmation's own keys.
common::Json commit_payload(const common::Json& record);

// The index of the record holding the first of the ids that a record other than the form's holds
// (the later record when two do); nothing when none is held.
std::optional<std::size_t> first_conflicting_holder(const std::vector<common::Json>& settlements,
                                                    const std::optional<std::string>& current_id,
                                                    const std::vector<std::string>& item_ids);

// The VAT code of an item on the desk: its frozen rate, "0" for a prize, the label's or kind's
// default, then the kind's built-in code.
std::string desk_item_vat_rate(const vyx::billing::PaymentItem& item,
                               const vyx::billing::VatDefaults& vat_defaults, const std::string& legacy_vat);

// The totals panel's lines.
struct TotalsTexts
{
    std::string costs;
    std::string prizes;
    std::string counts;
    std::string setoff;
    std::string payable;
};

enum class SetoffRule
{
    Allowed,
    Disabled,       // costs and prizes may not be set off in one settlement
    AcrossCompanies // the selection spans both issuing companies
};

TotalsTexts totals_texts(const std::vector<vyx::billing::PaymentItem>& items, double net_costs,
                         SetoffRule rule);

} // namespace vyx::gui::settlement
