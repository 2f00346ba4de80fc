/*
 * Builds the invoice XML, fake server entries, credentials and stored settings that the NAV tests
 * share. The text fields of one struct go into the XML and also into the fake's listing entry, so
 * the listing and the data behind it agree. The account helpers start from the fake's own user,
 * which makes the credentials match what the fake expects. Writing the settings leaves the commit
 * to the caller, so nothing is visible to other sessions until then.
 */
#pragma once

#include <string>

#include "fake_nav.h"
#include "web/nav/nav_online.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::test
{

// The defaults describe one complete invoice, so a test overrides just the fields it is about. The
// texts are pasted into the XML as they stand, with no escaping, so a value must not hold & or <.
struct NavInvoiceText
{
    std::string number = "E-2026-1";
    std::string supplier_taxpayer = "11223344";
    std::string supplier_name = "Lovas Kft.";
    std::string bank_account = "11773016-11111018";
    std::string buyer_taxpayer = "99887766";
    std::string gross = "30000.00";
    std::string currency = "HUF";
};

// NAV invoice data as a supplier's invoicing program reports it.
inline std::string nav_invoice_data(const NavInvoiceText& t)
{
    // An empty account leaves the whole element out instead of writing an empty one, which gives
    // an invoice that names no bank account.
    std::string supplier_bank = t.bank_account.empty() ? ""
                                                       : "<supplierBankAccountNumber>" + t.bank_account +
                                                             "</supplierBankAccountNumber>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InvoiceData "
           "xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/data\" "
           "xmlns:base=\"http://schemas.nav.gov.hu/OSA/3.0/base\"><invoiceNumber>" +
           t.number +
           "</invoiceNumber><invoiceIssueDate>2026-04-20</"
           "invoiceIssueDate><invoiceMain><invoice><invoiceHead>"
           "<supplierInfo><supplierTaxNumber><base:taxpayerId>" +
           t.supplier_taxpayer +
           "</base:taxpayerId><base:vatCode>2</base:vatCode><base:countyCode>13</base:countyCode>"
           "</supplierTaxNumber><supplierName>" +
           t.supplier_name + "</supplierName>" + supplier_bank +
           "</supplierInfo><customerInfo><customerVatData><customerTaxNumber><base:taxpayerId>" +
           t.buyer_taxpayer +
           "</base:taxpayerId></customerTaxNumber></customerVatData><customerName>Rendező Kft.</customerName>"
           "</customerInfo><invoiceDetail><currencyCode>" +
           t.currency +
           "</currencyCode><invoiceDeliveryDate>2026-04-19</invoiceDeliveryDate><paymentDate>2026-05-05"
           "</paymentDate></invoiceDetail></"
           "invoiceHead><invoiceSummary><summaryGrossData><invoiceGrossAmount>" +
           t.gross +
           "</invoiceGrossAmount></summaryGrossData></invoiceSummary></invoice></invoiceMain></InvoiceData>";
}

inline vyx::test::FakeNav::Invoice nav_invoice(const NavInvoiceText& t,
                                               const std::string& transaction = "TX-1")
{
    vyx::test::FakeNav::Invoice invoice;
    invoice.invoice_number = t.number;
    invoice.supplier_tax_number = t.supplier_taxpayer;
    invoice.supplier_name = t.supplier_name;
    invoice.transaction_id = transaction;
    invoice.data = nav_invoice_data(t);
    return invoice;
}

inline nav::NavCredentials credentials_of(const vyx::test::FakeNav::User& user)
{
    nav::NavCredentials credentials;
    credentials.login = user.login;
    credentials.password = user.password;
    credentials.signing_key = user.signing_key;
    credentials.tax_number = user.tax_number;
    return credentials;
}

// The fake's technical user stored as the desktop would store it.
inline void store_nav_user(const Settings& settings, Session& session, const vyx::test::FakeNav::User& user,
                           bool enabled = true)
{
    set_setting_text(session, "nav_invoice_sync_enabled", std::string(enabled ? "true" : "false"));
    set_setting_text(session, "nav_environment", std::string("live"));
    set_setting_text(session, "nav_technical_login", user.login);
    set_setting_text(session, "nav_tax_number", user.tax_number);
    // Both secrets are encrypted with the key held in settings, so that key must be in place
    // before this call and stay the same until the code under test decrypts them.
    set_setting_text(session, "nav_technical_password_encrypted", encrypt_secret(settings, user.password));
    set_setting_text(session, "nav_signing_key_encrypted", encrypt_secret(settings, user.signing_key));
}

} // namespace vyx::web::test
