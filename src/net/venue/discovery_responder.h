#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyx::net::venue
{

inline constexpr std::uint16_t DISCOVERY_PORT = 8764;
inline constexpr const char* DISCOVERY_REQUEST = "VYX_KAVRO_DISCOVER_V1";
inline constexpr const char* DISCOVERY_SERVICE = "vyx-kavro-server";

// The machine's own private, non-loopback IPv4 addresses, without repeats, sorted as text.
std::vector<std::string> local_ipv4_addresses();
// Not globally reachable by the IANA special-purpose registry (100.64.0.0/10 is not private).
bool is_private_ipv4(const std::string& address);

// Answers discovery datagrams with {service, port, addresses} on a thread "kavro-discovery".
class KavroDiscoveryResponder
{
public:
    // bind_address "0.0.0.0" listens on every interface; discovery_port 0 picks a free port.
    explicit KavroDiscoveryResponder(std::uint16_t kavro_port = 8765,
                                     std::uint16_t discovery_port = DISCOVERY_PORT,
                                     std::string bind_address = "0.0.0.0");
    ~KavroDiscoveryResponder();
    KavroDiscoveryResponder(const KavroDiscoveryResponder&) = delete;
    KavroDiscoveryResponder& operator=(const KavroDiscoveryResponder&) = delete;

    // Binds and starts the thread; std::system_error when the port can't be bound.
    void start();
    // Signals the stop, closes the socket and waits at most 0.6 s for the thread.
    void close();
    // The bound port (after start).
    std::uint16_t port() const;
    // The reply datagram, built once when the responder starts.
    std::string reply() const;

    struct State;

private:
    std::uint16_t m_kavro_port;
    std::uint16_t m_discovery_port;
    std::string m_bind_address;
    std::shared_ptr<State> m_state;
};

} // namespace vyx::net::venue
