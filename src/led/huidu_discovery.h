#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "led/huidu_sdk.h"

namespace vyx::led
{

constexpr double DISCOVERY_PROBE_TIMEOUT = 0.22;
constexpr int DISCOVERY_MAX_PARALLEL_PROBES = 64;
// Local networks larger than this are searched as the /24 around the machine's address.
constexpr int DISCOVERY_MAX_NETWORK_SIZE = 1024;

// One IPv4 address of the machine with its netmask, both dotted text.
struct LocalAddress
{
    std::string address;
    std::string netmask;
    bool operator==(const LocalAddress&) const = default;
};

// What the address filter needs of one network interface.
struct InterfaceAddresses
{
    bool up = false;
    bool loopback = false;
    // (address, netmask) as the platform lists them, IPv6 included.
    std::vector<LocalAddress> entries;
};

// The usable IPv4 entries: interfaces up and not loopback; no loopback, link-local or unspecified address.
std::vector<LocalAddress> usable_ipv4_addresses(const std::vector<InterfaceAddresses>& interfaces);
// usable_ipv4_addresses over the machine's interfaces (QNetworkInterface), in the platform's order.
std::vector<LocalAddress> active_ipv4_addresses();

// The addresses to probe: the preferred host first when it is a non-loopback IP address, then every host of
// each local network (its /24 when larger than 1024 addresses), without the machine's own addresses.
std::vector<std::string> candidate_ipv4_addresses(const std::vector<LocalAddress>& local_addresses,
                                                  const std::string& preferred_host = {});

// Whether a TCP connection to the port opens within the time-out; it is closed at once.
bool tcp_port_open(const std::string& host, int port, double timeout = DISCOVERY_PROBE_TIMEOUT);
// Whether a fresh binding for the address answers the online check; any failure gives false.
bool is_huidu_controller(const std::string& host, int port,
                         const HuiduControllerFactory& factory = huidu_sdk_factory());

using AddressProbe = std::function<bool(const std::string& host, int port)>;

struct DiscoveryOptions
{
    // Replaces the computed candidate list.
    std::optional<std::vector<std::string>> candidates;
    AddressProbe port_probe;       // default tcp_port_open
    AddressProbe controller_probe; // default is_huidu_controller
    std::function<bool()> cancelled;
};

// The first candidate whose port is open and that the controller check confirms, or no value. Blocking.
std::optional<std::string> discover_huidu_controller(int port = DEFAULT_HUIDU_PORT,
                                                     const std::string& preferred_host = {},
                                                     const DiscoveryOptions& options = {});

} // namespace vyx::led
