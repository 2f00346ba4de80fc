/*
 * Builds the workbooks that the tests load into the fake portal, and start rows in JSON form.
 * startlist_xlsx() lays out a start list as cells and passes the sheet to xlsx_bytes(), which
 * writes it with libxlsxwriter and returns the bytes of the file.
 */
#include "official_fixtures.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <xlsxwriter.h>

#include "common/crypto.h"

namespace vyx::test
{

// The library writes to a path, so the workbook takes a detour through a temporary file; the
// random part of the name keeps tests running side by side apart.
std::string xlsx_bytes(const std::vector<XlsxSheetSpec>& sheets)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("vyx-official-fixture-" + common::random_hex(8) + ".xlsx");
    lxw_workbook* workbook = workbook_new(path.c_str());
    lxw_format* time_format = workbook_add_format(workbook);
    format_set_num_format(time_format, "hh:mm:ss");
    for (const auto& spec : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, spec.name.c_str());
        for (const auto& cell : spec.cells) {
            // Cells are given as in a spreadsheet, counted from 1, and the library counts from 0:
            // {1, 1} becomes row 0, column 0, which is A1.
            const auto row = static_cast<lxw_row_t>(cell.row - 1);
            const auto column = static_cast<lxw_col_t>(cell.column - 1);
            if (cell.time_of_day) {
                // Needs a string in the form HH:MM:SS with two digits each, since the parts are
                // cut at fixed positions. "09:02:00" gives 9, 2 and 0; "9:30:00" would lose its
                // minutes.
                const auto& text = std::get<std::string>(cell.value);
                // With year, month and day at 0 the cell holds only the fraction of a day:
                // 09:00:00 is 0.375.
                lxw_datetime time{0,
                                  0,
                                  0,
                                  std::stoi(text.substr(0, 2)),
                                  std::stoi(text.substr(3, 2)),
                                  static_cast<double>(std::stoi(text.substr(6, 2)))};
                worksheet_write_datetime(sheet, row, column, &time, time_format);
            } else if (const auto* text = std::get_if<std::string>(&cell.value)) {
                worksheet_write_string(sheet, row, column, text->c_str(), nullptr);
            } else {
                worksheet_write_number(sheet, row, column, std::get<double>(cell.value), nullptr);
            }
        }
    }
    // The file is written only here, and the call also frees the workbook with its sheets and
    // formats, so none of them may be used afterwards.
    if (workbook_close(workbook) != LXW_NO_ERROR)
        throw std::runtime_error("workbook not written");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

std::string startlist_xlsx(const std::string& event_name, const std::string& competition,
                           const std::string& adjudication, const std::vector<StartRow>& rows,
                           const std::vector<XlsxCell>& extra)
{
    XlsxSheetSpec sheet{"Startlista", {{2, 1, event_name}, {3, 1, competition}, {5, 1, adjudication}}};
    // Start rows begin at row 9, below the titles in rows 2, 3 and 5.
    int row = 9;
    for (const auto& start : rows) {
        // No cell at all for an empty time; xlsx_bytes() could not cut one into hours and minutes.
        if (!start.time.empty())
            sheet.cells.push_back({row, 1, start.time, true});
        sheet.cells.push_back({row, 2, static_cast<double>(start.order)});
        sheet.cells.push_back({row, 3, start.license_no});
        sheet.cells.push_back({row, 4, start.rider_name});
        sheet.cells.push_back({row, 5, start.horse_no});
        sheet.cells.push_back({row, 6, start.horse_name});
        sheet.cells.push_back({row, 7, start.club});
        sheet.cells.push_back({row, 8, start.category});
        sheet.cells.push_back({row, 11, start.horse_details});
        ++row;
    }
    // Added last, so an extra cell at a position already used replaces the one there.
    sheet.cells.insert(sheet.cells.end(), extra.begin(), extra.end());
    return xlsx_bytes({sheet});
}

nlohmann::json start_row(int order, const std::string& license, const std::string& rider,
                         const std::string& horse_no, const std::string& horse, const std::string& category)
{
    return {{"start_order", order}, {"license_no", license},  {"rider_name", rider},
            {"horse_no", horse_no}, {"horse_name", horse},    {"club", ""},
            {"category", category}, {"status", "not_started"}};
}

} // namespace vyx::test
