#pragma once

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

} // namespace vyx::web::rider
