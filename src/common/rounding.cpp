/*
 * Rounds doubles to a number of decimals by working on their decimal digits instead of scaling
 * them in binary. All four public functions go through one routine and differ only in the mode,
 * which decides whether the kept digits grow by one.
 */
#include "common/rounding.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/float_text.h"

namespace vyx::common
{

namespace
{

enum class Mode
{
    HalfEven,
    HalfUp,
    Ceiling,
    Floor,
};

// Rounds on the digits of the shortest round-trip text, so what the user sees as 2.675 is a half.
double round_decimal(double value, int decimals, Mode mode)
{
    if (!std::isfinite(value) || value == 0.0) {
        return value;
    }
    const ShortestDecimal parts = shortest_decimal(value);
    const std::string& digits = parts.digits;
    // Digits that stay: those down to the 10^-decimals place.
    const long long keep = static_cast<long long>(parts.exponent) + 1 + decimals;
    // No digit lies beyond the wanted place, so the value returns untouched: 2.5 to two decimals
    // would keep three digits and has two.
    if (keep >= static_cast<long long>(digits.size())) {
        return value;
    }

    std::string kept;
    // -1 below half, 0 exactly half, +1 above half; "rest" is never zero here.
    int against_half = -1;
    // A negative count means the first digit lies more than one place below the last kept one, as
    // with 0.0001 to two decimals, which is surely under half.
    if (keep >= 0) {
        kept = digits.substr(0, static_cast<std::size_t>(keep));
        const std::string rest = digits.substr(static_cast<std::size_t>(keep));
        if (rest[0] > '5') {
            against_half = 1;
        } else if (rest[0] == '5') {
            against_half = rest.find_first_not_of('0', 1) == std::string::npos ? 0 : 1;
        }
    }

    // Growing means away from zero, since the digits carry no sign. So ceiling grows only positive
    // values and floor only negative ones, and half up takes -2.675 to -2.68.
    bool up = false;
    switch (mode) {
    case Mode::HalfEven:
        if (against_half > 0) {
            up = true;
        } else if (against_half == 0) {
            // With an exact half the last kept digit decides: 2.665 stays at 2.66, while 2.675
            // goes to 2.68. No kept digits count as an even 0.
            const int last = kept.empty() ? 0 : kept.back() - '0';
            up = (last % 2) != 0;
        }
        break;
    case Mode::HalfUp:
        up = against_half >= 0;
        break;
    case Mode::Ceiling:
        up = !parts.negative;
        break;
    case Mode::Floor:
        up = parts.negative;
        break;
    }

    if (kept.empty()) {
        kept.push_back('0');
    }
    if (up) {
        // Carries through nines: 9.995 to two decimals keeps "999", which becomes "1000" and reads
        // as 10.
        std::size_t i = kept.size();
        while (i > 0) {
            --i;
            if (kept[i] == '9') {
                kept[i] = '0';
                if (i == 0) {
                    kept.insert(kept.begin(), '1');
                }
            } else {
                ++kept[i];
                break;
            }
        }
    }
    if (kept.find_first_not_of('0') == std::string::npos) {
        // No negative zero out of rounding.
        return 0.0;
    }
    // The digits go back as an integer with an exponent, "268e-2" for 2.68, so strtod picks the
    // nearest double and no locale's decimal point matters.
    std::string text;
    if (parts.negative) {
        text.push_back('-');
    }
    text += kept;
    text += 'e';
    text += std::to_string(-decimals);
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

double round_half_even(double value, int decimals)
{
    return round_decimal(value, decimals, Mode::HalfEven);
}

double round_half_up(double value, int decimals)
{
    return round_decimal(value, decimals, Mode::HalfUp);
}

double round_ceiling(double value, int decimals)
{
    return round_decimal(value, decimals, Mode::Ceiling);
}

double round_floor(double value, int decimals)
{
    return round_decimal(value, decimals, Mode::Floor);
}

} // namespace vyx::common
