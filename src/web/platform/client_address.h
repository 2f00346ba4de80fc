#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "http/request.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// One entry of `trusted_proxies`: an address, or a range written as address/prefix length.
struct AddressRange
{
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    int prefix = 32;
};

// The entries of a `trusted_proxies` text; throws SettingsError naming the first entry that is neither
// an address nor a range, so a mistyped proxy is refused at start instead of being dropped.
std::vector<AddressRange> parse_trusted_proxies(const std::string& text);

// The address a request comes from, for the limits kept per caller. Behind a reverse proxy every
// request comes from the proxy, so when the peer is one of the proxies the deployment names
// (`trusted_proxies`) the client is the last X-Forwarded-For hop that is not such a proxy (a hop may
// carry a port: "203.0.113.5:5123", "[2001:db8::1]:443"); from any other peer the header is the
// caller's own claim and is not read.
std::string client_address(const Settings& settings, const http::Request& request);

// What a per-address limit counts for an address: an IPv6 address by its /64 ("2001:db8:1:2::/64"),
// since one subscriber holds a whole /64; any other address as itself.
std::string limit_key(const std::string& address);

// limit_key of the request's client_address.
std::string client_limit_key(const Settings& settings, const http::Request& request);

} // namespace vyx::web
