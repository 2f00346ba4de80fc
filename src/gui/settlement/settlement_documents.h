#pragma once

// Small helpers shared by the desk's invoice, receipt and reversal files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "common/json.h"

namespace vyx::gui::settlement
{

// A record's value as text: strings as they are, numbers and flags as JSON, absent or null as "".
std::string document_text(const common::Json& record, const char* key);
bool document_flag(const common::Json& record, const char* key);
// The record's payment cycle: at least 1, a missing or unreadable value counts as 1.
int document_payment_cycle(const common::Json& record);
// The record with the id, or null. Look it up again after anything that runs the event loop: a
// synchronisation may have reloaded the list meanwhile.
common::Json* settlement_by_id(std::vector<common::Json>& settlements, const std::string& id);
// An issued number as a file stem: "/" and "\" become "-".
std::string invoice_file_stem(std::string_view number);
// A reversing receipt's stem: everything but letters, digits, "_", "." and "-" becomes "-".
std::string receipt_storno_file_stem(std::string_view number);
// Writes a document PDF as <folder>/<stem>.pdf, creating the folder; vyx::UserError with the
// system's text when the name is no single file name or the file cannot be written.
std::filesystem::path write_document_pdf(const std::filesystem::path& folder, const std::string& stem,
                                         std::string_view pdf);
// The warning text of a PDF that could not be stored after its number was.
QString pdf_not_saved_text(const QString& error);

} // namespace vyx::gui::settlement
