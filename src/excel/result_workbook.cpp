/*
 * Fills the result sheet of a start-list workbook with one row per started rider, in start order,
 * showing the place and the figures the active mode calls for. An export ranks the riders through
 * ResultRules, clears the old result block, writes the headings, then writes the rows and saves.
 * The mode text steers both the headings and the measured cells, so those two sets of cases must
 * stay in step column by column. The riders themselves change on the way: their rank is reset and
 * assigned anew.
 */
#include "excel/result_workbook.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/text.h"
#include "excel/engine_result_rules.h"
#include "excel/startlist_reader.h"
#include "excel/xlsx_patcher.h"
#include "models/rider_status.h"

namespace vyx::excel
{

namespace
{

using models::Rider;

// Columns B to P are the block an export clears and rewrites; values in column A stay. P is the
// seventh column counted from J (10 + 6 = 16), which the longest heading list needs. A mode with
// more columns would have to move the limit too, or its old values would survive the clearing.
constexpr int FIRST_RESULT_COLUMN = 2; // B
constexpr int LAST_RESULT_COLUMN = 16; // P
constexpr const char* STYLE_NUMBER_FORMAT = "0.0";

int col(const char* letters)
{
    return column_index(letters);
}

struct Headings
{
    const char* group;
    // J12 .. P12; nullptr leaves the cell alone, "" empties it.
    std::vector<const char*> columns;
};

// Picks the group title for J11 and the sub-headings from J12 rightwards. The order must match
// measured_cells, as both count from column J. Without an active jump-off, `faults_time_jump_off`
// takes none of the branches and ends at the plain headings. The empty strings wipe sub-headings
// an earlier export may have left in those cells.
Headings headings_for(const std::string& mode, bool jump_off_active)
{
    if (mode == "ideal_time")
        return {"Alappálya", {"Hiba", "Idő", "Eltérés", ""}};
    if (mode == "progressive_score")
        return {"Fokozatos nehézségű verseny", {"Össz. pont", "Idő", "", ""}};
    if (mode == "style_competition")
        return {"Alappálya", {"Hiba", "Idő", "Stíluspont", "Levonás", "Összesen", "", ""}};
    if (mode == "style_jump_off")
        return {"Alappálya", {"Hiba", "Idő", "Stíluspont", "Levonás", "Összesen", "ÖV HP", "ÖV idő"}};
    if (mode == "table_c")
        return {"Table C", {"HP", "Idő", "Büntetés", "Össz idő"}};
    if (mode == "faults_time_jump_off" && jump_off_active)
        return {"Alappálya", {"HP", "Idő", "ÖV HP", "ÖV idő"}};
    if (mode == "two_phase" || mode == "two_phase_continuous")
        return {"Két fázis", {"Össz. HP", "2. fázis idő", "", ""}};
    return {"Alappálya", {"HP", "Idő", "", ""}};
}

// A cell that lies inside a merged range below its top-left corner cannot hold a value.
void put(XlsxSheetXml& sheet, int row, int column, const XlsxValue& value)
{
    if (!sheet.is_covered_by_merge(row, column))
        sheet.set_value(row, column, value);
}

// Turns "" into the empty value, which is how the "" entries of the heading lists clear a cell.
XlsxValue text_value(const std::string& text)
{
    return text.empty() ? XlsxValue{} : XlsxValue::of_text(text);
}

// An absent, infinite or NaN figure gives an empty cell. Zero is a real result and is written: 0
// faults shows as 0, while a missing time stays blank.
XlsxValue number_value(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? XlsxValue::of_number(*value) : XlsxValue{};
}

// The explicit optional selects the other overload; passing the bare double would call this
// function again without end.
XlsxValue number_value(double value)
{
    return number_value(std::optional<double>(value));
}

// Words for riders who have no measured result, empty for other statuses. normalize_status in the
// start-list reader recognises the same four words, so a changed word must be added there too or
// the status will not be restored.
std::string status_text(const std::string& status)
{
    if (status == models::STATUS_EL)
        return "Kizárva";
    if (status == models::STATUS_RET)
        return "Feladta";
    if (status == models::STATUS_WD)
        return "Visszalépett";
    if (status == models::STATUS_DNS)
        return "Nem indult";
    return {};
}

// Row 11 holds the titles and row 12 the sub-headings. The reader inspects row 12 later: "Hiba" in
// J tells it that a style layout has a faults column, and "ÖV" between J and P that jump-off
// columns exist. Rewording these headings changes how saved results are read back.
void write_headers(XlsxSheetXml& sheet, const std::string& mode, bool jump_off_active)
{
    put(sheet, 11, col("H"), XlsxValue::of_text("Minősítő pont"));
    put(sheet, 12, col("H"), XlsxValue{});
    put(sheet, 11, col("I"), XlsxValue::of_text("Hely"));
    const Headings headings = headings_for(mode, jump_off_active);
    put(sheet, 11, col("J"), XlsxValue::of_text(headings.group));
    for (std::size_t i = 0; i < headings.columns.size(); ++i) {
        if (headings.columns[i] != nullptr)
            put(sheet, 12, col("J") + static_cast<int>(i), text_value(headings.columns[i]));
    }
}

// Gives the figures from J rightwards in the order of headings_for. The list may be shorter than
// the headings: `ideal_time` has four headings and three figures. Cells beyond the list stay empty
// because the export has cleared them beforehand.
std::vector<XlsxValue> measured_cells(const Rider& rider, const std::string& mode, bool jump_off_active)
{
    if (mode == "ideal_time")
        return {number_value(rider.total_faults), number_value(rider.time),
                number_value(rider.ideal_time_delta)};
    if (mode == "style_competition" || mode == "style_jump_off") {
        std::vector<XlsxValue> cells = {number_value(rider.jumping_faults), number_value(rider.time),
                                        number_value(rider.style_score), number_value(rider.style_deduction),
                                        number_value(rider.style_total_score)};
        if (mode == "style_jump_off") {
            cells.push_back(number_value(rider.jump_off_total_faults));
            cells.push_back(number_value(rider.jump_off_time));
        }
        return cells;
    }
    if (mode == "table_c")
        return {number_value(rider.total_faults), number_value(rider.time),
                number_value(rider.table_c_penalty_seconds), number_value(rider.adjusted_time)};
    if (mode == "progressive_score")
        return {number_value(rider.progressive_score), number_value(rider.time)};
    if (mode == "faults_time_jump_off" && jump_off_active)
        return {number_value(rider.total_faults), number_value(rider.time),
                number_value(rider.jump_off_total_faults), number_value(rider.jump_off_time)};
    if (mode == "two_phase" || mode == "two_phase_continuous") {
        const auto [faults, time] = two_phase_upload_result(rider);
        return {number_value(faults), number_value(time)};
    }
    return {number_value(rider.total_faults), number_value(rider.time)};
}

void write_rider_row(XlsxPatcher& patcher, XlsxSheetXml& sheet, int row, const Rider& rider,
                     const std::string& mode, bool jump_off_active, const ResultRules& rules)
{
    put(sheet, row, col("B"), text_value(rider.license_no));
    put(sheet, row, col("C"), text_value(rider.rider_name));
    put(sheet, row, col("D"), text_value(rider.horse_no));
    put(sheet, row, col("E"), text_value(rider.horse_name));
    put(sheet, row, col("F"), text_value(rider.club));
    put(sheet, row, col("G"), text_value(rider.category));
    put(sheet, row, col("H"), number_value(rider.qualification_points));

    // A passed exam is written as place 1 and any other outcome leaves the place empty, whatever
    // rank the rider holds. The label goes to J and the measured figures are skipped.
    if (rules.is_rev_practical_exam(rider)) {
        const std::string outcome = rules.normalize_exam_result(rider.exam_result);
        const bool passed = outcome == "passed";
        put(sheet, row, col("I"), passed ? XlsxValue::of_number(1) : XlsxValue{});
        put(sheet, row, col("J"), text_value(rules.exam_result_label(outcome)));
        return;
    }
    put(sheet, row, col("I"), rider.rank ? XlsxValue::of_number(*rider.rank) : XlsxValue{});
    // VK riders keep their figures like finishers; the other statuses show a word in J and leave K
    // to P empty. The place is written before this test, so a rank given to such a rider still
    // shows.
    if (rider.status != models::STATUS_FINISHED && rider.status != models::STATUS_VK) {
        put(sheet, row, col("J"), text_value(status_text(rider.status)));
        return;
    }
    const std::vector<XlsxValue> cells = measured_cells(rider, mode, jump_off_active);
    const bool style_mode = mode == "style_competition" || mode == "style_jump_off";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int column = col("J") + static_cast<int>(i);
        put(sheet, row, column, cells[i]);
        // Style points, deduction and total show one decimal.
        if (style_mode && column >= col("L") && column <= col("N") && !sheet.is_covered_by_merge(row, column))
            sheet.set_style(row, column,
                            patcher.style_with_number_format(sheet.style(row, column), STYLE_NUMBER_FORMAT));
    }
}

// A start order as a number when it reads as one.
std::optional<double> order_number(const std::string& text)
{
    const std::string trimmed = common::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The whole text must be used up, so "12a" is no number. from_chars also accepts "inf" and
    // "nan"; they are refused because a NaN compares false with everything and would break the
    // ordering std::stable_sort relies on.
    if (result.ec != std::errc() || result.ptr != trimmed.data() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

bool start_order_less(const std::string& a, const std::string& b)
{
    const auto number_a = order_number(a);
    const auto number_b = order_number(b);
    if (number_a && number_b)
        return *number_a < *number_b;
    // With just one number among the two, the answer is whether `a` is that number: "10" comes
    // before "R1", and the reverse call gives false, as a strict ordering requires.
    if (number_a || number_b)
        return number_a.has_value();
    return common::fold_text(a) < common::fold_text(b);
}

// If either override is set, the missing one is replaced by the computed figure: an override of 4
// for phase one with 8 computed faults in phase two gives 12. Without overrides, phase two is
// added only when it has a time; otherwise the phase-one faults and time are returned.
std::pair<std::optional<double>, std::optional<double>> two_phase_upload_result(const Rider& rider)
{
    std::optional<double> faults = rider.total_faults;
    if (rider.protocol_total_faults_override || rider.protocol_jump_off_total_faults_override) {
        faults = rider.protocol_total_faults_override.value_or(rider.total_faults) +
                 rider.protocol_jump_off_total_faults_override.value_or(rider.jump_off_total_faults);
    } else if (rider.jump_off_time) {
        faults = rider.total_faults + rider.jump_off_total_faults;
    }
    return {faults, rider.jump_off_time ? rider.jump_off_time : rider.time};
}

models::RiderList get_result_rows(const models::RiderList& riders, const ResultRules& rules,
                                  bool jump_off_active)
{
    models::RiderList started;
    for (const auto& rider : riders) {
        if (!rider)
            continue;
        // Runs before the status test, so riders who have not started lose an old rank as well.
        rider->rank.reset();
        const std::string& status = rider->status;
        if (status == models::STATUS_FINISHED || status == models::STATUS_EL ||
            status == models::STATUS_RET || status == models::STATUS_WD || status == models::STATUS_DNS ||
            status == models::STATUS_VK)
            started.push_back(rider);
    }
    // Ranking comes before the sort because the rules expect the riders in the order of the given
    // list. The list holds pointers, so the ranks land on the caller's riders.
    rules.assign_result_ranks(started, jump_off_active);
    std::stable_sort(started.begin(), started.end(),
                     [](const models::RiderPtr& a, const models::RiderPtr& b) {
                         return start_order_less(start_order_text(*a), start_order_text(*b));
                     });
    return started;
}

void export_results(const std::filesystem::path& source_file, const std::filesystem::path& output_file,
                    const models::RiderList& riders, const ResultRules& rules, bool jump_off_active)
{
    XlsxPatcher patcher(source_file, FormulaReading::Text);
    XlsxSheetXml* sheet = nullptr;
    // Takes the first sheet that is not the start list, whatever its name. get_results_sheet in
    // the reader chooses the same way, so results are read back from the sheet written here.
    for (const auto& name : patcher.workbook().sheet_names()) {
        if (name != STARTLIST_SHEET) {
            sheet = patcher.edit_sheet(name);
            break;
        }
    }
    if (sheet == nullptr)
        sheet = &patcher.add_sheet(NEW_RESULT_SHEET);

    const std::string mode = rules.mode();
    const models::RiderList rows = get_result_rows(riders, rules, jump_off_active);

    // Clears down to the sheet's old last row, not just the rows about to be filled: if 30 riders
    // were saved before and 25 are written now, five stale rows would remain.
    const int last_row = std::max(RESULT_START_ROW, sheet->max_row());
    for (int row = RESULT_START_ROW; row <= last_row; ++row)
        for (int column = FIRST_RESULT_COLUMN; column <= LAST_RESULT_COLUMN; ++column)
            put(*sheet, row, column, XlsxValue{});
    write_headers(*sheet, mode, jump_off_active);

    // Remembers the look of the first result row, A to P, before a rider is written, because the
    // style modes change the number format of L to N there. Later rows get this look copied, so
    // rows beyond the prepared layout match it.
    std::vector<int> template_styles;
    for (int column = 1; column <= LAST_RESULT_COLUMN; ++column)
        template_styles.push_back(sheet->style(RESULT_START_ROW, column));
    int row = RESULT_START_ROW;
    for (const models::RiderPtr& rider : rows) {
        if (row > RESULT_START_ROW)
            for (int column = 1; column <= LAST_RESULT_COLUMN; ++column)
                sheet->set_style(row, column, template_styles[static_cast<std::size_t>(column - 1)]);
        write_rider_row(patcher, *sheet, row, *rider, mode, jump_off_active, rules);
        ++row;
    }
    patcher.save_as(output_file);
}

void export_results(const std::filesystem::path& source_file, const std::filesystem::path& output_file,
                    const models::RiderList& riders, const rules::RuleEngine* rule_engine,
                    bool jump_off_active)
{
    // The temporary rules object lives until the call returns, which is enough because the other
    // overload keeps no reference to it.
    export_results(source_file, output_file, riders, EngineResultRules(rule_engine), jump_off_active);
}

} // namespace vyx::excel
