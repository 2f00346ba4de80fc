/*
 * Runs the gateway on a pseudo terminal, so its commands and the receiver's lines cross a real
 * serial device. The test collects the gateway's signals in vectors, reads commands at the
 * terminal's end, then sends lines back for the event loop to deliver. Commands must come in
 * order: MONITOR,0 on start, MONITOR,1 once monitoring is on, MONITOR,0 on stop.
 */
#include <string>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "../support/pty_receiver.h"
#include "../support/temp_dir.h"
#include "hardware/lora_gateway.h"

namespace vyx::hardware
{
namespace
{

using vyx::test::PseudoTerminal;
using vyx::test::PtyReceiver;

TEST(PtySerialPort, GatewayReadsAndWritesARealSerialPort)
{
    PtyReceiver receiver;
    ASSERT_TRUE(receiver.ready()) << "openpty failed";
    const PseudoTerminal& terminal = receiver.terminal();
    vyx::test::TempDir dir;

    LoRaGateway gateway(common::SystemClock::instance(), dir.path(), receiver.gateway_parts());
    std::vector<std::string> connections;
    QObject::connect(&gateway, &LoRaGateway::connection_changed,
                     [&](bool connected, const std::string& detail) {
                         connections.push_back((connected ? "+" : "-") + detail);
                     });
    std::vector<GateStatus> statuses;
    QObject::connect(&gateway, &LoRaGateway::gate_updated,
                     [&](int, const GateStatus& status) { statuses.push_back(status); });
    std::vector<GateEvent> events;
    QObject::connect(&gateway, &LoRaGateway::event_received,
                     [&](const GateEvent& event) { events.push_back(event); });

    // The slots are connected before this call because the connection signal must have arrived by
    // the time it returns.
    gateway.start();
    ASSERT_EQ(connections, std::vector<std::string>{"+" + terminal.name()});
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,0\n");

    gateway.set_monitoring_active(true);
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,1\n");

    QSignalSpy spy(&gateway, &LoRaGateway::event_received);
    terminal.send(
        "RECEIVER_READY fw "
        "3\r\nSTATUS,2,10,7,3950,6,120,-71.5,9.25\r\nEVENT,2,11,7,1000,2000,2150,4010,6,-72.5,8.5\r\n");
    // wait() runs the event loop, without which no slot would see the lines; 30 seconds without an
    // event fails the test.
    while (events.empty()) {
        ASSERT_TRUE(spy.wait(30000));
    }
    EXPECT_EQ(connections.back(), "+" + terminal.name());
    // The EVENT line updates the gate as well: STATUS brings sequence 10, EVENT 11.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].sequence, 10);
    EXPECT_EQ(statuses[1].sequence, 11);
    EXPECT_EQ(events[0].node_time_us, 1000);

    gateway.stop();
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,0\n");
}

} // namespace
} // namespace vyx::hardware
