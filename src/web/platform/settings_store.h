#pragma once

#include <optional>
#include <string>

#include "web/platform/session.h"

namespace vyx::web
{

// The runtime key/value store (system_settings). Nothing here commits: the caller commits its
// change and these writes together.

// An absent key gives the default; a present one is true only for "1", "on", "yes", "true" (trimmed,
// any case), so a stored empty value is false whatever the default.
bool setting_bool(Session& session, const std::string& key, bool default_value = true);

// An absent key gives the default; a present one its value.
std::string setting_text(Session& session, const std::string& key, const std::string& default_value = "");

// Creates or overwrites the key; an absent value is stored as "".
void set_setting_text(Session& session, const std::string& key, const std::optional<std::string>& value);

} // namespace vyx::web
