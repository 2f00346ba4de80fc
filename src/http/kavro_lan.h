#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyx::http
{

// What the venue server and its desktops share about the venue network: the discovery protocol and the
// machine's own addresses.
inline constexpr std::uint16_t KAVRO_PORT = 8765;
inline constexpr std::uint16_t DISCOVERY_PORT = 8764;
inline constexpr const char* DISCOVERY_REQUEST = "VYX_KAVRO_DISCOVER_V1";
inline constexpr const char* DISCOVERY_SERVICE = "vyx-kavro-server";
// A desktop that holds the venue key asks a host to prove it holds it too before it sends the key.
inline constexpr const char* KAVRO_CHALLENGE_HEADER = "X-Kavro-Challenge";

// What the key proof signs: the nonce and the address the desktop connected to (host in lower case,
// without brackets, and port), so a host that relays the challenge to the real server gets back a proof
// for the real server's address, not its own.
inline std::string key_proof_message(const std::string& nonce, const std::string& host, std::uint16_t port)
{
    std::string lower = host;
    for (auto& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return "vyx-kavro-key-proof-v2\n" + lower + ":" + std::to_string(port) + "\n" + nonce;
}

// The machine's own private, non-loopback IPv4 addresses (host name and default-route interface), without
// repeats, sorted as text.
std::vector<std::string> local_ipv4_addresses();
// Not globally reachable by the IANA special-purpose registry (100.64.0.0/10 is not private).
bool is_private_ipv4(const std::string& address);
// The dotted form of an IPv4 literal ("::ffff:a.b.c.d" reads as a.b.c.d); empty when the text is none.
std::string ipv4_literal(const std::string& address);
bool is_loopback_address(const std::string& address);
// Every address of every interface of this machine (IPv4 and IPv6, loopback included), as text.
std::vector<std::string> interface_addresses();
// A peer on this machine: loopback, or one of its interface addresses.
bool is_own_machine_address(const std::string& address);

} // namespace vyx::http
