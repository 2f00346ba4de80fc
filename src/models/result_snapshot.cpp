/*
 * Stores a small key/value record as a vector searched from the front, and converts it to and from
 * JSON. Setting a key replaces or appends, so keys written that way stay unique; lookup and
 * removal act on the first match.
 */
#include "models/result_snapshot.h"

#include <algorithm>

#include "common/json.h"

namespace vyx::models
{

// The pointer goes into the vector, so appending a key or erasing one can make it invalid. Use it
// before the next change.
const SnapshotValue* ResultSnapshot::find(std::string_view key) const
{
    for (const auto& [name, value] : entries) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

void ResultSnapshot::set(std::string_view key, SnapshotValue value)
{
    for (auto& [name, current] : entries) {
        if (name == key) {
            current = std::move(value);
            return;
        }
    }
    entries.emplace_back(std::string(key), std::move(value));
}

bool ResultSnapshot::erase(std::string_view key)
{
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == entries.end()) {
        return false;
    }
    entries.erase(it);
    return true;
}

void to_json(nlohmann::json& json, const ResultSnapshot& snapshot)
{
    json = nlohmann::json::object();
    for (const auto& [key, value] : snapshot.entries) {
        if (const auto* number = std::get_if<double>(&value)) {
            json[key] = *number;
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            json[key] = *text;
        } else {
            json[key] = nullptr;
        }
    }
}

void from_json(const nlohmann::json& json, ResultSnapshot& snapshot)
{
    snapshot.entries.clear();
    if (!json.is_object()) {
        return;
    }
    // Appending without a search is enough here: the list was just cleared and a JSON object holds
    // each key once.
    for (const auto& [key, value] : json.items()) {
        if (value.is_number()) {
            snapshot.entries.emplace_back(key, value.get<double>());
        } else if (value.is_string()) {
            snapshot.entries.emplace_back(key, value.get<std::string>());
        } else if (value.is_null()) {
            snapshot.entries.emplace_back(key, std::monostate{});
        } else {
            // SnapshotValue has no alternative for a flag, an array or an object, so such a value
            // is kept as its dumped text.
            snapshot.entries.emplace_back(key, common::dumps(value));
        }
    }
}

} // namespace vyx::models
