#pragma once

#include <functional>
#include <map>
#include <string>

#include "billing/billing_settings.h"

namespace vyx::billing::test
{

// Billing settings held in memory, for rules that only read and write keys.
class MapSettings final : public BillingSettings
{
public:
    std::map<std::string, std::string, std::less<>> values;

    std::optional<std::string> value(std::string_view key) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void set_value(std::string_view key, const std::string& value) override
    {
        values[std::string(key)] = value;
    }
    void remove(std::string_view key) override { values.erase(std::string(key)); }
};

} // namespace vyx::billing::test
