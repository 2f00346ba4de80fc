#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::test
{

// One cell of a workbook written at test time: text, number, or a time of day ("HH:MM:SS").
struct XlsxCell
{
    int row = 1;    // 1-based
    int column = 1; // 1-based
    std::variant<std::string, double> value;
    bool time_of_day = false; // value is "HH:MM:SS" written as a time cell
};

struct XlsxSheetSpec
{
    std::string name;
    std::vector<XlsxCell> cells;
};

// The bytes of an xlsx workbook with these sheets (the first one active).
std::string xlsx_bytes(const std::vector<XlsxSheetSpec>& sheets);

// One start row of a portal start-list workbook (row 9 onwards).
struct StartRow
{
    std::string time; // "HH:MM:SS" as a time cell, or empty
    int order = 1;
    std::string license_no, rider_name, horse_no, horse_name, club, category, horse_details;
};

// A "Startlista" workbook: A2 event, A3 competition, A5 judging rule, the rows from row 9, and extra
// cells (optional header columns and their values).
std::string startlist_xlsx(const std::string& event_name, const std::string& competition,
                           const std::string& adjudication, const std::vector<StartRow>& rows,
                           const std::vector<XlsxCell>& extra = {});

// A start-list row as the workbook reader gives it, for overlay tests.
nlohmann::json start_row(int order, const std::string& license, const std::string& rider,
                         const std::string& horse_no, const std::string& horse, const std::string& category);

} // namespace vyx::test
