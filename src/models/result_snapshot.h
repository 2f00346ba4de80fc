#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::models
{

// A snapshot value: null, a number or a text.
using SnapshotValue = std::variant<std::monostate, double, std::string>;

// The few values that decide a shown result, as a key/value record whose keys depend on the
// result mode. Keys keep the order in which they were set.
struct ResultSnapshot
{
    std::vector<std::pair<std::string, SnapshotValue>> entries;

    bool empty() const { return entries.empty(); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value under key, or nullptr when the key is not set.
    const SnapshotValue* find(std::string_view key) const;
    // Replaces the value of an existing key in place, or appends the key.
    void set(std::string_view key, SnapshotValue value);
    // Removes the key; false when it was not set.
    bool erase(std::string_view key);
};

// JSON object; null values stay null. A JSON object sorts its keys, so after a round trip
// the entries come in key order.
void to_json(nlohmann::json& json, const ResultSnapshot& snapshot);
void from_json(const nlohmann::json& json, ResultSnapshot& snapshot);

} // namespace vyx::models
