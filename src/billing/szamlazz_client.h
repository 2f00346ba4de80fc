#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "billing/szamlazz_documents.h"
#include "common/decimal.h"
#include "common/json.h"

namespace vyx::billing
{

// Where the agent and the bank's rate service live; the defaults are their published addresses.
struct AgentEndpoints
{
    std::string api_url = "https://www.szamlazz.hu/szamla/";
    std::string mnb_rates_url = "https://www.mnb.hu/arfolyamok.asmx/GetCurrentExchangeRates";
    // The service's web page that the reset text advises opening in a browser.
    std::string web_page_url = "https://www.szamlazz.hu/";
    // Trusted roots; empty: the system's.
    std::filesystem::path ca_file;
};

inline constexpr const char* AGENT_USER_AGENT = "VYX-KavroManager/1.0";

struct InvoiceResult
{
    std::string invoice_number;
    common::Decimal net_total;
    common::Decimal gross_total;
    std::optional<std::string> pdf;
    std::string customer_account_url;
};

struct ReceiptResult
{
    std::string receipt_number;
    common::Decimal gross_total;
    std::optional<std::string> pdf;
};

struct TaxpayerResult
{
    std::string name;
    std::string tax_number;
    std::string address;
};

struct InvoiceLookupResult
{
    std::string invoice_number;
    std::string buyer_name;
    std::string buyer_address;
    std::string buyer_tax_number;
    std::string buyer_email;
    std::string payment_method;
    std::string currency;
    common::Decimal net_total;
    common::Decimal gross_total;
    std::string issued_at;
    std::string issuer_name;
    std::string issuer_tax_number;
    std::string issuer_address;
    std::string issuer_bank_name;
    std::string issuer_bank_account;
};

// Each call blocks its thread until the answer or the time-out (seconds), never retries and keeps no
// state; every failure is a SzamlazzError with the operator's text. Agent keys never reach a text.
InvoiceResult issue_invoice(const std::string& xml, double timeout = 30,
                            std::string_view field_name = FIELD_INVOICE,
                            const AgentEndpoints& endpoints = {});
ReceiptResult issue_receipt(const std::string& xml, double timeout = 30,
                            const AgentEndpoints& endpoints = {});
ReceiptResult reverse_receipt(std::string_view agent_key, std::string_view receipt_number,
                              std::string_view call_id, double timeout = 30,
                              const AgentEndpoints& endpoints = {});
InvoiceLookupResult query_invoice(std::string_view agent_key, std::string_view invoice_number,
                                  double timeout = 15, const AgentEndpoints& endpoints = {});
TaxpayerResult query_taxpayer(std::string_view agent_key, std::string_view tax_number, double timeout = 12,
                              const AgentEndpoints& endpoints = {});
// The day's official HUF per EUR rate, four places.
common::Decimal fetch_current_eur_rate(double timeout = 10, const AgentEndpoints& endpoints = {});

// Answer readers (namespaces ignored).
InvoiceLookupResult parse_invoice_query_response(const std::string& payload);
// The operator's text for a transport failure of an operation.
std::string network_error_message(std::string_view failure, std::string_view operation, bool retry_safe,
                                  std::string_view web_page_url = "https://www.szamlazz.hu/");
// "%C5%91" decoded as UTF-8; a "+" stays a "+".
std::string percent_decode(std::string_view value);
// Base64 that skips characters outside its alphabet; nullopt for a malformed remainder.
std::optional<std::string> lenient_base64_decode(std::string_view text);

// Job bodies for the background dispatcher: plain values in, plain values out.
common::Json perform_company_lookup(const std::string& tax_number, const std::string& agent_key,
                                    const AgentEndpoints& endpoints = {});
InvoiceResult perform_invoice_issue(const std::string& xml, const AgentEndpoints& endpoints = {});
ReceiptResult perform_receipt_issue(const std::string& xml, const AgentEndpoints& endpoints = {});

} // namespace vyx::billing
