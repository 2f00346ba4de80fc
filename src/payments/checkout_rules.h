#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/settlement_items.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// Comparison form of names: accents dropped, case folded, and every run of anything but ASCII
// letters and digits made one blank, so letters without a plain form ("ø") separate words.
std::string normalized_name(std::string_view value);

// Substring match, else every query term found in some word, a term of 4+ letters also with one
// edit (substitution, insertion or deletion) of a word of 4+ letters.
bool fuzzy_search_match(std::string_view query, std::string_view content, bool pre_normalized = false);

// The e-mail addresses in the row's payer text, case-folded, in order, repeats kept.
std::vector<std::string> charge_email_addresses(const excel::ChargeRow& charge);

// "2025. 06. 14. 09:05" in local time for a stamp with an offset, in its own clock time without;
// "–" for an empty value, the value itself when it does not parse.
std::string payment_date_display(std::string_view value);

enum class PaymentState
{
    paid,
    partial,
    unpaid,
};
std::string_view payment_state_name(PaymentState state);

// Rows whose amount is below 0.01 drop out once some row of the group has a payable amount.
PaymentState aggregate_rider_payment_status(const std::vector<const PaymentRow*>& charges,
                                            const std::vector<double>* payable_amounts = nullptr);

// "SimplePay", "Bankkártya", "Átutalás", "Készpénz" or the empty text for the stored method.
std::string payment_method_display(std::string_view value);
std::string aggregate_rider_payment_methods(const std::vector<const PaymentRow*>& charges);

std::string billing_document_display(const PaymentRow& charge);
std::string aggregate_rider_billing_documents(const std::vector<const PaymentRow*>& charges);

// Pieces of a pasted text cut at runs of CR, LF, ";" and tab, trimmed, empty ones dropped.
std::vector<std::string> split_recipient_lines(std::string_view text);

struct RecipientMatch
{
    std::string input;
    std::vector<int> row_indices;
    bool ambiguous = true;

    bool operator==(const RecipientMatch&) const = default;
};

// One record per distinct pasted name; target "rider" prefers the rider's row without a horse.
std::vector<RecipientMatch> match_bulk_recipients(const std::vector<PaymentRow>& rows, std::string_view text,
                                                  std::string_view target = "rider");

// "Nev: <e> db · Start: <s> db · Box: <b> db · Nyer: <p> db".
std::string horse_fee_count_summary(const std::vector<const billing::PaymentItem*>& items);

std::string recipient_label(const excel::ChargeRow& charge);
bool has_horse_recipient(const excel::ChargeRow& charge);

} // namespace vyx::payments
