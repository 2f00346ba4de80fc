/*
 * Compares a looked-up invoice with the items chosen for checkout and carries its data into JSON.
 * manual_invoice_match sets the invoice gross against the gross and net totals of the selection
 * and requires a HUF currency; manual_invoice_status_text words the result for the same invoice.
 * checkout_draft and attach_invoice_to_record then copy the buyer and amount fields without
 * comparing anything, so the match has to be settled by the caller. The remaining functions
 * normalise payment labels and currencies and list invoice numbers already used.
 */
#include "payments/manual_invoice.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "billing/payment_summary.h"
#include "billing/settlement_items.h"
#include "common/text.h"
#include "payments/checkout_summary.h"
#include "payments/quick_settlement.h"

namespace vyx::payments
{
namespace
{

// Comparisons are strict: a difference of 0.004 matches, while one of 0.02 does not. This absorbs
// the small errors of sums held as doubles.
constexpr double MATCH_TOLERANCE = 0.01;

// Brings label spellings to one form, so "Banki átutalás" and "banki-atutalas" both become
// "banki_atutalas". Trimming comes first, or outer spaces would turn into underscores.
std::string plain_word(std::string_view text)
{
    std::string folded = common::strip_accents(common::fold_text(common::trim(std::string(text))));
    std::replace(folded.begin(), folded.end(), '-', '_');
    std::replace(folded.begin(), folded.end(), ' ', '_');
    return folded;
}

// Copies only the PaymentItem part of each checkout item, which is the type the billing functions
// work on.
std::vector<billing::PaymentItem> plain(const std::vector<CheckoutItem>& items)
{
    return {items.begin(), items.end()};
}

std::string invoice_billing_name(const billing::InvoiceLookupResult& invoice, const std::string& fallback)
{
    const std::string buyer = common::trim(invoice.buyer_name);
    return buyer.empty() ? fallback : buyer;
}

} // namespace

// A label that is neither cash nor transfer gives an empty string, which
// manual_invoice_status_text takes as a reason to leave the payment method out.
std::string checkout_method_from_invoice(std::string_view payment_label)
{
    const std::string word = plain_word(payment_label);
    if (word == "kp" || word == "cash" || word == "keszpenz")
        return "Készpénz";
    if (word == "atutalas" || word == "transfer" || word == "banktransfer" || word == "bank_transfer" ||
        word == "banki_atutalas")
        return "Átutalás";
    return {};
}

bool invoice_currency_is_huf(std::string_view currency)
{
    std::string folded = common::fold_text(common::trim(std::string(currency)));
    // Removing points lets "Ft." count as "ft". An empty currency matches none of the names and so
    // is not HUF.
    std::erase(folded, '.');
    return folded == "ft" || folded == "huf" || folded == "forint" || folded == "magyar forint";
}

double selection_net_total(const std::vector<CheckoutItem>& items, const billing::VatDefaults& vat_defaults,
                           std::string_view legacy_vat)
{
    // The sign is dropped because the total is compared by size with the invoice amount, also when
    // prizes exceed the costs.
    return std::abs(checkout_totals(items, vat_defaults, legacy_vat).net_payable);
}

ManualInvoiceMatch manual_invoice_match(const billing::InvoiceLookupResult& invoice,
                                        const std::vector<CheckoutItem>& items,
                                        const billing::VatDefaults& vat_defaults, std::string_view legacy_vat)
{
    ManualInvoiceMatch match;
    match.gross_expected = std::abs(billing::settlement_breakdown(plain(items)).competitor_pays);
    match.net_expected = selection_net_total(items, vat_defaults, legacy_vat);
    const double gross = invoice.gross_total.to_double();
    const bool gross_match = std::abs(gross - match.gross_expected) < MATCH_TOLERANCE;
    // The invoice's gross is compared with the selection's net on purpose: an invoice without VAT
    // has the net as its full amount. For items of net 10000 and gross 12700, an invoice over
    // 12700 is a gross match and one over 10000 a net match.
    const bool net_match = std::abs(gross - match.net_expected) < MATCH_TOLERANCE;
    match.matches = invoice_currency_is_huf(invoice.currency) && (gross_match || net_match);
    // This flag ignores the currency, so it can be set while matches is false. If net and gross
    // are equal, the gross match takes precedence and the flag stays off.
    match.foreign_net_match = net_match && !gross_match;
    return match;
}

std::string manual_invoice_status_text(const billing::InvoiceLookupResult& invoice,
                                       const ManualInvoiceMatch& match, std::string_view detected_method)
{
    const double gross = invoice.gross_total.to_double();
    std::vector<std::string> differences;
    if (!invoice_currency_is_huf(invoice.currency))
        differences.push_back("pénznem: a számlán " + invoice.currency + ", itt HUF");
    // matches is also false when only the currency differs, so the amount is tested again. An
    // invoice in another currency whose figure equals the expected gross then lists the currency
    // alone.
    if (!match.matches && std::abs(gross - match.gross_expected) >= MATCH_TOLERANCE)
        differences.push_back("összeg: a számlán " + billing::money_text(gross) + ", a kijelölt tételek " +
                              billing::money_text(match.gross_expected));
    std::string text;
    if (!differences.empty()) {
        text = "Eltérés: ";
        for (std::size_t index = 0; index < differences.size(); ++index)
            text += (index == 0 ? "" : "; ") + differences[index];
    } else {
        // Reached only when nothing differs: a HUF invoice that failed the match has an amount
        // difference listed above.
        text = std::string(match.foreign_net_match ? "Külföldi számla · nettó összeg egyezik" : "Egyezik") +
               " · " + invoice.buyer_name + " · " + billing::money_text(gross);
    }
    if (!detected_method.empty())
        text += " · Fizetési mód: " + std::string(detected_method);
    return text;
}

std::vector<std::string> manual_invoice_suggestions(const std::vector<common::Json>& settlements)
{
    // The set removes duplicates and puts the highest number first. The order is that of text, so
    // "2025-9" comes before "2025-10".
    std::set<std::string, std::greater<>> numbers;
    for (const auto& settlement : settlements) {
        if (!settlement.is_object())
            continue;
        const auto found = settlement.find("invoice_number");
        if (found == settlement.end() || !found->is_string())
            continue;
        const std::string number = common::trim(found->get<std::string>());
        if (!number.empty())
            numbers.insert(number);
    }
    return {numbers.begin(), numbers.end()};
}

// Without an invoice the draft holds just the name, method, note and item ids. The invoice keys
// are then absent, not empty, so readers must allow for their absence.
common::Json checkout_draft(const std::vector<CheckoutItem>& items, std::string_view method,
                            std::string_view note, const billing::InvoiceLookupResult* invoice)
{
    const std::string names = selection_billing_name(plain(items));
    common::Json ids = common::Json::array();
    for (const auto& item : items)
        ids.push_back(item.id);
    common::Json draft = common::Json::object();
    // A blank buyer name on the invoice falls back to the name formed from the selected items.
    draft["billing_name"] = invoice ? invoice_billing_name(*invoice, names) : names;
    draft["payment_method"] = std::string(method);
    draft["note"] = common::trim(std::string(note));
    draft["item_ids"] = std::move(ids);
    if (invoice) {
        draft["billing_address"] = invoice->buyer_address;
        draft["tax_number"] = invoice->buyer_tax_number;
        draft["billing_email"] = invoice->buyer_email;
        draft["invoice_number"] = invoice->invoice_number;
        draft["invoice_currency"] = invoice->currency;
        draft["invoice_gross_total"] = invoice->gross_total.to_double();
        draft["invoice_net_total"] = invoice->net_total.to_double();
        draft["invoice_issued_at"] = invoice->issued_at;
        draft["manual_invoice_attached"] = true;
        draft["document_kind"] = "invoice";
    }
    return draft;
}

// Overwrites the invoice and buyer fields and leaves the record's other keys as they are. The
// record must be a JSON object or null, which the first assignment turns into an object.
void attach_invoice_to_record(nlohmann::ordered_json& record, const billing::InvoiceLookupResult& invoice,
                              bool mismatch_confirmed)
{
    record["invoice_number"] = invoice.invoice_number;
    // The old name is read before the new one is assigned, so a blank buyer name keeps what the
    // record had, or an empty string if it had none.
    record["billing_name"] = invoice_billing_name(invoice, record.value("billing_name", std::string()));
    record["billing_address"] = invoice.buyer_address;
    record["tax_number"] = invoice.buyer_tax_number;
    record["billing_email"] = invoice.buyer_email;
    record["invoice_currency"] = invoice.currency;
    record["invoice_gross_total"] = invoice.gross_total.to_double();
    record["invoice_net_total"] = invoice.net_total.to_double();
    record["invoice_issued_at"] = invoice.issued_at;
    record["manual_invoice_attached"] = true;
    // Stored as the caller passes it; the amounts are not compared here.
    record["invoice_amount_mismatch_confirmed"] = mismatch_confirmed;
}

} // namespace vyx::payments
