#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vyx::common
{

// Adds a member the ordered object does not hold yet, at its end. operator[] looks the key up among
// all members first, which makes building a large object key by key quadratic; a key the object
// already holds must not be given here.
inline void append_new_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value)
{
    using Members = nlohmann::ordered_json::object_t::Container;
    static_cast<Members&>(object.get_ref<nlohmann::ordered_json::object_t&>())
        .emplace_back(std::move(key), std::move(value));
}

} // namespace vyx::common
