/*
 * Creates workbook files through libxlsxwriter, turning its error codes and null results into
 * exceptions. A NewWorkbook owns its handle until close gives it up; a handle still present in the
 * destructor marks an unfinished file, which is deleted. write_workbook_via builds into a
 * temporary file and renames it to the target only after a successful close, so a failed build
 * doesn't replace an existing target.
 */
#include "excel/new_workbook.h"

#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace vyx::excel
{

void check_lxw(lxw_error error, const char* what)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(fmt::format("{}: {}", what, lxw_strerror(error)));
}

lxw_error close_workbook(lxw_workbook* workbook)
{
    // One lock serves the whole process: closings through this function run one at a time, while
    // filling different workbooks isn't held up.
    static std::mutex closing;
    const std::lock_guard lock(closing);
    return workbook_close(workbook);
}

NewWorkbook::NewWorkbook(const std::filesystem::path& file) : m_file(file)
{
    m_workbook = workbook_new(file.c_str());
    if (m_workbook == nullptr)
        throw WorkbookFileError(file, fmt::format("Cannot create workbook {}", file.string()));
}

NewWorkbook::~NewWorkbook()
{
    if (m_workbook != nullptr) {
        // An unfinished workbook is still closed so its memory goes; the half-made file is removed.
        close_workbook(m_workbook);
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
    }
}

lxw_worksheet* NewWorkbook::add_sheet(const std::string& name)
{
    // Checking first gives the library's own reason for a bad name, since adding the sheet would
    // only return null. The returned sheet belongs to the workbook and is invalid once that is
    // closed.
    check_lxw(workbook_validate_sheet_name(m_workbook, name.c_str()), "Invalid sheet name");
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, name.c_str());
    if (sheet == nullptr)
        throw std::runtime_error(fmt::format("Cannot add the sheet {}", name));
    return sheet;
}

lxw_format* NewWorkbook::add_format()
{
    lxw_format* format = workbook_add_format(m_workbook);
    if (format == nullptr)
        throw std::runtime_error("Cannot add a cell format");
    return format;
}

void NewWorkbook::close()
{
    lxw_workbook* workbook = m_workbook;
    // Cleared before closing, because workbook_close frees the workbook even when it fails;
    // otherwise the destructor would close it a second time.
    m_workbook = nullptr;
    const lxw_error error = close_workbook(workbook);
    if (error != LXW_NO_ERROR) {
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
        const std::string message =
            fmt::format("Cannot save workbook {}: {}", m_file.string(), lxw_strerror(error));
        // Running out of memory says nothing about the file, so it isn't reported as a file error.
        if (error == LXW_ERROR_MEMORY_MALLOC_FAILED)
            throw std::runtime_error(message);
        throw WorkbookFileError(m_file, message);
    }
}

void write_workbook_via(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        const std::function<void(NewWorkbook&)>& build)
{
    try {
        {
            // The inner scope destroys the workbook before the rename. If build throws, the
            // destructor closes and removes the temporary file before the outer handler runs.
            NewWorkbook workbook(temporary);
            build(workbook);
            workbook.close();
        }
        try {
            std::filesystem::rename(temporary, target);
        } catch (const std::filesystem::filesystem_error& error) {
            throw WorkbookFileError(target, error.what());
        }
    } catch (...) {
        std::error_code ignored;
        // The error_code form doesn't throw on a file-system error, so the original exception is
        // the one passed on.
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace vyx::excel
