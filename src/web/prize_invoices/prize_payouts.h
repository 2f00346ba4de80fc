#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/errors.h"
#include "web/platform/record.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web::prize_invoices
{

// A refusal of the prize invoice rules, worded for the user.
class PrizeInvoiceError : public UserError
{
public:
    using UserError::UserError;
};

// The digits of a tax number, nothing else.
std::string normalize_tax_number(std::string_view value);
// Both have at least 8 digits and the first 8 agree (a tax core matches the full number).
bool tax_numbers_match(std::string_view left, std::string_view right);
// ASCII letters and digits only, upper case.
std::string normalize_account_number(std::string_view value);
// A Hungarian IBAN (HU and 26 digits) or a domestic number of two or three groups of 8 digits.
bool valid_account_number(std::string_view value);

// Amount texts of official invoice data: blanks dropped, a decimal comma read as a point, rounded to
// whole forints with halves to the even neighbour; 0 when unreadable.
std::int64_t amount_from_text(std::string_view text);
// The first 10 characters as an ISO date, or nothing.
std::optional<std::string> date_from_text(std::string_view text);

// The invoice fields of a Számlázz.hu incoming-invoice callback (with order_reference, comment and
// pdf_base64). Throws std::invalid_argument for XML that is not well-formed and PrizeInvoiceError
// when the id, invoice number or supplier tax number is missing.
nlohmann::json parse_szamlazz_incoming_xml(std::string_view raw);

struct StoredDocument
{
    std::filesystem::path path;
    std::string sha256;
};

// Stores an invoice document under prize_invoices_dir (and the sanitised sub-folder) with a random
// name; the caller's file name plays no part in the stored name. Throws PrizeInvoiceError.
StoredDocument save_document(const Settings& settings, const common::Clock& clock, std::string_view content,
                             std::string_view original_filename, std::string_view suffix = ".pdf",
                             std::string_view folder = "");

// The licences of the account's active rider links, without white space and in upper case.
std::set<std::string> linked_licences(Session& session, std::int64_t account_id);
// The prize money of the linked licences at the event.
std::int64_t expected_prize_huf(Session& session, std::int64_t account_id, const std::string& event_id);
// The unpaid costs of the linked licences at the event.
std::int64_t event_cost_huf(Session& session, std::int64_t account_id, const std::string& event_id);
// The one event whose expected prize for the account equals the amount (a hinted one first).
std::optional<std::string> match_prize_event(Session& session, std::int64_t account_id, std::int64_t amount,
                                             const std::string& hints = "");
// The one account whose billing profiles carry the supplier's tax number: by all digits, or by the
// 8-digit core when core_only.
std::optional<std::int64_t> account_for_supplier(Session& session, const std::string& supplier_tax_number,
                                                 bool core_only);

struct VerificationResult
{
    nlohmann::ordered_json checks = nlohmann::ordered_json::object();
    std::vector<std::string> errors;
    bool passed() const { return errors.empty(); }
};

// Stores checks and errors as the invoice's verification document (non-ASCII kept).
void store_verification(Record& invoice, const VerificationResult& result);

// The full verification: amounts, the ten checks and the status; writes the invoice.
VerificationResult verify_invoice(Session& session, Record& invoice);

struct RiderBinding
{
    std::string event_id;
    std::string rider_name;
    std::string rider_license_no;
    std::optional<std::int64_t> rider_birth_year;
    std::vector<std::int64_t> rider_invoice_ids;
    std::int64_t expected_prize_huf = 0;
    std::int64_t cost_total_huf = 0;
};
// Binds the invoice to a rider who pays without an account; writes the invoice only when every check passed.
VerificationResult verify_public_rider_invoice(Session& session, Record& invoice, const RiderBinding& rider);

// Creates or updates the prize invoice of a Számlázz.hu callback and verifies it.
Record upsert_szamlazz_invoice(Session& session, const Settings& settings, std::string_view raw);

// The API form of a prize invoice.
nlohmann::ordered_json invoice_payload(const Record& invoice);

// What the account's newest verified invoice of the event sets off against its costs.
std::int64_t verified_compensation_huf(Session& session, std::int64_t account_id,
                                       const std::string& event_id);

// Marks the linked rider invoices of the invoice's event paid by compensation.
void settle_event_costs(Session& session, const Record& invoice, const std::string& note);

} // namespace vyx::web::prize_invoices
