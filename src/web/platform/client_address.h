#pragma once

#include <string>

#include "http/request.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// The address a request comes from, for the limits kept per caller. Behind a reverse proxy every
// request comes from the proxy, so when the peer is one of the proxies the deployment names
// (`trusted_proxies`) the client is the last X-Forwarded-For hop that is not such a proxy; from any
// other peer the header is the caller's own claim and is not read.
std::string client_address(const Settings& settings, const http::Request& request);

} // namespace vyx::web
