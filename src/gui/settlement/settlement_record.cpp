/*
 * Builds and changes the Json records of settlements and derives the values and texts the form
 * shows from payment items. A save starts with a fresh record from the form, may have an attached
 * or external document written into it, and is then laid over its previous version so that
 * document numbers and keys written elsewhere survive. The functions work on their arguments
 * alone: they keep no state, write no file and ask no question. Storing the record and having it
 * confirmed is left to the caller.
 */
#include "gui/settlement/settlement_record.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/text.h"
#include "gui/settlement/settlement_list.h"
#include "gui/settlement/settlement_money.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

// Reads a key as text without throwing on its type: absent or null gives an empty string, and a
// number comes back in its Json form, so 12 reads as "12".
std::string text_of(const Json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// Only a real boolean true counts; the text "true" or the number 1 reads as false.
bool flag_of(const Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

const char* const ATTACHED_INVOICE_KEYS[] = {"invoice_number",      "invoice_currency",
                                             "invoice_gross_total", "invoice_net_total",
                                             "invoice_issued_at",   "manual_invoice_attached"};

} // namespace

// Keys such as paid, document_kind and item_ids are left out on purpose of the merge: there the
// new save decides. A key listed here but absent from the previous version keeps whatever the new
// record holds.
const std::vector<std::string> CARRIED_OVER_KEYS = {"invoice_number",
                                                    "invoiced_at",
                                                    "invoice_pdf",
                                                    "invoice_email",
                                                    "invoice_emailed",
                                                    "receipt_number",
                                                    "receipt_at",
                                                    "receipt_pdf",
                                                    "receipt_call_id",
                                                    "receipt_error",
                                                    "storno_invoice_number",
                                                    "stornoed_at",
                                                    "storno_invoice_pdf",
                                                    "payment_reversed",
                                                    "payment_reversed_at",
                                                    "payment_cycle",
                                                    "invoice_history",
                                                    "manual_invoice_attached",
                                                    "external_document",
                                                    "external_document_number",
                                                    "external_document_type",
                                                    "storno_receipt_number",
                                                    "storno_receipt_pdf",
                                                    "payment_reversal_reason",
                                                    "payment_reversal_history",
                                                    "naturasoft_order_number",
                                                    "naturasoft_export_path",
                                                    "naturasoft_exported_at",
                                                    "naturasoft_status",
                                                    "naturasoft_error"};

Json build_settlement_record(const std::string& id, const SettlementForm& form,
                             const std::vector<PaymentItem>& items, std::vector<std::string> ids, bool paid,
                             const std::string& document_kind, const std::string& saved_at)
{
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(items);
    // std::unique drops only neighbouring duplicates, so the sort has to come first: "b", "a", "b"
    // becomes "a", "b".
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return Json{{"id", id},
                {"billing_name", common::trim(form.billing_name)},
                {"billing_address", common::trim(form.billing_address)},
                {"tax_number", common::trim(form.tax_number)},
                {"billing_email", common::trim(form.billing_email)},
                {"contact_name", common::trim(form.contact_name)},
                {"contact_phone", common::trim(form.contact_phone)},
                {"payment_method", form.payment_method},
                {"card_payment_status", form.card_payment_status},
                {"card_transaction_id", common::trim(form.card_transaction_id)},
                {"card_payment_at", form.card_payment_at},
                {"card_payment_amount", form.card_payment_amount},
                {"counter_document_type", form.counter_document_type},
                {"counter_document_number", common::trim(form.counter_document_number)},
                {"organizer_claim", split.organizer_claim},
                {"competitor_claim", split.competitor_claim},
                {"setoff_amount", split.setoff},
                {"competitor_pays", split.competitor_pays},
                {"organizer_pays", split.organizer_pays},
                {"note", common::trim(form.note)},
                {"item_ids", ids},
                {"paid", paid},
                {"saved_at", saved_at},
                {"document_kind", document_kind}};
}

bool apply_attached_invoice(Json& record, const Json& attached)
{
    // An attachment without a usable number leaves the record untouched.
    if (!attached.is_object() || common::trim(text_of(attached, "invoice_number")).empty())
        return false;
    // Only keys the attachment has are copied, so a missing one does not overwrite the record with
    // null. invoiced_at below is written in any case and is empty when the attachment gives no
    // issue time.
    for (const char* key : ATTACHED_INVOICE_KEYS) {
        if (const auto found = attached.find(key); found != attached.end())
            record[key] = *found;
    }
    record["document_kind"] = "invoice";
    record["invoiced_at"] = text_of(attached, "invoice_issued_at");
    return true;
}

// The stored numbers are trimmed before the comparison but the wanted one is not, so pass it
// trimmed and not empty: an empty number would match a record that lacks one of the three keys.
// With an empty excluding_id no record is left out.
bool external_number_taken(const std::vector<Json>& settlements, const std::string& excluding_id,
                           const std::string& issuer_id, const std::string& kind, const std::string& number)
{
    for (const Json& other : settlements) {
        if (!other.is_object() || (!excluding_id.empty() && text_of(other, "id") == excluding_id))
            continue;
        // A record without an issuer object cannot be matched to a company and is passed over; the
        // same number under another issuer is no clash.
        const auto issuer = other.find("issuer_company");
        if (issuer == other.end() || !issuer->is_object() || text_of(*issuer, "id") != issuer_id)
            continue;
        // Records without an external document fall back to their own kind. The kinds must be
        // equal, so "receipt_pending" does not count as "receipt".
        std::string other_kind = text_of(other, "external_document_type");
        if (other_kind.empty())
            other_kind = text_of(other, "document_kind");
        if (other_kind != kind)
            continue;
        for (const char* key : {"external_document_number", "invoice_number", "receipt_number"}) {
            if (common::trim(text_of(other, key)) == number)
                return true;
        }
    }
    return false;
}

void record_external_document(Json& record, const std::string& kind, const std::string& number,
                              const std::string& now)
{
    // The general keys are written for every kind. "invoice" and "receipt" also fill their own
    // number and time, which makes later checks for an issued document see the external one;
    // "other" gets the general keys alone.
    record["document_kind"] = kind;
    record["external_document"] = true;
    record["external_document_number"] = number;
    record["external_document_type"] = kind;
    if (kind == "invoice") {
        record["invoice_number"] = number;
        record["manual_invoice_attached"] = true;
        record["invoiced_at"] = now;
    } else if (kind == "receipt") {
        record["receipt_number"] = number;
        record["receipt_at"] = now;
    }
}

// Starts from the new record and adds from the previous one. A previous value that is not an
// object, as for a first save, returns the new record unchanged.
Json merge_with_previous(const Json& record, const Json& previous)
{
    Json merged = record;
    if (!previous.is_object())
        return merged;
    const std::set<std::string> carried(CARRIED_OVER_KEYS.begin(), CARRIED_OVER_KEYS.end());
    for (const auto& [key, value] : previous.items()) {
        // Two reasons to take the old value: the key is protected, or the new record says nothing
        // about it. For other keys both versions hold, the new value stands.
        if (carried.contains(key) || !merged.contains(key))
            merged[key] = value;
    }
    // The carried keys have just brought payment_reversed back, so a renewed payment has to clear
    // it here, after the loop. With cycle 2 stored the record gets 3; with none, or with 0, the
    // last cycle counts as 1 and the record gets 2.
    if (flag_of(merged, "paid") && flag_of(previous, "payment_reversed")) {
        const auto cycle = previous.find("payment_cycle");
        long long last = 1;
        if (cycle != previous.end() && cycle->is_number())
            last = std::max(1LL, static_cast<long long>(std::floor(cycle->get<double>())));
        merged["payment_cycle"] = last + 1;
        merged["payment_reversed"] = false;
        merged.erase("payment_reversed_at");
    }
    return merged;
}

Json commit_payload(const Json& record)
{
    // The keys are erased from a copy, so the caller's record keeps its confirmation state. The
    // record must be a Json object; keys it lacks are simply skipped.
    Json payload = record;
    for (const char* key : {"tower_status", "tower_server_id", "tower_version", "tower_error"})
        payload.erase(key);
    return payload;
}

std::optional<std::size_t> first_conflicting_holder(const std::vector<Json>& settlements,
                                                    const std::optional<std::string>& current_id,
                                                    const std::vector<std::string>& item_ids)
{
    const std::map<std::string, std::size_t> holders = assigned_settlement_indexes(settlements, current_id);
    // The order of item_ids decides, not that of the settlements: for "x", "y" with both held, the
    // holder of "x" is returned.
    for (const std::string& id : item_ids) {
        if (const auto holder = holders.find(id); holder != holders.end())
            return holder->second;
    }
    return std::nullopt;
}

// The first source that answers wins, so the order matters: a prize gets "0" before the defaults
// are looked at, and a default stored for prizes has no effect.
std::string desk_item_vat_rate(const PaymentItem& item, const vyx::billing::VatDefaults& vat_defaults,
                               const std::string& legacy_vat)
{
    if (!common::trim(item.issuer_vat_rate).empty())
        return item.issuer_vat_rate;
    if (item.kind == "prize")
        return "0";
    // The exact label goes before the wildcard: a box labelled "Nagy" looks for "box|Nagy" first
    // and then for "box|*".
    for (const std::string& key : {item.kind + "|" + item.label, item.kind + "|*"}) {
        if (const auto found = vat_defaults.find(key); found != vat_defaults.end())
            return found->second;
    }
    return vyx::billing::default_item_vat_rate(item.kind, legacy_vat);
}

TotalsTexts totals_texts(const std::vector<PaymentItem>& items, double net_costs, SetoffRule rule)
{
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(items);
    TotalsTexts texts;
    // The split supplies the gross figure; the net one comes from the caller and is printed as
    // given.
    texts.costs =
        "Költségek: " + money(split.organizer_claim) + " Ft bruttó (" + money(net_costs) + " Ft nettó)";
    texts.prizes = "Nyeremények: − " + money(split.competitor_claim) + " Ft";
    std::string counts = "Tételek: ";
    const std::pair<const char*, const char*> kinds[] = {
        {"box", "Box"}, {"entry", "Nevezési díj"}, {"start", "Startdíj"}, {"extra", "Extra"}};
    bool first = true;
    for (const auto& [kind, name] : kinds) {
        // Amounts are summed without their sign. Items of a kind not in the list, such as prizes,
        // are left out of the counts; a listed kind without items still shows 0.
        int count = 0;
        double sum = 0.0;
        for (const PaymentItem& item : items) {
            if (item.kind == kind) {
                ++count;
                sum += std::abs(item.amount);
            }
        }
        counts += (first ? "" : " | ") + std::string(name) + " " + std::to_string(count) + " db · " +
                  money(sum) + " Ft";
        first = false;
    }
    texts.counts = counts;
    switch (rule) {
    case SetoffRule::AcrossCompanies:
        // No amount is given here, because one sum over both companies would suggest a payment
        // that neither of them is owed.
        texts.setoff = "Cégek között nincs beszámítás";
        texts.payable = "Válassz céget a külön rendezéshez";
        break;
    case SetoffRule::Disabled:
        texts.setoff = "Beszámítás: letiltva · rendezd külön";
        texts.payable = "Külön rendezendő: " + money(split.organizer_claim) + " Ft költség / " +
                        money(split.competitor_claim) + " Ft nyeremény";
        break;
    case SetoffRule::Allowed:
        texts.setoff = "Beszámítás: " + money(split.setoff) + " Ft";
        // The two sides are merged into one signed amount: 6000 against 0 passes 6000 on, 0
        // against 1500 passes -1500, and payable_money words it.
        texts.payable = "Fizetendő: " + payable_money(split.competitor_pays - split.organizer_pays);
        break;
    }
    return texts;
}

} // namespace vyx::gui::settlement
