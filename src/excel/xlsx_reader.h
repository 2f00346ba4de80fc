#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "excel/xlsx_cell.h"

namespace vyx::excel
{

class ZipArchive;

// One stored cell: its value, the formula it was computed from (without "="), and its style.
struct XlsxCell
{
    XlsxValue value; // the stored (cached) value
    std::string formula;
    bool has_formula = false;
    int style = 0;
};

enum class FormulaReading
{
    Text,       // a formula cell yields "=" and its formula
    CachedValue // a formula cell yields the value last computed by the program that saved it
};

class XlsxSheet
{
public:
    const std::string& name() const { return m_name; }
    // The package entry of the sheet's XML ("xl/worksheets/sheet1.xml").
    const std::string& part_name() const { return m_part; }

    // 1-based; nullptr for a cell that is not stored.
    const XlsxCell* cell(int row, int column) const;
    // The value as the workbook was opened to read formulas; empty for a missing cell.
    XlsxValue value(int row, int column) const;
    XlsxValue value(const std::string& ref) const;

    // The last row and column holding a stored cell (styled empty cells count); 0 when none.
    int max_row() const { return m_max_row; }
    int max_column() const { return m_max_column; }

    const std::vector<CellRange>& merged_ranges() const { return m_merged; }
    // True inside a merged range except at its top-left cell: such a cell cannot carry a value.
    bool is_covered_by_merge(int row, int column) const;

private:
    friend class XlsxWorkbook;
    std::string m_name;
    std::string m_part;
    FormulaReading m_formulas = FormulaReading::Text;
    std::map<int, std::vector<std::pair<int, XlsxCell>>> m_rows;
    std::vector<CellRange> m_merged;
    int m_max_row = 0;
    int m_max_column = 0;
};

// A workbook opened for reading. Sheets are parsed when first asked for.
class XlsxWorkbook
{
public:
    // Throws std::runtime_error when the file is not a readable workbook.
    explicit XlsxWorkbook(const std::filesystem::path& file, FormulaReading formulas = FormulaReading::Text);
    ~XlsxWorkbook();
    XlsxWorkbook(XlsxWorkbook&&) noexcept;
    XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;

    // Sheet names in workbook order.
    const std::vector<std::string>& sheet_names() const { return m_sheet_names; }
    bool has_sheet(const std::string& name) const;
    // The worksheet the workbook opens on (0 when it names none or a chart sheet).
    std::size_t active_sheet_index() const { return m_active_sheet; }
    // nullptr when there is no such sheet; throws std::runtime_error when its XML is damaged.
    const XlsxSheet* sheet(const std::string& name) const;
    const XlsxSheet& sheet_at(std::size_t index) const;
    std::string sheet_part(const std::string& name) const;

    // The package itself, for writers that patch it.
    const ZipArchive& archive() const { return *m_archive; }
    const std::string& workbook_part() const { return m_workbook_part; }
    const std::string& styles_part() const { return m_styles_part; }
    const std::vector<int>& cell_format_ids() const { return m_xf_format_ids; }

private:
    void load_sheet(std::size_t index) const;
    XlsxValue value_of(const char* type, const std::string& raw, int style) const;

    std::unique_ptr<ZipArchive> m_archive;
    FormulaReading m_formulas;
    std::vector<std::string> m_sheet_names;
    std::vector<std::string> m_sheet_parts;
    std::vector<std::string> m_shared_strings;
    std::vector<int> m_xf_format_ids;
    std::vector<bool> m_xf_is_date;
    std::string m_workbook_part;
    std::string m_styles_part;
    bool m_date1904 = false;
    std::size_t m_active_sheet = 0;
    mutable std::vector<std::unique_ptr<XlsxSheet>> m_sheets;
};

// Local name of an XML element without its namespace prefix ("x:row" -> "row").
std::string_view xml_local_name(const char* name);

// Resolves a relationship target against the folder of the part that owns it.
std::string resolve_part_path(const std::string& owner_part, const std::string& target);

} // namespace vyx::excel
