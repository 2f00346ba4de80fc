#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "web/receipts/receipt_configuration.h"
#include "web/receipts/szamlazz_receipt.h"
#include "web/platform/record.h"

namespace vyx::web::receipts
{

// A configuration or a selection that no document can be issued for (Hungarian text for the payer).
class ReceiptIssueError : public UserError
{
public:
    using UserError::UserError;
};

// The line names of the fixed fee kinds ("start" is "Startdíj", ...); empty for other kinds.
std::string fixed_line_name(const std::string& kind);
// VAT codes whose lines belong to the exempt company in two-company mode.
bool exempt_vat_code(const std::string& vat_code);

// Copies of the lines with every VAT code "EUT" (foreign EU company) or "EUKT" (other foreign company)
// and the code used; other buyers get unchanged copies and "".
std::pair<std::vector<DocumentLine>, std::string>
apply_foreign_invoice_vat(const std::vector<DocumentLine>& items, const std::string& tax_number);

// The kind of an item of a rider invoice (trimmed, case-folded, "extra" when empty) and its amount in
// whole forints (halves to even, non-numbers 0).
std::string item_kind(const nlohmann::json& item);
std::int64_t item_amount(const nlohmann::json& item);
// The items of a rider invoice's items_json (unreadable or not an array: none).
nlohmann::json invoice_items(const Record& invoice);

// The document lines of rider invoices: prizes and lines of 0 or less left out, allocated in order to
// the target total when one is given (none at all when it cannot be covered), equal lines grouped.
std::vector<DocumentLine> receipt_items(const std::vector<Record>& invoices,
                                        const nlohmann::json& vat_defaults,
                                        std::optional<std::int64_t> total_huf = std::nullopt);

// Merges lines of equal name, gross, VAT code and unit into one line at the first one's place.
std::vector<DocumentLine> group_equal_document_items(const std::vector<DocumentLine>& items);

// The gross total of lines in whole forints.
std::int64_t lines_total(const std::vector<DocumentLine>& items);

// The configuration to issue with: unchanged with one company; with two, the company the lines'
// VAT codes choose. Throws ReceiptIssueError.
ReceiptConfiguration issuer_configuration(const ReceiptConfiguration& configuration,
                                          const std::vector<DocumentLine>& items);

} // namespace vyx::web::receipts
