#pragma once

#include <optional>

namespace vyx::rules
{

// The figures of a running round, recomputed on every tick of the live timer.
struct LiveMetrics
{
    double elapsed = 0.0;
    // Obstacle faults so far (the override when the caller passes one).
    double jumping_faults = 0.0;
    double time_faults = 0.0;
    double total_faults = 0.0;
    std::optional<double> time_allowed;
    // Seconds beyond the time allowed; 0 within it or without a time allowed.
    double overtime = 0.0;
    std::optional<double> ideal_time;
    std::optional<double> ideal_delta;
    double table_c_penalty_seconds = 0.0;
    // Elapsed time plus the Table C penalty not yet in it.
    double adjusted_time = 0.0;
    bool is_overtime = false;
};

} // namespace vyx::rules
