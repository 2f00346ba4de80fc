#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "http/headers.h"
#include "web/receipts/szamlazz_interface.h"

namespace vyx::web::receipts
{

// Every validation, transport and Agent failure of the web's Agent client; the text is stored as the
// document's error.
class SzamlazzReceiptError : public UserError
{
public:
    using UserError::UserError;
};

// A money amount of the Agent's documents: hundredths of a forint.
struct Money
{
    std::int64_t cents = 0;

    // "1000.50", "-3.00".
    std::string text() const;
    // The whole-forint part, the fraction cut off.
    std::int64_t whole_forints() const { return cents / 100; }
    auto operator<=>(const Money&) const = default;
};

// A decimal text (0 when blank) rounded half up to two places; nullopt when it is no number.
std::optional<Money> parse_money(const std::string& text);
Money money_of(double value);

// One document line as the issuing code builds it.
struct DocumentLine
{
    std::string name;
    // The line's total gross in forints.
    double gross = 0;
    // Absent or 0: one.
    std::optional<double> quantity;
    // The Agent's VAT code: a percentage ("27", "5,5") or a code such as "TAM"; empty: "27".
    std::string vat_rate;
    std::string unit;
    std::string note;

    bool operator==(const DocumentLine&) const = default;
};

// Net and VAT of a gross amount under a VAT code; throws SzamlazzReceiptError for an unknown code.
struct NetAndVat
{
    Money net;
    Money vat;
};
NetAndVat net_and_vat(Money gross, const std::string& vat_rate);

struct ReceiptResult
{
    std::string receipt_number;
    Money gross_total;
    std::optional<std::string> pdf;
};

struct InvoiceResult
{
    std::string invoice_number;
    Money gross_total;
    std::optional<std::string> pdf;
};

// The receipt request (xmlnyugtacreate); throws SzamlazzReceiptError for a request the Agent must
// not get.
std::string build_receipt_xml(const AgentEndpoint& endpoint, const std::string& agent_key,
                              const std::string& call_id, const std::string& prefix,
                              const std::string& payment_method, const std::vector<DocumentLine>& items,
                              const std::string& note = "");

struct InvoiceRequest
{
    std::string agent_key;
    std::string external_id;
    std::string buyer_name;
    std::string postal_code;
    std::string city;
    std::string address;
    std::string buyer_tax_number;
    std::string buyer_email;
    std::vector<DocumentLine> items;
    std::string invoice_prefix;
    std::string buyer_country = "HU";
    std::string invoice_language = "hu";
    std::string note;
};

// The invoice request (xmlszamla), dated on the Budapest day of now; throws SzamlazzReceiptError.
std::string build_invoice_xml(const AgentEndpoint& endpoint, const InvoiceRequest& request,
                              const common::Clock& clock = common::SystemClock::instance());

// The country code and "eu" or "non_eu" of a foreign company tax number (two letters other than HU and
// at least one letter or digit, once blanks, dots, hyphens and slashes are removed), or two empty texts.
std::pair<std::string, std::string> foreign_company_tax_region(const std::string& tax_number);

// Buyer tax classification: "6" a foreign EU company, "7" another foreign one, "" otherwise.
std::string buyer_tax_subject(const std::string& tax_number);

// The one-part multipart body an Agent request travels in.
struct AgentForm
{
    std::string boundary;
    std::string content_type;
    std::string body;
};
AgentForm agent_form(const std::string& field_name, const std::string& filename, const std::string& xml);

// Reading the Agent's answers (the body and the answer's headers).
ReceiptResult read_receipt_answer(const std::string& body);
InvoiceResult read_invoice_answer(const std::string& body, const http::Headers& headers);

inline constexpr std::chrono::seconds AGENT_TIMEOUT{30};

// Posts the request to the Agent and reads the answer; throws SzamlazzReceiptError.
ReceiptResult issue_receipt(const AgentEndpoint& endpoint, const std::string& xml,
                            std::chrono::milliseconds timeout = AGENT_TIMEOUT);
InvoiceResult issue_invoice(const AgentEndpoint& endpoint, const std::string& xml,
                            std::chrono::milliseconds timeout = AGENT_TIMEOUT);

} // namespace vyx::web::receipts
