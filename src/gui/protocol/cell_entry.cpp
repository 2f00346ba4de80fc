/*
 * Turns typed protocol cells into stored rider data and, on a rebuild, turns stored cells back
 * into shown text. An obstacle cell is parsed by one grammar, chosen from the mode and the kind of
 * cell, and the parser's canonical text decides what is stored. Numbers typed into result columns
 * go to the rider field and, for faults, also to an override beside it. The rider is changed in
 * place, so values that depended on a removed time have to be reset here along with it.
 */
#include "gui/protocol/cell_entry.h"

#include <cmath>

#include "gui/protocol/protocol_result.h"
#include "gui/protocol/status_words.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"
#include "rules/exact_time.h"

namespace vyx::gui::protocol
{
namespace
{

using models::CellValue;

// One value for each marker parser that parse_with can call.
enum class Grammar
{
    TableA,
    Style,
    TableC,
};

// Table C is tested first, so the jump-off flag has no effect there. A jump-off cell of a style
// mode falls through to Table A, because style grammar covers base cells alone.
Grammar grammar_of(std::string_view mode, bool jump_off_cell)
{
    if (mode == models::MODE_TABLE_C) {
        return Grammar::TableC;
    }
    if (is_style_mode(mode) && !jump_off_cell) {
        return Grammar::Style;
    }
    return Grammar::TableA;
}

// The canonical text and whether it keeps as text (a marker) or as its whole number of faults.
std::optional<ObstacleEntry> parse_with(Grammar grammar, const CellValue& value)
{
    // The parsers reject by throwing InvalidMarker, and that becomes an empty result. Other
    // exceptions pass through to the caller.
    try {
        std::string text;
        double faults = 0.0;
        bool marker = false;
        switch (grammar) {
        case Grammar::Style: {
            const rules::StyleFaultMarker parsed = rules::parse_style_fault_marker(value);
            text = parsed.text;
            faults = parsed.faults;
            // A refusal keeps the cell as text, since the plain number of faults would lose the
            // refusal count.
            marker = parsed.refusals > 0;
            break;
        }
        case Grammar::TableC: {
            const rules::TableCMarker parsed = rules::parse_table_c_marker(value);
            text = parsed.text;
            faults = parsed.faults;
            marker = parsed.refusals > 0;
            break;
        }
        case Grammar::TableA: {
            const rules::FaultMarker parsed = rules::parse_fault_marker(value);
            text = parsed.text;
            faults = parsed.faults;
            // In Table A a closing dot also keeps the text, even when x_count is 0, because a
            // number could not carry the dot.
            marker = parsed.x_count > 0 || (!text.empty() && text.back() == '.');
            break;
        }
        }
        if (marker) {
            return ObstacleEntry{text, text};
        }
        // The shown text is built from the stored integer, so both agree: 4.0 faults are stored as
        // 4 and shown as "4".
        const auto whole = static_cast<long long>(faults);
        return ObstacleEntry{whole, std::to_string(whole)};
    } catch (const rules::InvalidMarker&) {
        return std::nullopt;
    }
}

// Exactly the number 0 or the text "0" counts. Empty text is not zero, so an untouched cell is
// never taken for a clear one.
bool is_zero(const CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value)) {
        return *number == 0;
    }
    return std::get<std::string>(value) == "0";
}

// Cuts toward zero without rounding, so 4.75 becomes 4. An empty value stays empty, which lets
// callers clear an override through the same path.
std::optional<double> cut_whole(std::optional<double> value)
{
    return value.has_value() ? std::optional<double>(std::trunc(*value)) : std::nullopt;
}

// Running, finished and not started are left out, so clear_scope_status refuses them and changes
// nothing.
bool clearable_status(std::string_view status)
{
    return status == models::STATUS_EL || status == models::STATUS_WD || status == models::STATUS_DNS ||
           status == models::STATUS_RET;
}

} // namespace

std::optional<ObstacleEntry> read_obstacle_entry(std::string_view mode, bool jump_off_cell,
                                                 std::string_view text)
{
    return parse_with(grammar_of(mode, jump_off_cell), CellValue(std::string(text)));
}

// The steps depend on their order: a dash is returned untouched, then the value is put in
// canonical form, then status words are looked for, then zero is resolved. What is left is shown
// as its cell text. Both the rider and the target cells may change on the way.
std::string migrate_fault_status(models::Rider& rider, models::ProtocolCells& target,
                                 const std::string& label, std::string_view mode, bool jump_off_cell)
{
    const auto found = target.find(label);
    // This is a working copy. A label without a cell reads as empty text.
    CellValue value = found != target.end() ? found->second : CellValue(std::string());
    const bool present = found != target.end();
    // An empty text is not written for a label that has no cell, so a rebuild does not fill the
    // map with blank entries.
    const auto store = [&](CellValue stored) {
        if (present || !models::cell_is_empty_text(stored)) {
            target[label] = std::move(stored);
        }
    };
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && *text == "-") {
        return "-";
    }
    const Grammar grammar = grammar_of(mode, jump_off_cell);
    // A Table A value goes on as stored. For the other grammars the canonical form replaces the
    // working copy too, so the later steps see it. A rejected value is kept, as it may be a status
    // word.
    if (grammar != Grammar::TableA) {
        if (std::optional<ObstacleEntry> parsed = parse_with(grammar, value); parsed.has_value()) {
            value = parsed->stored;
            store(value);
        }
    }
    std::optional<std::string_view> converted;
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr) {
        converted = status_for_stored_word(*text);
        // Text that is neither a known word nor valid in the grammar is taken as a leftover when
        // the rider already has a terminal status, and is handled like that status.
        if (!converted.has_value() && is_terminal_status(rider.status) && !text->empty() && *text != "-" &&
            !parse_with(grammar, value).has_value()) {
            converted = rider.status;
        }
    }
    if (converted.has_value()) {
        const std::string status(*converted);
        // A terminal status already on the rider wins over the word in the cell.
        if (!is_terminal_status(rider.status)) {
            rider.status = status;
        }
        // The general reason is filled in only where none is recorded, so a more specific one
        // survives.
        if (rider.status == models::STATUS_EL && rider.elimination_reason.empty()) {
            rider.elimination_reason = rules::CELL_ELIMINATED;
        }
        // The status now lives on the rider, so the cell becomes the number 0 and shows as blank.
        target[label] = 0LL;
        return {};
    }
    // Zero can mean a clear obstacle or one not ridden, and the rider's result decides. With a
    // result "0" is stored as the number 0 and shown as "-". Without one the cell is emptied and
    // shown blank.
    if (is_zero(value)) {
        if (has_protocol_result(rider, jump_off_cell)) {
            store(0LL);
            return "-";
        }
        store(std::string());
        return {};
    }
    return models::cell_text(value);
}

// An empty value means the column was cleared. The field name selects one branch, and an unknown
// name changes nothing.
void apply_result_entry(models::Rider& rider, std::string_view field, std::optional<double> value,
                        bool preserve_time_faults, std::string_view mode, bool decimal_jump_off_points)
{
    if (field == "time") {
        // Taken before the edit, so that the total can be held as an override if the time goes but
        // its faults are to stay.
        const double remembered_total = rider.total_faults;
        rider.measured_time = value;
        // The measured time stays apart from the penalty: 62.35 measured with 4 penalty seconds
        // gives a time of 66.35.
        rider.time =
            value.has_value()
                ? std::optional<double>(rules::exact_sum(*value, rider.protocol_time_penalty_seconds))
                : std::nullopt;
        // A new time drops the time faults typed by hand. Clearing the time leaves that override
        // in place.
        if (value.has_value()) {
            rider.protocol_time_faults_override.reset();
        }
        // With a total of 8 and preserve_time_faults set, clearing the time pins 8 as the total.
        // In the other cases the pin is removed.
        if (!value.has_value() && preserve_time_faults) {
            rider.protocol_total_faults_override = remembered_total;
        } else {
            rider.protocol_total_faults_override.reset();
        }
        rider.style_deduction_override.reset();
        if (!value.has_value()) {
            if (!preserve_time_faults) {
                rider.time_faults = 0.0;
            }
            // These values rest on the time, so keeping them would show a score or rank for a
            // rider without one.
            rider.ideal_time.reset();
            rider.ideal_time_delta.reset();
            rider.adjusted_time.reset();
            rider.style_total_score.reset();
            rider.rank.reset();
            // Going back to not started is limited to running and finished, so an elimination or
            // withdrawal outlives a cleared time.
            if (rider.status == models::STATUS_RUNNING || rider.status == models::STATUS_FINISHED) {
                rider.status = std::string(models::STATUS_NOT_STARTED);
            }
        } else if (rider.status == models::STATUS_RUNNING && !is_style_mode(mode)) {
            // In the style modes a time alone leaves the rider running.
            rider.status = std::string(models::STATUS_FINISHED);
        }
    } else if (field == "jump_off_time") {
        const double remembered_total = rider.jump_off_total_faults;
        rider.jump_off_measured_time = value;
        rider.jump_off_time = value.has_value() ? std::optional<double>(rules::exact_sum(
                                                      *value, rider.protocol_jump_off_time_penalty_seconds))
                                                : std::nullopt;
        if (!value.has_value() && preserve_time_faults) {
            rider.protocol_jump_off_total_faults_override = remembered_total;
        } else {
            rider.protocol_jump_off_total_faults_override.reset();
        }
        // Unlike the base time, a jump-off time drops the rank when entered as well as when
        // cleared.
        rider.rank.reset();
        if (value.has_value()) {
            // The jump-off status follows the time whatever it was before, with no exception for
            // the style modes.
            rider.jump_off_status = std::string(models::STATUS_FINISHED);
        } else {
            if (!preserve_time_faults) {
                rider.jump_off_time_faults = 0.0;
            }
            rider.jump_off_status = std::string(models::STATUS_NOT_STARTED);
        }
    } else if (field == "time_faults") {
        // The total override is dropped with this edit, since a pinned total would no longer match
        // the new time faults. Clearing removes the override but leaves the last time_faults
        // value.
        rider.protocol_time_faults_override = cut_whole(value);
        rider.protocol_total_faults_override.reset();
        if (value.has_value()) {
            rider.time_faults = *rider.protocol_time_faults_override;
        }
    } else if (field == "total_faults") {
        rider.protocol_total_faults_override = cut_whole(value);
        if (value.has_value()) {
            rider.total_faults = *rider.protocol_total_faults_override;
            // The jumping part is what remains of the total: 9 with 1 time fault gives 8. A total
            // below the time faults gives 0, not a negative number.
            rider.jumping_faults = std::max(0.0, rider.total_faults - rider.time_faults);
        }
    } else if (field == "jump_off_total_faults") {
        // Style points such as 7.85 keep their decimals, while faults are cut to 7.
        rider.protocol_jump_off_total_faults_override = decimal_jump_off_points ? value : cut_whole(value);
        if (value.has_value()) {
            rider.jump_off_total_faults = *rider.protocol_jump_off_total_faults_override;
            rider.jump_off_jumping_faults =
                std::max(0.0, rider.jump_off_total_faults - rider.jump_off_time_faults);
        }
    } else if (field == "style_score") {
        rider.style_score = value;
    }
}

bool clear_scope_status(models::Rider& rider, bool jump_off)
{
    // A reference, so the assignment below changes the status of the chosen scope.
    std::string& status = jump_off ? rider.jump_off_status : rider.status;
    if (!clearable_status(status)) {
        return false;
    }
    status = std::string(models::STATUS_NOT_STARTED);
    // The elimination reason goes with the base status, so clearing the jump-off leaves it.
    if (!jump_off) {
        rider.elimination_reason.clear();
    }
    // Matching cells keep their label and get empty text. Numbers and obstacle markers stay.
    for (auto& [label, value] : jump_off ? rider.protocol_jump_off_faults : rider.protocol_faults) {
        if (const auto* text = std::get_if<std::string>(&value);
            text != nullptr && recognized_status_input(*text).has_value()) {
            value = std::string();
        }
    }
    return true;
}

// The base round and the rank are not touched here, so a caller that needs the rank gone has to
// reset it.
void clear_rider_jump_off_result_data(models::Rider& rider)
{
    rider.jump_off_time.reset();
    rider.jump_off_measured_time.reset();
    rider.protocol_jump_off_time_penalty_seconds = 0.0;
    rider.jump_off_jumping_faults = 0.0;
    rider.jump_off_time_faults = 0.0;
    rider.jump_off_total_faults = 0.0;
    rider.jump_off_status = std::string(models::STATUS_NOT_STARTED);
    rider.jump_off_time_limit_decision.clear();
    rider.protocol_jump_off_faults.clear();
    rider.protocol_jump_off_total_faults_override.reset();
}

void clear_rider_result_data(models::Rider& rider)
{
    // The full clear includes the jump-off, so a field added to the jump-off clear is covered here
    // too.
    clear_rider_jump_off_result_data(rider);
    rider.time.reset();
    rider.measured_time.reset();
    rider.intermediate_time.reset();
    rider.jumping_faults = 0.0;
    rider.time_faults = 0.0;
    rider.total_faults = 0.0;
    rider.ideal_time.reset();
    rider.ideal_time_delta.reset();
    rider.style_score.reset();
    rider.style_deduction_override.reset();
    rider.style_total_score.reset();
    rider.style_deduction = 0.0;
    rider.table_c_penalty_seconds = 0.0;
    rider.table_c_refusals = 0;
    rider.table_c_refusal_with_knock = 0;
    rider.adjusted_time.reset();
    // A penalty left behind would be added to the next time typed through apply_result_entry.
    rider.protocol_time_penalty_seconds = 0.0;
    rider.time_limit_decision.clear();
    rider.protocol_faults.clear();
    rider.protocol_time_faults_override.reset();
    rider.protocol_total_faults_override.reset();
    rider.status = std::string(models::STATUS_NOT_STARTED);
    rider.elimination_reason.clear();
    rider.rank.reset();
    rider.protocol_result_mismatch = false;
}

} // namespace vyx::gui::protocol
