/*
 * Reads riders and competition data from the start-list sheet and restores earlier results from
 * the workbook's result sheet. For the start list, the heading row is located by normalised
 * heading texts and the rows below it become riders, while the competition data come from fixed
 * cells of the same sheet. Restoring is a second step that needs the riders to exist already: a
 * result row is matched to its rider by licence, horse number and category, and its cells are read
 * as the active mode lays them out. That layout is the one export_results writes, so columns and
 * wording have to agree between the two.
 */
#include "excel/startlist_reader.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "common/text.h"
#include "excel/engine_result_rules.h"
#include "excel/xlsx_reader.h"
#include "models/rider_status.h"

namespace vyx::excel
{

namespace
{

using models::Rider;

// Continues the search behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as an empty text is found at each position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// Blank means no value or an empty text. A text made of spaces still counts as filled, since
// nothing is trimmed here.
bool is_blank_value(const XlsxValue& value)
{
    return value.is_empty() || (value.is_text() && value.text.empty());
}

// Keeps the cell's type in the JSON: an integral 3 goes out as 3 and not 3.0, a truth value as
// true or false, and the kinds without a case of their own as text.
nlohmann::json value_json(const XlsxValue& value)
{
    switch (value.kind) {
    case XlsxValue::Kind::Empty:
        return nullptr;
    case XlsxValue::Kind::Number:
        if (value.integral)
            return static_cast<long long>(value.number);
        return value.number;
    case XlsxValue::Kind::Bool:
        return value.number != 0.0;
    default:
        return value.to_text();
    }
}

// tm_year counts from 1900, so 124 stands for 2024.
int current_local_year()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

enum class Field
{
    StartTime,
    Order,
    LicenseNo,
    Rider,
    HorseNo,
    Horse,
    Club,
    Category,
    StartFee,
    HorseDetails,
    Trainer
};

// Spelled as normalized_optional_header returns them: lower case, without accents or dots. Both
// column searches use this set, so a trainer column is recognised in the main heading row and also
// apart from it.
const std::set<std::string>& trainer_headings()
{
    static const std::set<std::string> headings = {"edzo",    "edzok",     "edzoje",
                                                   "trainer", "edzo neve", "lovas edzoje"};
    return headings;
}

// Expects an already normalised heading. Matches are exact, so "lovas neme" is not taken for the
// rider column "lovas"; only the horse details go by their beginning, whatever follows the last
// slash.
std::optional<Field> main_field_of(const std::string& heading)
{
    static const std::map<std::string, Field> fields = {
        {"kezdet", Field::StartTime},   {"#", Field::Order},
        {"sorrend", Field::Order},      {"igazolasi szam", Field::LicenseNo},
        {"lovas", Field::Rider},        {"rajtszam", Field::HorseNo},
        {"lo", Field::Horse},           {"egyesulet", Field::Club},
        {"kategoria", Field::Category}, {"startdij", Field::StartFee},
    };
    if (const auto found = fields.find(heading); found != fields.end())
        return found->second;
    if (heading.rfind("szulev/szin/nem/", 0) == 0)
        return Field::HorseDetails;
    if (trainer_headings().count(heading) != 0)
        return Field::Trainer;
    return std::nullopt;
}

std::string trimmed_text(const XlsxValue& value)
{
    return common::trim(value.to_text());
}

// Python-like float(): surrounding blanks, a leading sign, "inf" and "nan" are accepted.
std::optional<double> parse_float_text(std::string text)
{
    text = common::trim(text);
    if (text.empty())
        return std::nullopt;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    bool negative = false;
    // from_chars accepts a minus but no plus, so the sign is taken off by hand.
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    // A second sign is refused here; otherwise from_chars would read the "-5" left over from "--5"
    // and the result would be 5. A lone sign has no digits and is refused too.
    if (begin == end || *begin == '+' || *begin == '-')
        return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return negative ? -value : value;
}

// Column 0 stands for a heading that was not found and yields an empty value, so callers can read
// optional columns without asking first.
XlsxValue cell(const XlsxSheet& sheet, int row, int column)
{
    return column > 0 ? sheet.value(row, column) : XlsxValue{};
}

std::string folded_category(const std::string& category)
{
    return common::fold_text(category);
}

using ResultKey = std::tuple<std::string, std::string, std::string>;

// Licence and horse number are compared trimmed, the category case-folded. An empty category in a
// key serves as the fallback entry of build_rider_lookup.
ResultKey result_key(const std::string& license, const std::string& horse, const std::string& category)
{
    return {common::trim(license), common::trim(horse), folded_category(category)};
}

// Maps keys to riders owned by the list, so the result is valid only as long as the list keeps
// them. Of two riders with the same full key, the later one wins.
std::map<ResultKey, Rider*> build_rider_lookup(const models::RiderList& riders)
{
    std::map<ResultKey, Rider*> lookup;
    std::map<std::pair<std::string, std::string>, std::vector<Rider*>> pairs;
    for (const auto& rider : riders) {
        if (!rider)
            continue;
        const ResultKey key = result_key(rider->license_no, rider->horse_no, rider->category);
        lookup[key] = rider.get();
        pairs[{std::get<0>(key), std::get<1>(key)}].push_back(rider.get());
    }
    // A licence and horse pair with a single start is also entered without category, so a result
    // row still finds it when its category was altered. A pair that starts in two categories gets
    // no such entry, because the row could belong to either.
    for (const auto& [pair, starts] : pairs)
        if (starts.size() == 1)
            lookup[{pair.first, pair.second, std::string()}] = starts.front();
    return lookup;
}

// Looks for the "ÖV" sub-headings that the export writes for jump-off columns, with or without the
// accent. Only then may L and M be read as jump-off faults and time.
bool is_jump_off_result_sheet(const XlsxSheet& sheet)
{
    for (int column = column_index("J"); column <= column_index("P"); ++column) {
        const std::string heading = common::to_lower(sheet.value(12, column).to_text());
        if (heading.find("öv") != std::string::npos || heading.find("ov") != std::string::npos)
            return true;
    }
    return false;
}

// Accepts the short codes and the Hungarian words, accented or not, in upper or lower case. No
// value means the cell holds no status and is to be read as a measured result.
std::optional<std::string> normalize_status(const XlsxValue& value)
{
    static const std::map<std::string, std::string_view> words = {
        {"EL", models::STATUS_EL},           {"KIZÁRVA", models::STATUS_EL},
        {"KIZARVA", models::STATUS_EL},      {"RET", models::STATUS_RET},
        {"FELADTA", models::STATUS_RET},     {"WD", models::STATUS_WD},
        {"VISSZALÉPETT", models::STATUS_WD}, {"VISSZALEPETT", models::STATUS_WD},
        {"DNS", models::STATUS_DNS},         {"NEM INDULT", models::STATUS_DNS},
        {"VK", models::STATUS_VK},
    };
    const auto found = words.find(common::to_upper(common::trim(value.to_text())));
    if (found == words.end())
        return std::nullopt;
    return std::string(found->second);
}

// Folds "õ" and "ö" to "ő", so "Idõ", "Idö" and "Idő" compare equal. Lowering comes first because
// only the small letters are replaced.
std::string normalize_result_header(const XlsxValue& value)
{
    std::string text = common::to_lower(common::trim(value.to_text()));
    text = replace_all(std::move(text), "õ", "ő");
    return replace_all(std::move(text), "ö", "ő");
}

// Keeps a truth value as such and passes anything else that is filled as text, the two forms
// normalize_exam_result takes.
nlohmann::json exam_cell_json(const XlsxValue& value)
{
    if (value.kind == XlsxValue::Kind::Bool)
        return value.number != 0.0;
    if (value.is_empty())
        return nullptr;
    return value.to_text();
}

// One result row into its rider; false when the row holds nothing to restore.
bool restore_result_row(const XlsxSheet& sheet, int row, Rider& rider, const std::string& mode,
                        bool jump_off_sheet, const ResultRules& rules)
{
    auto at = [&](const char* letters) { return sheet.value(row, column_index(letters)); };
    const XlsxValue j = at("J");

    // An exam cell with no recognisable outcome falls through to the ordinary reading, so a status
    // word in J still counts. The rank set here is provisional: read_existing_results replaces it
    // with the place in column I.
    if (rules.is_rev_practical_exam(rider)) {
        const std::string outcome = rules.normalize_exam_result(exam_cell_json(j));
        if (!outcome.empty()) {
            rider.status = std::string(models::STATUS_FINISHED);
            rider.exam_result = outcome;
            rider.rank = outcome == "passed" ? std::optional<int>(1) : std::nullopt;
            return true;
        }
    }

    const bool has_fault_column =
        normalize_result_header(sheet.value(12, column_index("J"))).find("hiba") != std::string::npos;
    // J normally decides whether the row holds a result. In `style_competition` with a faults
    // column, J may be blank although the rider has a time, so K decides instead: J empty and K
    // 62.5 is restored as a finish with 0 faults.
    XlsxValue tested = j;
    if (mode == "style_competition" && is_blank_value(j) && has_fault_column)
        tested = at("K");
    if (is_blank_value(tested))
        return false;
    // A status word ends the reading; the rider's measured fields stay as they were.
    if (const auto status = normalize_status(tested)) {
        rider.status = *status;
        return true;
    }

    // The export shows VK riders with figures like finishers, so the sheet has no word for this
    // status and the category has to tell it.
    rider.status =
        std::string(folded_category(rider.category) == "vk" ? models::STATUS_VK : models::STATUS_FINISHED);
    // Faults are cut to whole numbers, with 0 for a blank cell. Times and scores go through
    // `number` instead, where a blank stays absent and is not mistaken for a time of 0.
    const auto whole = [&](const char* letters) { return static_cast<double>(as_int(at(letters))); };
    const auto number = [&](const char* letters) { return as_number(at(letters)); };

    if (mode == "style_competition" || mode == "style_jump_off") {
        // The newer layout has a faults column in front of the time.
        const char* const* columns = nullptr;
        static const char* const WITH_FAULTS[] = {"K", "L", "M", "N", "O", "P"};
        static const char* const OLDER[] = {"J", "K", "L", "M", "N", "O"};
        // Both layouts hold time, score, deduction, total, jump-off faults and jump-off time in
        // this order; the older one just starts at J instead of K. One column table per layout
        // lets the reading below serve both.
        if (has_fault_column) {
            rider.jumping_faults = whole("J");
            columns = WITH_FAULTS;
        } else {
            columns = OLDER;
        }
        rider.time = number(columns[0]);
        rider.style_score = number(columns[1]);
        rider.style_deduction = number(columns[2]).value_or(0.0);
        rider.style_total_score = number(columns[3]);
        rider.jump_off_total_faults = whole(columns[4]);
        rider.jump_off_time = number(columns[5]);
        // The deduction from the sheet is also recorded as an override. A blank cell was read as
        // 0.0 above, so it leaves an override of 0 and not an absent one.
        rider.style_deduction_override = rider.style_deduction;
        // Only a jump-off time marks the jump-off as finished, since blank faults were already
        // read as 0 and prove nothing.
        if (mode == "style_jump_off" && rider.jump_off_time) {
            rider.jump_off_status = std::string(models::STATUS_FINISHED);
            rider.jump_off_jumping_faults = rider.jump_off_total_faults;
        }
        return true;
    }
    if (mode == "progressive_score") {
        rider.progressive_score = number("J");
        rider.time = number("K");
        return true;
    }

    rider.total_faults = whole("J");
    rider.time = number("K");
    if (mode == "table_c") {
        rider.table_c_penalty_seconds = number("L").value_or(0.0);
        rider.adjusted_time = number("M");
    } else if (mode == "ideal_time") {
        rider.ideal_time_delta = number("L");
    }
    // The sheet carries only the total, so it is kept as an override and also stands in for the
    // jumping faults; a split into jumping and time faults cannot be recovered from it.
    rider.protocol_total_faults_override = rider.total_faults;
    rider.jumping_faults = rider.total_faults;
    // In `table_c` and `ideal_time`, L and M have other meanings and were handled above. Elsewhere
    // they are read only if the headings announce a jump-off.
    if (mode != "table_c" && mode != "ideal_time" && jump_off_sheet) {
        rider.jump_off_total_faults = whole("L");
        rider.jump_off_time = number("M");
        rider.protocol_jump_off_total_faults_override = rider.jump_off_total_faults;
        // A jump-off with 0 faults and no time counts as not ridden; faults other than 0 are
        // enough to show that it was.
        if (rider.jump_off_time || rider.jump_off_total_faults != 0.0)
            rider.jump_off_status = std::string(models::STATUS_FINISHED);
    }
    return true;
}

// Returns a pointer into the workbook, which must outlive its use; null if the start list is the
// only sheet.
const XlsxSheet* get_results_sheet(const XlsxWorkbook& workbook)
{
    for (std::size_t i = 0; i < workbook.sheet_names().size(); ++i)
        if (workbook.sheet_names()[i] != STARTLIST_SHEET)
            return &workbook.sheet_at(i);
    return nullptr;
}

// These cells are fixed and do not depend on the heading search. The speed has no cell of its own
// and is picked out of the course text in A4.
StartlistInfo read_competition_info_sheet(const XlsxSheet& sheet)
{
    StartlistInfo info;
    info.competition_name = sheet.value("A2");
    info.class_name = sheet.value("A3");
    info.course_info = sheet.value("A4");
    info.judging = sheet.value("A5");
    info.draw_order = sheet.value("A7");
    if (!is_blank_value(info.course_info))
        info.speed = parse_course_speed(info.course_info.to_text());
    return info;
}

// The start order of a cell: its number; a cell holding no number ("R1", empty) takes the row's
// position and keeps its text to be shown.
std::pair<int, std::string> order_of(const XlsxValue& value, int position)
{
    if (value.is_number() && std::isfinite(value.number))
        return {static_cast<int>(value.number), {}};
    const std::string text = common::trim(value.to_text());
    // A number stored as text counts as a number, cut to a whole one. "inf" and "nan" parse too
    // but are not finite, so they are kept as text with the row's position.
    if (const auto number = parse_float_text(text); number && std::isfinite(*number))
        return {static_cast<int>(*number), {}};
    return {position, text};
}

} // namespace

nlohmann::json StartlistInfo::to_json() const
{
    return {{"competition_name", value_json(competition_name)},
            {"class_name", value_json(class_name)},
            {"course_info", value_json(course_info)},
            {"judging", value_json(judging)},
            {"draw_order", value_json(draw_order)},
            {"speed", speed ? nlohmann::json(*speed) : nlohmann::json(nullptr)}};
}

// Dots become spaces before the spaces are collapsed, so "Szül. év" turns into "szul  ev" and then
// "szul ev". The heading tables are written in this form.
std::string normalized_optional_header(const XlsxValue& value)
{
    std::string text = common::fold_text(common::strip_accents(value.to_text()));
    for (char& c : text)
        if (c == '.')
            c = ' ';
    return common::collapse_spaces(text);
}

// Searches the first 12 rows and takes the one with the most distinct known headings, so a stray
// "Lovas" in a title line loses to the real heading row. On a tie the upper row stays. Within a
// row, the rightmost of two equal headings wins.
StartlistColumns find_startlist_columns(const XlsxSheet& sheet)
{
    StartlistColumns columns;
    // Collected per row and copied into the result only for the winning row, so headings found in
    // other rows leave no trace.
    std::map<Field, int> best;
    int best_row = 0;
    const int last_row = std::min(12, sheet.max_row());
    for (int row = 1; row <= last_row; ++row) {
        std::map<Field, int> found;
        for (int column = 1; column <= sheet.max_column(); ++column) {
            const XlsxValue value = sheet.value(row, column);
            if (is_blank_value(value))
                continue;
            if (const auto field = main_field_of(normalized_optional_header(value)))
                found[*field] = column;
        }
        if (found.size() > best.size()) {
            best = std::move(found);
            best_row = row;
        }
    }
    // With no known heading in sight, row 8 is taken as the heading row and the columns keep their
    // StartlistColumns defaults.
    columns.heading_row = best_row > 0 ? best_row : 8;
    for (const auto& [field, column] : best) {
        switch (field) {
        case Field::StartTime:
            columns.start_time = column;
            break;
        case Field::Order:
            columns.order = column;
            break;
        case Field::LicenseNo:
            columns.license_no = column;
            break;
        case Field::Rider:
            columns.rider = column;
            break;
        case Field::HorseNo:
            columns.horse_no = column;
            break;
        case Field::Horse:
            columns.horse = column;
            break;
        case Field::Club:
            columns.club = column;
            break;
        case Field::Category:
            columns.category = column;
            break;
        case Field::StartFee:
            columns.start_fee = column;
            break;
        case Field::HorseDetails:
            columns.horse_details = column;
            break;
        case Field::Trainer:
            columns.trainer = column;
            break;
        }
    }
    return columns;
}

// Unlike the main search, this one takes the first match for each field, and the matches may lie
// in different rows. 0 means not found yet, which is also what `cell` expects for a missing
// column.
OptionalRiderColumns find_optional_rider_columns(const XlsxSheet& sheet)
{
    static const std::set<std::string> genders = {"nem", "neme", "gender", "lovas nem", "lovas neme"};
    static const std::set<std::string> births = {"szul ev", "birth year", "szuletesi ev",
                                                 "lovas szuletesi eve"};
    static const std::set<std::string> ages = {"age", "kor", "eletkor"};
    OptionalRiderColumns columns;
    const int last_row = std::min(8, sheet.max_row());
    for (int row = 1; row <= last_row; ++row) {
        for (int column = 1; column <= sheet.max_column(); ++column) {
            const XlsxValue value = sheet.value(row, column);
            if (is_blank_value(value))
                continue;
            const std::string heading = normalized_optional_header(value);
            if (columns.trainer == 0 && trainer_headings().count(heading) != 0)
                columns.trainer = column;
            if (columns.gender == 0 && genders.count(heading) != 0)
                columns.gender = column;
            if (columns.birth_year == 0 && births.count(heading) != 0)
                columns.birth_year = column;
            if (columns.age == 0 && ages.count(heading) != 0)
                columns.age = column;
        }
    }
    return columns;
}

std::string format_start_time(const XlsxValue& value)
{
    // A real time cell is formatted directly. A text is searched for a clock time, so "9:05"
    // becomes "09:05:00"; a text without one is returned trimmed, so a note in the column is not
    // lost.
    if (value.is_temporal()) {
        const SerialDateTime time = serial_to_datetime(value.number);
        return fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    }
    if (value.is_empty())
        return {};
    const std::string text = common::trim(value.to_text());
    static const std::regex CLOCK(R"((\d{1,2}):(\d{2})(?::(\d{2}))?)");
    std::smatch match;
    if (!std::regex_search(text, match, CLOCK))
        return text;
    const std::string hours = match[1].str();
    return fmt::format("{:0>2}:{}:{}", hours, match[2].str(), match[3].matched ? match[3].str() : "00");
}

// Tries the birth cell first and the age second, and returns the first year between 1900 and the
// current one. In 2024, "2008.05.12" gives 2008 and an age of 16 also gives 2008. A birth cell of
// "98" is out of range, so the age then decides.
std::optional<int> parse_birth_year(const XlsxValue& birth_value, const XlsxValue& age_value,
                                    int current_year)
{
    auto first_number = [](const std::string& text) -> std::optional<int> {
        // At most four digits are taken, which also keeps std::stoi within the range of int.
        static const std::regex DIGITS(R"(\d{1,4})");
        std::smatch match;
        if (!std::regex_search(text, match, DIGITS))
            return std::nullopt;
        return std::stoi(match.str());
    };
    std::vector<int> candidates;
    if (!is_blank_value(birth_value))
        if (const auto year = first_number(birth_value.to_text()))
            candidates.push_back(*year);
    // An entry of 120 or more in the age column is taken as a year already.
    if (!is_blank_value(age_value))
        if (const auto age = first_number(age_value.to_text()))
            candidates.push_back(*age < 120 ? current_year - *age : *age);
    for (const int candidate : candidates)
        if (candidate >= 1900 && candidate <= current_year)
            return candidate;
    return std::nullopt;
}

// Finds the first number behind one of the speed words, with or without a colon: "Irám: 350
// m/perc" gives 350. The digit run has no length limit, so std::stoi may throw on a huge one,
// which then counts as no speed.
std::optional<int> parse_course_speed(const std::string& course_info)
{
    const std::string text = common::to_lower(course_info);
    static const std::regex SPEED(R"((?:iram|irám|irány|irany)[ \t\r\n\f\v]*:?[ \t\r\n\f\v]*([0-9]+))");
    std::smatch match;
    if (!std::regex_search(text, match, SPEED))
        return std::nullopt;
    try {
        return std::stoi(match[1].str());
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// A decimal comma is accepted in text: "62,35" gives 62.35. With a thousands dot as well,
// "1.234,5" becomes "1.234.5" and yields no value.
std::optional<double> as_number(const XlsxValue& value)
{
    if (value.is_empty())
        return std::nullopt;
    if (value.is_number())
        return value.number;
    return parse_float_text(replace_all(value.to_text(), ",", "."));
}

long long as_int(const XlsxValue& value)
{
    const auto number = as_number(value);
    // Casting a double beyond the range of long long is undefined, so values above 9e18, just
    // under the limit of about 9.22e18, give 0 like unreadable ones.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > 9e18)
        return 0;
    return static_cast<long long>(std::trunc(*number));
}

std::string start_order_text(const models::Rider& rider)
{
    return models::start_order_label(rider);
}

std::pair<models::RiderList, StartlistInfo> read_startlist_and_info(const std::filesystem::path& file_name)
{
    const XlsxWorkbook workbook(file_name, FormulaReading::Text);
    const XlsxSheet* sheet = workbook.sheet(STARTLIST_SHEET);
    if (sheet == nullptr)
        throw std::runtime_error(fmt::format("Worksheet {} does not exist.", STARTLIST_SHEET));

    const StartlistColumns columns = find_startlist_columns(*sheet);
    const OptionalRiderColumns optional = find_optional_rider_columns(*sheet);
    // A trainer column in the main heading row goes first; the separate search only fills the gap.
    const int trainer_column = columns.trainer > 0 ? columns.trainer : optional.trainer;
    const int year = current_local_year();

    models::RiderList riders;
    for (int row = columns.heading_row + 1; row <= sheet->max_row(); ++row) {
        const XlsxValue rider_name = cell(*sheet, row, columns.rider);
        const XlsxValue horse_name = cell(*sheet, row, columns.horse);
        // A rider needs both a rider and a horse name. Skipped rows do not count towards the
        // position used for a start order without a number: after two accepted riders the next one
        // gets 3, however many blank rows lie between.
        if (is_blank_value(rider_name) || is_blank_value(horse_name))
            continue;
        auto [order, order_text] =
            order_of(cell(*sheet, row, columns.order), static_cast<int>(riders.size()) + 1);
        auto rider = models::make_rider(order, cell(*sheet, row, columns.license_no).to_text(),
                                        rider_name.to_text(), cell(*sheet, row, columns.horse_no).to_text(),
                                        horse_name.to_text(), cell(*sheet, row, columns.club).to_text(),
                                        cell(*sheet, row, columns.category).to_text());
        rider->order_text = std::move(order_text);
        rider->planned_start_time = format_start_time(cell(*sheet, row, columns.start_time));
        rider->start_fee = as_number(cell(*sheet, row, columns.start_fee)).value_or(0.0);
        rider->horse_details = trimmed_text(cell(*sheet, row, columns.horse_details));
        rider->trainer = trimmed_text(cell(*sheet, row, trainer_column));
        rider->gender = trimmed_text(cell(*sheet, row, optional.gender));
        rider->birth_year =
            parse_birth_year(cell(*sheet, row, optional.birth_year), cell(*sheet, row, optional.age), year);
        riders.push_back(std::move(rider));
    }
    return {std::move(riders), read_competition_info_sheet(*sheet)};
}

// Returns the number of rows restored, which is 0 without a result sheet; two rows that match the
// same rider count twice and the lower one prevails. Rows that match no rider are passed over.
int read_existing_results(const std::filesystem::path& file_name, const models::RiderList& riders,
                          const ResultRules& rules)
{
    const XlsxWorkbook workbook(file_name, FormulaReading::CachedValue);
    const XlsxSheet* sheet = get_results_sheet(workbook);
    if (sheet == nullptr)
        return 0;
    const bool jump_off_sheet = is_jump_off_result_sheet(*sheet);
    const std::string mode = rules.mode();
    const auto lookup = build_rider_lookup(riders);
    int restored = 0;
    for (int row = RESULT_START_ROW; row <= sheet->max_row(); ++row) {
        const std::string license = sheet->value(row, column_index("B")).to_text();
        const std::string horse = sheet->value(row, column_index("D")).to_text();
        const std::string category = sheet->value(row, column_index("G")).to_text();
        auto found = lookup.find(result_key(license, horse, category));
        // The full key goes first so that a rider with several starts gets the right one; the key
        // without category helps only where build_rider_lookup entered it.
        if (found == lookup.end())
            found = lookup.find(result_key(license, horse, std::string()));
        if (found == lookup.end())
            continue;
        Rider& rider = *found->second;
        if (!restore_result_row(*sheet, row, rider, mode, jump_off_sheet, rules))
            continue;
        rider.qualification_points = as_number(sheet->value(row, column_index("H")));
        // A blank or unreadable place becomes 0 and clears the rank. This and the qualification
        // points are touched only once the row has restored something, so an empty result row
        // leaves the rider unchanged.
        const long long place = as_int(sheet->value(row, column_index("I")));
        rider.rank = place > 0 ? std::optional<int>(static_cast<int>(place)) : std::nullopt;
        ++restored;
    }
    return restored;
}

int read_existing_results(const std::filesystem::path& file_name, const models::RiderList& riders,
                          const rules::RuleEngine* rule_engine)
{
    return read_existing_results(file_name, riders, EngineResultRules(rule_engine));
}

} // namespace vyx::excel
