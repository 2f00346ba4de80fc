/*
 * Checks how the caller's address is worked out behind proxies, how the proxy list is validated,
 * and how addresses become rate-limit keys. The first test fills Settings by hand and goes through
 * client_address, so load_settings never sees its proxy lists. The second test covers that
 * validation by itself, and the third calls limit_key directly.
 */
#include "web/platform/client_address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/request.h"

namespace vyx::web
{
namespace
{

std::string client_of(const std::string& proxies, const std::string& peer,
                      const std::vector<std::string>& hops)
{
    Settings settings;
    settings.trusted_proxies = proxies;
    http::Request request("GET", "/");
    // Each element becomes its own header, and one element may itself hold a comma-separated
    // chain, as in the case with three hops.
    for (const auto& hop : hops)
        request.headers().add("X-Forwarded-For", hop);
    request.set_peer(peer, 40000);
    return client_address(settings, request);
}

TEST(ClientAddress, ForwardedHopsWithPortsAndProxyRangesAreRead)
{
    const struct
    {
        const char* name;
        const char* proxies;
        const char* peer;
        std::vector<std::string> hops;
        const char* client;
    } cases[] = {
        {"an IPv4 hop with its port", "127.0.0.9", "127.0.0.9", {"203.0.113.5:5123"}, "203.0.113.5"},
        {"a bracketed IPv6 hop with its port",
         "127.0.0.9",
         "127.0.0.9",
         {"[2001:db8::1]:443"},
         "2001:db8::1"},
        {"a bracketed IPv6 hop", "127.0.0.9", "127.0.0.9", {"[2001:db8::1]"}, "2001:db8::1"},
        {"a bare IPv6 hop", "127.0.0.9", "127.0.0.9", {"2001:db8::1"}, "2001:db8::1"},
        {"a mapped IPv4 hop", "127.0.0.9", "127.0.0.9", {"::ffff:203.0.113.8"}, "203.0.113.8"},
        {"a proxy range as peer", "127.0.0.0/8", "127.4.5.6", {"203.0.113.5"}, "203.0.113.5"},
        {"proxies of a range among the hops",
         "10.0.0.0/8, 127.0.0.1",
         "127.0.0.1",
         {"198.51.100.7, 10.1.2.3:80, 10.9.9.9"},
         "198.51.100.7"},
        {"an IPv6 proxy range", "2001:db8:ffff::/48", "2001:db8:ffff::2", {"203.0.113.5"}, "203.0.113.5"},
        {"a peer outside the range", "10.0.0.0/8", "127.0.0.1", {"203.0.113.5"}, "127.0.0.1"},
        {"a hop that is no address", "127.0.0.9", "127.0.0.9", {"unknown:80"}, "127.0.0.9"},
        {"a port that is no number", "127.0.0.9", "127.0.0.9", {"203.0.113.5:http"}, "127.0.0.9"},
        {"an IPv6 hop with a port but no brackets reads as an address",
         "127.0.0.9",
         "127.0.0.9",
         {"2001:db8::1:443"},
         "2001:db8::1:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client_of(c.proxies, c.peer, c.hops), c.client);
    }
}

TEST(ClientAddress, AProxyEntryThatIsNeitherAddressNorRangeStopsTheStart)
{
    // The prefixes 33 and 129 are one past the widest for IPv4 and IPv6. Each bad entry follows a
    // valid one, so checking just the first entry would not pass.
    for (const char* entry :
         {"10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "proxy.example.hu", "2001:db8::/129", "127.0.0.1/8x"}) {
        SCOPED_TRACE(entry);
        try {
            load_settings({{"VYX_ADMIN_TOKEN", "admin-secret"},
                           {"VYX_TRUSTED_PROXIES", std::string("127.0.0.1, ") + entry}},
                          {});
            // Reached only when load_settings returns normally. The failure is non-fatal, so the
            // remaining entries are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("Érvénytelen beállítás: VYX_TRUSTED_PROXIES (trusted_proxies) eleme, \"") +
                          entry + "\", nem IP-cím és nem címtartomány (például 10.0.0.1 vagy 10.0.0.0/8).");
        }
    }
    // An accepted list is kept as written, spaces and brackets included.
    const auto settings = load_settings(
        {{"VYX_ADMIN_TOKEN", "admin-secret"}, {"VYX_TRUSTED_PROXIES", "127.0.0.0/8, ::1, [::1]"}}, {});
    EXPECT_EQ(settings.trusted_proxies, "127.0.0.0/8, ::1, [::1]");
}

TEST(ClientAddress, AnIPv6ClientCountsByItsSlash64)
{
    // Hosts ending in ::1 and aaaa:bbbb:cccc:dddd under 2001:db8:1:2 share one key. A mapped IPv4
    // address gets the plain IPv4 key, and text that is no address is its own key.
    const struct
    {
        const char* address;
        const char* key;
    } cases[] = {
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::FFFF", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"203.0.113.5", "203.0.113.5"},
        {"::ffff:203.0.113.5", "203.0.113.5"},
        {"not-an-address", "not-an-address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(limit_key(c.address), c.key) << c.address;
}

} // namespace
} // namespace vyx::web
