#include "net/client/server_discovery.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/tls_context.h"
#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"

namespace vyx::net::client
{
namespace
{

using Json = nlohmann::json;

// Upper bound on the threads of one verify_all call. A silent /24 has 254 candidates, so 64
// workers need about four rounds, or four times the time-out.
constexpr std::size_t SCAN_WORKERS = 64;

std::optional<std::uint32_t> parse_ipv4(const std::string& text)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return std::nullopt;
    return ntohl(parsed.s_addr);
}

// The inverse of parse_ipv4: it expects host byte order and swaps to network order for inet_ntop.
std::string ipv4_text(std::uint32_t address)
{
    in_addr value{};
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool is_link_local(std::uint32_t address)
{
    return (address >> 16) == ((169u << 8) | 254u);
}

bool is_loopback(std::uint32_t address)
{
    return (address >> 24) == 127u;
}

// A private IPv4 literal that is neither loopback nor link-local: an address a venue machine may have.
bool is_lan_ipv4(const std::string& host)
{
    // The parse must come first, because the range checks dereference its value and a host name
    // has none.
    const auto address = parse_ipv4(host);
    return address && http::is_private_ipv4(host) && !is_loopback(*address) && !is_link_local(*address);
}

// The host is in lower case and without IPv6 brackets, the port has the default already filled in,
// and the scheme is not kept.
struct ParsedUrl
{
    std::string host;
    std::uint16_t port = 0;
};

std::optional<ParsedUrl> parse_server_url(const std::string& value, std::uint16_t default_port)
{
    std::string text = common::trim(value);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    const auto scheme_end = text.find("://");
    std::string rest = scheme_end == std::string::npos ? text : text.substr(scheme_end + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // Cuts at the last '@', so user info that itself contains an '@' is removed whole.
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string host;
    std::string port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            has_port = true;
            port_text = after.substr(1);
        }
    } else if (std::count(authority.begin(), authority.end(), ':') == 1) {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        has_port = true;
        port_text = authority.substr(colon + 1);
    } else {
        // Either no colon or several: an unbracketed IPv6 literal such as fe80::1 is kept whole as
        // the host and gets the default port.
        host = authority;
    }
    host = common::ascii_lower(host);
    if (host.empty())
        return std::nullopt;
    std::uint16_t port = default_port;
    if (has_port && !port_text.empty()) {
        int number = -1;
        const auto [end, failure] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), number);
        // The end check refuses text with a tail, such as "80a". from_chars accepts a minus sign,
        // hence the test for negative numbers, and the upper bound must hold before the cast to 16
        // bits.
        if (failure != std::errc() || end != port_text.data() + port_text.size() || number < 0 ||
            number > 65535)
            return std::nullopt;
        // A written port of 0 counts as no port and leaves the default, as does an empty one in
        // "host:".
        if (number != 0)
            port = static_cast<std::uint16_t>(number);
    }
    return ParsedUrl{host, port};
}

std::string url_of(const std::string& host, std::uint16_t port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string host_of(const std::string& normalized)
{
    const auto parsed = parse_server_url(normalized, KAVRO_PORT);
    return parsed ? parsed->host : std::string();
}

Sleeper& sleeper_of(const DiscoveryNetwork& network)
{
    return network.sleeper ? *network.sleeper : SystemSleeper::instance();
}

// Tells whether the address leads to this machine, given its own addresses as text. An address
// that cannot be read also counts as local, so callers that exclude local servers skip it.
bool is_local_with(const std::string& server_url, const std::vector<std::string>& own,
                   const DiscoveryNetwork& network)
{
    const std::string host = host_of(normalize_server_url(server_url));
    if (host.empty() || host == "localhost" || host == "0.0.0.0")
        return true;
    const auto is_own = [&](const std::string& address) {
        return std::find(own.begin(), own.end(), address) != own.end();
    };
    if (const auto v4 = parse_ipv4(host))
        return is_loopback(*v4) || *v4 == 0 || is_own(host);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6);
    // Only a real name gets this far, and its lookup may block. One own address among the results
    // is enough; an empty result means not local.
    const auto resolved =
        network.resolve_ipv4 ? network.resolve_ipv4(host) : discovery::default_resolve_ipv4(host);
    return std::any_of(resolved.begin(), resolved.end(), is_own);
}

std::vector<std::string> own_of(const DiscoveryNetwork& network)
{
    return network.own_addresses ? network.own_addresses() : http::local_ipv4_addresses();
}

// Runs verifications of candidates on at most SCAN_WORKERS threads; with stop_at_first the first hit
// cancels the checks still queued. The hits come back in the order they completed.
std::vector<std::string> verify_all(const std::vector<std::string>& candidates, double timeout,
                                    bool stop_at_first, const DiscoveryOptions& options)
{
    std::vector<std::string> hits;
    if (candidates.empty())
        return hits;
    // The mutex guards hits alone. The two atomics hand out the work and stop it, so candidates
    // and options are only read while the workers run.
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> done{false};
    Sleeper& sleeper = sleeper_of(options.network);
    const auto work = [&] {
        while (!done.load()) {
            // fetch_add gives each index to exactly one worker, so no list entry is checked twice;
            // an index past the end finishes the worker.
            const std::size_t index = next.fetch_add(1);
            if (index >= candidates.size())
                return;
            if (auto verified =
                    verify_kavro_server(candidates[index], timeout, 1, 0.12, options.venue_key, sleeper)) {
                std::lock_guard lock(mutex);
                hits.push_back(*verified);
                // Checks already under way still run to their end and may add further hits, so the
                // list can hold more than one even in this mode. The first entry is the one that
                // completed first.
                if (stop_at_first)
                    done = true;
            }
        }
    };
    std::vector<std::thread> workers;
    const std::size_t count = std::min(SCAN_WORKERS, candidates.size());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers.emplace_back(work);
    // Every worker must be joined before the return, because they hold references to the locals of
    // this function.
    for (auto& worker : workers)
        worker.join();
    return hits;
}

} // namespace

// Members not assigned here, such as the ports and the sleeper, keep the defaults of the struct.
DiscoveryNetwork DiscoveryNetwork::system()
{
    DiscoveryNetwork network;
    network.own_addresses = http::local_ipv4_addresses;
    network.broadcast_targets = discovery::default_broadcast_targets;
    network.scan_networks = discovery::default_scan_networks;
    network.resolve_ipv4 = discovery::default_resolve_ipv4;
    return network;
}

std::string normalize_server_url(const std::string& value, std::uint16_t default_port)
{
    const auto parsed = parse_server_url(value, default_port);
    return parsed ? url_of(parsed->host, parsed->port) : std::string();
}

// Asks the health endpoint and returns the normalized address if a venue server answers and, when
// a venue key is given, proves that it holds the same key. Failed requests are retried, but a
// decoded reply is final either way. The time-out applies to each attempt: three attempts of 1 s
// with a delay of 0.12 can take about 3 + 0.12 + 0.24 = 3.36 s.
std::optional<std::string> verify_kavro_server(const std::string& server_url, double timeout, int attempts,
                                               double retry_delay, const std::string& venue_key,
                                               Sleeper& sleeper)
{
    const std::string address = normalize_server_url(server_url);
    if (address.empty())
        return std::nullopt;
    attempts = std::max(1, attempts);
    http::ClientOptions options;
    // Rounded to whole milliseconds but never below one: 0.0004 s would round to 0 and is raised
    // to 1 ms.
    const auto limit = std::chrono::milliseconds(std::max<long long>(1, std::llround(timeout * 1000.0)));
    options.connect_timeout = limit;
    options.total_timeout = limit;
    // Whatever listens at a scanned address may answer, so the size of the reply is bounded.
    options.max_response_bytes = 64 * 1024;
    http::HttpClient client(options);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        http::ClientRequest request;
        request.url = address + "/api/health";
        // Turns an error status into an exception, so it counts as a failed attempt below and is
        // retried.
        request.throw_on_error_status = true;
        // A new challenge for each attempt ties the proof to this request, so a proof from an
        // earlier reply does not fit. Without a venue key the nonce stays empty, and that later
        // marks the check as done without proof.
        const std::string nonce = venue_key.empty() ? std::string() : common::random_hex(16);
        if (!nonce.empty())
            request.headers.set(http::KAVRO_CHALLENGE_HEADER, nonce);
        std::optional<Json> health;
        try {
            health = common::parse_json(client.send(request).body);
        } catch (const std::exception&) {
            health.reset();
        }
        if (health) {
            // Demands a real JSON boolean; the number 1 or the text "true" does not count.
            const auto is_true = [&](const char* key) {
                return health->is_object() && health->contains(key) && (*health)[key].is_boolean() &&
                       (*health)[key].get<bool>();
            };
            // The "ok" test must stay first: it fails for a reply that is not an object, and
            // value() would throw on one outside the try block.
            const bool venue_server = is_true("ok") &&
                                      health->value("service", Json()) == DISCOVERY_SERVICE &&
                                      is_true("protocol_lock");
            if (!venue_server)
                return std::nullopt;
            if (nonce.empty())
                return address;
            // The key goes only to a host that holds it too, and proves it for the address asked here:
            // a host relaying the challenge to the real server gets a proof of the real one's address.
            const auto reached = parse_server_url(address, KAVRO_PORT);
            // A missing proof becomes null and fails the string test. The proof is lower-cased so
            // that hex digits of either case match, and the constant-time comparison does not show
            // by its duration how much of it fitted.
            const Json proof = health->value("key_proof", Json());
            if (reached && proof.is_string() &&
                common::constant_time_equals(
                    common::ascii_lower(proof.get<std::string>()),
                    common::hmac_sha256_hex(venue_key,
                                            http::key_proof_message(nonce, reached->host, reached->port))))
                return address;
            return std::nullopt;
        }
        // The pause grows with the attempt number, and there is none after the last attempt.
        if (attempt < attempts)
            sleeper.sleep(std::max(0.0, retry_delay) * attempt);
    }
    return std::nullopt;
}

// Lists this machine's addresses in the order they are reported, without checking that a server
// listens on them.
std::vector<std::string> local_server_urls(std::uint16_t port, const DiscoveryNetwork& network)
{
    std::vector<std::string> urls;
    for (const auto& address : own_of(network))
        urls.push_back("http://" + address + ":" + std::to_string(port));
    return urls;
}

// Reads the machine's own addresses anew on each call; the discovery loops read them once and use
// is_local_with instead.
bool server_url_is_local(const std::string& server_url, const DiscoveryNetwork& network)
{
    return is_local_with(server_url, own_of(network), network);
}

namespace discovery
{

std::vector<std::string> default_broadcast_targets(const std::vector<std::string>& own)
{
    std::set<std::string> targets{"255.255.255.255"};
    for (const auto& address : own) {
        if (const auto value = parse_ipv4(address))
            targets.insert(ipv4_text(*value | 0xFFu));
    }
    return {targets.begin(), targets.end()};
}

// Blocks for the duration of the lookup; a failed one gives an empty list.
std::vector<std::string> default_resolve_ipv4(const std::string& name)
{
    std::vector<std::string> found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0)
        return found;
    for (auto* item = result; item; item = item->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        const std::string text = ipv4_text(ntohl(address->sin_addr.s_addr));
        // With no socket type in the hints, getaddrinfo may list the same address once per type,
        // so repeats are dropped.
        if (std::find(found.begin(), found.end(), text) == found.end())
            found.push_back(text);
    }
    ::freeaddrinfo(result);
    return found;
}

// Turns one reply datagram into addresses to try. Nothing is verified here: the reply merely has
// to name the discovery service, and its claims are checked by the later health request.
std::vector<std::string> reply_candidates(const std::string& sender, const std::string& datagram)
{
    std::vector<std::string> candidates;
    const auto reply = common::parse_json(datagram);
    if (!reply || !reply->is_object() || reply->value("service", Json()) != DISCOVERY_SERVICE)
        return candidates;
    long long port = KAVRO_PORT;
    if (reply->contains("port")) {
        // 9000 and 9000.0 are both accepted. A fraction or a text such as "9000" discards the
        // whole reply, including the sender's address.
        const Json& value = (*reply)["port"];
        if (value.is_number_integer())
            port = value.get<long long>();
        else if (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>())
            port = static_cast<long long>(value.get<double>());
        else
            return candidates;
    }
    // Must precede the cast to 16 bits, where 70000 would wrap to 4464.
    if (port < 0 || port > 65535)
        return candidates;
    // The sender goes first, so the address the datagram came from is tried before those it lists.
    std::vector<std::string> addresses{sender};
    if (reply->contains("addresses") && (*reply)["addresses"].is_array()) {
        for (const auto& item : (*reply)["addresses"]) {
            if (item.is_string())
                addresses.push_back(item.get<std::string>());
        }
    }
    for (const auto& address : addresses) {
        const auto value = parse_ipv4(address);
        // Loopback and link-local addresses in a reply have meaning on the replying machine or its
        // link, not for this client; names are dropped too.
        if (!value || is_loopback(*value) || is_link_local(*value))
            continue;
        const std::string url = url_of(ipv4_text(*value), static_cast<std::uint16_t>(port));
        if (std::find(candidates.begin(), candidates.end(), url) == candidates.end())
            candidates.push_back(url);
    }
    return candidates;
}

// Sends one request to each target and gathers replies until the time is up, so the caller waits
// the full period even when a reply arrives at once. A socket that cannot be set up gives an empty
// list, and discovery goes on with its other sources.
std::vector<std::string> broadcast_candidates(double timeout, const DiscoveryNetwork& network)
{
    std::vector<std::string> candidates;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return candidates;
    // Closes the socket on every way out of the function, including the early returns.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const int yes = 1;
    // Without this option the system refuses to send to a broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0)
        return candidates;
    // Port and address stay zero, so the system picks a free port, and replies come back to it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return candidates;
    const auto own = own_of(network);
    auto targets =
        network.broadcast_targets ? network.broadcast_targets(own) : default_broadcast_targets(own);
    std::sort(targets.begin(), targets.end());
    const std::string request = DISCOVERY_REQUEST;
    for (const auto& target : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(network.discovery_port);
        if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1)
            continue;
        // A target the network does not carry is skipped.
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.1, timeout));
    // A datagram longer than this is cut off by recvfrom.
    char buffer[4096];
    while (true) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // A receive time-out of zero would mean waiting forever, hence the floor of 0.05 s. The
        // wait is worked out anew from the deadline each time, so a stream of replies cannot
        // extend the period. A wait of 1.25 s is split into 1 s and 250000 microseconds.
        const double wait = std::max(0.05, left);
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(wait);
        limit.tv_usec = static_cast<suseconds_t>((wait - static_cast<double>(limit.tv_sec)) * 1e6);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        const auto received =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &size);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            break; // the time-out ends the collection, as does any other socket error
        }
        for (auto& url : reply_candidates(ipv4_text(ntohl(sender.sin_addr.s_addr)),
                                          std::string(buffer, static_cast<std::size_t>(received)))) {
            if (std::find(candidates.begin(), candidates.end(), url) == candidates.end())
                candidates.push_back(std::move(url));
        }
        // The time left was measured before the receive, so a datagram that came in during the
        // last short wait is still used.
        if (left <= 0)
            break;
    }
    return candidates;
}

// Reads the record published on the public web and keeps just the addresses that are private IPv4
// literals on KAVRO_PORT. Names, public addresses and other ports are dropped, so the record
// cannot direct the client outside a private network.
std::vector<std::string> rendezvous_candidates(const std::string& record_text)
{
    std::vector<std::string> candidates;
    const auto record = common::parse_json(record_text);
    if (!record || !record->is_object() || record->value("available", Json()) != Json(true))
        return candidates;
    if (!record->contains("lan_urls") || !(*record)["lan_urls"].is_array())
        return candidates;
    for (const auto& item : (*record)["lan_urls"]) {
        if (!item.is_string())
            continue;
        // An unreadable entry becomes an empty string here, which the second parse turns into
        // nullopt, so it is skipped.
        const std::string url = normalize_server_url(item.get<std::string>());
        const auto parsed = parse_server_url(url, KAVRO_PORT);
        if (!parsed || parsed->port != KAVRO_PORT || !is_lan_ipv4(parsed->host))
            continue;
        if (std::find(candidates.begin(), candidates.end(), url) == candidates.end())
            candidates.push_back(url);
    }
    return candidates;
}

// An empty public address switches this source off. A failed request also gives an empty list
// rather than an exception, so a venue without internet still gets the remaining sources.
std::vector<std::string> online_candidates(const std::string& public_url, double timeout)
{
    // The base keeps its scheme and path, which normalize_server_url would drop; only trailing
    // slashes go, so that the joined path has a single one.
    std::string base = common::trim(public_url);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.empty())
        return {};
    try {
        http::ClientOptions options;
        const auto limit = std::chrono::milliseconds(std::max<long long>(1, std::llround(timeout * 1000.0)));
        options.connect_timeout = limit;
        options.total_timeout = limit;
        options.max_response_bytes = 256 * 1024;
        options.ca_file = app::public_ca_bundle_path();
        http::HttpClient client(options);
        http::ClientRequest request;
        request.url = base + "/api/public/server-rendezvous";
        request.headers.set("Accept", "application/json");
        // Asks caches on the way not to serve a stored record unchecked, since the server's
        // addresses may have changed.
        request.headers.set("Cache-Control", "no-cache");
        return rendezvous_candidates(client.send(request).body);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> adjacent_private_networks(const std::string& network)
{
    const auto base = parse_ipv4(network.substr(0, network.find('/')));
    if (!base)
        return {};
    const std::uint32_t start = *base & 0xFFFFFF00u;
    static const std::pair<std::uint32_t, int> BLOCKS[] = {
        {10u << 24, 8}, {(172u << 24) | (16u << 16), 12}, {(192u << 24) | (168u << 16), 16}};
    for (const auto& [block, prefix] : BLOCKS) {
        // Prefix 12 gives the mask 0xFFF00000. The three blocks do not overlap, so the first match
        // settles the result.
        const std::uint32_t mask = ~std::uint32_t(0) << (32 - prefix);
        if ((start & mask) != block)
            continue;
        std::vector<std::string> neighbours;
        if (start >= 256 && ((start - 256) & mask) == block)
            neighbours.push_back(ipv4_text(start - 256) + "/24");
        if (start <= 0xFFFFFFFFu - 256 && ((start + 256) & mask) == block)
            neighbours.push_back(ipv4_text(start + 256) + "/24");
        return neighbours;
    }
    return {};
}

std::vector<std::string> default_scan_networks(const std::vector<std::string>& own,
                                               const std::string& saved_url)
{
    std::set<std::string> networks;
    for (const auto& address : own) {
        const auto value = parse_ipv4(address);
        if (!value)
            continue;
        const std::string network = ipv4_text(*value & 0xFFFFFF00u) + "/24";
        networks.insert(network);
        for (auto& neighbour : adjacent_private_networks(network))
            networks.insert(std::move(neighbour));
    }
    // The saved server's network is added without neighbours, and only for a private literal: a
    // saved name is not resolved, and a public address does not cause a sweep of its network.
    if (const auto saved = parse_server_url(saved_url, KAVRO_PORT)) {
        const auto value = parse_ipv4(saved->host);
        if (value && http::is_private_ipv4(saved->host) && !is_loopback(*value))
            networks.insert(ipv4_text(*value & 0xFFFFFF00u) + "/24");
    }
    return {networks.begin(), networks.end()};
}

// Expands each network into its hosts. The written prefix length is not read: whatever it says,
// the 254 hosts of the /24 around the base address are listed.
std::vector<std::string> scan_candidates(const std::string& saved_url, bool exclude_local,
                                         const DiscoveryNetwork& network)
{
    const auto own = own_of(network);
    auto networks =
        network.scan_networks ? network.scan_networks(own, saved_url) : default_scan_networks(own, saved_url);
    // A replaced scan_networks function may return repeats in any order; unique removes neighbours
    // only, so the sort comes first.
    std::sort(networks.begin(), networks.end());
    networks.erase(std::unique(networks.begin(), networks.end()), networks.end());
    std::vector<std::string> candidates;
    for (const auto& written : networks) {
        const auto base = parse_ipv4(written.substr(0, written.find('/')));
        if (!base)
            continue;
        // Leaves out 0 and 255, the network and broadcast addresses of a /24.
        for (std::uint32_t host = 1; host <= 254; ++host) {
            const std::string address = ipv4_text((*base & 0xFFFFFF00u) | host);
            if (exclude_local && std::find(own.begin(), own.end(), address) != own.end())
                continue;
            candidates.push_back("http://" + address + ":" + std::to_string(network.scan_port));
        }
    }
    return candidates;
}

// Returns the server whose check completed first, which need not be the lowest address and may
// differ between runs.
std::optional<std::string> scan_local_network(const std::string& saved_url, double timeout,
                                              bool exclude_local, const DiscoveryOptions& options)
{
    const auto hits =
        verify_all(scan_candidates(saved_url, exclude_local, options.network), timeout, true, options);
    if (hits.empty())
        return std::nullopt;
    return hits.front();
}

std::vector<std::string> scan_all_networks(const std::string& saved_url, double timeout, bool exclude_local,
                                           const DiscoveryOptions& options)
{
    auto hits =
        verify_all(scan_candidates(saved_url, exclude_local, options.network), timeout, false, options);
    // Hits arrive in order of completion, so sorting gives the same order for the same servers on
    // every run.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    return hits;
}

} // namespace discovery

// Collects every server that verifies, ordered by source: broadcast, public web, saved address,
// then scan. The sources run one after another and block, so the call belongs on a worker thread
// if the caller must stay responsive.
std::vector<std::string> discover_kavro_servers(const std::string& saved_url, double broadcast_timeout,
                                                bool exclude_local, const std::string& public_url,
                                                const DiscoveryOptions& options)
{
    const DiscoveryNetwork& network = options.network;
    const auto own = own_of(network);
    std::vector<std::string> found;
    // Holds normalized addresses, so one named by several of the first three sources is asked
    // once, even if it failed. The scan does not consult this set, so it asks again, and repeated
    // finds are dropped when merging.
    std::set<std::string> tried;
    const auto try_candidate = [&](const std::string& candidate, double timeout) {
        const std::string address = normalize_server_url(candidate);
        if (address.empty() || !tried.insert(address).second)
            return;
        if (exclude_local && is_local_with(address, own, network))
            return;
        if (auto verified =
                verify_kavro_server(address, timeout, 1, 0.12, options.venue_key, sleeper_of(network));
            verified && std::find(found.begin(), found.end(), *verified) == found.end())
            found.push_back(*verified);
    };
    for (const auto& candidate : discovery::broadcast_candidates(broadcast_timeout, network))
        try_candidate(candidate, options.verify_timeout);
    for (const auto& candidate : discovery::online_candidates(public_url))
        try_candidate(candidate, options.rendezvous_verify_timeout);
    // An empty saved address normalizes to an empty string and is dropped by try_candidate.
    try_candidate(saved_url, options.verify_timeout);
    // The scan runs even after finds: a second server of the venue must show up too.
    for (const auto& hit :
         discovery::scan_all_networks(saved_url, options.scan_timeout, exclude_local, options)) {
        if (std::find(found.begin(), found.end(), hit) == found.end())
            found.push_back(hit);
    }
    return found;
}

// Uses the same sources in the same order as discover_kavro_servers but returns at the first
// verified address, so the costly scan runs only when the others found nothing. Broadcast replies
// are still collected for their full period before the first is checked.
std::optional<std::string> discover_kavro_server(const std::string& saved_url, double broadcast_timeout,
                                                 bool exclude_local, const std::string& public_url,
                                                 const DiscoveryOptions& options)
{
    const DiscoveryNetwork& network = options.network;
    const auto own = own_of(network);
    const auto verify = [&](const std::string& candidate, double timeout) -> std::optional<std::string> {
        // Tested before the request, so with exclude_local a server on this machine is never
        // contacted.
        if (exclude_local && is_local_with(candidate, own, network))
            return std::nullopt;
        return verify_kavro_server(candidate, timeout, 1, 0.12, options.venue_key, sleeper_of(network));
    };
    for (const auto& candidate : discovery::broadcast_candidates(broadcast_timeout, network)) {
        if (auto verified = verify(candidate, options.verify_timeout))
            return verified;
    }
    for (const auto& candidate : discovery::online_candidates(public_url)) {
        if (auto verified = verify(candidate, options.rendezvous_verify_timeout))
            return verified;
    }
    if (!common::trim(saved_url).empty()) {
        if (auto verified = verify(saved_url, options.verify_timeout))
            return verified;
    }
    return discovery::scan_local_network(saved_url, options.scan_timeout, exclude_local, options);
}

} // namespace vyx::net::client
