#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/decimal.h"
#include "common/errors.h"
#include "common/json.h"

namespace vyx::billing
{

// Every failure of the invoicing agent's documents and client; what() is shown to the operator.
class SzamlazzError : public UserError
{
public:
    explicit SzamlazzError(const std::string& message) : UserError(message) {}
    // A creating call that failed after the service may have made the document (a PDF answer
    // without its number, a reset connection): the caller records it instead of issuing again.
    SzamlazzError(const std::string& message, bool document_may_exist, std::string pdf = {})
        : UserError(message), m_document_may_exist(document_may_exist), m_pdf(std::move(pdf))
    {}
    bool document_may_exist() const { return m_document_may_exist; }
    // The PDF the service sent with such an answer, when it sent one.
    const std::string& pdf() const { return m_pdf; }

private:
    bool m_document_may_exist = false;
    std::string m_pdf;
};

// The part of every agent namespace URI before the schema name.
inline constexpr const char* AGENT_NAMESPACE_BASE = "http://www.szamlazz.hu/";
std::string agent_namespace(std::string_view schema);

// Two-letter tax-number prefixes of the member states (Greece as EL and GR; never HU).
extern const std::vector<std::string> EU_COUNTRY_CODES;

struct PostalAddress
{
    std::string postal_code;
    std::string city;
    std::string street;
};

// "<postal code> <city>, <street>"; anything else fails with the address-form text.
PostalAddress parse_hungarian_address(std::string_view value);

// (country code, "eu" | "non_eu") of a foreign company's tax number; two empty texts otherwise.
std::pair<std::string, std::string> foreign_company_tax_region(std::string_view tax_number);

// A value through its text, half-up to 0.01; throws SzamlazzError when it is no number in range.
common::Decimal agent_money(const common::Json& value);

// Gives the day's EUR rate when a stored one is unusable (the client's fetch_current_eur_rate).
using RateFetcher = std::function<common::Decimal()>;

// The rate a foreign-currency document carries: the given one (a decimal comma allowed) when above 1,
// else the fetched one, which must then be above 1; used unrounded.
common::Decimal valid_exchange_rate(const common::Json& exchange_rate, const RateFetcher& fetch);

struct InvoiceDocument
{
    std::string agent_key;
    std::string external_id;
    std::string buyer_name;
    std::string buyer_address;
    std::string buyer_tax_number;
    std::string payment_method;
    common::Json items =
        common::Json::array(); // key/value lines: name, gross, quantity, vat_rate, unit, note
    common::Json vat_rate = 27;
    std::optional<std::string> completion_date; // YYYY-MM-DD; today when absent
    int due_days = 0;
    std::string note;
    bool e_invoice = true;
    std::string invoice_prefix;
    std::string bank_name;
    std::string bank_account;
    std::string currency = "HUF";
    common::Json exchange_rate = 1;
    std::string buyer_email;
    std::string buyer_phone;
    bool send_email = false;
    std::string buyer_country = "HU";
    std::string invoice_language = "hu";
    RateFetcher fetch_rate; // empty: the bank's service at its default address
};
std::string build_invoice_xml(const InvoiceDocument& document);

std::string build_storno_xml(std::string_view agent_key, std::string_view invoice_number,
                             std::string_view reason = {}, bool e_invoice = true,
                             std::string_view buyer_email = {});

struct ReceiptDocument
{
    std::string agent_key;
    std::string call_id;
    std::string prefix;
    std::string payment_method;
    common::Json items = common::Json::array();
    std::string note;
    std::string currency = "HUF";
    common::Json exchange_rate = 1;
    std::string exchange_bank = "MNB";
    std::string pdf_template = "A";
    RateFetcher fetch_rate;
};
std::string build_receipt_xml(const ReceiptDocument& document);

std::string build_receipt_storno_xml(std::string_view agent_key, std::string_view receipt_number,
                                     std::string_view call_id);
std::string build_taxpayer_xml(std::string_view agent_key, std::string_view tax_number);
std::string build_invoice_query_xml(std::string_view agent_key, std::string_view invoice_number);

// Form fields under which the documents travel.
inline constexpr const char* FIELD_INVOICE = "action-xmlagentxmlfile";
inline constexpr const char* FIELD_INVOICE_STORNO = "action-szamla_agent_st";
inline constexpr const char* FIELD_RECEIPT = "action-szamla_agent_nyugta_create";
inline constexpr const char* FIELD_RECEIPT_STORNO = "action-szamla_agent_nyugta_storno";
inline constexpr const char* FIELD_TAXPAYER = "action-szamla_agent_taxpayer";
inline constexpr const char* FIELD_INVOICE_QUERY = "action-szamla_agent_xml";

struct MultipartBody
{
    std::string body;
    std::string boundary;
};
// One-part form carrying the document, with a fresh boundary every call.
MultipartBody multipart_for(std::string_view xml, std::string_view field_name, std::string_view filename);
MultipartBody multipart_invoice(std::string_view xml);

// The date of today on this machine, YYYY-MM-DD.
std::string local_today();

} // namespace vyx::billing
