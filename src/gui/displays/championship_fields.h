#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/json.h"

// Readers of the public web's championship answers, which may lack a field or carry one of another type.
namespace vyx::gui::displays::championship_fields
{

// A text or whole-number field as text; empty otherwise.
inline std::string text_of(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    return {};
}

// True only for a boolean field that is true.
inline bool flag_of(const nlohmann::json& object, const char* key)
{
    return common::get_bool(object, key, false);
}

// An array field; an empty array otherwise.
inline const nlohmann::json& list_of(const nlohmann::json& object, const char* key)
{
    return common::get_array(object, key);
}

} // namespace vyx::gui::displays::championship_fields
