/*
 * Interprets stored setting texts as booleans and JSON, giving the caller's fallback when a text
 * does not fit.
 */
#include "billing/billing_settings.h"

#include "common/text.h"

namespace vyx::billing
{

bool BillingSettings::flag(std::string_view key, bool fallback) const
{
    const auto stored = value(key);
    if (!stored)
        return fallback;
    const std::string text = common::ascii_lower(common::trim(*stored));
    if (text == "true" || text == "1" || text == "yes" || text == "on")
        return true;
    if (text == "false" || text == "0" || text == "no" || text == "off")
        return false;
    return fallback;
}

common::Json settings_json(const BillingSettings& settings, std::string_view key,
                           const common::Json& fallback)
{
    const auto stored = settings.value(key);
    if (!stored || common::trim(*stored).empty())
        return fallback;
    common::Json decoded = common::Json::parse(*stored, nullptr, false);
    if (decoded.is_discarded())
        return fallback;
    // Numbers are exempt from the exact type match because the parser reads 5 as unsigned and 1.5
    // as float, while a fallback written 0 is a signed integer.
    if (decoded.type() != fallback.type() && !(decoded.is_number() && fallback.is_number()))
        return fallback;
    return decoded;
}

} // namespace vyx::billing
