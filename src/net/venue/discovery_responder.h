#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/kavro_lan.h"

namespace vyx::net::venue
{

using http::DISCOVERY_PORT;
using http::DISCOVERY_REQUEST;
using http::DISCOVERY_SERVICE;
using http::is_private_ipv4;
using http::local_ipv4_addresses;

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
