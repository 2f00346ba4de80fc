#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "http/request.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::rider
{

// The open routes (no sign-in) count every request per route and client address, on one limiter of
// the application: public_rate_limit requests within public_rate_window_seconds, one more is 429.
void count_open_request(App& app, const std::string& route, const http::Request& request);

// The bytes of documents an open route keeps for one client address: at most OPEN_UPLOAD_BYTES within
// OPEN_UPLOAD_WINDOW. Counts bytes about to be stored, or refuses with 429 when they would pass the
// bound (nothing counted then).
inline constexpr std::uint64_t OPEN_UPLOAD_BYTES = 8u << 20;
inline constexpr std::chrono::seconds OPEN_UPLOAD_WINDOW{3600};
void count_open_upload(App& app, const http::Request& request, std::uint64_t bytes);

} // namespace vyx::web::rider
