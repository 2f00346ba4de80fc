/*
 * Searches the local networks for a controller by trying a TCP port on many addresses and then
 * asking the ones that answer for an online check. The candidate list is derived from the
 * machine's interfaces and a preferred host, unless the options supply one. The first candidate is
 * tested alone on the calling thread; the others are port-probed by a pool of threads that hand
 * their results back through a locked queue. The controller check stays on the calling thread, one
 * address at a time. The pool is joined before the search returns.
 */
#include "led/huidu_discovery.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>

namespace vyx::led
{

namespace
{

// Accepts text that parses as an IPv4 address; IPv6 and other text give no value. The number is in
// host byte order, so shifts, masks and additions work on it directly.
std::optional<quint32> ipv4(const std::string& text)
{
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(text)) ||
        address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toIPv4Address();
}

std::string dotted(quint32 value)
{
    return QHostAddress(value).toString().toStdString();
}

// The prefix length of a contiguous netmask, or no value.
std::optional<int> prefix_length(quint32 mask)
{
    const quint32 inverted = ~mask;
    if ((inverted & (inverted + 1)) != 0)
        return std::nullopt;
    return std::popcount(mask);
}

} // namespace

std::vector<LocalAddress> usable_ipv4_addresses(const std::vector<InterfaceAddresses>& interfaces)
{
    std::vector<LocalAddress> out;
    for (const auto& interface : interfaces) {
        if (!interface.up || interface.loopback)
            continue;
        for (const auto& entry : interface.entries) {
            const auto address = ipv4(entry.address);
            // The netmask must be readable as well, because the network's range is computed from
            // it later. IPv6 entries drop out here.
            if (!address || !ipv4(entry.netmask))
                continue;
            // 127.x.x.x is loopback and 0xA9FE is 169.254, the link-local range.
            const bool loopback = (*address >> 24) == 127;
            const bool link_local = (*address >> 16) == 0xA9FE;
            if (loopback || link_local || *address == 0)
                continue;
            out.push_back(entry);
        }
    }
    return out;
}

// Only translates Qt's interface list into plain structures; the choice is left to
// usable_ipv4_addresses, which can therefore run on any given list.
std::vector<LocalAddress> active_ipv4_addresses()
{
    std::vector<InterfaceAddresses> interfaces;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        InterfaceAddresses item;
        item.up = interface.flags().testFlag(QNetworkInterface::IsUp);
        item.loopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            item.entries.push_back(
                {entry.ip().toString().toStdString(), entry.netmask().toString().toStdString()});
        interfaces.push_back(std::move(item));
    }
    return usable_ipv4_addresses(interfaces);
}

std::vector<std::string> candidate_ipv4_addresses(const std::vector<LocalAddress>& local_addresses,
                                                  const std::string& preferred_host)
{
    std::set<quint32> own;
    for (const auto& entry : local_addresses)
        if (const auto address = ipv4(entry.address))
            own.insert(*address);

    std::vector<std::pair<quint32, int>> networks;
    for (const auto& entry : local_addresses) {
        const auto address = ipv4(entry.address);
        const auto mask = ipv4(entry.netmask);
        const auto prefix = mask ? prefix_length(*mask) : std::nullopt;
        if (!address || !prefix)
            continue;
        int length = *prefix;
        // A /22 has exactly 1024 addresses and is kept, while a /21 with 2048 is narrowed to the
        // /24 around the machine's own address. The shift is done in 64 bits because a prefix of 0
        // needs 2^32.
        if ((std::uint64_t{1} << (32 - length)) > DISCOVERY_MAX_NETWORK_SIZE)
            length = 24;
        const quint32 network_mask = length == 0 ? 0 : ~quint32{0} << (32 - length);
        const std::pair network{*address & network_mask, length};
        // Two adapters in the same network, or two addresses of one adapter, give the same pair
        // and are scanned once.
        if (std::find(networks.begin(), networks.end(), network) == networks.end())
            networks.push_back(network);
    }

    std::vector<std::string> out;
    std::set<quint32> listed;
    QHostAddress preferred;
    // An IPv6 address is accepted here too, though the scan below covers IPv4 only. Text that is
    // no IP address, such as a host name, is ignored. An IPv4 host is marked as listed, so the
    // scan does not add it again.
    if (preferred.setAddress(QString::fromStdString(preferred_host).trimmed()) && !preferred.isLoopback()) {
        out.push_back(preferred.toString().toStdString());
        if (preferred.protocol() == QAbstractSocket::IPv4Protocol)
            listed.insert(preferred.toIPv4Address());
    }
    for (const auto& [base, length] : networks) {
        const std::uint64_t size = std::uint64_t{1} << (32 - length);
        std::uint64_t first = 0;
        std::uint64_t last = size - 1;
        // The first and the last address are the network's own and the broadcast address, so a /24
        // yields offsets 1 to 254. A /31 or /32 has no such pair, and its whole range is used.
        if (length < 31) {
            first = 1;
            last = size - 2;
        }
        for (std::uint64_t offset = first; offset <= last; ++offset) {
            const quint32 host = base + static_cast<quint32>(offset);
            // Networks of different sizes can overlap; insert reports an address already listed
            // and keeps it from being probed twice.
            if (own.count(host) || !listed.insert(host).second)
                continue;
            out.push_back(dotted(host));
        }
    }
    return out;
}

// Needs no event loop, as waitForConnected blocks the thread that owns the socket, so it can run
// on the pool's threads. abort drops the connection, or a pending attempt, without waiting.
bool tcp_port_open(const std::string& host, int port, double timeout)
{
    QTcpSocket socket;
    socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    const bool open = socket.waitForConnected(static_cast<int>(timeout * 1000));
    socket.abort();
    return open;
}

// Creating the controller can already throw, for instance when its library is not found, so the
// factory call is inside the try as well.
bool is_huidu_controller(const std::string& host, int port, const HuiduControllerFactory& factory)
{
    try {
        return factory(host, port)->is_online();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> discover_huidu_controller(int port, const std::string& preferred_host,
                                                     const DiscoveryOptions& options)
{
    const auto candidates = options.candidates
                                ? *options.candidates
                                : candidate_ipv4_addresses(active_ipv4_addresses(), preferred_host);
    if (candidates.empty())
        return std::nullopt;
    const AddressProbe port_probe = options.port_probe
                                        ? options.port_probe
                                        : [](const std::string& h, int p) { return tcp_port_open(h, p); };
    const AddressProbe controller_probe =
        options.controller_probe ? options.controller_probe
                                 : [](const std::string& h, int p) { return is_huidu_controller(h, p); };
    auto cancelled = [&] { return options.cancelled && options.cancelled(); };
    // Also runs on the pool's threads, where an exception that escapes would end the program.
    auto probe = [&](const std::string& host) {
        try {
            return port_probe(host, port);
        } catch (const std::exception&) {
            return false; // a system error counts as a closed port
        }
    };

    // A controller that kept its address is found without scanning.
    if (cancelled())
        return std::nullopt;
    if (probe(candidates.front()) && controller_probe(candidates.front(), port))
        return candidates.front();

    const std::size_t remaining = candidates.size() - 1;
    if (remaining == 0)
        return std::nullopt;
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::pair<std::size_t, bool>> results;
    // Starts at 1 because candidate 0 was tested above. The atomic increment gives each index to
    // one worker only.
    std::atomic<std::size_t> next{1};
    std::atomic<bool> withdrawn{false};
    auto worker = [&] {
        while (!withdrawn) {
            const std::size_t index = next++;
            if (index >= candidates.size())
                return;
            const bool open = probe(candidates[index]);
            // The probe runs outside the lock, so a slow address does not hold up the other
            // workers.
            std::lock_guard guard(mutex);
            results.emplace_back(index, open);
            finished.notify_one();
        }
    };
    std::vector<std::thread> pool;
    const std::size_t size =
        std::min<std::size_t>(DISCOVERY_MAX_PARALLEL_PROBES, std::max<std::size_t>(1, remaining));
    for (std::size_t i = 0; i < size; ++i)
        pool.emplace_back(worker);

    std::optional<std::string> found;
    // Each index from 1 on produces one result, open or not, so waiting for exactly remaining
    // results cannot hang. They arrive in order of completion: with several controllers, the one
    // confirmed first is returned, not the one listed first.
    for (std::size_t done = 0; done < remaining; ++done) {
        std::pair<std::size_t, bool> result;
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !results.empty(); });
            result = results.front();
            results.pop_front();
        }
        // Cancellation is noticed when the next result arrives, not while waiting for it.
        if (cancelled())
            break;
        if (result.second && controller_probe(candidates[result.first], port)) {
            found = candidates[result.first];
            break;
        }
    }
    // Probes not yet started are withdrawn; the running ones end within their time-out.
    withdrawn = true;
    // The workers refer to local variables of this function, so they must have ended before it
    // returns.
    for (auto& thread : pool)
        thread.join();
    return found;
}

} // namespace vyx::led
