#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <xlsxwriter.h>

namespace vyx::excel
{

// The workbook file itself could not be written or moved into place (a read-only folder, a file the
// spreadsheet program holds open), as opposed to a fault in the workbook's content.
class WorkbookFileError : public std::runtime_error
{
public:
    WorkbookFileError(std::filesystem::path file, const std::string& message)
        : std::runtime_error(message), m_file(std::move(file))
    {}
    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

// libxlsxwriter stamps a workbook's creation time through gmtime's one shared buffer when it closes
// the workbook: every close of the process goes through here, one at a time.
lxw_error close_workbook(lxw_workbook* workbook);

// A workbook written from scratch with libxlsxwriter; the file appears at close().
class NewWorkbook
{
public:
    // Throws WorkbookFileError when the workbook cannot be started.
    explicit NewWorkbook(const std::filesystem::path& file);
    ~NewWorkbook();
    NewWorkbook(const NewWorkbook&) = delete;
    NewWorkbook& operator=(const NewWorkbook&) = delete;

    lxw_workbook* get() const { return m_workbook; }
    // Throws std::runtime_error for a name the format refuses.
    lxw_worksheet* add_sheet(const std::string& name);
    lxw_format* add_format();
    // Writes the file; throws WorkbookFileError with the library's reason when it cannot be written,
    // std::runtime_error when the library runs out of memory.
    void close();

private:
    lxw_workbook* m_workbook = nullptr;
    std::filesystem::path m_file;
};

// Builds a workbook into `temporary` and moves it over `target` in one step. On failure the
// temporary file is removed and the target keeps its former content; a failed move throws
// WorkbookFileError naming the target.
void write_workbook_via(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        const std::function<void(NewWorkbook&)>& build);

// Throws std::runtime_error naming `what` when a libxlsxwriter call failed.
void check_lxw(lxw_error error, const char* what);

} // namespace vyx::excel
