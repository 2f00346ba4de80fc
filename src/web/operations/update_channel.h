#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "web/platform/record.h"

namespace vyx::web
{

class App;

// Every run of digits as a number, in order, padded with zeros and cut to three: 1.2.50.7 equals
// 1.2.50.9 and a text without digits is 0.0.0.
std::array<std::uint64_t, 3> version_key(std::string_view text);

// One release as the administration page and the upload answer show it.
nlohmann::json app_release_payload(const Record& release);

// The update check, the installer download and the administration of releases.
void register_update_routes(App& app);

} // namespace vyx::web
