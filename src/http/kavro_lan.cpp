/*
 * Classifies address texts and lists the addresses this machine holds. Texts are parsed with
 * inet_pton and written back with inet_ntop, so that equal addresses become equal strings and
 * plain string comparison is enough. A text that doesn't parse becomes an empty string, which
 * callers read as "not this family". The peer check builds on the others: loopback first, then the
 * normalised text is looked up among the interface addresses.
 */
#include "http/kavro_lan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyx::http
{
namespace
{

bool in_network(std::uint32_t address, const char* network, int prefix)
{
    in_addr net{};
    ::inet_pton(AF_INET, network, &net);
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (address & mask) == (ntohl(net.s_addr) & mask);
}

std::string address_text(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    // Families other than IPv4 and IPv6 leave the buffer zeroed and give an empty text, which both
    // address lists drop.
    return text;
}

// IPv6 texts compare in their canonical form; a zone ("fe80::1%eth0") is left aside.
std::string canonical_ipv6(const std::string& text)
{
    const std::string bare = text.substr(0, text.find('%'));
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, bare.c_str(), &parsed) != 1)
        return {};
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &parsed, out, sizeof out);
    return out;
}

} // namespace

bool is_private_ipv4(const std::string& text)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    const std::uint32_t address = ntohl(parsed.s_addr);
    // One match is enough, so order and overlap don't matter. Loopback counts as private here; a
    // caller that doesn't want it must exclude it itself.
    static const std::pair<const char*, int> PRIVATE[] = {
        {"0.0.0.0", 8},      {"10.0.0.0", 8},        {"127.0.0.0", 8},     {"169.254.0.0", 16},
        {"172.16.0.0", 12},  {"192.0.0.0", 29},      {"192.0.0.170", 31},  {"192.0.2.0", 24},
        {"192.168.0.0", 16}, {"198.18.0.0", 15},     {"198.51.100.0", 24}, {"203.0.113.0", 24},
        {"240.0.0.0", 4},    {"255.255.255.255", 32}};
    return std::any_of(std::begin(PRIVATE), std::end(PRIVATE),
                       [&](const auto& net) { return in_network(address, net.first, net.second); });
}

std::string ipv4_literal(const std::string& text)
{
    std::string candidate = text;
    static const std::string MAPPED = "::ffff:";
    if (candidate.size() > MAPPED.size() && std::equal(MAPPED.begin(), MAPPED.end(), candidate.begin(),
                                                       [](char a, char b) { return a == std::tolower(b); }))
        candidate = candidate.substr(MAPPED.size());
    in_addr parsed{};
    if (::inet_pton(AF_INET, candidate.c_str(), &parsed) != 1)
        return {};
    char out[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &parsed, out, sizeof out);
    return out;
}

bool is_loopback_address(const std::string& text)
{
    const std::string v4 = ipv4_literal(text);
    // The text is already in dotted form, so the prefix "127." covers the whole first octet.
    if (!v4.empty())
        return v4.rfind("127.", 0) == 0;
    return canonical_ipv6(text) == "::1";
}

std::vector<std::string> local_ipv4_addresses()
{
    // The set drops an address found both by host name and by probe.
    std::set<std::string> found;
    char host[256] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even when
    // cut short.
    if (::gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &result) == 0) {
            for (auto* item = result; item; item = item->ai_next)
                found.insert(address_text(item->ai_addr));
            ::freeaddrinfo(result);
        }
    }
    // Connecting a UDP socket sends nothing; it only picks the interface of the default route.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(9);
        ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
        // Without a usable route this fails, and only the host name's addresses remain.
        if (::connect(probe, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
            sockaddr_in local{};
            socklen_t size = sizeof local;
            if (::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size) == 0)
                found.insert(address_text(reinterpret_cast<sockaddr*>(&local)));
        }
        ::close(probe);
    }
    std::vector<std::string> addresses;
    for (const auto& address : found) {
        // Host names are often mapped to a loopback address, which is_private_ipv4 would let
        // through.
        if (!address.empty() && address.rfind("127.", 0) != 0 && is_private_ipv4(address))
            addresses.push_back(address);
    }
    return addresses;
}

std::vector<std::string> interface_addresses()
{
    std::set<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (auto* item = list; item; item = item->ifa_next) {
            // An interface without an address is listed with a null pointer.
            if (!item->ifa_addr)
                continue;
            std::string text = address_text(item->ifa_addr);
            if (item->ifa_addr->sa_family == AF_INET6)
                text = canonical_ipv6(text);
            if (!text.empty())
                found.insert(text);
        }
        ::freeifaddrs(list);
    }
    return {found.begin(), found.end()};
}

bool is_own_machine_address(const std::string& address)
{
    if (is_loopback_address(address))
        return true;
    std::string wanted = ipv4_literal(address);
    if (wanted.empty())
        wanted = canonical_ipv6(address);
    if (wanted.empty())
        return false;
    // Listed afresh at each call, so a changed address is noticed without a restart.
    const auto own = interface_addresses();
    return std::find(own.begin(), own.end(), wanted) != own.end();
}

} // namespace vyx::http
