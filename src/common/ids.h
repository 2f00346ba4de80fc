#pragma once

#include <string>
#include <string_view>

namespace vyx::common
{

// Random UUID, lower-case with hyphens.
std::string uuid4();
// Name-based UUID (SHA-1) in a namespace given as UUID text.
std::string uuid5(std::string_view namespace_uuid, std::string_view name);

inline constexpr const char* UUID_NAMESPACE_URL = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
inline constexpr const char* UUID_NAMESPACE_DNS = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

} // namespace vyx::common
