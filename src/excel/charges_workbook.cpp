/*
 * Turns a charges sheet into ChargeRow records and adds up their amounts. read_charges_file
 * chooses the sheet, finds the heading row, maps folded headings to column numbers and then
 * converts the cells of each lower row with text_value and number_value. Start-fee columns are
 * recognised by normalize_start_header, whose result is also the key their amounts are stored
 * under. The group totals are computed from the maps on each call, so they follow later changes to
 * a row.
 */
#include "excel/charges_workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <regex>

#include "common/text.h"
#include "excel/xlsx_reader.h"

namespace vyx::excel
{

namespace
{

template <typename Value>
double sum_of(const OrderedMap<Value>& values)
{
    double sum = 0.0;
    for (const auto& [key, value] : values)
        sum += static_cast<double>(value);
    return sum;
}

bool from_chars_whole(std::string_view view, double& out)
{
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), out);
    // The number must use up the whole text; "12Ft" is refused rather than read as 12.
    return error == std::errc() && end == view.data() + view.size();
}

bool reads_as_float(const std::string& text, double& out)
{
    std::string_view view = text;
    // from_chars takes no leading "+", which a typed amount may carry.
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    // Refuses what is left of an empty text, a lone sign or a doubled one such as "--5"; a single
    // minus followed by a number passes.
    if (view.empty() || view.front() == '+' || view.front() == '-')
        return view.size() > 1 && view.front() == '-' && view[1] != '+' && view[1] != '-' &&
               from_chars_whole(view, out);
    return from_chars_whole(view, out);
}

} // namespace

double ChargeRow::entry_total() const
{
    return sum_of(entry_fees);
}
double ChargeRow::start_total() const
{
    return sum_of(starts);
}
double ChargeRow::extras_total() const
{
    return sum_of(extras);
}
double ChargeRow::prize_total() const
{
    return sum_of(prizes);
}

double ChargeRow::recalculated_total() const
{
    // Presence decides, not the amount: a manual total of 0 still replaces the computed sum.
    if (manual_total)
        return *manual_total;
    return stable_fee + entry_total() + start_total() + extras_total();
}

std::string text_value(const XlsxValue& value)
{
    if (value.is_empty())
        return {};
    return common::trim(value.to_text());
}

// "1 234,50" becomes "1234.50" and gives 1234.5. A dot as thousands separator isn't supported:
// "1.234,50" turns into "1.234.50", which isn't a whole number text and gives 0.0.
double number_value(std::string_view text)
{
    std::string compact;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact.push_back(c == ',' ? '.' : c);
    // A no-break space (the thousands separator of Hungarian number formats) is a blank too.
    for (const std::string nbsp : {"\xC2\xA0", "\xE2\x80\xAF"})
        for (std::size_t at = compact.find(nbsp); at != std::string::npos; at = compact.find(nbsp))
            compact.erase(at, nbsp.size());
    double number = 0.0;
    // from_chars also accepts words such as "inf" and "nan"; the finiteness check keeps them out
    // of the sums.
    if (compact.empty() || !reads_as_float(compact, number) || !std::isfinite(number))
        return 0.0;
    return number;
}

double number_value(const XlsxValue& value)
{
    if (value.is_empty())
        return 0.0;
    if (value.is_number())
        return value.number;
    return number_value(value.to_text());
}

std::string normalize_header(std::string_view text)
{
    // The table below lists lower-case letters only, so lower-casing has to come first.
    std::string folded = common::to_lower(common::trim(text));
    static const std::pair<const char*, const char*> accents[] = {{"á", "a"}, {"é", "e"}, {"í", "i"},
                                                                  {"ó", "o"}, {"ö", "o"}, {"ő", "o"},
                                                                  {"ú", "u"}, {"ü", "u"}, {"ű", "u"}};
    for (const auto& [from, to] : accents) {
        const std::string_view needle = from;
        for (std::size_t at = folded.find(needle); at != std::string::npos; at = folded.find(needle, at + 1))
            folded.replace(at, needle.size(), to);
    }
    return folded;
}

// Tries three spellings in turn: one that already has ".)" is returned trimmed but otherwise
// unchanged, "3a) 120 cm" gains the dot, and digits run together with "cm" are split into number
// and height.
std::optional<std::string> normalize_start_header(std::string_view heading)
{
    const std::string text = common::trim(heading);
    if (text.empty())
        return std::nullopt;
    static const std::regex dotted(R"(^\d+\s*[a-z]?\.\))", std::regex::icase);
    static const std::regex bracket(R"(^(\d+\s*[a-z]?)\)\s*(.*)$)", std::regex::icase);
    static const std::regex joined(R"(^(\d{3,5})\s*(cm\b.*)$)", std::regex::icase);
    std::smatch match;
    if (std::regex_search(text, match, dotted))
        return text;
    if (std::regex_match(text, match, bracket))
        return match[1].str() + ".) " + common::trim(match[2].str());
    if (std::regex_match(text, match, joined)) {
        const std::string digits = match[1].str();
        // Tries the shortest competition number first and takes the first split whose height lies
        // within 50 to 180. "1280cm" fails as 1 and 280, then gives "12.) 80cm". "120cm" has no
        // valid split and yields nothing.
        for (std::size_t split = 1; split < digits.size(); ++split) {
            const std::string height = digits.substr(split);
            // A height can't begin with zero, so "1090cm" isn't read as 1 and 090 but as "10.)
            // 90cm".
            if (height.size() < 2 || height.size() > 3 || height.front() == '0')
                continue;
            const int value = std::stoi(height);
            if (value < 50 || value > 180)
                continue;
            return std::to_string(std::stoll(digits.substr(0, split))) + ".) " + std::to_string(value) +
                   match[2].str();
        }
    }
    return std::nullopt;
}

int find_header_row(const XlsxSheet& sheet)
{
    const int last = std::min(20, sheet.max_row());
    for (int row = 1; row <= last; ++row) {
        // The flags start afresh in each row, because both headings must stand in the same one.
        bool license = false, rider = false;
        for (int column = 1; column <= sheet.max_column(); ++column) {
            const std::string folded = normalize_header(text_value(sheet.value(row, column)));
            license = license || folded == "igszam";
            rider = rider || folded == "lovas neve";
        }
        if (license && rider)
            return row;
    }
    return 1;
}

std::vector<ChargeRow> read_charges_file(const std::filesystem::path& file_name)
{
    const XlsxWorkbook workbook(file_name, FormulaReading::CachedValue);
    const XlsxSheet* found = workbook.sheet("Fizetés");
    if (!found) {
        if (workbook.sheet_names().empty())
            throw std::runtime_error("The workbook has no worksheet");
        found = &workbook.sheet_at(workbook.active_sheet_index());
    }
    const XlsxSheet& sheet = *found;
    const int header_row = find_header_row(sheet);

    std::map<std::string, int> columns;
    // Both lists are filled from left to right, which gives the fee maps of each row the sheet's
    // column order.
    std::vector<std::pair<int, std::string>> entry_columns;
    std::vector<std::pair<int, std::string>> start_columns;
    for (int column = 1; column <= sheet.max_column(); ++column) {
        const XlsxValue heading = sheet.value(header_row, column);
        if (heading.is_empty())
            continue;
        const std::string stored = heading.to_text();
        columns[normalize_header(stored)] = column; // the right-most of equal headings wins
        // This test uses the heading as stored, not the folded one, so case and accents must match
        // exactly.
        if (stored.starts_with("Nevezési díj"))
            entry_columns.emplace_back(column, stored);
        else if (auto key = normalize_start_header(stored))
            start_columns.emplace_back(column, *key);
    }
    // A missing heading falls back to a fixed position. For the box fee that is 0, meaning no such
    // column, and the fee is then 0.0; the row total falls back to the last column.
    const auto column_of = [&](const char* heading, int fallback) {
        const auto at = columns.find(heading);
        return at == columns.end() ? fallback : at->second;
    };
    const int license_col = column_of("igszam", 1), rider_col = column_of("lovas neve", 2),
              age_col = column_of("kor", 3), payer_col = column_of("nevezo", 4),
              medical_col = column_of("sportorvosi", 5), horse_no_col = column_of("startszam", 6),
              horse_col = column_of("lo neve", 7), club_col = column_of("egyesulet", 8),
              box_col = column_of("boxdij", 0), total_col = column_of("osszesen", sheet.max_column());

    std::vector<ChargeRow> rows;
    for (int row = header_row + 1; row <= sheet.max_row(); ++row) {
        const auto text_at = [&](int column) { return text_value(sheet.value(row, column)); };
        ChargeRow charge;
        charge.license_no = text_at(license_col);
        charge.rider_name = text_at(rider_col);
        charge.horse_name = text_at(horse_col);
        // One of the three identifying cells is enough to keep a row. A line holding only amounts,
        // such as a sum at the bottom, is left out.
        if (charge.license_no.empty() && charge.rider_name.empty() && charge.horse_name.empty())
            continue;
        charge.age = text_at(age_col);
        charge.payer = text_at(payer_col);
        charge.medical = text_at(medical_col);
        charge.horse_no = text_at(horse_no_col);
        charge.club = text_at(club_col);
        charge.stable_fee = box_col > 0 ? number_value(sheet.value(row, box_col)) : 0.0;
        charge.total = total_col > 0 ? number_value(sheet.value(row, total_col)) : 0.0;
        // Zero amounts are not stored, so a heading absent from the map means that nothing was
        // charged. If two columns share a heading, the right-most non-zero amount replaces the
        // earlier one.
        for (const auto& [column, heading] : entry_columns)
            if (const double value = number_value(sheet.value(row, column)); value != 0.0)
                charge.entry_fees.set(heading, value);
        for (const auto& [column, key] : start_columns)
            if (const double value = number_value(sheet.value(row, column)); value != 0.0) {
                charge.starts.set(key, value);
                // The sheet gives an amount but no count, so each charged competition begins with
                // one start.
                charge.start_counts.set(key, 1);
            }
        rows.push_back(std::move(charge));
    }
    return rows;
}

} // namespace vyx::excel
