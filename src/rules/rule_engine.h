#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/rider.h"
#include "models/rule_profile.h"
#include "rules/course_arithmetic.h"
#include "rules/live_metrics.h"
#include "rules/result_keys.h"

namespace vyx::rules
{

using models::Rider;

// Reason written on a rider eliminated at the time limit.
inline constexpr std::string_view ELIMINATED_BY_TIME_LIMIT = "Kizárva időhatár miatt";

// The operator's answers when the time limit passed ("Időhatár lejárt").
inline constexpr std::string_view TIME_LIMIT_EXCLUDE = "exclude";
inline constexpr std::string_view TIME_LIMIT_CONTINUE = "continue";

// Applies the rule of one competition to riders. It holds nothing but its rule: the time
// allowed, ideal time and time limit of a round come with each call, and every figure is written
// to the rider or returned. Riders are written only through the calls that say so.
class RuleEngine
{
public:
    // Without a profile (or with a profile without a mode) the engine works in `faults_time` mode.
    explicit RuleEngine(std::optional<std::string> rule_code = std::nullopt,
                        std::optional<models::RuleProfile> rule_profile = std::nullopt);

    const std::optional<std::string>& rule_code() const { return m_rule_code; }
    const models::RuleProfile& rule_profile() const { return m_rule_profile; }
    // The result mode: one of models::MODE_*, or the profile's own text for a mode not known here
    // (which then orders like `faults_time`).
    std::string_view mode() const { return m_mode; }

    // 0 in Table C and both style modes, the time-fault rule otherwise; the ideal time takes no part.
    double calculate_time_faults(double elapsed_seconds, std::optional<double> time_allowed,
                                 std::optional<double> ideal_time = std::nullopt) const;
    // The time-fault rule in every mode (a style jump-off is judged on faults and time).
    double calculate_jump_off_time_faults(double elapsed_seconds, std::optional<double> time_allowed) const;
    double calculate_overtime(double elapsed_seconds, std::optional<double> time_allowed) const;
    std::optional<double> calculate_ideal_time_delta(double elapsed_seconds,
                                                     std::optional<double> ideal_time) const;
    // 0.5 per 4 knock-down faults, 1 per refusal, 0.1 per started second of overtime; two decimals.
    double calculate_style_deduction(double jumping_faults, std::optional<double> elapsed_seconds,
                                     std::optional<double> time_allowed,
                                     std::optional<double> refusal_count) const;
    // 4 s per full 4 faults plus 2 s per refusal with knock-down.
    double calculate_table_c_penalty(double jumping_faults, std::optional<int> refusal_with_knock) const;

    // Table C penalty, adjusted time, style deduction and style total of the rider.
    void update_derived_scores(Rider& rider, std::optional<double> time_allowed,
                               std::optional<double> elapsed_seconds = std::nullopt) const;

    // Finish the first round from the measured time: official time, ideal delta, time faults,
    // progressive score, derived values and the time limit.
    Rider& finish_round(Rider& rider, double elapsed_seconds, std::optional<double> time_allowed,
                        std::optional<double> ideal_time, std::optional<double> time_limit) const;
    // Finish the jump-off, second phase or second round.
    Rider& finish_jump_off_round(Rider& rider, double elapsed_seconds, std::optional<double> time_allowed,
                                 std::optional<double> time_limit) const;
    // At or above the time limit the round's stored decision decides ("continue" keeps the result,
    // anything else eliminates); within it the rider finishes ("VK" for the category vk).
    void apply_time_limit(Rider& rider, double elapsed_seconds, std::optional<double> time_limit,
                          bool jump_off = false) const;

    // The figures of a running (or finished) round. Allocates nothing.
    LiveMetrics live_metrics(const Rider* rider, double elapsed_seconds,
                             std::optional<double> time_allowed = std::nullopt,
                             std::optional<double> ideal_time = std::nullopt,
                             std::optional<double> jumping_faults_override = std::nullopt,
                             bool jump_off = false) const;

    // The rider has every phase that a placing needs; ranking and prizes rank only such results.
    bool result_is_complete(const Rider& rider) const;

    // The order of results and the tie key deciding shared places. The jump-off flag is accepted
    // for the callers' convenience and changes neither key: both read the rider's own jump-off status.
    ResultSortKey result_sort_key(const Rider& rider, bool jump_off_active = false) const;
    ResultRankKey result_rank_key(const Rider& rider, bool jump_off_active = false) const;

    enum class Mode
    {
        FaultsTime,
        FaultsTimeJumpOff,
        TimeAllowedOnly,
        IdealTime,
        TableC,
        ProgressiveScore,
        TwoPhase,
        TwoPhaseContinuous,
        TwoRound,
        WinningRound,
        StyleCompetition,
        StyleJumpOff,
        // A mode text not known here: ordered like `faults_time`.
        Other,
    };
    Mode mode_kind() const { return m_kind; }

private:
    std::optional<std::string> m_rule_code;
    models::RuleProfile m_rule_profile;
    std::string m_mode;
    Mode m_kind = Mode::FaultsTime;
};

} // namespace vyx::rules
