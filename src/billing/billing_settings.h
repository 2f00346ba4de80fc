#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace vyx::billing
{

// The one way billing code reads and writes desktop settings. Secrets (agent keys, NAV passwords
// and signing keys, also inside company profiles) are kept by the implementation in protected
// storage; callers read and write them by their usual keys.
class BillingSettings
{
public:
    virtual ~BillingSettings() = default;
    virtual std::optional<std::string> value(std::string_view key) const = 0;
    virtual void set_value(std::string_view key, const std::string& value) = 0;
    virtual void remove(std::string_view key) = 0;

    std::string text(std::string_view key, const std::string& fallback = {}) const
    {
        return value(key).value_or(fallback);
    }
    // "true"/"1"/"yes"/"on" and their opposites; anything else gives the fallback.
    bool flag(std::string_view key, bool fallback) const;
};

// The decoded JSON of a text setting when it has the type of the fallback, else the fallback
// (also for a missing or malformed setting).
common::Json settings_json(const BillingSettings& settings, std::string_view key,
                           const common::Json& fallback);

} // namespace vyx::billing
