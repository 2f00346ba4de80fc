#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyx::excel
{

// One cell's value as the workbook stores it. Dates and times are serial numbers (days since
// 1899-12-30) whose style has a date or time format.
struct XlsxValue
{
    enum class Kind
    {
        Empty,
        Number,
        Text,
        Bool,
        DateTime, // a date, or a date with a time of day
        Time,     // a time of day only (serial below 1)
        Error     // "#N/A" and friends, in `text`
    };

    Kind kind = Kind::Empty;
    double number = 0.0;   // Number, Bool (0 or 1), DateTime and Time
    std::string text;      // Text, Error; a formula's text ("=A1+1") when formulas are read as text
    bool integral = false; // a Number written without fraction or exponent ("15", not "15.0")

    static XlsxValue empty() { return {}; }
    static XlsxValue of_number(double value);
    static XlsxValue of_text(std::string value);
    static XlsxValue of_bool(bool value);

    bool is_empty() const { return kind == Kind::Empty; }
    bool is_number() const { return kind == Kind::Number; }
    bool is_text() const { return kind == Kind::Text; }
    bool is_temporal() const { return kind == Kind::DateTime || kind == Kind::Time; }

    // The value as Python's str() writes the value a spreadsheet reader returns: whole numbers
    // "15", other numbers "15.5" (repr), "True"/"False", dates "2009-05-12 00:00:00", times
    // "10:30:00"; empty text for an empty cell.
    std::string to_text() const;
};

bool operator==(const XlsxValue& a, const XlsxValue& b);

// A calendar date and time of day from a serial (1900 date system, with its phantom 29 February).
struct SerialDateTime
{
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
};
SerialDateTime serial_to_datetime(double serial);
double datetime_to_serial(const SerialDateTime& value);

// "A" -> 1, "AA" -> 27; 0 for text that is not a column name.
int column_index(std::string_view letters);
std::string column_letters(int index);
// "B13" -> (13, 2); std::nullopt when it is not a cell reference. "$" signs are allowed.
std::optional<std::pair<int, int>> parse_cell_ref(std::string_view ref);
std::string cell_ref(int row, int column);

// A rectangle of cells, 1-based and inclusive.
struct CellRange
{
    int first_row = 0, first_column = 0, last_row = 0, last_column = 0;
    bool contains(int row, int column) const
    {
        return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
    }
};
// "A1:C3" or "B2"; std::nullopt when malformed.
std::optional<CellRange> parse_range(std::string_view text);

// Whether an Excel number format shows a date or a time (built-in ids included).
bool is_date_format(int format_id, std::string_view format_code);

} // namespace vyx::excel
