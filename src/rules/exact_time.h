#pragma once

namespace vyx::rules
{

// Sums and differences of times as the decimals they stand for, so that 72.34 + 6 is the 78.34
// that a typed 78.34 is, and an overtime of 64.7 - 60.7 is exactly 4 before it is rounded up.
double exact_sum(double left, double right);
double exact_difference(double left, double right);

} // namespace vyx::rules
