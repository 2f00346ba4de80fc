#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "excel/xlsx_cell.h"
#include "excel/xlsx_reader.h"

namespace vyx::excel
{

// The XML of one worksheet, edited cell by cell. Cells keep their style when their value changes;
// texts are written inline so that the shared string table stays as it was.
class XlsxSheetXml
{
public:
    XlsxSheetXml(std::string part, const std::string& xml);

    const std::string& part_name() const { return m_part; }
    // The last row holding a stored cell; 0 when none.
    int max_row() const;
    bool is_covered_by_merge(int row, int column) const;

    // The cell's style index, 0 when the cell is not stored.
    int style(int row, int column) const;
    void set_style(int row, int column, int style);
    // Writes a value (an empty one clears the value); style and other attributes stay.
    void set_value(int row, int column, const XlsxValue& value);
    void set_number(int row, int column, double value)
    {
        set_value(row, column, XlsxValue::of_number(value));
    }
    void set_text(int row, int column, const std::string& text)
    {
        set_value(row, column, XlsxValue::of_text(text));
    }
    void clear_value(int row, int column) { set_value(row, column, XlsxValue{}); }

    std::string serialize() const;
    // Whether an edit replaced a formula: the workbook's calculation chain then no longer fits.
    bool removed_formulas() const { return m_removed_formulas; }

private:
    pugi::xml_node find_cell(int row, int column) const;
    pugi::xml_node cell_node(int row, int column);
    pugi::xml_node row_node(int row);
    std::string element_name(const char* local) const;
    void update_dimension(int row, int column);

    std::string m_part;
    pugi::xml_document m_document;
    pugi::xml_node m_sheet_data;
    std::string m_prefix;
    std::map<int, pugi::xml_node> m_rows;
    std::vector<CellRange> m_merged;
    bool m_removed_formulas = false;
};

// Edits an existing workbook: one or more sheets' XML are rewritten, every other package entry is
// copied with its compressed bytes as they were.
class XlsxPatcher
{
public:
    // Throws std::runtime_error when the file is not a readable workbook.
    explicit XlsxPatcher(const std::filesystem::path& source, FormulaReading formulas = FormulaReading::Text);
    ~XlsxPatcher();

    const XlsxWorkbook& workbook() const { return m_workbook; }

    // The sheet's XML for editing; nullptr when there is no such sheet.
    XlsxSheetXml* edit_sheet(const std::string& name);
    // Adds an empty worksheet after the last one.
    XlsxSheetXml& add_sheet(const std::string& name);

    // A cell style equal to `base_style` but with the given number format; reuses an existing
    // style when one matches, else adds one to the style sheet.
    int style_with_number_format(int base_style, const std::string& format_code);

    // Writes the workbook to `target` (may be the source) through a temporary file beside it.
    void save_as(const std::filesystem::path& target);

private:
    void load_styles();
    std::string current_part(const std::string& part) const;
    std::string drop_calculation_chain();

    XlsxWorkbook m_workbook;
    std::map<std::string, std::unique_ptr<XlsxSheetXml>> m_sheets;
    std::unique_ptr<pugi::xml_document> m_styles;
    bool m_styles_changed = false;
    std::map<std::string, std::string> m_extra_parts; // package parts rewritten besides sheets
};

// Whole numbers as integers ("8"), others in their shortest exact form ("71.5").
std::string number_xml_text(double value);

} // namespace vyx::excel
