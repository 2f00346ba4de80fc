/*
 * Checks what happens when an existing invoice is attached to a checkout: reading its payment
 * label and currency, comparing its total with the selected items, and copying its buyer data into
 * the draft or the stored record. The item and invoice helpers build the two sides.
 * manual_invoice_match works out the expected gross and net from the items and the VAT defaults,
 * and manual_invoice_status_text puts the result into words.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/decimal.h"
#include "payments/manual_invoice.h"

namespace vyx::payments
{
namespace
{

// Costs are given as negative amounts and prizes as positive ones.
CheckoutItem item(std::string id, std::string kind, double amount, std::string rider = "Kovács Anna")
{
    CheckoutItem entry;
    entry.id = std::move(id);
    entry.kind = std::move(kind);
    entry.amount = amount;
    entry.rider = std::move(rider);
    entry.label = "tétel";
    return entry;
}

billing::InvoiceLookupResult invoice(std::string currency, std::string gross,
                                     std::string buyer = "Lovas Kft.")
{
    billing::InvoiceLookupResult result;
    result.invoice_number = "E-2026-7";
    result.buyer_name = std::move(buyer);
    result.buyer_address = "1111 Budapest, Fő utca 1.";
    result.buyer_tax_number = "12345678-2-41";
    result.buyer_email = "iroda@lovas.hu";
    result.payment_method = "Átutalás";
    result.currency = std::move(currency);
    // The amount goes in as text, so that a value such as 12700.009 reaches the comparison without
    // binary rounding.
    result.gross_total = common::Decimal::from_string(gross);
    // Stays at 10,000 whatever the gross is. The match does not rest on it: an invoice of 12700.01
    // is refused although this net equals the expected one.
    result.net_total = common::Decimal::from_string("10000.00");
    result.issued_at = "2026-05-01";
    return result;
}

// The box items are labelled "tétel", so they get their 27 through the * entry.
const billing::VatDefaults VAT = {{"box|*", "27"}};

TEST(InvoicePaymentLabel, CashAndTransferLabelsPickTheirButtonOthersNone)
{
    // Case and outer blanks do not matter. A label that means neither cash nor transfer, such as a
    // bank card, gives an empty string, so no button is picked.
    const struct
    {
        const char* label;
        const char* button;
    } cases[] = {
        {"Készpénz", "Készpénz"},
        {" KP ", "Készpénz"},
        {"cash", "Készpénz"},
        {"Átutalás", "Átutalás"},
        {"bank-transfer", "Átutalás"},
        {"Banki átutalás", "Átutalás"},
        {"banktransfer", "Átutalás"},
        {"Bankkártya", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkout_method_from_invoice(c.label), c.button) << c.label;
}

TEST(InvoiceCurrency, ForintInAnyWritingElseForeign)
{
    // Case, outer blanks and a closing dot are ignored, but the whole text has to be a known name:
    // "forintok" is refused. An empty currency counts as foreign.
    for (const char* huf : {"HUF", " Ft. ", "ft", "Forint", "MAGYAR FORINT"})
        EXPECT_TRUE(invoice_currency_is_huf(huf)) << huf;
    for (const char* foreign : {"EUR", "", "forintok", "HU F"})
        EXPECT_FALSE(invoice_currency_is_huf(foreign)) << foreign;
}

TEST(InvoiceMatch, GrossOrForeignNetWithinOneHundredth)
{
    // A box fee of 12 700 gross at 27 % is 10 000 net.
    const std::vector<CheckoutItem> items = {item("a", "box", -12700)};
    // The difference has to stay below 0.01, so 12700.009 passes and 12700.01 does not, though
    // both are shown as 12 700 Ft. A HUF gross equal to the expected net, 10,000, passes as a
    // foreign invoice without VAT. Another currency fails even when the number is equal, and if
    // the sum differs too, both reasons are listed.
    const struct
    {
        const char* currency;
        const char* gross;
        bool matches;
        bool foreign_net;
        const char* status;
    } cases[] = {
        {"HUF", "12700.00", true, false, "Egyezik · Lovas Kft. · 12 700 Ft · Fizetési mód: Átutalás"},
        {"HUF", "12700.009", true, false, "Egyezik · Lovas Kft. · 12 700 Ft · Fizetési mód: Átutalás"},
        {"HUF", "12700.01", false, false,
         "Eltérés: összeg: a számlán 12 700 Ft, a kijelölt tételek 12 700 Ft · Fizetési mód: Átutalás"},
        {"HUF", "10000.00", true, true,
         "Külföldi számla · nettó összeg egyezik · Lovas Kft. · 10 000 Ft · Fizetési mód: Átutalás"},
        {"EUR", "12700.00", false, false,
         "Eltérés: pénznem: a számlán EUR, itt HUF · Fizetési mód: Átutalás"},
        {"EUR", "40.00", false, false,
         "Eltérés: pénznem: a számlán EUR, itt HUF; összeg: a számlán 40 Ft, a kijelölt tételek 12 700 Ft · "
         "Fizetési mód: Átutalás"},
    };
    for (const auto& c : cases) {
        const auto attached = invoice(c.currency, c.gross);
        const ManualInvoiceMatch match = manual_invoice_match(attached, items, VAT);
        // The expectations come from the items and the VAT defaults alone, so they are the same
        // for each invoice in the table.
        EXPECT_DOUBLE_EQ(match.gross_expected, 12700);
        EXPECT_NEAR(match.net_expected, 10000, 1e-9);
        EXPECT_EQ(match.matches, c.matches) << c.currency << " " << c.gross;
        EXPECT_EQ(match.foreign_net_match, c.foreign_net) << c.currency << " " << c.gross;
        EXPECT_EQ(manual_invoice_status_text(attached, match, "Átutalás"), c.status);
    }
}

TEST(InvoiceMatch, PrizesLowerBothExpectationsAndCountWhole)
{
    // The prize is taken off in full on both sides and is not divided by 1.27: 12,700 − 2,000 =
    // 10,700 gross, and 10,000 − 2,000 = 8,000 net.
    const std::vector<CheckoutItem> items = {item("a", "box", -12700), item("b", "prize", 2000)};
    const ManualInvoiceMatch match = manual_invoice_match(invoice("HUF", "8000"), items, VAT);
    EXPECT_DOUBLE_EQ(match.gross_expected, 10700);
    EXPECT_NEAR(match.net_expected, 8000, 1e-9);
    EXPECT_TRUE(match.foreign_net_match);
    // With an empty payment method the status text ends after the amount.
    EXPECT_EQ(manual_invoice_status_text(invoice("HUF", "10700"),
                                         manual_invoice_match(invoice("HUF", "10700"), items, VAT), ""),
              "Egyezik · Lovas Kft. · 10 700 Ft");
}

TEST(InvoiceSuggestions, EachNumberOnceInDescendingTextOrder)
{
    // Numbers are trimmed and listed once. Blank, missing and non-text values are skipped. The
    // order is that of text, so "E-2024-9" comes before "E-2024-10", as 9 is greater than 1.
    const std::vector<common::Json> settlements = {
        {{"invoice_number", "E-2024-10"}}, {{"invoice_number", " E-2024-9 "}},
        {{"invoice_number", "E-2024-10"}}, {{"invoice_number", "  "}},
        {{"billing_name", "x"}},           {{"invoice_number", 12}},
    };
    EXPECT_EQ(manual_invoice_suggestions(settlements), (std::vector<std::string>{"E-2024-9", "E-2024-10"}));
}

TEST(CheckoutDraft, RiderNamesWithoutInvoiceBuyerDataWithIt)
{
    // Kovács Anna has two items and is named once in the draft; the item with an empty rider adds
    // no name, but its id is still listed.
    const std::vector<CheckoutItem> items = {item("a", "box", -5000), item("b", "entry", -3000, ""),
                                             item("c", "start", -1000, "Nagy Béla"), item("d", "box", -1000)};
    // A null invoice pointer means none is attached, and the draft then holds only these four
    // fields, with the note trimmed.
    const common::Json plain = checkout_draft(items, "Készpénz", "  pultnál ", nullptr);
    EXPECT_EQ(plain, (common::Json{{"billing_name", "Kovács Anna, Nagy Béla"},
                                   {"payment_method", "Készpénz"},
                                   {"note", "pultnál"},
                                   {"item_ids", {"a", "b", "c", "d"}}}));

    const auto attached = invoice("HUF", "10000.00");
    const common::Json with_invoice = checkout_draft(items, "Átutalás", "", &attached);
    EXPECT_EQ(with_invoice["billing_name"], "Lovas Kft.");
    EXPECT_EQ(with_invoice["tax_number"], "12345678-2-41");
    EXPECT_EQ(with_invoice["invoice_number"], "E-2026-7");
    EXPECT_DOUBLE_EQ(with_invoice["invoice_gross_total"].get<double>(), 10000);
    EXPECT_EQ(with_invoice["manual_invoice_attached"], true);
    EXPECT_EQ(with_invoice["document_kind"], "invoice");

    // A buyer name of blanks counts as missing, so the riders' names are used again.
    const auto nameless = invoice("HUF", "10000.00", " ");
    EXPECT_EQ(checkout_draft(items, "Átutalás", "", &nameless)["billing_name"], "Kovács Anna, Nagy Béla");
}

TEST(QuickRecordWithInvoice, BuyerDataReplacesTheEmptyFieldsAndTheMismatchIsKept)
{
    // One field is filled and one is empty, while the invoice below has an address but no buyer
    // name.
    nlohmann::ordered_json record = {
        {"id", "x"}, {"billing_name", "Helyszíni fizetés"}, {"billing_address", ""}};
    attach_invoice_to_record(record, invoice("EUR", "40.00", ""), true);
    // The empty buyer name does not overwrite the name already in the record.
    EXPECT_EQ(record["billing_name"], "Helyszíni fizetés");
    EXPECT_EQ(record["billing_address"], "1111 Budapest, Fő utca 1.");
    EXPECT_EQ(record["invoice_currency"], "EUR");
    EXPECT_EQ(record["manual_invoice_attached"], true);
    // The last argument of the call is written to the record, so a difference that was accepted
    // stays visible later.
    EXPECT_EQ(record["invoice_amount_mismatch_confirmed"], true);
    EXPECT_FALSE(record.contains("document_kind"));
}

} // namespace
} // namespace vyx::payments
