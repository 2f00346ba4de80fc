/*
 * Builds a judging protocol sheet with one row per rider and a set of columns that depends on the
 * result mode and on the obstacle labels. export_protocol_excel settles the labels, the course
 * lines and the headings first, then writes them inside the build step of write_workbook_via. For
 * each rider it collects the values in exactly the order of the headings. has_protocol_result
 * decides whether fault and time columns are filled, and protocol_result_value decides which
 * stored result they come from. A null value stands for an empty cell, which keeps later columns
 * in place.
 */
#include "excel/protocol_workbook.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "common/float_text.h"
#include "excel/new_workbook.h"
#include "models/rider_status.h"
#include "rules/cell_markers.h"

namespace vyx::excel
{

namespace
{

using Json = nlohmann::json;
using models::Rider;

// A setup value as the course panels show it; null, missing and empty values give empty text.
std::string value_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float())
        return common::python_float_repr(value.get<double>());
    // Arrays and objects are shown as compact JSON.
    return value.dump();
}

// A setup that isn't an object reads as if every key were missing, so callers can pass null.
std::string setup_text(const Json& setup, const std::string& key)
{
    if (!setup.is_object() || !setup.contains(key))
        return {};
    return value_text(setup.at(key));
}

std::string or_dash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

// Keeps the first occurrence of each text and the original order: "1", "2", "1" gives "1", "2".
// The labels become both headings and lookup keys, so a repeat would show the same fault in two
// columns.
std::vector<std::string> unique_texts(const std::vector<std::string>& values)
{
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& value : values)
        if (seen.insert(value).second)
            result.push_back(value);
    return result;
}

// Labels may be stored as numbers as well as texts; 3 becomes "3". A missing key or a value that
// isn't an array gives no labels, which sends the callers to the riders' own data.
std::vector<std::string> setup_labels(const Json& setup, const char* key)
{
    std::vector<std::string> labels;
    if (setup.is_object() && setup.contains(key) && setup.at(key).is_array())
        for (const auto& item : setup.at(key))
            labels.push_back(value_text(item));
    return labels;
}

// Zero, "0" and empty text count as nothing entered, while "-" does count as an entry. The last
// step expects a value that isn't a long long to be a string; std::get throws for any other
// alternative.
bool cell_has_entry(const models::CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value))
        return *number != 0;
    const std::string& text = std::get<std::string>(value);
    return !text.empty() && text != "0";
}

bool any_entry(const models::ProtocolCells& cells)
{
    for (const auto& [label, value] : cells)
        if (cell_has_entry(value))
            return true;
    return false;
}

// The setup's labels win. Without them the first rider who has labels or faults supplies the
// columns, and later riders aren't consulted.
std::vector<std::string> base_labels(const Json& setup, const models::RiderList& riders)
{
    std::vector<std::string> labels = setup_labels(setup, "jump_labels");
    if (labels.empty()) {
        for (const auto& rider : riders) {
            if (!rider || (rider->protocol_jump_labels.empty() && rider->protocol_faults.empty()))
                continue;
            labels = rider->protocol_jump_labels;
            // The rider's listed labels come first and those of the recorded faults follow. The
            // overlap is removed at the end: labels 1, 2 with faults at 2, 3 give 1, 2, 3.
            for (const auto& [label, value] : rider->protocol_faults)
                labels.push_back(label);
            break;
        }
    }
    return unique_texts(labels);
}

// An empty result is meaningful: the export then leaves out the whole group of jump-off columns,
// its two totals included.
std::vector<std::string> jump_off_labels(const Json& setup, const models::RiderList& riders)
{
    std::vector<std::string> labels = setup_labels(setup, "jump_off_labels");
    if (labels.empty()) {
        for (const auto& rider : riders) {
            if (!rider || rider->protocol_jump_off_faults.empty())
                continue;
            for (const auto& [label, value] : rider->protocol_jump_off_faults)
                labels.push_back(label);
            break;
        }
    }
    return unique_texts(labels);
}

// A value that is absent or not finite becomes null and so an empty cell. Passed on as a number, a
// non-finite value would be written by write_cell as 0.
Json optional_json(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// A result field from the rider, or from its saved protocol result once a published result
// has taken the rider's place, so that an official result never lands in the protocol.
Json protocol_result_value(const Rider& rider, const std::string& field, const Json& fallback = nullptr)
{
    // Once a published snapshot exists, the rider's live fields are not read at all. Without a
    // saved original result, or without this field in it, the caller's fallback is used.
    if (rider.published_result_snapshot) {
        if (!rider.protocol_original_result)
            return fallback;
        const models::SnapshotValue* value = rider.protocol_original_result->find(field);
        if (value == nullptr)
            return fallback;
        if (const auto* number = std::get_if<double>(value))
            return *number;
        if (const auto* text = std::get_if<std::string>(value))
            return *text;
        // A saved value that is neither a number nor a text gives an empty cell, not the fallback.
        return nullptr;
    }
    if (field == "total_faults")
        return rider.total_faults;
    if (field == "time_faults")
        return rider.time_faults;
    if (field == "time")
        return optional_json(rider.time);
    if (field == "progressive_score")
        return optional_json(rider.progressive_score);
    if (field == "jump_off_total_faults")
        return rider.jump_off_total_faults;
    if (field == "jump_off_time")
        return optional_json(rider.jump_off_time);
    if (field == "rank")
        return rider.rank ? Json(*rider.rank) : Json(nullptr);
    // An empty status is treated as missing, so the caller's default shows.
    if (field == "status")
        return rider.status.empty() ? fallback : Json(rider.status);
    // A field name that isn't listed above ends here without an error, so a new result column
    // needs its own branch.
    return fallback;
}

struct Formats
{
    lxw_format* title = nullptr;
    lxw_format* bold = nullptr;
    lxw_format* course = nullptr;
    lxw_format* header = nullptr;
    lxw_format* left = nullptr;
    lxw_format* center = nullptr;
};

// The type of the JSON value picks the kind of cell. Null and empty text still write a formatted
// blank, and whatever is neither number nor text, such as a boolean, goes through value_text.
void write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const Json& value, lxw_format* format)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        check_lxw(worksheet_write_number(sheet, row, column, std::isfinite(number) ? number : 0.0, format),
                  "Cell");
    } else if (value.is_string() && !value.get<std::string>().empty()) {
        check_lxw(worksheet_write_string(sheet, row, column, value.get<std::string>().c_str(), format),
                  "Cell");
    } else if (!value.is_null() && !value.is_string()) {
        check_lxw(worksheet_write_string(sheet, row, column, value_text(value).c_str(), format), "Cell");
    } else {
        check_lxw(worksheet_write_blank(sheet, row, column, format), "Cell");
    }
}

} // namespace

// Gives a judge's entry the form it has on the sheet: "0" and "-" both show as a dash, an empty
// entry stays empty, and a marker is reduced to its faults. The mode chooses the parser; every
// mode except "table_c" uses the style one.
Json protocol_fault_value(const models::CellValue& value, const std::string& mode)
{
    const std::string text = models::cell_text(value);
    if (text == "-" || text == "0")
        return "-";
    if (text.empty())
        return "";
    try {
        if (mode == "table_c")
            return rules::parse_table_c_marker(value).faults;
        return rules::parse_style_fault_marker(value).faults;
    } catch (const std::invalid_argument&) {
        // A marker the parser refuses is shown as the judge typed it.
        if (const auto* number = std::get_if<long long>(&value))
            return *number;
        return text;
    }
}

// Tells a rider with something recorded from one whose fields still have their initial values, so
// the export can leave the cells empty instead of showing totals nobody entered. One sign is
// enough: a status other than not started, a filled result or override field, or an entry at an
// obstacle. The flag selects the jump-off fields in place of the base round's.
bool has_protocol_result(const Rider& rider, bool secondary)
{
    if (secondary)
        return rider.jump_off_status != models::STATUS_NOT_STARTED || rider.jump_off_time ||
               rider.protocol_jump_off_total_faults_override || any_entry(rider.protocol_jump_off_faults);
    return rider.status != models::STATUS_NOT_STARTED || rider.time || rider.style_score || rider.rank ||
           rider.protocol_time_faults_override || rider.protocol_total_faults_override ||
           any_entry(rider.protocol_faults);
}

std::string protocol_course_data_text(const Json& setup, const std::string& prefix)
{
    std::string mode = setup_text(setup, "result_mode");
    // A setup without a mode is treated as "faults_time"; export_protocol_excel uses the same
    // default, and the two must agree for the headings to fit this text.
    if (mode.empty())
        mode = "faults_time";
    // Builds the key from the prefix, so one function serves both rounds: "speed" is looked up as
    // "course_speed" or "jump_off_course_speed". A missing value shows as a dash.
    auto part = [&](const char* key) { return or_dash(setup_text(setup, prefix + "_" + key)); };
    const bool base = prefix == "course";
    const bool two_phase = mode == "two_phase" || mode == "two_phase_continuous";
    std::vector<std::string> parts;
    std::string label;
    // This test comes first because it applies to both prefixes; the two-phase text leaves out the
    // length and the time limit.
    if (two_phase) {
        label = base ? "Pályaadatok" : "Második fázis pályaadatok";
        parts = {"Iram " + part("speed") + " m/perc", "Alapidő " + part("time_allowed") + " mp"};
    } else if (base && mode == "table_c") {
        label = "Pályaadatok";
        std::string limit = setup_text(setup, prefix + "_time_limit");
        // When no time limit is set, the time allowed is shown under the limit's label. The dash
        // appears if both are empty.
        if (limit.empty())
            limit = setup_text(setup, prefix + "_time_allowed");
        parts = {"Iram " + part("speed") + " m/perc", "Pálya " + part("length") + " m",
                 "Időhatár " + or_dash(limit) + " mp"};
    } else {
        label = base ? "Pályaadatok" : "Összevetés pályaadatok";
        parts = {"Iram " + part("speed") + " m/perc", "Pálya " + part("length") + " m",
                 "Alapidő " + part("time_allowed") + " mp", "Időhatár " + part("time_limit") + " mp"};
        // The ideal time and the qualifying percentage belong to the base course only. Unlike the
        // standard parts, they are left out when empty rather than shown as a dash.
        if (base && mode == "ideal_time") {
            const std::string ideal = setup_text(setup, "course_ideal_time");
            if (!ideal.empty())
                parts.push_back("Ideális idő " + ideal + " mp");
        }
        if (base && mode == "style_jump_off") {
            const std::string percent = setup_text(setup, "qualification_percent");
            if (!percent.empty())
                parts.push_back("Továbbjut " + percent + "%");
        }
    }
    std::string text = label + ": ";
    // The separator goes before every part except the first, giving for example "Pályaadatok: Iram
    // 350 m/perc | Pálya 400 m" and so on.
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : " | ") + parts[i];
    return text;
}

// The headings built here and the values collected for each rider must match in number and order,
// because cells are placed by index. With eight obstacles, no jump-off and the usual two result
// columns there are 7 + 8 + 2 + 2 = 19 columns, and the rank is at index 17.
void export_protocol_excel(const std::filesystem::path& output_file, const models::RiderList& riders,
                           const std::string& class_name, const std::string& rule_text, const Json& setup)
{
    std::string mode = setup_text(setup, "result_mode");
    if (mode.empty())
        mode = "faults_time";
    const std::vector<std::string> labels = base_labels(setup, riders);
    const std::vector<std::string> off_labels = jump_off_labels(setup, riders);

    std::vector<std::string> lines = {protocol_course_data_text(setup, "course")};
    // These modes have a second round, so its course gets a line of its own. This depends on the
    // mode alone, whereas the jump-off columns depend on whether labels were found.
    if (mode == "two_phase" || mode == "two_phase_continuous" || mode == "style_jump_off" ||
        mode == "faults_time_jump_off")
        lines.push_back(protocol_course_data_text(setup, "jump_off_course"));
    std::string course_text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        course_text += (i == 0 ? "" : "\n") + lines[i];

    std::vector<std::string> headings = {"Sor", "Igsz", "Lovas", "Rsz.", "Ló", "Egyesület", "Kat."};
    headings.insert(headings.end(), labels.begin(), labels.end());
    // This flag also selects the result fields in the rider loop; the two lists have to be changed
    // together.
    const bool progressive = mode == "progressive_score";
    if (progressive)
        headings.insert(headings.end(), {"Ihp", "ÖHP", "Össz. pont", "Idő"});
    else
        headings.insert(headings.end(), {"HP", "Idő"});
    if (!off_labels.empty()) {
        headings.insert(headings.end(), off_labels.begin(), off_labels.end());
        headings.insert(headings.end(), {"Össz. HP", "Össz. idő"});
    }
    headings.insert(headings.end(), {"Hely", "Állapot"});

    if (!output_file.parent_path().empty())
        std::filesystem::create_directories(output_file.parent_path());
    std::filesystem::path temporary = output_file;
    // Only the extension changes, so the temporary file stays in the output folder:
    // "protocol.xlsx" is built as "protocol.xlsx.tmp".
    temporary.replace_extension(".xlsx.tmp");

    write_workbook_via(output_file, temporary, [&](NewWorkbook& workbook) {
        Formats formats;
        formats.title = workbook.add_format();
        format_set_font_size(formats.title, 16);
        format_set_bold(formats.title);
        format_set_font_color(formats.title, 0x0B526B);
        formats.bold = workbook.add_format();
        format_set_bold(formats.bold);
        formats.course = workbook.add_format();
        // Wrapping is what makes the line break between the two course texts visible in the cell.
        format_set_text_wrap(formats.course);
        format_set_align(formats.course, LXW_ALIGN_VERTICAL_TOP);
        formats.header = workbook.add_format();
        format_set_bold(formats.header);
        format_set_font_color(formats.header, 0xFFFFFF);
        format_set_bg_color(formats.header, 0x19738E);
        format_set_pattern(formats.header, LXW_PATTERN_SOLID);
        format_set_align(formats.header, LXW_ALIGN_CENTER);
        format_set_align(formats.header, LXW_ALIGN_VERTICAL_CENTER);
        formats.left = workbook.add_format();
        format_set_align(formats.left, LXW_ALIGN_LEFT);
        format_set_align(formats.left, LXW_ALIGN_VERTICAL_CENTER);
        formats.center = workbook.add_format();
        format_set_align(formats.center, LXW_ALIGN_CENTER);
        format_set_align(formats.center, LXW_ALIGN_VERTICAL_CENTER);

        lxw_worksheet* sheet = workbook.add_sheet(PROTOCOL_SHEET);
        const std::string title = class_name.empty() ? "Verseny jegyzőkönyv" : class_name;
        check_lxw(worksheet_write_string(sheet, 0, 0, title.c_str(), formats.title), "Title");
        const std::string rule_line = "Elbírálás: " + (rule_text.empty() ? std::string("-") : rule_text);
        check_lxw(worksheet_write_string(sheet, 1, 0, rule_line.c_str(), formats.bold), "Rule");
        check_lxw(worksheet_write_string(sheet, 2, 0, course_text.c_str(), formats.course), "Course");
        // The height is set by hand at 15 points per course line, so two lines get 30.
        check_lxw(worksheet_set_row(sheet, 2, 15.0 * static_cast<double>(lines.size()), nullptr),
                  "Course row");

        // One width for each of the seven fixed columns; the columns after them get 9. The bound
        // in the loop keeps the index inside this array.
        const double widths[] = {7, 12, 25, 12, 26, 23, 12};
        for (std::size_t i = 0; i < headings.size(); ++i) {
            const auto column = static_cast<lxw_col_t>(i);
            check_lxw(worksheet_set_column(sheet, column, column, i < 7 ? widths[i] : 9, nullptr), "Width");
            check_lxw(worksheet_write_string(sheet, 4, column, headings[i].c_str(), formats.header),
                      "Heading");
        }

        // Rows 0 to 2 hold the title, the rule and the course, row 3 stays empty and row 4 has the
        // headings.
        lxw_row_t row = 5;
        for (const auto& item : riders) {
            // A null entry is skipped before the row number moves on, so it leaves no gap in the
            // table.
            if (!item)
                continue;
            const Rider& rider = *item;
            // The written form of the starting order is preferred; the number is used when there
            // is no text.
            const Json order = rider.order_text.empty() ? Json(rider.order) : Json(rider.order_text);
            std::vector<Json> values = {order,          rider.license_no, rider.rider_name,
                                        rider.horse_no, rider.horse_name, rider.club,
                                        rider.category};
            const bool base = has_protocol_result(rider, false);
            // Every label adds one value, null if the rider has no entry for it or no result, so
            // the columns to the right don't shift.
            for (const auto& label : labels) {
                const auto found = rider.protocol_faults.find(label);
                values.push_back(base && found != rider.protocol_faults.end()
                                     ? protocol_fault_value(found->second, mode)
                                     : Json(nullptr));
            }
            // The order follows the headings: Ihp, ÖHP, Össz. pont, Idő for the progressive mode,
            // otherwise HP, Idő.
            const std::vector<const char*> result_fields =
                progressive
                    ? std::vector<const char*>{"time_faults", "total_faults", "progressive_score", "time"}
                    : std::vector<const char*>{"total_faults", "time"};
            for (const char* field : result_fields)
                values.push_back(base ? protocol_result_value(rider, field) : Json(nullptr));
            if (!off_labels.empty()) {
                // The jump-off is judged on its own, so a rider with a base result but no second
                // round keeps these cells empty.
                const bool secondary = has_protocol_result(rider, true);
                for (const auto& label : off_labels) {
                    const auto found = rider.protocol_jump_off_faults.find(label);
                    values.push_back(secondary && found != rider.protocol_jump_off_faults.end()
                                         ? protocol_fault_value(found->second, mode)
                                         : Json(nullptr));
                }
                values.push_back(secondary ? protocol_result_value(rider, "jump_off_total_faults")
                                           : Json(nullptr));
                values.push_back(secondary ? protocol_result_value(rider, "jump_off_time") : Json(nullptr));
            }
            // Rank and status don't depend on the result check. A rider without a result still
            // shows a status, with not started as the default.
            values.push_back(protocol_result_value(rider, "rank"));
            values.push_back(protocol_result_value(rider, "status", std::string(models::STATUS_NOT_STARTED)));
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Indices 2, 4 and 5 are the rider, the horse and the club, whose longer texts are
                // aligned left.
                const bool left = i == 2 || i == 4 || i == 5;
                write_cell(sheet, row, static_cast<lxw_col_t>(i), values[i],
                           left ? formats.left : formats.center);
            }
            ++row;
        }
        // Keeps the title block and the heading row in view while the riders scroll.
        worksheet_freeze_panes(sheet, 5, 0);
        // After the loop, row is one past the last rider. With no riders it is still 5, so the
        // filter covers the heading row 4 alone.
        check_lxw(worksheet_autofilter(sheet, 4, 0, row - 1, static_cast<lxw_col_t>(headings.size() - 1)),
                  "Autofilter");
        worksheet_gridlines(sheet, LXW_HIDE_ALL_GRIDLINES);
    });
}

} // namespace vyx::excel
