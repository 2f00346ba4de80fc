#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <QString>

namespace vyx::gui::protocol
{

inline QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// A key of an open record (context, settings, course values) as text: empty when absent or null,
// numbers in their JSON form.
inline QString json_text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? qtext(found->get<std::string>()) : qtext(found->dump());
}

// True only for a true flag under the key.
inline bool json_flag(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace vyx::gui::protocol
