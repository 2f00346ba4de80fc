#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "excel/xlsx_reader.h"

namespace vyx::web
{

// A workbook read from bytes held in memory: the reader opens files, so the bytes live in a private
// temporary file for as long as the workbook is read.
class WorkbookBytes
{
public:
    // Fails with "A <host> hibás XLSX-fájlt adott vissza." when the bytes are no readable workbook.
    WorkbookBytes(std::string_view content, std::string_view host);
    ~WorkbookBytes();
    WorkbookBytes(const WorkbookBytes&) = delete;
    WorkbookBytes& operator=(const WorkbookBytes&) = delete;

    const excel::XlsxWorkbook& workbook() const { return *m_workbook; }
    // A sheet by name, nullptr when there is none; damaged sheet XML fails as the constructor does.
    const excel::XlsxSheet* sheet(const std::string& name) const;
    const excel::XlsxSheet& active_sheet() const;

private:
    std::filesystem::path m_path;
    std::string m_host;
    std::unique_ptr<excel::XlsxWorkbook> m_workbook;
};

} // namespace vyx::web
