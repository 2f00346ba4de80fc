/*
 * Works a rider's status, faults, penalties and times out of the protocol cells, and tells whether
 * a course has any result yet. One recomputation first decides which status may stay, then sums
 * the cells by the rules of the mode, puts the time penalties into the times, lets the rule engine
 * derive the scores, settles the status and checks the time limits last. What must survive between
 * calls lives in the rider: the measured times without penalty and the penalty last applied.
 * Thanks to these, a second call with the same cells does not add a penalty twice.
 */
#include "gui/protocol/protocol_result.h"

#include <algorithm>

#include "common/text.h"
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
using models::ProtocolCells;

// An unset getter counts as "no value", so a context may leave out the times its mode does not
// use.
std::optional<double> read(const TimeGetter& getter)
{
    return getter ? getter() : std::nullopt;
}

// A numeric cell never matches, and the text must be equal to the letter, case and spaces
// included.
bool holds_text(const CellValue& value, std::string_view text)
{
    const auto* stored = std::get_if<std::string>(&value);
    return stored != nullptr && *stored == text;
}

// A cell status word of either course: "Kizárva" ends the round as EL, "Feladta" as RET.
std::optional<std::string_view> forced_by_cell_word(const ProtocolCells& cells)
{
    // Two passes, so that an elimination wins over a retirement wherever the two cells stand in
    // the map; a single pass would return whichever came first.
    for (const auto& [label, value] : cells) {
        if (holds_text(value, rules::CELL_ELIMINATED)) {
            return models::STATUS_EL;
        }
    }
    for (const auto& [label, value] : cells) {
        if (holds_text(value, rules::CELL_RETIRED)) {
            return models::STATUS_RET;
        }
    }
    return std::nullopt;
}

// Table A faults of the cells; in progressive rounds a refusal counts its progressive faults.
double table_a_faults(const ProtocolCells& cells, bool progressive)
{
    double sum = 0.0;
    for (const auto& [label, value] : cells) {
        // A plain number counts at its face value and skips the marker parser.
        if (const auto* number = std::get_if<long long>(&value)) {
            sum += static_cast<double>(*number);
            continue;
        }
        try {
            const rules::FaultMarker marker = rules::parse_fault_marker(value);
            sum +=
                progressive && marker.x_count > 0 ? rules::progressive_refusal_faults(value) : marker.faults;
        } catch (const rules::InvalidMarker&) {
            // A rejected text counts nothing.
        }
    }
    return sum;
}

// A time of 0.0 counts as no time here, so a zero default is never taken for a measured one.
bool nonzero(const std::optional<double>& value)
{
    return value.has_value() && *value != 0.0;
}

// Clears the reason only when it is the given one; an elimination entered for another cause keeps
// its text.
void lift_reason(models::Rider& rider, std::string_view reason)
{
    if (rider.elimination_reason == reason) {
        rider.elimination_reason.clear();
    }
}

// 0, "" and "0" are blank; any other text, even "00", counts as an entry.
bool is_blank_cell(const CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value)) {
        return *number == 0;
    }
    const std::string& text = std::get<std::string>(value);
    return text.empty() || text == "0";
}

} // namespace

bool is_style_mode(std::string_view mode)
{
    return mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF;
}

// Each course is judged by its own fields alone. Times and typed overrides count by their
// presence, so an override of 0 is already a result, while a cell holding 0 is not.
bool has_protocol_result(const models::Rider& rider, bool secondary)
{
    const auto any_cell = [](const ProtocolCells& cells) {
        for (const auto& [label, value] : cells) {
            if (!is_blank_cell(value)) {
                return true;
            }
        }
        return false;
    };
    if (secondary) {
        return rider.jump_off_status != models::STATUS_NOT_STARTED || rider.jump_off_time.has_value() ||
               rider.protocol_jump_off_total_faults_override.has_value() ||
               any_cell(rider.protocol_jump_off_faults);
    }
    return rider.status != models::STATUS_NOT_STARTED || rider.time.has_value() ||
           rider.style_score.has_value() || rider.rank.has_value() ||
           rider.protocol_time_faults_override.has_value() ||
           rider.protocol_total_faults_override.has_value() || any_cell(rider.protocol_faults);
}

// The engine pointer must be set, since it is dereferenced at once; the getters, the labels and
// the time limit question may be missing. The rider is changed in place.
bool recompute_protocol_result(models::Rider& rider, const ProtocolResultContext& context)
{
    const rules::RuleEngine& engine = *context.engine;
    const std::string_view mode = engine.mode();
    const bool style = is_style_mode(mode);
    const bool table_c = mode == models::MODE_TABLE_C;
    const bool progressive = mode == models::MODE_PROGRESSIVE_SCORE;

    // The statuses on entry are copied before anything changes: the running checks and the return
    // value both compare against them.
    const std::string status_before = rider.status;
    const std::string jump_off_status_before = rider.jump_off_status;
    const bool was_running = status_before == models::STATUS_RUNNING;

    // A running rider stays running only until there is a nonzero time, and in the style modes a
    // style score too. With a time of 62.5 and no style score, a style rider is still running,
    // while a rider in another mode can become finished below.
    const bool running = rider.status == models::STATUS_RUNNING &&
                         (!nonzero(rider.time) || (style && !rider.style_score.has_value()));
    std::optional<std::string> keep;
    // An elimination caused by refusals is not kept but decided again from the cells. When a
    // correction takes a style rider from 3 refusals to 2, the reason is lifted and, with a time
    // and a style total, the rider becomes finished.
    const bool refusal_elimination =
        rider.status == models::STATUS_EL && (rider.elimination_reason == STYLE_REFUSAL_ELIMINATION ||
                                              rider.elimination_reason == TABLE_C_REFUSAL_ELIMINATION);
    if ((is_terminal_status(rider.status) || running) && !refusal_elimination) {
        keep = rider.status;
    } else if (common::fold_text(rider.category) == "vk") {
        keep = std::string(models::STATUS_VK);
    }

    // A forced status overrides the kept one when the status is settled below.
    std::optional<std::string_view> forced;
    double jumping = 0.0;
    if (style) {
        const rules::StyleFaultTotals totals = rules::style_fault_totals(rider.protocol_faults);
        jumping = totals.faults;
        rider.style_refusals = totals.refusals;
        if (totals.refusals >= 3) {
            forced = models::STATUS_EL;
            rider.elimination_reason = STYLE_REFUSAL_ELIMINATION;
        } else {
            lift_reason(rider, STYLE_REFUSAL_ELIMINATION);
        }
    } else {
        // Counts that belong to another mode are zeroed, so none lingers after the mode changes.
        rider.style_refusals = 0;
    }
    if (table_c) {
        const rules::TableCFaultTotals totals = rules::table_c_fault_totals(rider.protocol_faults);
        jumping = totals.faults;
        rider.table_c_refusals = totals.refusals;
        rider.table_c_refusal_with_knock = totals.refusals_with_knock;
        if (totals.refusals >= 2) {
            forced = models::STATUS_EL;
            rider.elimination_reason = TABLE_C_REFUSAL_ELIMINATION;
        } else {
            lift_reason(rider, TABLE_C_REFUSAL_ELIMINATION);
        }
    } else {
        rider.table_c_refusals = 0;
        rider.table_c_refusal_with_knock = 0;
    }
    if (!style && !table_c) {
        jumping = table_a_faults(rider.protocol_faults, progressive);
    }
    // Refusals come before cell words: a style rider with 3 refusals and a "Feladta" cell ends as
    // EL, not RET.
    if (!forced.has_value()) {
        forced = forced_by_cell_word(rider.protocol_faults);
    }
    // The jump-off cells are counted by Table A without progressive faults, whatever the mode.
    const double jump_off_jumping = table_a_faults(rider.protocol_jump_off_faults, false);
    const std::optional<std::string_view> jump_off_forced =
        forced_by_cell_word(rider.protocol_jump_off_faults);

    const double penalty = progressive ? rules::progressive_marker_time_penalty_total(rider.protocol_faults)
                                       : rules::marker_time_penalty_total(rider.protocol_faults);
    const double jump_off_penalty = rules::marker_time_penalty_total(rider.protocol_jump_off_faults);

    // A rider who has a time but no measured time gets one by taking off the penalty of the
    // previous recomputation. This must happen before the stored penalty is replaced: a time of 66
    // with an old penalty of 4 gives 62 measured, and a new penalty of 8 then makes the time 70.
    if (!rider.measured_time.has_value() && nonzero(rider.time) && !was_running) {
        rider.measured_time =
            std::max(0.0, rules::exact_difference(*rider.time, rider.protocol_time_penalty_seconds));
    }
    const bool jump_off_was_running = jump_off_status_before == models::STATUS_RUNNING;
    if (!rider.jump_off_measured_time.has_value() && nonzero(rider.jump_off_time) && !jump_off_was_running) {
        rider.jump_off_measured_time = std::max(
            0.0, rules::exact_difference(*rider.jump_off_time, rider.protocol_jump_off_time_penalty_seconds));
    }
    rider.protocol_time_penalty_seconds = penalty;
    rider.protocol_jump_off_time_penalty_seconds = jump_off_penalty;
    // The time is rebuilt from the measured one instead of being increased, so repeated calls
    // agree. A time still running is left alone.
    if (rider.measured_time.has_value() && !was_running) {
        rider.time = rules::exact_sum(*rider.measured_time, penalty);
    }
    if (rider.jump_off_measured_time.has_value() && !jump_off_was_running) {
        rider.jump_off_time = rules::exact_sum(*rider.jump_off_measured_time, jump_off_penalty);
    }
    rider.jumping_faults = jumping;
    rider.jump_off_jumping_faults = jump_off_jumping;

    if (rider.jump_off_time.has_value()) {
        rider.jump_off_time_faults =
            engine.calculate_jump_off_time_faults(*rider.jump_off_time, read(context.jump_off_time_allowed));
    }
    // A typed total replaces the sum whenever it is present, even as 0: with 4 jumping and 1 time
    // fault the total is 5, but a typed 0 gives 0.
    rider.jump_off_total_faults = rider.protocol_jump_off_total_faults_override.value_or(
        rider.jump_off_jumping_faults + rider.jump_off_time_faults);

    const std::optional<double> time_allowed = read(context.time_allowed);
    if (table_c) {
        // In Table C a typed total has no effect: the total is the sum from the cells, and the
        // override is removed.
        rider.total_faults = rider.jumping_faults;
        rider.protocol_total_faults_override.reset();
        engine.update_derived_scores(rider, time_allowed);
    } else if (style) {
        engine.update_derived_scores(rider, time_allowed);
    } else {
        if (rider.time.has_value()) {
            rider.time_faults = rider.protocol_time_faults_override.has_value()
                                    ? *rider.protocol_time_faults_override
                                    : engine.calculate_time_faults(*rider.time, time_allowed);
        }
        rider.total_faults =
            rider.protocol_total_faults_override.value_or(rider.jumping_faults + rider.time_faults);
        if (progressive) {
            static const std::vector<std::string> no_labels;
            // The score takes the time faults, so it is calculated after they are set. A missing
            // label list is passed as an empty one.
            rider.progressive_score = rules::calculate_progressive_score(
                rider.protocol_faults, context.jump_labels != nullptr ? *context.jump_labels : no_labels,
                rider.time_faults);
            // A typed total holds for one recomputation only.
            rider.protocol_total_faults_override.reset();
        }
    }

    // The first that applies decides: forced status, kept status, then finished once there is a
    // time (and a style total in the style modes). If none applies, the status stays as it was.
    if (forced.has_value()) {
        rider.status = std::string(*forced);
    } else if (keep.has_value()) {
        rider.status = *keep;
    } else if (rider.time.has_value() && (!style || rider.style_total_score.has_value())) {
        rider.status = std::string(models::STATUS_FINISHED);
    }
    if (jump_off_forced.has_value()) {
        rider.jump_off_status = std::string(*jump_off_forced);
    }

    if (mode == models::MODE_IDEAL_TIME && rider.time.has_value()) {
        rider.ideal_time = read(context.ideal_time);
        rider.ideal_time_delta = engine.calculate_ideal_time_delta(*rider.time, rider.ideal_time);
    }

    // Reaching the limit is enough: with a limit of 120, a time of 120 is caught and 119.99 is
    // not. The question comes before the engine applies the limit, because its answer is stored by
    // the callback and the returned text is not used here.
    const auto check_limit = [&](const std::optional<double>& time, const TimeGetter& limit_getter,
                                 bool jump_off) {
        if (!time.has_value()) {
            return;
        }
        const std::optional<double> limit = read(limit_getter);
        if (!limit.has_value() || *time < *limit) {
            return;
        }
        if (context.ask_time_limit) {
            context.ask_time_limit(rider, jump_off);
        }
        engine.apply_time_limit(rider, *time, limit, jump_off);
    };
    // The limits come last, when the times already include their penalties and the status
    // assignments above can no longer overwrite the outcome.
    check_limit(rider.time, context.time_limit, false);
    check_limit(rider.jump_off_time, context.jump_off_time_limit, true);

    // Only the two statuses count; changed faults, times or scores alone still return false.
    return rider.status != status_before || rider.jump_off_status != jump_off_status_before;
}

} // namespace vyx::gui::protocol
