/*
 * Stateless functions that derive course times, lengths, speeds and time faults from one another;
 * RuleEngine takes its time faults from the last of them.
 */
#include "rules/course_arithmetic.h"

#include <algorithm>

#include "common/rounding.h"
#include "rules/exact_time.h"

namespace vyx::rules
{

namespace
{

// Zero counts as absent, which also keeps a zero divisor out of the quotients below. Negative
// values pass through.
bool has_nonzero(const std::optional<double>& value)
{
    return value.has_value() && *value != 0.0;
}

} // namespace

std::optional<double> calculate_time_allowed(std::optional<double> course_length_m,
                                             std::optional<double> speed_m_per_min)
{
    if (!has_nonzero(course_length_m) || !has_nonzero(speed_m_per_min)) {
        return std::nullopt;
    }
    // Multiplying first keeps a whole quotient exact, so 350 m at 350 m/min is 60 s, not 61.
    return common::round_ceiling(*course_length_m * 60.0 / *speed_m_per_min);
}

std::optional<double> calculate_course_length(std::optional<double> time_allowed_seconds,
                                              std::optional<double> speed_m_per_min)
{
    if (!has_nonzero(time_allowed_seconds) || !has_nonzero(speed_m_per_min)) {
        return std::nullopt;
    }
    // 61 s at 345 m/min is 350.75 m, which gives 351.
    return common::round_half_even(*time_allowed_seconds * *speed_m_per_min / 60.0);
}

std::optional<double> calculate_speed(std::optional<double> course_length_m,
                                      std::optional<double> time_allowed_seconds)
{
    if (!has_nonzero(course_length_m) || !has_nonzero(time_allowed_seconds)) {
        return std::nullopt;
    }
    return common::round_half_even(*course_length_m * 60.0 / *time_allowed_seconds);
}

std::optional<double> calculate_ideal_time(std::optional<double> course_length_m,
                                           std::optional<double> time_allowed_seconds)
{
    // Only the length is tested for zero: the time allowed is subtracted from here and never
    // divides.
    if (!has_nonzero(course_length_m) || !time_allowed_seconds.has_value()) {
        return std::nullopt;
    }
    // A started hundred does not count: 480 m takes off 4 s, so a time allowed of 82 s gives 78 s.
    const double completed_hundreds = common::round_floor(*course_length_m / 100.0);
    return std::max(0.0, exact_difference(*time_allowed_seconds, completed_hundreds));
}

double calculate_time_faults(double time_seconds, std::optional<double> time_allowed)
{
    if (!time_allowed.has_value() || time_seconds <= *time_allowed) {
        return 0.0;
    }
    // Each started second costs a fault, so 60.01 s against 60 is 1. A binary residue above a
    // whole overtime would add another, hence the decimal difference.
    return common::round_ceiling(exact_difference(time_seconds, *time_allowed));
}

} // namespace vyx::rules
