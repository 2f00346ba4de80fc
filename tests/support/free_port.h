#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyx::test
{

namespace detail
{

inline std::uint16_t ephemeral_low()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 32768;
    if (!(range >> low))
        low = 32768;
    return static_cast<std::uint16_t>(low);
}

inline bool bindable(std::uint16_t port, int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // No SO_REUSEADDR: a port still in TIME_WAIT from an earlier child is passed over.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace detail

// A loopback port for a child server that must be told its port up front. The port comes from below the
// kernel's ephemeral range, so no outgoing connection of the many tests running side by side can take it
// before the child binds it, and a lock file held until this process ends keeps every other test process
// from choosing it too; a test can therefore trust that whatever answers there is its own child.
inline std::uint16_t free_port(int type = SOCK_STREAM)
{
    static std::mutex mutex;
    static std::set<std::uint16_t> given;
    static std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    std::lock_guard lock(mutex);

    // Above the last of the ports a browser refuses to load pages from (10080), which a page test
    // would meet now and then.
    constexpr std::uint16_t first = 10081;
    const std::uint16_t end = detail::ephemeral_low();
    if (end > first + 1000) {
        const std::string folder = "/tmp/vyx-test-ports";
        ::mkdir(folder.c_str(), 01777);
        for (int attempt = 0; attempt < 5000; ++attempt) {
            const auto port = static_cast<std::uint16_t>(first + random() % (end - first));
            if (given.count(port))
                continue;
            const auto path = folder + "/" + std::to_string(port);
            const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !detail::bindable(port, SOCK_STREAM) ||
                !detail::bindable(port, SOCK_DGRAM)) {
                ::close(fd);
                continue;
            }
            // The descriptor stays open on purpose: the lock lasts as long as this process.
            given.insert(port);
            return port;
        }
    }

    // A machine without room below its ephemeral range: a port that was free a moment ago.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace vyx::test
