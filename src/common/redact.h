#pragma once

#include <string>
#include <string_view>

namespace vyx::common
{

// Hides the values of secret keys in key=value, "key": "value" and "Header: value" forms.
// Secret key names: token, authorization, password, secret, cookie, and names ending in _key,
// _token, _password or _secret (agent_key, signing_key, technical_password, ...).
std::string redact(std::string_view text);

inline constexpr const char* REDACTED = "***";

bool is_secret_key(std::string_view key);

} // namespace vyx::common
