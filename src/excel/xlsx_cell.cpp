/*
 * Converts workbook cell values to text, day serials to calendar dates and back, and cell
 * references such as "B13" to numbers and back. Dates stay plain serials inside XlsxValue and are
 * split into year down to microsecond only when their text is wanted. Ranges are read as two
 * single references whose corners are then put in order, and references in turn rest on the
 * column-letter reader. The functions share no state, and malformed references come back as 0 or
 * an empty optional, not as an exception. A separate scan of the number format decides whether a
 * serial is to be seen as a date.
 */
#include "excel/xlsx_cell.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/float_text.h"

namespace vyx::excel
{

XlsxValue XlsxValue::of_number(double value)
{
    XlsxValue result;
    result.kind = Kind::Number;
    result.number = value;
    // The bound of 1e15 keeps the cast to long long in to_text in range and exact. 15.0 counts as
    // integral and prints as "15"; 15.5, infinities and NaN do not count.
    result.integral = std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15;
    return result;
}

XlsxValue XlsxValue::of_text(std::string value)
{
    XlsxValue result;
    result.kind = Kind::Text;
    result.text = std::move(value);
    return result;
}

XlsxValue XlsxValue::of_bool(bool value)
{
    XlsxValue result;
    result.kind = Kind::Bool;
    result.number = value ? 1.0 : 0.0;
    return result;
}

namespace
{

std::string time_text(const SerialDateTime& value)
{
    std::string text = fmt::format("{:02}:{:02}:{:02}", value.hour, value.minute, value.second);
    // The fraction is written only when it is not zero, padded to six digits: 250 milliseconds
    // give ".250000".
    if (value.microsecond != 0)
        text += fmt::format(".{:06}", value.microsecond);
    return text;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, int& month, int& day)
{
    // Moves day 0 to 1 March of year 0, so that the leap day is the last day of a counted year and
    // month lengths follow one formula. Day 0 (1970-01-01) becomes 719468: era 4, year 369 of the
    // era, day 306, which is 1 January, and the year is raised by one to 1970.
    days += 719468;
    // Integer division truncates toward zero, so negative days are shifted first to land in the
    // era below.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

// The inverse of civil_from_days with the same March-based year: January and February count as
// months 10 and 11 of the year before.
std::int64_t days_from_civil(int year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(month > 2 ? month - 3 : month + 9) + 2) / 5 +
                         static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 1899-12-30 as days since 1970-01-01.
constexpr std::int64_t SERIAL_EPOCH_DAYS = -25569;

} // namespace

SerialDateTime serial_to_datetime(double serial)
{
    SerialDateTime result;
    double whole = std::floor(serial);
    const double fraction = serial - whole;
    // Rounding to whole milliseconds absorbs the binary noise of the day fraction; a third of a
    // day gives exactly 08:00:00.
    auto millis = static_cast<std::int64_t>(std::llround(fraction * 86400.0 * 1000.0));
    // A fraction just under a full day can round up to 24:00:00, which has to carry into the next
    // date.
    if (millis >= 86400000) {
        whole += 1;
        millis -= 86400000;
    }
    // Serials below 60 lie before the 29 February 1900 that the format counts but never was.
    if (serial > 0 && serial < 60)
        whole += 1;
    // With the step above, serial 1 is 1900-01-01 and 59 is 1900-02-28; from 61 on, which is
    // 1900-03-01, no step is needed.
    civil_from_days(SERIAL_EPOCH_DAYS + static_cast<std::int64_t>(whole), result.year, result.month,
                    result.day);
    result.hour = static_cast<int>(millis / 3600000);
    result.minute = static_cast<int>(millis / 60000 % 60);
    result.second = static_cast<int>(millis / 1000 % 60);
    result.microsecond = static_cast<int>(millis % 1000) * 1000;
    return result;
}

double datetime_to_serial(const SerialDateTime& value)
{
    double days =
        static_cast<double>(days_from_civil(value.year, value.month, value.day) - SERIAL_EPOCH_DAYS);
    // Takes back the extra day that serial_to_datetime adds to small serials: 1900-02-28 lies 60
    // days after the epoch and becomes 59. A bare time such as 0.5 reads as noon on 1899-12-31 and
    // returns to 0.5 here.
    if (days > 0 && days <= 60)
        days -= 1;
    const double seconds = value.hour * 3600.0 + value.minute * 60.0 + value.second + value.microsecond / 1e6;
    return days + seconds / 86400.0;
}

std::string XlsxValue::to_text() const
{
    switch (kind) {
    case Kind::Empty:
        return {};
    case Kind::Number:
        if (integral)
            return fmt::format("{}", static_cast<long long>(number));
        return common::python_float_repr(number);
    case Kind::Text:
    case Kind::Error:
        return text;
    case Kind::Bool:
        return number != 0.0 ? "True" : "False";
    case Kind::DateTime: {
        const SerialDateTime value = serial_to_datetime(number);
        return fmt::format("{:04}-{:02}-{:02} ", value.year, value.month, value.day) + time_text(value);
    }
    // The serial still passes through the date conversion, but its date part is dropped.
    case Kind::Time:
        return time_text(serial_to_datetime(number));
    }
    return {};
}

bool operator==(const XlsxValue& a, const XlsxValue& b)
{
    // Kinds are never converted for the comparison, so the number 1 and the boolean true differ.
    // The integral flag is not compared.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case XlsxValue::Kind::Empty:
        return true;
    case XlsxValue::Kind::Text:
    case XlsxValue::Kind::Error:
        return a.text == b.text;
    default:
        return a.number == b.number;
    }
}

int column_index(std::string_view letters)
{
    // At most three letters are read, which keeps the index at or below 18278 ("ZZZ") and rules
    // out overflow.
    if (letters.empty() || letters.size() > 3)
        return 0;
    int index = 0;
    for (const char c : letters) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper < 'A' || upper > 'Z')
            return 0;
        // Base 26 with digits 1 to 26 and no zero: "AB" gives 1 * 26 + 2 = 28.
        index = index * 26 + (upper - 'A' + 1);
    }
    return index;
}

std::string column_letters(int index)
{
    std::string letters;
    while (index > 0) {
        // The digits run from 1 to 26, hence the index - 1 in both steps: 28 gives "B", then 1
        // gives "A", so "AB". Zero or a negative index gives an empty string.
        const int rest = (index - 1) % 26;
        letters.insert(letters.begin(), static_cast<char>('A' + rest));
        index = (index - 1) / 26;
    }
    return letters;
}

std::optional<std::pair<int, int>> parse_cell_ref(std::string_view ref)
{
    std::size_t pos = 0;
    if (pos < ref.size() && ref[pos] == '$')
        ++pos;
    const std::size_t letters_start = pos;
    while (pos < ref.size() && ((ref[pos] >= 'A' && ref[pos] <= 'Z') || (ref[pos] >= 'a' && ref[pos] <= 'z')))
        ++pos;
    const int column = column_index(ref.substr(letters_start, pos - letters_start));
    if (column == 0)
        return std::nullopt;
    if (pos < ref.size() && ref[pos] == '$')
        ++pos;
    if (pos >= ref.size())
        return std::nullopt;
    long row = 0;
    for (; pos < ref.size(); ++pos) {
        // The size is tested before the next digit is added, so the row stays at or below
        // 100000009 and fits a 32-bit long.
        if (ref[pos] < '0' || ref[pos] > '9' || row > 10000000)
            return std::nullopt;
        row = row * 10 + (ref[pos] - '0');
    }
    if (row < 1)
        return std::nullopt;
    // The row comes first in the pair although the column comes first in the text.
    return std::make_pair(static_cast<int>(row), column);
}

std::string cell_ref(int row, int column)
{
    return column_letters(column) + std::to_string(row);
}

std::optional<CellRange> parse_range(std::string_view text)
{
    const std::size_t colon = text.find(':');
    // Without a colon, substr takes the whole text, and the single cell serves as both corners.
    const auto first = parse_cell_ref(text.substr(0, colon));
    if (!first)
        return std::nullopt;
    auto last = first;
    if (colon != std::string_view::npos) {
        last = parse_cell_ref(text.substr(colon + 1));
        if (!last)
            return std::nullopt;
    }
    CellRange range;
    // Corners may come in any order: "C3:A1" gives the same range as "A1:C3". CellRange::contains
    // depends on first not exceeding last.
    range.first_row = std::min(first->first, last->first);
    range.last_row = std::max(first->first, last->first);
    range.first_column = std::min(first->second, last->second);
    range.last_column = std::max(first->second, last->second);
    return range;
}

bool is_date_format(int format_id, std::string_view format_code)
{
    if ((format_id >= 14 && format_id <= 22) || (format_id >= 45 && format_id <= 47))
        return true;
    // Ids below 164 are reserved for built-in formats, so without a code there is nothing left to
    // examine.
    if (format_id < 164 && format_code.empty())
        return false;
    // Only the first section counts; quoted text, escaped characters and bracketed parts other
    // than elapsed-time units ([h], [mm], [ss]) are not date letters.
    bool previous_escape_or_fill = false;
    for (std::size_t i = 0; i < format_code.size(); ++i) {
        const char c = format_code[i];
        if (c == ';')
            break;
        if (c == '"') {
            const std::size_t end = format_code.find('"', i + 1);
            if (end == std::string_view::npos)
                break;
            i = end;
            previous_escape_or_fill = false;
            continue;
        }
        if (c == '\\' || c == '_') {
            ++i;
            previous_escape_or_fill = true;
            continue;
        }
        // Skipping brackets keeps colours out of the letter test: the "d" in "[Red]0" must not
        // make the number a date.
        if (c == '[') {
            const std::size_t end = format_code.find(']', i + 1);
            if (end == std::string_view::npos)
                break;
            const std::string_view inner = format_code.substr(i + 1, end - i - 1);
            if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" ||
                inner == "ss")
                return true;
            i = end;
            continue;
        }
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (!previous_escape_or_fill &&
            (lower == 'd' || lower == 'm' || lower == 'h' || lower == 'y' || lower == 's'))
            return true;
        previous_escape_or_fill = false;
    }
    return false;
}

} // namespace vyx::excel
