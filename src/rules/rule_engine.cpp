/*
 * Turns a rider's measured rounds into official times, faults, statuses and the keys that order
 * and tie the results. The constructor reduces the mode text to an enum, and the mode-dependent
 * methods switch on it. finish_round and finish_jump_off_round write their figures into the rider
 * and apply the time limit last, because that step settles the status; live_metrics works out
 * running figures without touching the rider. result_sort_key and result_rank_key read the stored
 * figures, so they have to be current before a field is sorted. Marker penalty seconds are part of
 * the official time, and the Table C code takes care not to add them twice.
 */
#include "rules/rule_engine.h"

#include <algorithm>
#include <cmath>

#include "common/rounding.h"
#include "common/text.h"
#include "models/rider_status.h"
#include "rules/cell_markers.h"
#include "rules/exact_time.h"

namespace vyx::rules
{

namespace
{

using Mode = RuleEngine::Mode;

// The match is exact, including case. Unknown text becomes Mode::Other, which is scored, sorted
// and ranked like faults and time.
Mode mode_from_text(std::string_view mode)
{
    struct Entry
    {
        std::string_view text;
        Mode mode;
    };
    static constexpr Entry entries[] = {
        {models::MODE_FAULTS_TIME, Mode::FaultsTime},
        {models::MODE_FAULTS_TIME_JUMP_OFF, Mode::FaultsTimeJumpOff},
        {models::MODE_TIME_ALLOWED_ONLY, Mode::TimeAllowedOnly},
        {models::MODE_IDEAL_TIME, Mode::IdealTime},
        {models::MODE_TABLE_C, Mode::TableC},
        {models::MODE_PROGRESSIVE_SCORE, Mode::ProgressiveScore},
        {models::MODE_TWO_PHASE, Mode::TwoPhase},
        {models::MODE_TWO_PHASE_CONTINUOUS, Mode::TwoPhaseContinuous},
        {models::MODE_TWO_ROUND, Mode::TwoRound},
        {models::MODE_WINNING_ROUND, Mode::WinningRound},
        {models::MODE_STYLE_COMPETITION, Mode::StyleCompetition},
        {models::MODE_STYLE_JUMP_OFF, Mode::StyleJumpOff},
    };
    for (const Entry& entry : entries) {
        if (entry.text == mode) {
            return entry.mode;
        }
    }
    return Mode::Other;
}

// The finished status of a round: "VK" for riders whose category folds to "vk".
std::string_view finished_status(const Rider& rider)
{
    return common::fold_text(rider.category) == "vk" ? models::STATUS_VK : models::STATUS_FINISHED;
}

// Removes only the reason that the time limit itself wrote; a reason given for anything else
// survives.
void clear_time_limit_reason(Rider& rider)
{
    if (rider.elimination_reason == ELIMINATED_BY_TIME_LIMIT) {
        rider.elimination_reason.clear();
    }
}

constexpr double INF = HUGE_VAL;

double or_infinity(const std::optional<double>& value)
{
    return value.has_value() ? *value : INF;
}

// S: finished and out-of-competition riders first, then eliminated, retired, withdrawn and
// non-starting riders, then riders not started yet or still on course.
double status_group(std::string_view status)
{
    if (status == models::STATUS_FINISHED || status == models::STATUS_VK) {
        return 0.0;
    }
    if (status == models::STATUS_EL || status == models::STATUS_RET || status == models::STATUS_WD ||
        status == models::STATUS_DNS) {
        return 1.0;
    }
    return 9.0;
}

// finish_jump_off_round writes this status for out-of-competition riders too; their "VK" goes into
// rider.status, so it need not be tested here.
bool jump_off_finished(const Rider& rider)
{
    return rider.jump_off_status == models::STATUS_FINISHED;
}

// The second round counts once it is finished (in or out of competition).
bool second_round_counts(const Rider& rider)
{
    return models::status_in_capitals_is(rider.jump_off_status, models::STATUS_FINISHED) ||
           models::status_in_capitals_is(rider.jump_off_status, models::STATUS_VK);
}

// Riders with a counted second round lead, those who were stopped in it or did not start it
// follow, and riders with any other second-round status come last.
double second_round_group(const Rider& rider)
{
    if (second_round_counts(rider)) {
        return 0.0;
    }
    const std::string_view status = rider.jump_off_status;
    if (models::status_in_capitals_is(status, models::STATUS_EL) ||
        models::status_in_capitals_is(status, models::STATUS_RET) ||
        models::status_in_capitals_is(status, models::STATUS_WD) ||
        models::status_in_capitals_is(status, models::STATUS_DNS)) {
        return 1.0;
    }
    return 2.0;
}

// A stored delta wins over a computed one. Without an ideal time there is no delta, and
// result_sort_key then places the rider after every real delta.
std::optional<double> ideal_delta(const Rider& rider)
{
    if (rider.ideal_time_delta.has_value()) {
        return rider.ideal_time_delta;
    }
    if (!rider.ideal_time.has_value()) {
        return std::nullopt;
    }
    return std::fabs(exact_difference(rider.time.value_or(0.0), *rider.ideal_time));
}

// Higher scores must sort first while keys sort upwards, so 8.5 becomes -8.5 and precedes -7. An
// absent score still becomes plus infinity and comes last.
double minus_or_infinity(const std::optional<double>& value)
{
    return value.has_value() ? -*value : INF;
}

} // namespace

RuleEngine::RuleEngine(std::optional<std::string> rule_code, std::optional<models::RuleProfile> rule_profile)
    : m_rule_code(std::move(rule_code)), m_rule_profile(rule_profile.value_or(models::RuleProfile{}))
{
    // An empty mode means faults and time. m_kind is derived from m_mode only here, so the two
    // must be changed together.
    m_mode = m_rule_profile.mode.empty() ? std::string(models::MODE_FAULTS_TIME) : m_rule_profile.mode;
    m_kind = mode_from_text(m_mode);
}

double RuleEngine::calculate_time_faults(double elapsed_seconds, std::optional<double> time_allowed,
                                         std::optional<double> /*ideal_time*/) const
{
    // Table C ranks on the adjusted time, and the style modes charge overtime in
    // calculate_style_deduction, so none of them takes time faults.
    switch (m_kind) {
    case Mode::TableC:
    case Mode::StyleCompetition:
    case Mode::StyleJumpOff:
        return 0.0;
    default:
        return rules::calculate_time_faults(elapsed_seconds, time_allowed);
    }
}

double RuleEngine::calculate_jump_off_time_faults(double elapsed_seconds,
                                                  std::optional<double> time_allowed) const
{
    // The mode plays no part: a style jump-off takes time faults although its first round does
    // not.
    return rules::calculate_time_faults(elapsed_seconds, time_allowed);
}

double RuleEngine::calculate_overtime(double elapsed_seconds, std::optional<double> time_allowed) const
{
    if (!time_allowed.has_value() || elapsed_seconds <= *time_allowed) {
        return 0.0;
    }
    // Left unrounded, unlike time faults: 63.25 s against 60 is 3.25 here but 4 time faults.
    return exact_difference(elapsed_seconds, *time_allowed);
}

std::optional<double> RuleEngine::calculate_ideal_time_delta(double elapsed_seconds,
                                                             std::optional<double> ideal_time) const
{
    if (!ideal_time.has_value()) {
        return std::nullopt;
    }
    return std::fabs(exact_difference(elapsed_seconds, *ideal_time));
}

double RuleEngine::calculate_style_deduction(double jumping_faults, std::optional<double> elapsed_seconds,
                                             std::optional<double> time_allowed,
                                             std::optional<double> refusal_count) const
{
    // A fractional count is cut to whole refusals, and a negative one counts as none.
    const double refusals = std::max(0.0, std::trunc(refusal_count.value_or(0.0)));
    // Each refusal accounts for 4 of the jumping faults and the rest are knock-downs. The floor of
    // 0 covers a refusal count larger than the faults can hold.
    const double knock_down_faults = std::max(0.0, jumping_faults - 4.0 * refusals);
    // A knock-down of 4 faults costs 0.5 and a refusal 1. With 12 faults and 1 refusal, 8 faults
    // remain as knock-downs, so the deduction is 1 + 1 = 2.
    const double jumping_deduction = knock_down_faults / 4.0 * 0.5 + refusals;
    const double overtime = calculate_overtime(elapsed_seconds.value_or(0.0), time_allowed);
    // Each started second over costs 0.1, so 1.2 s over adds 0.2.
    const double time_deduction = overtime > 0.0 ? common::round_ceiling(overtime) * 0.1 : 0.0;
    // Rounding to two decimals also drops the binary residue that multiples of 0.1 leave.
    return common::round_half_even(jumping_deduction + time_deduction, 2);
}

double RuleEngine::calculate_table_c_penalty(double jumping_faults,
                                             std::optional<int> refusal_with_knock) const
{
    // Only full fours count as knock-downs: 11 faults make 2, or 8 s. One refusal with a
    // knock-down raises that to 10 s.
    const double knock_downs = common::round_floor(jumping_faults / 4.0);
    const int with_knock = std::max(0, refusal_with_knock.value_or(0));
    return knock_downs * 4.0 + 2.0 * with_knock;
}

// Reads the rider's jumping faults, marker penalty and official time, so these must be set before
// the call.
void RuleEngine::update_derived_scores(Rider& rider, std::optional<double> time_allowed,
                                       std::optional<double> elapsed_seconds) const
{
    const double rule_penalty =
        calculate_table_c_penalty(rider.jumping_faults, rider.table_c_refusal_with_knock);
    const double marker_penalty = std::max(0.0, rider.protocol_time_penalty_seconds);
    // The larger penalty applies, not the sum. With 64 s measured, a rule penalty of 8 and a
    // marker penalty of 6, the official time is 70 and only the missing 2 s are added, giving 72.
    // When the marker penalty is the larger, the adjusted time equals the official one.
    rider.table_c_penalty_seconds = std::max(rule_penalty, marker_penalty);
    // The marker penalty is already inside the official time.
    rider.adjusted_time = exact_sum(rider.time.value_or(0.0), rider.table_c_penalty_seconds - marker_penalty);

    // A hand-entered deduction is taken as it stands, without rounding or a lower bound.
    if (rider.style_deduction_override.has_value()) {
        rider.style_deduction = *rider.style_deduction_override;
    } else {
        rider.style_deduction = calculate_style_deduction(
            rider.jumping_faults, elapsed_seconds.has_value() ? elapsed_seconds : rider.time, time_allowed,
            static_cast<double>(rider.style_refusals));
    }
    if (rider.style_score.has_value()) {
        rider.style_total_score =
            common::round_half_even(exact_difference(*rider.style_score, rider.style_deduction), 2);
    } else {
        // Clearing the total keeps one from an earlier score from lingering; result_is_complete
        // and the style keys read it.
        rider.style_total_score.reset();
    }
}

Rider& RuleEngine::finish_round(Rider& rider, double elapsed_seconds, std::optional<double> time_allowed,
                                std::optional<double> ideal_time, std::optional<double> time_limit) const
{
    // A finished round drops a hand-entered deduction.
    rider.style_deduction_override.reset();
    rider.measured_time = elapsed_seconds;
    // The marker seconds enter here, and every later step judges the official time. 64.2 s
    // measured with a 6 s penalty is 70.2 s, so a time allowed of 68 s costs 3 time faults. A
    // negative penalty is ignored.
    const double official = exact_sum(elapsed_seconds, std::max(0.0, rider.protocol_time_penalty_seconds));
    rider.time = official;
    rider.ideal_time = ideal_time;
    rider.ideal_time_delta = calculate_ideal_time_delta(official, ideal_time);
    rider.time_faults = calculate_time_faults(official, time_allowed, ideal_time);
    rider.total_faults = rider.jumping_faults + rider.time_faults;
    // The score uses the time faults stored just above. Without jump labels nothing is computed
    // and the previous score stays.
    if (m_kind == Mode::ProgressiveScore && !rider.protocol_jump_labels.empty()) {
        rider.progressive_score =
            calculate_progressive_score(rider.protocol_faults, rider.protocol_jump_labels, rider.time_faults);
    }
    update_derived_scores(rider, time_allowed);
    // Has to come last, as it sets the final status. It tests the official time, so marker seconds
    // alone can carry a round to the limit.
    apply_time_limit(rider, official, time_limit, false);
    return rider;
}

// The jump-off has time and fault fields of its own, so the first round's figures stay intact;
// only the overall status and elimination reason are shared, through apply_time_limit.
Rider& RuleEngine::finish_jump_off_round(Rider& rider, double elapsed_seconds,
                                         std::optional<double> time_allowed,
                                         std::optional<double> time_limit) const
{
    rider.jump_off_measured_time = elapsed_seconds;
    const double official =
        exact_sum(elapsed_seconds, std::max(0.0, rider.protocol_jump_off_time_penalty_seconds));
    rider.jump_off_time = official;
    rider.jump_off_time_faults = calculate_jump_off_time_faults(official, time_allowed);
    rider.jump_off_total_faults = rider.jump_off_jumping_faults + rider.jump_off_time_faults;
    // Must precede apply_time_limit, which replaces it when the round is eliminated but leaves it
    // alone when the time is within the limit.
    rider.jump_off_status = models::STATUS_FINISHED;
    apply_time_limit(rider, official, time_limit, true);
    return rider;
}

void RuleEngine::apply_time_limit(Rider& rider, double elapsed_seconds, std::optional<double> time_limit,
                                  bool jump_off) const
{
    // Reaching the limit is enough: with a limit of 120 s, 120 falls under it and 119.99 does not.
    if (time_limit.has_value() && elapsed_seconds >= *time_limit) {
        const std::string& decision =
            jump_off ? rider.jump_off_time_limit_decision : rider.time_limit_decision;
        // Only this decision lets the round stand; any other value eliminates the rider.
        if (decision == TIME_LIMIT_CONTINUE) {
            rider.status = finished_status(rider);
            if (jump_off) {
                rider.jump_off_status = models::STATUS_FINISHED;
            }
            clear_time_limit_reason(rider);
        } else {
            // An elimination in the jump-off also changes the overall status, which moves the
            // rider behind all finished riders in result_sort_key.
            rider.status = models::STATUS_EL;
            rider.elimination_reason = ELIMINATED_BY_TIME_LIMIT;
            if (jump_off) {
                rider.jump_off_status = models::STATUS_EL;
            }
        }
        return;
    }
    // Finishing again below the limit replaces the earlier status and so lifts a former time-limit
    // elimination.
    rider.status = finished_status(rider);
    clear_time_limit_reason(rider);
}

LiveMetrics RuleEngine::live_metrics(const Rider* rider, double elapsed_seconds,
                                     std::optional<double> time_allowed, std::optional<double> ideal_time,
                                     std::optional<double> jumping_faults_override, bool jump_off) const
{
    LiveMetrics metrics;
    metrics.elapsed = elapsed_seconds;
    metrics.time_allowed = time_allowed;
    metrics.ideal_time = ideal_time;
    // The override wins over the rider's own faults. A null rider is allowed and then brings no
    // faults and no penalties.
    metrics.jumping_faults = jumping_faults_override.has_value() ? *jumping_faults_override
                             : rider != nullptr                  ? rider->jumping_faults
                                                                 : 0.0;
    metrics.time_faults = jump_off ? calculate_jump_off_time_faults(elapsed_seconds, time_allowed)
                                   : calculate_time_faults(elapsed_seconds, time_allowed, ideal_time);
    metrics.overtime = calculate_overtime(elapsed_seconds, time_allowed);
    metrics.ideal_delta = calculate_ideal_time_delta(elapsed_seconds, ideal_time);

    const double rule_penalty = calculate_table_c_penalty(
        metrics.jumping_faults, rider != nullptr ? rider->table_c_refusal_with_knock : 0);
    const double marker_penalty =
        rider != nullptr ? std::max(0.0, rider->protocol_time_penalty_seconds) : 0.0;
    metrics.table_c_penalty_seconds = std::max(rule_penalty, marker_penalty);
    // On the figures of a finished round the marker penalty is already inside the time.
    const bool marker_applied = rider != nullptr && rider->measured_time.has_value() &&
                                rider->time.has_value() &&
                                std::fabs(elapsed_seconds - *rider->time) <= 0.0001;
    // Keeps the adjusted time steady when a round ends. With penalties of 8 by rule and 6 by
    // markers, a clock at 64.2 s shows 72.2; once finished, the official 70.2 s gets only 2 more
    // and shows 72.2 again.
    const double addition =
        marker_applied ? metrics.table_c_penalty_seconds - marker_penalty : metrics.table_c_penalty_seconds;
    metrics.adjusted_time = exact_sum(elapsed_seconds, addition);
    metrics.total_faults = metrics.jumping_faults + metrics.time_faults;
    metrics.is_overtime = metrics.overtime > 0.0;
    return metrics;
}

bool RuleEngine::result_is_complete(const Rider& rider) const
{
    switch (m_kind) {
    case Mode::TwoPhase:
    case Mode::TwoPhaseContinuous:
        // The second phase is kept in the jump-off fields, so a two-phase result is open until
        // that time exists.
        return rider.jump_off_time.has_value();
    case Mode::StyleJumpOff:
        // After a finished jump-off both keys use its figures alone, so a missing style score no
        // longer holds the result back.
        if (jump_off_finished(rider)) {
            return rider.jump_off_time.has_value();
        }
        return rider.style_score.has_value() && rider.style_total_score.has_value();
    case Mode::StyleCompetition:
        return rider.style_score.has_value() && rider.style_total_score.has_value();
    default:
        return true;
    }
}

// Smaller is better in every component, so scores are negated, and the status group comes first so
// that no eliminated rider passes a finished one. Where the rider's order is included, it only
// settles the listing of equal results.
ResultSortKey RuleEngine::result_sort_key(const Rider& rider, bool /*jump_off_active*/) const
{
    const double s = status_group(rider.status);
    const double total = rider.total_faults;
    const double time = or_infinity(rider.time);
    const double order = rider.order;
    switch (m_kind) {
    case Mode::FaultsTimeJumpOff:
        if (jump_off_finished(rider)) {
            return {s, 0.0, rider.jump_off_total_faults, or_infinity(rider.jump_off_time), order};
        }
        // Clear first rounds are not separated by time: riders at 60 s and 65 s differ only in
        // their order. The shorter key is harmless, since a total of 0 differs from any other at
        // the third component, before length matters.
        if (total == 0.0) {
            return {s, 1.0, 0.0, order};
        }
        return {s, 1.0, total, time, order};
    case Mode::TimeAllowedOnly:
        return {s, total, order};
    case Mode::IdealTime:
        return {s, total, or_infinity(ideal_delta(rider)), time};
    case Mode::StyleCompetition:
        return {s, 0.0, minus_or_infinity(rider.style_total_score), time};
    case Mode::StyleJumpOff:
        // The 0 and 1 in second place put every finished jump-off ahead of riders judged on style
        // alone, whatever their scores.
        if (jump_off_finished(rider)) {
            return {s, 0.0, rider.jump_off_total_faults, or_infinity(rider.jump_off_time), order};
        }
        return {s, 1.0, minus_or_infinity(rider.style_total_score), time};
    case Mode::TableC:
        return {s, or_infinity(rider.adjusted_time)};
    case Mode::ProgressiveScore:
        return {s, -rider.progressive_score.value_or(0.0), time, order};
    case Mode::TwoPhase:
    case Mode::TwoPhaseContinuous:
        if (jump_off_finished(rider)) {
            // Faults of both phases are added, but only the second phase's time counts: 4 and 0
            // faults with 30.5 s give 4 and 30.5.
            return {s, total + rider.jump_off_total_faults, or_infinity(rider.jump_off_time), order};
        }
        return {s, total, time, order};
    case Mode::TwoRound: {
        // The group stands before the faults, so a counted second round with 8 faults in all still
        // precedes a clear rider without one.
        const double group = second_round_group(rider);
        if (second_round_counts(rider)) {
            return {s, group, total + rider.jump_off_total_faults, or_infinity(rider.jump_off_time), order};
        }
        return {s, group, total, time, order};
    }
    case Mode::WinningRound:
        return {s, total, time, order};
    case Mode::FaultsTime:
    case Mode::Other:
        break;
    }
    return {s, total, time};
}

// Holds only what may separate places, so it can be coarser than the sort key; the rider's order
// is left out because it would break every tie. A change to a mode's sort key has to be checked
// against its case here.
ResultRankKey RuleEngine::result_rank_key(const Rider& rider, bool /*jump_off_active*/) const
{
    const double total = rider.total_faults;
    switch (m_kind) {
    case Mode::FaultsTimeJumpOff:
        if (jump_off_finished(rider)) {
            return {RANK_TAG_JUMP_OFF, {rider.jump_off_total_faults, rider.jump_off_time}};
        }
        if (total == 0.0) {
            // With no values the tag alone is compared, so all clear first rounds share one place.
            return {RANK_TAG_BASE_CLEAR, {}};
        }
        return {RANK_TAG_BASE, {total, rider.time}};
    case Mode::TimeAllowedOnly:
        return {{}, {total}};
    case Mode::IdealTime:
        // Time is left out: two riders equal in faults and delta share the place, though the sort
        // key lists the faster one first.
        return {{}, {total, ideal_delta(rider)}};
    case Mode::StyleCompetition:
    case Mode::StyleJumpOff:
        if (m_kind == Mode::StyleJumpOff && jump_off_finished(rider)) {
            return {RANK_TAG_JUMP_OFF, {rider.jump_off_total_faults, rider.jump_off_time}};
        }
        // Equal style totals share the place even when the times differ.
        return {RANK_TAG_STYLE, {rider.style_total_score}};
    case Mode::TableC:
        return {{}, {rider.adjusted_time}};
    case Mode::ProgressiveScore:
        return {{}, {rider.progressive_score, rider.time}};
    case Mode::TwoPhase:
    case Mode::TwoPhaseContinuous:
        if (jump_off_finished(rider)) {
            return {{}, {total + rider.jump_off_total_faults, rider.jump_off_time}};
        }
        break;
    case Mode::TwoRound:
        if (second_round_counts(rider)) {
            // The tags differ so that a first-round result with the same faults and time never
            // ties with a counted second round.
            return {RANK_TAG_SECOND_ROUND, {total + rider.jump_off_total_faults, rider.jump_off_time}};
        }
        return {RANK_TAG_FIRST_ROUND, {total, rider.time}};
    case Mode::FaultsTime:
    case Mode::WinningRound:
    case Mode::Other:
        break;
    }
    // Also reached by two-phase riders whose second phase is not finished; they tie on the first
    // phase's faults and time.
    return {{}, {total, rider.time}};
}

} // namespace vyx::rules
