/*
 * Reads the portal's two structured sources and classifies judging rules. The competition tree is
 * walked recursively into a flat list, each node passing its day and court down to its children. A
 * workbook is read by fixed cell positions for the title block and main columns, while the
 * optional columns are located by header text. Published values vary in type, so small converters
 * turn them into text, whole numbers or times and give an empty or zero result where they cannot.
 * The adjudication text is matched separately against an ordered list of rules.
 */
#include "web/official/startlist_workbook.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "common/crypto.h"
#include "common/errors.h"
#include "common/text.h"
#include "excel/xlsx_reader.h"
#include "web/official/workbook_bytes.h"
#include "web/official/official_portal.h"

namespace vyx::web
{
namespace
{

using excel::XlsxValue;

// A numeric id becomes its JSON text, so 42 gives "42"; null and a missing member give an empty
// string.
std::string text_of(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

// Fractions are cut toward zero, so 3.9 gives 3. Strings are limited to 18 digits, which fit a
// long long, so stoll cannot overflow. Anything unreadable counts as 0.
long long whole_of(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? static_cast<long long>(number) : 0;
    }
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        static const std::regex DIGITS(R"(^[+-]?\d{1,18}$)");
        if (std::regex_match(text, DIGITS))
            return std::stoll(text);
    }
    return 0;
}

// Returns a reference into node or to a shared null, so lookups can be chained without checks. The
// result is valid only while node lives.
const nlohmann::json& member(const nlohmann::json& node, const char* key)
{
    static const nlohmann::json NONE;
    if (!node.is_object())
        return NONE;
    const auto found = node.find(key);
    return found == node.end() ? NONE : *found;
}

// Reads the start count from the tooltip in data.attr.title, accepting the accented UTF-8 spelling
// or a plain "a". Counts above 15 digits are rejected before stoll could throw.
std::optional<long long> tooltip_start_count(const nlohmann::json& data)
{
    if (!data.is_object())
        return std::nullopt;
    const nlohmann::json& tooltip = member(member(data, "attr"), "title");
    if (!tooltip.is_string())
        return std::nullopt;
    static const std::regex COUNT(R"(startok\s+sz(?:\xc3\xa1|a)ma\s*:\s*(\d+))");
    const std::string lower = common::to_lower(tooltip.get<std::string>());
    std::smatch match;
    if (!std::regex_search(lower, match, COUNT) || match[1].length() > 15)
        return std::nullopt;
    return std::stoll(match[1].str());
}

// Depth first, a node before its children, so the output keeps tree order. Day and court are
// passed by reference but copied before a change, so one branch cannot alter its siblings.
void walk(const nlohmann::json& node, const std::string& day, const std::string& court,
          std::vector<PortalCompetition>& out)
{
    if (node.is_array()) {
        for (const auto& child : node)
            walk(child, day, court, out);
        return;
    }
    if (!node.is_object())
        return;
    const nlohmann::json& metadata = member(node, "metadata");
    const nlohmann::json& attr = member(node, "attr");
    const nlohmann::json& data = member(node, "data");
    std::string title;
    if (data.is_object())
        title = text_of(member(data, "title"));
    else if (data.is_string())
        title = data.get<std::string>();
    title = common::trim(title);

    std::string node_day = day;
    std::string node_court = court;
    // The id prefix tells what the title means: a "day" node renames the day and a "courtday" node
    // the court for everything below it.
    const std::string attr_id = text_of(member(attr, "id"));
    if (attr_id.starts_with("day"))
        node_day = title;
    else if (attr_id.starts_with("courtday"))
        node_court = title;

    const nlohmann::json& competition_id = member(metadata, "competitionId");
    // Presence of the key makes a node a competition, even if the id is null. Its children are
    // still walked.
    if (metadata.is_object() && metadata.contains("competitionId")) {
        PortalCompetition competition;
        competition.id = text_of(competition_id);
        competition.title = title;
        competition.day = node_day;
        competition.court = node_court;
        competition.entries = whole_of(member(metadata, "entries"));
        // Without a readable tooltip the start count falls back to the number of entries.
        competition.starts = tooltip_start_count(data).value_or(competition.entries);
        competition.state = whole_of(member(metadata, "state"));
        competition.results = whole_of(member(metadata, "results"));
        out.push_back(std::move(competition));
    }
    walk(member(node, "children"), node_day, node_court, out);
}

// Column 0 stands for an optional column that was not found and reads as empty, so callers need no
// check of their own.
std::string cell_text(const excel::XlsxSheet& sheet, int row, int column)
{
    if (row <= 0 || column <= 0)
        return {};
    return common::trim(sheet.value(row, column).to_text());
}

// Accepts only exact whole numbers, so 12.0 gives 12 and 12.5 gives nothing. The limits of 1e15
// and 15 digits keep both the cast and stoll in range.
std::optional<long long> whole_cell(const XlsxValue& value)
{
    if (value.is_number()) {
        if (std::isfinite(value.number) && value.number == std::floor(value.number) &&
            std::fabs(value.number) < 1e15)
            return static_cast<long long>(value.number);
        return std::nullopt;
    }
    if (value.is_text()) {
        static const std::regex DIGITS(R"(^[+-]?\d{1,15}$)");
        const std::string text = common::trim(value.text);
        if (std::regex_match(text, DIGITS))
            return std::stoll(text);
    }
    return std::nullopt;
}

std::string two_digits(int value)
{
    return fmt::format("{:02d}", value);
}

// Times come out as HH:MM:SS: the text "9:05" becomes "09:05:00". Text that does not have the form
// of a clock time is returned trimmed but otherwise unchanged.
std::string planned_start_time(const XlsxValue& value)
{
    if (value.is_temporal()) {
        const auto time = excel::serial_to_datetime(value.number);
        return two_digits(time.hour) + ":" + two_digits(time.minute) + ":" + two_digits(time.second);
    }
    if (value.is_empty())
        return {};
    const std::string text = common::trim(value.to_text());
    static const std::regex CLOCK(R"(^(\d{1,2}):(\d{2})(?::(\d{2}))?$)");
    std::smatch match;
    if (std::regex_match(text, match, CLOCK))
        return two_digits(std::stoi(match[1].str())) + ":" + match[2].str() + ":" +
               (match[3].matched ? match[3].str() : std::string("00"));
    return text;
}

// Takes the leftmost run and at most four digits of it, so "1987.05.12" and "19870512" both give
// 1987, and stoi cannot overflow.
std::optional<int> first_digit_run(const std::string& text)
{
    static const std::regex RUN(R"(\d{1,4})");
    std::smatch match;
    if (!std::regex_search(text, match, RUN))
        return std::nullopt;
    return std::stoi(match[0].str());
}

enum class Optional
{
    trainer,
    gender,
    birth_year,
    age
};

// The whole folded header must equal a listed name. A substring test would let short names such as
// "nem" or "kor" match inside unrelated headers. New names must be added in the form
// dotless_name_key produces.
std::optional<Optional> optional_field(const std::string& folded)
{
    static const std::vector<std::pair<Optional, std::vector<std::string>>> TABLE = {
        {Optional::trainer, {"edzo", "edzok", "edzoje", "trainer", "edzo neve", "lovas edzoje"}},
        {Optional::gender, {"nem", "neme", "gender", "lovas nem", "lovas neme"}},
        {Optional::birth_year, {"szul ev", "birth year", "szuletesi ev", "lovas szuletesi eve"}},
        {Optional::age, {"age", "kor", "eletkor"}},
    };
    for (const auto& [field, names] : TABLE)
        for (const auto& name : names)
            if (folded == name)
                return field;
    return std::nullopt;
}

} // namespace

std::vector<PortalCompetition> competition_list(const nlohmann::json& tree)
{
    std::vector<PortalCompetition> out;
    walk(tree, "", "", out);
    return out;
}

// The year is taken in UTC, so near New Year it can differ from the local one.
int current_utc_year()
{
    const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return static_cast<int>(std::chrono::year_month_day(days).year());
}

OfficialStartlistWorkbook parse_startlist_workbook(std::string_view content, std::string_view host,
                                                   int current_year)
{
    if (current_year <= 0)
        current_year = current_utc_year();
    const WorkbookBytes workbook(content, host);
    const excel::XlsxSheet* sheet = workbook.sheet("Startlista");
    if (!sheet)
        throw UserError(fmt::format("A {} fájlban nincs Startlista munkalap.", host));

    OfficialStartlistWorkbook result;
    result.event_name = cell_text(*sheet, 2, 1);
    result.competition = cell_text(*sheet, 3, 1);
    result.adjudication = cell_text(*sheet, 5, 1);

    std::map<Optional, int> columns;
    // Headers are sought in rows 1 to 8 only, because rows from 9 on are read as riders; a shorter
    // sheet ends the search earlier.
    const int last_header_row = std::min(8, sheet->max_row());
    for (int row = 1; row <= last_header_row; ++row)
        for (int column = 1; column <= sheet->max_column(); ++column) {
            const std::string header = sheet->value(row, column).to_text();
            if (header.empty())
                continue;
            // The first match wins, going row by row and left to right, so a repeated header
            // further on does not move the column.
            if (const auto field = optional_field(dotless_name_key(header));
                field && !columns.contains(*field))
                columns[*field] = column;
        }
    auto optional_column = [&](Optional field) {
        const auto found = columns.find(field);
        return found == columns.end() ? 0 : found->second;
    };

    // A row needs a rider, a horse and a whole start number; blank lines, notes and partial rows
    // are skipped without an error.
    for (int row = 9; row <= sheet->max_row(); ++row) {
        const std::string rider = cell_text(*sheet, row, 4);
        const std::string horse = cell_text(*sheet, row, 6);
        const auto order = whole_cell(sheet->value(row, 2));
        if (rider.empty() || horse.empty() || !order)
            continue;
        std::optional<int> birth_year;
        if (const int column = optional_column(Optional::birth_year); column > 0)
            if (const auto year = first_digit_run(cell_text(*sheet, row, column));
                year && *year >= 1900 && *year <= current_year)
                birth_year = year;
        // Age is used only when the birth-year column gave no usable year. Values below 120 are
        // ages, so 14 with current_year 2024 gives 2010; larger ones are taken as years, so 1998
        // stays 1998. Both must fall between 1900 and current_year, or birth_year stays null.
        if (const int column = optional_column(Optional::age); !birth_year && column > 0)
            if (auto value = first_digit_run(cell_text(*sheet, row, column))) {
                const int year = *value < 120 ? current_year - *value : *value;
                if (year >= 1900 && year <= current_year)
                    birth_year = year;
            }
        nlohmann::json entry = {
            {"start_order", *order},
            {"license_no", cell_text(*sheet, row, 3)},
            {"rider_name", rider},
            {"horse_no", cell_text(*sheet, row, 5)},
            {"horse_name", horse},
            {"horse_details", cell_text(*sheet, row, 11)},
            {"club", cell_text(*sheet, row, 7)},
            {"category", cell_text(*sheet, row, 8)},
            {"planned_start_time", planned_start_time(sheet->value(row, 1))},
            {"status", "not_started"},
            {"trainer", cell_text(*sheet, row, optional_column(Optional::trainer))},
            {"gender", cell_text(*sheet, row, optional_column(Optional::gender))},
            {"birth_year", birth_year ? nlohmann::json(*birth_year) : nlohmann::json(nullptr)},
        };
        result.startlist.push_back(std::move(entry));
    }
    return result;
}

// The first matching rule wins and matching is by substring, so the order of the tests is part of
// the result. Narrow rules have to stay above the wider ones they overlap.
std::string result_mode(std::string_view adjudication)
{
    std::string folded = dotless_name_key(adjudication);
    // The two bytes are the UTF-8 section sign. Each pass removes one sign, so the loop ends, and
    // the space keeps the text on either side apart.
    for (std::size_t at = folded.find("\xc2\xa7"); at != std::string::npos; at = folded.find("\xc2\xa7"))
        folded.replace(at, 2, " ");
    auto has = [&](const char* part) { return folded.find(part) != std::string::npos; };
    auto any = [&](std::initializer_list<const char*> parts) {
        for (const char* part : parts)
            if (has(part))
                return true;
        return false;
    };
    if (has("bajnoksag") && has("egyfordulo"))
        return "faults_time_jump_off";
    // Style is settled before the general jump-off test below, which also looks for "osszevet" and
    // would otherwise never be reached by the plain style rule's texts.
    if (has("stilus") && any({"osszevet", "jump off"}))
        return "style_jump_off";
    if (has("stilus"))
        return "style_competition";
    if (any({"238 1 4", "idealis ido"}))
        return "ideal_time";
    if (any({"239", "225", "c szabaly", "vadaszugratas"}))
        return "table_c";
    if (any({"229", "fokozatos nehezsegu"}))
        return "progressive_score";
    // Must precede the plain two-phase test: "ketfazis megszakitas nelkul" contains both phrases
    // and has to give the continuous mode.
    if (any({"274 2 5", "222 2 3", "megszakitas nelkul"}))
        return "two_phase_continuous";
    if (any({"274 1 5 3", "222 1 4 3", "ketfazis"}))
        return "two_phase";
    if (any({"273", "ketfordulo"}))
        return "two_round";
    if (any({"276 2", "223 2", "gyoztes kor"}))
        return "winning_round";
    if (any({"238 2 2", "220 2 2", "osszevet"}))
        return "faults_time_jump_off";
    // Text that no rule recognises gets the plain mode, not an error.
    return "faults_time";
}

} // namespace vyx::web
