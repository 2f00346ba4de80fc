#pragma once

#include <optional>

namespace vyx::rules
{

// Course arithmetic: times in seconds, lengths in metres, speeds in metres per minute.
// The first three give no value when an input is absent or zero.

// Length / speed * 60, rounded up to whole seconds.
std::optional<double> calculate_time_allowed(std::optional<double> course_length_m,
                                             std::optional<double> speed_m_per_min);

// Time allowed * speed / 60, to the nearest whole metre (a half to the even number).
std::optional<double> calculate_course_length(std::optional<double> time_allowed_seconds,
                                              std::optional<double> speed_m_per_min);

// Length / time allowed * 60, to the nearest whole metre per minute (a half to the even number).
std::optional<double> calculate_speed(std::optional<double> course_length_m,
                                      std::optional<double> time_allowed_seconds);

// The time allowed less 1 s for every completed 100 m, never below 0. No value when the length
// is absent or zero or the time allowed is absent (a time allowed of 0 is a value).
std::optional<double> calculate_ideal_time(std::optional<double> course_length_m,
                                           std::optional<double> time_allowed_seconds);

// The time-fault rule of every Table A round: 0 without a time allowed or within it, else the
// overtime rounded up to a whole number. A time allowed of 0 counts every second of the round.
double calculate_time_faults(double time_seconds, std::optional<double> time_allowed);

} // namespace vyx::rules
