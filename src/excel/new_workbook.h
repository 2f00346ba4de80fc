#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <xlsxwriter.h>

namespace vyx::excel
{

// A workbook written from scratch with libxlsxwriter; the file appears at close().
class NewWorkbook
{
public:
    // Throws std::runtime_error when the workbook cannot be started.
    explicit NewWorkbook(const std::filesystem::path& file);
    ~NewWorkbook();
    NewWorkbook(const NewWorkbook&) = delete;
    NewWorkbook& operator=(const NewWorkbook&) = delete;

    lxw_workbook* get() const { return m_workbook; }
    // Throws std::runtime_error for a name the format refuses.
    lxw_worksheet* add_sheet(const std::string& name);
    lxw_format* add_format();
    // Writes the file; throws std::runtime_error with the library's reason when it fails.
    void close();

private:
    lxw_workbook* m_workbook = nullptr;
    std::filesystem::path m_file;
};

// Builds a workbook into `temporary` and moves it over `target` in one step. On failure the
// temporary file is removed and the target keeps its former content.
void write_workbook_via(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        const std::function<void(NewWorkbook&)>& build);

// Throws std::runtime_error naming `what` when a libxlsxwriter call failed.
void check_lxw(lxw_error error, const char* what);

} // namespace vyx::excel
