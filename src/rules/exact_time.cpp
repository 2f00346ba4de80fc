#include "rules/exact_time.h"

#include <cmath>
#include <stdexcept>

#include "common/decimal.h"

namespace vyx::rules
{

namespace
{

constexpr double SCALES[] = {1.0, 10.0, 100.0, 1000.0};
constexpr int SCALE_COUNT = 4;

// The fewest decimals (up to three) of a decimal that reads back as this double, with its units;
// -1 when the value needs more (or is too large for the units to stay exact).
int short_decimals(double value, double& units)
{
    if (!(std::fabs(value) < 1.0e12)) {
        return -1;
    }
    for (int i = 0; i < SCALE_COUNT; ++i) {
        const double candidate = std::nearbyint(value * SCALES[i]);
        if (candidate / SCALES[i] == value) {
            units = candidate;
            return i;
        }
    }
    return -1;
}

} // namespace

double exact_sum(double left, double right)
{
    if (right == 0.0 || left == 0.0) {
        return left + right;
    }
    // Times are written to the millisecond at most: add the decimal units, which stay exact, and
    // divide once, which rounds once. This keeps the live timer's figures off the heap.
    double left_units = 0.0;
    double right_units = 0.0;
    const int left_decimals = short_decimals(left, left_units);
    const int right_decimals = short_decimals(right, right_units);
    if (left_decimals >= 0 && right_decimals >= 0) {
        const int decimals = std::max(left_decimals, right_decimals);
        const double scale = SCALES[decimals];
        return (left_units * (scale / SCALES[left_decimals]) +
                right_units * (scale / SCALES[right_decimals])) /
               scale;
    }
    try {
        return (common::Decimal::from_double(left) + common::Decimal::from_double(right)).to_double();
    } catch (const std::exception&) {
        // Values beyond the decimal's range (or not finite) keep the plain sum.
        return left + right;
    }
}

double exact_difference(double left, double right)
{
    return exact_sum(left, -right);
}

} // namespace vyx::rules
