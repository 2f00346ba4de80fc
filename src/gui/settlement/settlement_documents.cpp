/*
 * Turns loosely typed settlement records into plain values and issued documents into files on
 * disk. The readers accept a record of the wrong JSON type and answer with a neutral value, so
 * callers need no checks of their own. The stem functions make a document number usable as a file
 * name, and write_document_pdf takes such a stem and stores the bytes. Nothing here keeps state,
 * and settlement_by_id returns a pointer into the caller's own list.
 */
#include "gui/settlement/settlement_documents.h"

#include <cctype>
#include <system_error>

#include "common/errors.h"
#include "common/files.h"
#include "common/safe_names.h"
#include "gui/settlement/settlement_store.h"

namespace vyx::gui::settlement
{

std::string document_text(const common::Json& record, const char* key)
{
    if (!record.is_object())
        return {};
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    // The number 12 gives "12" and true gives "true"; dumping a string instead would add quotes.
    return found->is_string() ? found->get<std::string>() : found->dump();
}

bool document_flag(const common::Json& record, const char* key)
{
    if (!record.is_object())
        return false;
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

int document_payment_cycle(const common::Json& record)
{
    if (!record.is_object())
        return 1;
    const auto found = record.find("payment_cycle");
    if (found == record.end())
        return 1;
    long long cycle = 1;
    if (found->is_number_integer())
        cycle = found->get<long long>();
    else if (found->is_number())
        cycle = static_cast<long long>(found->get<double>());
    else if (found->is_string()) {
        // stoll reads leading digits, so "3 x" gives 3; "abc" or a value beyond long long throws
        // and counts as 1.
        try {
            cycle = std::stoll(found->get<std::string>());
        } catch (const std::exception&) {
            cycle = 1;
        }
    }
    return cycle > 1 ? static_cast<int>(cycle) : 1;
}

common::Json* settlement_by_id(std::vector<common::Json>& settlements, const std::string& id)
{
    for (common::Json& record : settlements) {
        if (SettlementStore::record_id(record) == id)
            return &record;
    }
    return nullptr;
}

std::string invoice_file_stem(std::string_view number)
{
    std::string stem(number);
    for (char& character : stem) {
        if (character == '/' || character == '\\')
            character = '-';
    }
    return stem;
}

std::string receipt_storno_file_stem(std::string_view number)
{
    std::string stem(number);
    for (char& character : stem) {
        const auto byte = static_cast<unsigned char>(character);
        // The cast keeps isalnum defined for bytes above 127, and the 0x80 limit drops letters a
        // locale might add. A two-byte UTF-8 "é" therefore becomes "--".
        if (!(std::isalnum(byte) && byte < 0x80) && character != '_' && character != '.' && character != '-')
            character = '-';
    }
    return stem;
}

std::filesystem::path write_document_pdf(const std::filesystem::path& folder, const std::string& stem,
                                         std::string_view pdf)
{
    const std::string name = stem + ".pdf";
    // Checked before the folder is created, so a refused name leaves nothing behind on disk.
    common::require_single_component(name, "A bizonylat fájlneve nem használható: " + name);
    try {
        std::filesystem::create_directories(folder);
        const std::filesystem::path target = folder / name;
        common::write_file_atomic(target, pdf);
        return target;
    } catch (const std::filesystem::filesystem_error& error) {
        throw UserError(error.code().message() + ": " + error.path1().string());
    }
}

QString pdf_not_saved_text(const QString& error)
{
    return QStringLiteral("A bizonylat PDF-je nem menthető: ") + error;
}

} // namespace vyx::gui::settlement
