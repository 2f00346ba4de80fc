#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/client/sleeper.h"
#include "net/client/sync_config.h"
#include "http/kavro_lan.h"

namespace vyx::net::client
{

using http::DISCOVERY_PORT;
using http::DISCOVERY_REQUEST;
using http::DISCOVERY_SERVICE;
using http::KAVRO_PORT;

// Where the rendezvous record of this venue's server is read: the public web's built-in address.
inline constexpr const char* PUBLIC_RENDEZVOUS_URL = DEFAULT_PUBLIC_WEB_URL;

// What a search learns from the machine's network and where it sends: the running system's by default;
// tests give loopback or a network namespace they made.
struct DiscoveryNetwork
{
    // The machine's own private, non-loopback IPv4 addresses.
    std::function<std::vector<std::string>()> own_addresses;
    // Where the discovery request goes, given the own addresses.
    std::function<std::vector<std::string>(const std::vector<std::string>& own)> broadcast_targets;
    std::uint16_t discovery_port = DISCOVERY_PORT;
    // The /24 networks ("a.b.c.0/24") a scan covers, given the own addresses and the saved address.
    std::function<std::vector<std::string>(const std::vector<std::string>& own, const std::string& saved_url)>
        scan_networks;
    std::uint16_t scan_port = KAVRO_PORT;
    // The IPv4 addresses a host name resolves to.
    std::function<std::vector<std::string>(const std::string& name)> resolve_ipv4;
    // The waits between attempts of one verification.
    Sleeper* sleeper = nullptr;

    static DiscoveryNetwork system();
};

// How a search proves a host: a machine that holds the venue key adopts only hosts whose health answer
// proves the same key; without a key (first start) the health test alone decides.
struct DiscoveryOptions
{
    std::string venue_key;
    DiscoveryNetwork network = DiscoveryNetwork::system();
    // Seconds one address may take to prove itself: a venue's network answers in far less.
    double verify_timeout = 0.35;
    double rendezvous_verify_timeout = 0.8;
    double scan_timeout = 0.22;
};

// "http://<host>:<port>" (host lower-cased, IPv6 in brackets), or empty when the text holds no address.
std::string normalize_server_url(const std::string& value, std::uint16_t default_port = KAVRO_PORT);

// The normal form of a verified venue server, or nullopt. Sends no venue key, only a challenge for it.
std::optional<std::string> verify_kavro_server(const std::string& server_url, double timeout = 0.35,
                                               int attempts = 1, double retry_delay = 0.12,
                                               const std::string& venue_key = {},
                                               Sleeper& sleeper = SystemSleeper::instance());

// "http://<address>:<port>" for each of the machine's own addresses.
std::vector<std::string> local_server_urls(std::uint16_t port = KAVRO_PORT,
                                           const DiscoveryNetwork& network = DiscoveryNetwork::system());
// Whether an address points back to this machine.
bool server_url_is_local(const std::string& server_url,
                         const DiscoveryNetwork& network = DiscoveryNetwork::system());

// Every venue server found: broadcast finds in arrival order, then rendezvous finds, then the saved
// address, then scan finds in text order, each once.
std::vector<std::string> discover_kavro_servers(const std::string& saved_url = {},
                                                double broadcast_timeout = 0.8, bool exclude_local = false,
                                                const std::string& public_url = PUBLIC_RENDEZVOUS_URL,
                                                const DiscoveryOptions& options = {});
// The first venue server found, or nullopt.
std::optional<std::string> discover_kavro_server(const std::string& saved_url = {},
                                                 double broadcast_timeout = 0.8, bool exclude_local = false,
                                                 const std::string& public_url = PUBLIC_RENDEZVOUS_URL,
                                                 const DiscoveryOptions& options = {});

// The steps of a search, one by one.
namespace discovery
{

// 255.255.255.255 and the /24 broadcast address of each own address.
std::vector<std::string> default_broadcast_targets(const std::vector<std::string>& own);
// Each own address's /24 network and its private neighbours, and the saved address's /24 network when
// its host is a private IPv4 literal; each once, in text order.
std::vector<std::string> default_scan_networks(const std::vector<std::string>& own,
                                               const std::string& saved_url);
std::vector<std::string> default_resolve_ipv4(const std::string& name);

std::vector<std::string> broadcast_candidates(double timeout, const DiscoveryNetwork& network);
// Candidates from one discovery reply datagram of a sender.
std::vector<std::string> reply_candidates(const std::string& sender, const std::string& datagram);
std::vector<std::string> online_candidates(const std::string& public_url, double timeout = 1.0);
// The rendezvous record's LAN addresses that count: private IPv4 literals on the venue server's port.
std::vector<std::string> rendezvous_candidates(const std::string& record_text);
// The /24 networks directly below and above a /24 network within its private block.
std::vector<std::string> adjacent_private_networks(const std::string& network);
std::vector<std::string> scan_candidates(const std::string& saved_url, bool exclude_local,
                                         const DiscoveryNetwork& network);
std::optional<std::string> scan_local_network(const std::string& saved_url, double timeout,
                                              bool exclude_local, const DiscoveryOptions& options);
std::vector<std::string> scan_all_networks(const std::string& saved_url, double timeout, bool exclude_local,
                                           const DiscoveryOptions& options);

} // namespace discovery

} // namespace vyx::net::client
