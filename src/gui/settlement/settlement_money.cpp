/*
 * Turns optional amounts into forint texts; empty, NaN and infinite values all become 0 before the
 * sign picks the wording.
 */
#include "gui/settlement/settlement_money.h"

#include <cmath>

#include "billing/payment_summary.h"

namespace vyx::gui::settlement
{
namespace
{

double number(std::optional<double> value)
{
    return value && std::isfinite(*value) ? *value : 0.0;
}

} // namespace

std::string money(std::optional<double> value)
{
    return vyx::billing::positive_money(number(value));
}

std::string signed_money(std::optional<double> value)
{
    // Zero becomes -0.0 here, which still passes >= 0, so it reads "+ 0 Ft".
    const double negated = -number(value);
    return (negated >= 0 ? "+ " : "\u2212 ") + money(negated) + " Ft";
}

std::string payable_money(std::optional<double> value)
{
    const double amount = number(value);
    return money(amount) + (amount >= 0 ? " Ft fizetendő" : " Ft visszajár");
}

} // namespace vyx::gui::settlement
