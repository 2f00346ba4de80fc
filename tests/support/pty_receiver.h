#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "hardware/lora_gateway.h"
#include "pseudo_terminal.h"

namespace vyx::test
{

// A LoRa receiver on a pseudo-terminal: a gateway's port search finds the follower end as the one USB
// receiver, and the test writes the receiver's lines through the leader end.
class PtyReceiver
{
public:
    bool ready() const { return !m_terminal.name().empty(); }
    const std::string& name() const { return m_terminal.name(); }
    const PseudoTerminal& terminal() const { return m_terminal; }

    // The port as the receiver's USB serial chip reports it.
    hardware::SerialPortInfo port() const { return port_named(m_terminal.name()); }
    // A port of that name reported as the receiver's chip (for a process that only has the name).
    static hardware::SerialPortInfo port_named(const std::string& name)
    {
        return {name, 0x1A86, 0x55D4, "USB Single Serial", "WCH"};
    }
    // Parts whose port search finds only this receiver.
    hardware::LoRaGatewayParts gateway_parts() const
    {
        hardware::LoRaGatewayParts parts;
        parts.list_ports = [this] { return std::vector<hardware::SerialPortInfo>{port()}; };
        return parts;
    }

    // Writes one line (CRLF added) and waits until the gateway has passed on `events` beam events; false
    // when it did not. The wait only guards against a hang.
    bool send_events(hardware::LoRaGateway& gateway, const std::string& lines, int events = 1) const
    {
        QSignalSpy spy(&gateway, &hardware::LoRaGateway::event_received);
        m_terminal.send(lines + "\r\n");
        while (spy.count() < events) {
            if (!spy.wait(30000)) {
                ADD_FAILURE() << "no event for " << lines;
                return false;
            }
        }
        return true;
    }

private:
    PseudoTerminal m_terminal;
};

} // namespace vyx::test
