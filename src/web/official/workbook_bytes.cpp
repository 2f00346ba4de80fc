/*
 * Writes workbook bytes to a randomly named temporary file, opens that file with the XLSX reader,
 * and removes it when the object ends or opening fails. A std::runtime_error from the reader, at
 * opening or at a later sheet lookup, becomes one UserError that names the host.
 */
#include "web/official/workbook_bytes.h"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "common/crypto.h"
#include "common/errors.h"

namespace vyx::web
{

namespace
{

[[noreturn]] void damaged(const std::string& host)
{
    throw UserError(fmt::format("A {} hibás XLSX-fájlt adott vissza.", host));
}

} // namespace

WorkbookBytes::WorkbookBytes(std::string_view content, std::string_view host)
    : m_path(std::filesystem::temp_directory_path() / ("vyx-official-" + common::random_hex(12) + ".xlsx")),
      m_host(host)
{
    {
        // The inner block closes the stream, so the bytes are flushed before the reader opens the
        // file by its path.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out)
            throw std::runtime_error("A munkafüzet ideiglenes fájlja nem írható.");
    }
    try {
        m_workbook = std::make_unique<excel::XlsxWorkbook>(m_path, excel::FormulaReading::CachedValue);
    } catch (const std::runtime_error&) {
        // A constructor that throws gets no destructor call, so the temporary file has to be
        // removed here.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        damaged(m_host);
    }
}

WorkbookBytes::~WorkbookBytes()
{
    // The reader goes first, since some platforms refuse to delete a file that is still open.
    m_workbook.reset();
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

const excel::XlsxSheet* WorkbookBytes::sheet(const std::string& name) const
{
    try {
        return m_workbook->sheet(name);
    } catch (const std::runtime_error&) {
        damaged(m_host);
    }
}

const excel::XlsxSheet& WorkbookBytes::active_sheet() const
{
    try {
        return m_workbook->sheet_at(m_workbook->active_sheet_index());
    } catch (const std::runtime_error&) {
        damaged(m_host);
    }
}

} // namespace vyx::web
