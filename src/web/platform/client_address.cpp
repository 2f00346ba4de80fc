/*
 * Works out which client a request came from when proxies stand in front of the server, and turns
 * that address into a key for limits. The connection's own peer decides first: X-Forwarded-For is
 * read only if the peer lies in a configured proxy range. The hops are then walked from the last
 * to the first until one lies outside those ranges. Literals are parsed into one binary form
 * before comparison, so different spellings of an address match. Whenever the header gives no
 * usable answer, the peer address is the result.
 */
#include "web/platform/client_address.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include <arpa/inet.h>

#include "common/text.h"

namespace vyx::web
{

namespace
{

// Bytes are in network order. An IPv4 address fills the first four and leaves the rest zero, so v6
// must be compared before the bytes are.
struct Parsed
{
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

// An address literal, "::ffff:a.b.c.d" read as a.b.c.d; nothing when it is none.
std::optional<Parsed> parse_address(const std::string& text)
{
    Parsed out;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(out.bytes.data(), &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    // The last four bytes of a mapped address are the IPv4 address. Without this step, an IPv4
    // client seen through an IPv6 socket would never match an IPv4 range.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(out.bytes.data(), &v6.s6_addr[12], 4);
        return out;
    }
    out.v6 = true;
    std::memcpy(out.bytes.data(), &v6, 16);
    return out;
}

std::string address_text(const Parsed& address)
{
    char out[INET6_ADDRSTRLEN];
    const auto* written = ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), out, sizeof out);
    return written ? std::string(out) : std::string();
}

// A hop of X-Forwarded-For: an address, bracketed or not, with or without a port.
std::optional<Parsed> parse_hop(std::string text)
{
    text = common::trim(text);
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        const auto rest = text.substr(close + 1);
        // After the bracket there may be nothing, or a colon with at least one digit: ":443"
        // passes, ":" alone does not.
        if (!rest.empty() &&
            (rest.size() < 2 || rest.front() != ':' ||
             !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
            return std::nullopt;
        return parse_address(text.substr(1, close - 1));
    }
    // The whole text is tried first because a bare IPv6 address contains colons that are not port
    // separators.
    if (auto address = parse_address(text))
        return address;
    // One colon: an IPv4 address with its port.
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos ||
        colon + 1 == text.size() ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(colon) + 1, text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto address = parse_address(text.substr(0, colon));
    if (address && address->v6)
        return std::nullopt;
    return address;
}

// Compares whole bytes first, then the remaining bits. With prefix 12, one byte must be equal and
// the next is masked with 0xF0: a second byte of 31 matches a range byte of 16, while 32 does not.
// Prefix 0 matches every address of the same family.
bool in_range(const AddressRange& range, const Parsed& address)
{
    if (range.v6 != address.v6)
        return false;
    const int whole = range.prefix / 8;
    if (std::memcmp(range.bytes.data(), address.bytes.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    const int bits = range.prefix % 8;
    // Also keeps a full-length IPv6 prefix from reading bytes[16], one past the end.
    if (bits == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
    return (range.bytes[static_cast<std::size_t>(whole)] & mask) ==
           (address.bytes[static_cast<std::size_t>(whole)] & mask);
}

// Empty pieces are kept, so "a,,b" gives three elements and a trailing comma gives a last empty
// one. The proxy list skips them; in the forwarded header an empty hop fails to parse and ends the
// walk.
std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        out.push_back(
            common::trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

} // namespace

// Blank text gives no ranges, and the first bad entry throws, so a partial list is never returned.
// Bits beyond the prefix may be set in an entry, since in_range masks both sides.
std::vector<AddressRange> parse_trusted_proxies(const std::string& text)
{
    std::vector<AddressRange> out;
    if (common::trim(text).empty())
        return out;
    for (const auto& entry : split_list(text)) {
        if (entry.empty())
            continue;
        // Always throws; the declared return type only lets callers write "return refuse()".
        auto refuse = [&]() -> std::vector<AddressRange> {
            throw SettingsError("trusted_proxies",
                                "Érvénytelen beállítás: VYX_TRUSTED_PROXIES (trusted_proxies) eleme, \"" +
                                    entry +
                                    "\", nem IP-cím és nem címtartomány (például 10.0.0.1 vagy 10.0.0.0/8).");
        };
        const auto slash = entry.find('/');
        auto literal = common::trim(entry.substr(0, slash));
        if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
            literal = literal.substr(1, literal.size() - 2);
        const auto address = parse_address(literal);
        if (!address)
            return refuse();
        AddressRange range;
        range.v6 = address->v6;
        range.bytes = address->bytes;
        // A literal without a slash stands for a single address. The same number is the upper
        // limit for a written prefix, so a mapped IPv4 literal takes at most 32, not 128.
        range.prefix = address->v6 ? 128 : 32;
        if (slash != std::string::npos) {
            const auto length = common::trim(entry.substr(slash + 1));
            int prefix = -1;
            const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), prefix);
            // from_chars stops at the first character it cannot use, so comparing end with the end
            // of the text refuses entries such as "8x".
            if (length.empty() || error != std::errc() || end != length.data() + length.size() ||
                prefix < 0 || prefix > range.prefix)
                return refuse();
            range.prefix = prefix;
        }
        out.push_back(range);
    }
    return out;
}

std::string client_address(const Settings& settings, const http::Request& request)
{
    const auto& peer = request.peer_address();
    if (common::trim(settings.trusted_proxies).empty())
        return peer;
    std::vector<AddressRange> proxies;
    try {
        proxies = parse_trusted_proxies(settings.trusted_proxies);
    } catch (const SettingsError&) {
        // Refused at start; settings made in code that hold a wrong entry trust nobody.
        return peer;
    }
    const auto trusted = [&](const Parsed& address) {
        return std::any_of(proxies.begin(), proxies.end(),
                           [&](const AddressRange& range) { return in_range(range, address); });
    };
    const auto peer_address = parse_address(peer);
    if (!peer_address || !trusted(*peer_address))
        return peer;
    // Each proxy appends the address it was reached from; the hops nearest to this server are read first.
    std::vector<std::string> hops;
    // The header may occur several times; joining the fields in order keeps the last hop overall
    // the nearest one.
    for (const auto& field : request.headers().fields()) {
        if (!http::iequals(field.first, "X-Forwarded-For"))
            continue;
        for (auto& hop : split_list(field.second))
            hops.push_back(std::move(hop));
    }
    // With hops A, B, P, where only P is a proxy in range, P is skipped and B is returned. A is
    // not consulted, because B's side could have written anything there.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const auto address = parse_hop(*hop);
        // An unreadable hop breaks the chain, so nothing to its left is used.
        if (!address)
            return peer;
        if (!trusted(*address))
            return address_text(*address);
    }
    // Reached when there were no hops or all of them were proxies in range.
    return peer;
}

// IPv4 addresses keep a key each, while IPv6 addresses share one per /64, because a single host
// can commonly use many addresses within its /64. Text that is no address is its own key.
std::string limit_key(const std::string& address)
{
    auto parsed = parse_address(address);
    if (!parsed)
        return address;
    if (!parsed->v6)
        return address_text(*parsed);
    // Clears bytes 8 to 15, the lower 64 bits, so all addresses of the network give the same text.
    std::fill(parsed->bytes.begin() + 8, parsed->bytes.end(), 0);
    return address_text(*parsed) + "/64";
}

std::string client_limit_key(const Settings& settings, const http::Request& request)
{
    return limit_key(client_address(settings, request));
}

} // namespace vyx::web
