/*
 * Lays out a three-column summary sheet from rows that already carry their style and values.
 * write_organizer_workbook names a temporary file and hands write_sheet to write_workbook_via as
 * the build step. write_sheet creates the formats first, then writes the two merged lines, the
 * body rows and the page setup. Library calls that return an error code go through check_lxw, so a
 * refused cell ends the build with an exception.
 */
#include "excel/organizer_workbook.h"

#include "excel/new_workbook.h"

namespace vyx::excel
{

namespace
{

constexpr lxw_color_t TITLE_FILL = 0x17365D;
constexpr lxw_color_t SECTION_FILL = 0x2F75B5;
constexpr lxw_color_t HEADER_FILL = 0xD9EAF7;
constexpr lxw_color_t RULE = 0xCBD5E1;
constexpr const char* MONEY_FORMAT = "#,##0 \"Ft\"";

// The pointers belong to the workbook that made them and are valid only until it is closed.
struct Formats
{
    lxw_format* title = nullptr;
    lxw_format* made = nullptr;
    // [style][money]
    lxw_format* cell[3][2] = {};
};

// Title and header rows differ in fill and font, while a plain row keeps just the thin rule and
// top alignment shared by all three styles.
lxw_format* row_format(NewWorkbook& workbook, SummaryRowStyle style, bool money)
{
    lxw_format* format = workbook.add_format();
    format_set_bottom(format, LXW_BORDER_THIN);
    format_set_bottom_color(format, RULE);
    format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
    if (style == SummaryRowStyle::title) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, SECTION_FILL);
        format_set_bold(format);
        format_set_font_color(format, LXW_COLOR_WHITE);
    } else if (style == SummaryRowStyle::header) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, HEADER_FILL);
        format_set_bold(format);
    }
    if (money)
        format_set_num_format(format, MONEY_FORMAT);
    return format;
}

void write_sheet(NewWorkbook& workbook, const OrganizerWorkbook& book)
{
    lxw_worksheet* sheet = workbook.add_sheet("Rendezői összesítő");
    Formats formats;
    formats.title = workbook.add_format();
    format_set_bold(formats.title);
    format_set_font_size(formats.title, 18);
    format_set_font_color(formats.title, LXW_COLOR_WHITE);
    format_set_pattern(formats.title, LXW_PATTERN_SOLID);
    format_set_bg_color(formats.title, TITLE_FILL);
    format_set_align(formats.title, LXW_ALIGN_CENTER);
    format_set_align(formats.title, LXW_ALIGN_VERTICAL_CENTER);
    formats.made = workbook.add_format();
    format_set_align(formats.made, LXW_ALIGN_RIGHT);
    // The loop casts 0, 1 and 2 to SummaryRowStyle, and the rows are later looked up by the same
    // numbers. A new style therefore needs a larger array and loop bound.
    for (int style = 0; style < 3; ++style)
        for (int money = 0; money < 2; ++money)
            formats.cell[style][money] =
                row_format(workbook, static_cast<SummaryRowStyle>(style), money == 1);

    check_lxw(worksheet_merge_range(sheet, 0, 0, 0, 2, book.title.c_str(), formats.title), "Title");
    check_lxw(worksheet_merge_range(sheet, 1, 0, 1, 2, book.made.c_str(), formats.made), "Made");
    check_lxw(worksheet_set_column(sheet, 0, 0, 42, nullptr), "Column width");
    check_lxw(worksheet_set_column(sheet, 1, 1, 22, nullptr), "Column width");
    check_lxw(worksheet_set_column(sheet, 2, 2, 25, nullptr), "Column width");

    // Rows count from 0 here, so 3 is the sheet's fourth row and index 2 stays empty below the
    // merged lines.
    lxw_row_t row = 3;
    for (const SummaryRow& line : book.rows) {
        const int style = static_cast<int>(line.style);
        for (lxw_col_t column = 0; column < 3; ++column) {
            const SummaryCell& cell = line.cells[column];
            if (const auto* text = std::get_if<std::string>(&cell)) {
                check_lxw(worksheet_write_string(sheet, row, column, text->c_str(), formats.cell[style][0]),
                          "Cell");
            } else if (const auto* number = std::get_if<double>(&cell)) {
                // The money flag counts only on plain rows; a number in a title or header row
                // keeps that row's format without the currency.
                const bool money = line.money[column] && line.style == SummaryRowStyle::plain;
                check_lxw(
                    worksheet_write_number(sheet, row, column, *number, formats.cell[style][money ? 1 : 0]),
                    "Cell");
            } else {
                // An empty cell is still written, with its format, so that the fill and the bottom
                // rule run unbroken across all three columns.
                check_lxw(worksheet_write_blank(sheet, row, column, formats.cell[style][0]), "Cell");
            }
        }
        ++row;
    }

    // Four rows stay in view: the two merged lines, the empty row and the first entry of
    // book.rows.
    worksheet_freeze_panes(sheet, 4, 0);
    worksheet_set_portrait(sheet);
    worksheet_set_paper(sheet, 9); // A4
    // One page wide; a height of 0 lets the sheet run to as many pages as its rows need.
    worksheet_fit_to_pages(sheet, 1, 0);
    worksheet_center_horizontally(sheet);
    worksheet_set_margins(sheet, 0.2, 0.2, 0.2, 0.3);
}

} // namespace

void write_organizer_workbook(const OrganizerWorkbook& workbook, const std::filesystem::path& target)
{
    // For "summary.xlsx" this gives ".summary.tmp.xlsx" in the same folder, so the final move
    // stays within one directory.
    const std::filesystem::path temporary =
        target.parent_path() / ("." + target.stem().string() + ".tmp" + target.extension().string());
    write_workbook_via(target, temporary, [&](NewWorkbook& book) { write_sheet(book, workbook); });
}

} // namespace vyx::excel
