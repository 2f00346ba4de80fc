#pragma once

namespace vyx::common
{

// All decide on the shortest round-trip decimal text of the double, so 2.675 is a half and
// rounds as one: round_half_even(2.675, 2) == 2.68, round_half_up(1000.5) == 1001.

// Half to even ("banker's"), to a number of decimals (may be 0).
double round_half_even(double value, int decimals = 0);

// Half away from zero: -2.5 -> -3.
double round_half_up(double value, int decimals = 0);

// Smallest value with the given decimals that is not below the input (72.0001 -> 73 at 0 decimals).
double round_ceiling(double value, int decimals = 0);

// Largest value with the given decimals that is not above the input.
double round_floor(double value, int decimals = 0);

} // namespace vyx::common
