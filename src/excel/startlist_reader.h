#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "excel/result_rules.h"
#include "excel/xlsx_cell.h"
#include "models/rider.h"
#include "rules/rule_engine.h"

namespace vyx::excel
{

class XlsxSheet;

inline constexpr const char* STARTLIST_SHEET = "Startlista";
// First data row of the result sheet; row 12 holds the result column headings.
inline constexpr int RESULT_START_ROW = 13;

// The competition information cells of a start-list workbook, as stored (empty means null).
struct StartlistInfo
{
    XlsxValue competition_name; // A2
    XlsxValue class_name;       // A3
    XlsxValue course_info;      // A4
    XlsxValue judging;          // A5
    XlsxValue draw_order;       // A7
    std::optional<int> speed;   // the number after "Iram:" in A4

    // Keys of the record with null for empty cells; numbers stay numbers.
    nlohmann::json to_json() const;
};

// Reads the sheet "Startlista": riders from the data rows below the heading row and the
// information cells. Throws std::runtime_error for a file that is not a workbook or has no such sheet.
std::pair<models::RiderList, StartlistInfo> read_startlist_and_info(const std::filesystem::path& file_name);

// Restores results from the workbook's result sheet (rows from 13) into the riders; returns the
// number of rows restored, 0 without a result sheet.
int read_existing_results(const std::filesystem::path& file_name, const models::RiderList& riders,
                          const ResultRules& rules);

// The same with the competition's RuleEngine (nullptr: mode `faults_time`).
int read_existing_results(const std::filesystem::path& file_name, const models::RiderList& riders,
                          const rules::RuleEngine* rule_engine);

// Building blocks with rules of their own, for the callers and tests that need them.

// NFKD, marks dropped, case-folded, "." as blank, white space collapsed: "Szül. év" -> "szul ev".
std::string normalized_optional_header(const XlsxValue& value);

// Column numbers (1-based, 0 when absent) of the start-list fields.
struct StartlistColumns
{
    int heading_row = 8;
    int start_time = 1, order = 2, license_no = 3, rider = 4, horse_no = 5, horse = 6, club = 7, category = 8,
        start_fee = 9, horse_details = 11, trainer = 0;
};
StartlistColumns find_startlist_columns(const XlsxSheet& sheet);

struct OptionalRiderColumns
{
    int trainer = 0, gender = 0, birth_year = 0, age = 0;
};
OptionalRiderColumns find_optional_rider_columns(const XlsxSheet& sheet);

// "HH:MM:SS" from a time cell or the first clock time in a text; other text trimmed as it is.
std::string format_start_time(const XlsxValue& value);

// Birth year from a birth-year text, else an age (or a year) text; between 1900 and this year.
std::optional<int> parse_birth_year(const XlsxValue& birth_value, const XlsxValue& age_value,
                                    int current_year);

// The speed after "iram", "irám", "irány" or "irany" (any case), an optional colon and blanks.
std::optional<int> parse_course_speed(const std::string& course_info);

// The cell's text with "," as decimal point read as a number; null when empty or not a number.
std::optional<double> as_number(const XlsxValue& value);
// The truncated whole part of as_number, 0 when it gives none.
long long as_int(const XlsxValue& value);

// The start order of a rider as its workbook text.
std::string start_order_text(const models::Rider& rider);

} // namespace vyx::excel
