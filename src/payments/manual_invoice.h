#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "billing/billing_settings.h"
#include "billing/szamlazz_client.h"
#include "common/json.h"
#include "payments/checkout_item.h"

namespace vyx::payments
{

// The method button an invoice's payment label stands for ("Készpénz" or "Átutalás"), or empty for
// card labels and anything unknown, which leave the buttons alone.
std::string checkout_method_from_invoice(std::string_view payment_label);

// "Ft", "HUF", "forint" and "magyar forint", in any case and with dots.
bool invoice_currency_is_huf(std::string_view currency);

// Costs counted net of their VAT, prizes as they are; the absolute value of the sum, unrounded.
double selection_net_total(const std::vector<CheckoutItem>& items, const billing::VatDefaults& vat_defaults,
                           std::string_view legacy_vat = "27");

struct ManualInvoiceMatch
{
    bool matches = false;
    // The gross equals the selection's net and not its gross: an invoice without Hungarian VAT.
    bool foreign_net_match = false;
    double gross_expected = 0.0;
    double net_expected = 0.0;
};

// Both tests compare the invoice's gross total, within 0.01; its net total is not used.
ManualInvoiceMatch manual_invoice_match(const billing::InvoiceLookupResult& invoice,
                                        const std::vector<CheckoutItem>& items,
                                        const billing::VatDefaults& vat_defaults,
                                        std::string_view legacy_vat = "27");

// The status line after a lookup: "Eltérés: …" listing what differs, else "Egyezik · …" or the
// foreign-net label; a detected method is appended to both forms.
std::string manual_invoice_status_text(const billing::InvoiceLookupResult& invoice,
                                       const ManualInvoiceMatch& match, std::string_view detected_method);

// The distinct non-empty invoice numbers of the settlements, in descending text order.
std::vector<std::string> manual_invoice_suggestions(const std::vector<common::Json>& settlements);

// The selection handed to the settlement manager; the invoice keys only with an attached invoice.
common::Json checkout_draft(const std::vector<CheckoutItem>& items, std::string_view method,
                            std::string_view note, const billing::InvoiceLookupResult* invoice);

// Puts the attached invoice's buyer and number onto a quick settlement record.
void attach_invoice_to_record(nlohmann::ordered_json& record, const billing::InvoiceLookupResult& invoice,
                              bool mismatch_confirmed);

} // namespace vyx::payments
