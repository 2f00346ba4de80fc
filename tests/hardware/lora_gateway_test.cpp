/*
 * Feeds serial text to a LoRaGateway and checks the signals it emits, the bytes it writes back and
 * the files it leaves on disk. The gateway runs on a fake port, a port list the tests can change
 * and a fake clock, so plugging, unplugging and ageing need no hardware. Text passed to receive()
 * enters through the fake port, and the resulting signals end up as ordered texts in the Recorder.
 * Tests that depend on a timer or a queued call have to run the Qt event loop, through
 * QSignalSpy::wait or processEvents; the others call the gateway directly.
 */
#include "hardware/lora_gateway.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "../support/temp_dir.h"
#include "fake_serial_port.h"

namespace vyx::hardware
{
namespace
{

using namespace std::chrono_literals;
using test::FakeSerialPort;

SerialPortInfo receiver(const std::string& name)
{
    return {name, 0x1A86, 0x55D4, "USB Single Serial", "WCH"};
}

// The defaults give a base receive time 150 us after the base time, and flags 6, which decode as
// armed and time-synced with the sensor closed. The newline is included because the gateway acts
// on a line only once it is complete.
std::string event_line(int gate, std::int64_t sequence, std::int64_t boot = 7, std::int64_t flags = 6)
{
    return "EVENT," + std::to_string(gate) + "," + std::to_string(sequence) + "," + std::to_string(boot) +
           ",1000,2000,2150,4010," + std::to_string(flags) + ",-72.5,8.5\n";
}

// Builds the nine-field form, which carries no current or power, so these lines leave the power
// log alone.
std::string status_line(int gate, std::int64_t sequence, std::int64_t boot = 7, std::int64_t flags = 6)
{
    return "STATUS," + std::to_string(gate) + "," + std::to_string(sequence) + "," + std::to_string(boot) +
           ",3950," + std::to_string(flags) + ",120,-71.5,9.25\n";
}

// Everything the gateway reports, in order, as short texts.
struct Recorder
{
    // The lambdas run directly inside the emitting call, so a test can read the log as soon as a
    // gateway call returns. They capture this, so a Recorder must stay at the address where it was
    // built.
    explicit Recorder(LoRaGateway& gateway)
    {
        QObject::connect(&gateway, &LoRaGateway::connection_changed,
                         [this](bool connected, const std::string& detail) {
                             log.push_back(std::string(connected ? "connected " : "disconnected ") + detail);
                         });
        QObject::connect(&gateway, &LoRaGateway::gate_updated, [this](int gate, const GateStatus& status) {
            statuses.push_back(status);
            log.push_back("gate " + std::to_string(gate) + (status.online ? " online" : " offline"));
        });
        QObject::connect(&gateway, &LoRaGateway::event_received, [this](const GateEvent& event) {
            events.push_back(event);
            log.push_back("event " + std::to_string(event.node_id) + "/" + std::to_string(event.sequence));
        });
        QObject::connect(&gateway, &LoRaGateway::diagnostic,
                         [this](const std::string& message) { log.push_back("diagnostic " + message); });
    }
    void clear()
    {
        log.clear();
        statuses.clear();
        events.clear();
    }

    // All signal kinds share this one list, which lets a test check the order between them, such
    // as a gate update before its event. The two vectors below keep the full values for field
    // checks.
    std::vector<std::string> log;
    std::vector<GateStatus> statuses;
    std::vector<GateEvent> events;
};

using Log = std::vector<std::string>;

class LoRaGatewayTest : public testing::Test
{
protected:
    LoRaGatewayTest()
    {
        auto fake = std::make_unique<FakeSerialPort>();
        // The raw pointer is taken before the move, because fake is null once ownership has gone
        // into parts.
        port = fake.get();
        LoRaGatewayParts parts;
        parts.port = std::move(fake);
        // Reads the member on every call, so assigning to ports in a test acts as plugging or
        // unplugging a device.
        parts.list_ports = [this] { return ports; };
        parts.activity_logger = [this](const std::string& category, const std::string& action,
                                       const std::string& details, const std::string& severity) {
            journal.push_back(category + "|" + action + "|" + details + "|" + severity);
        };
        gateway = std::make_unique<LoRaGateway>(clock, dir / "photocell-power", std::move(parts));
        recorder = std::make_unique<Recorder>(*gateway);
    }

    // Connects to one receiver and forgets the connection reports.
    void connect_receiver(const std::string& name = "ttyACM0")
    {
        ports = {receiver(name)};
        gateway->start();
        ASSERT_EQ(gateway->port_name(), name);
        // Drops whatever starting up reported and wrote, so that each test compares only the
        // output of its own steps.
        recorder->clear();
        port->writes.clear();
    }

    // Adds no newline, so a test can deliver half a line, or several lines at once.
    void receive(const std::string& text) { port->receive(QByteArray::fromStdString(text)); }

    // Members are destroyed from the bottom up. The gateway must stay below the clock, ports and
    // journal, because it and its callbacks use them for as long as it lives.
    vyx::test::TempDir dir;
    common::FakeClock clock;
    std::vector<SerialPortInfo> ports;
    std::vector<std::string> journal;
    FakeSerialPort* port = nullptr;
    std::unique_ptr<LoRaGateway> gateway;
    std::unique_ptr<Recorder> recorder;
};

// A mode set before start() is not lost: it is kept without a port and written as soon as one
// opens.
TEST_F(LoRaGatewayTest, ConnectsAtStartAt115200BaudAndWritesTheCurrentMode)
{
    // ttyS0 is listed first but has neither USB ids nor a description. With ttyACM0 as the sole
    // open attempt, the test shows that ttyS0 was filtered out and not merely tried and refused.
    ports = {{"ttyS0", std::nullopt, std::nullopt, "", ""}, receiver("ttyACM0")};
    gateway->set_monitoring_active(true); // no port yet: nothing written
    EXPECT_TRUE(port->writes.empty());
    gateway->start();
    EXPECT_EQ(port->open_attempts, std::vector<std::string>{"ttyACM0"});
    EXPECT_EQ(port->baud_rate, 115200);
    EXPECT_EQ(recorder->log, (Log{"connected ttyACM0", "diagnostic LoRa vevő csatlakozott: ttyACM0"}));
    EXPECT_EQ(port->written(), "MONITOR,1\n");
    // The message goes into the action field and details stays empty, hence the two bars before
    // the severity.
    EXPECT_EQ(journal, std::vector<std::string>{"LoRa|LoRa vevő csatlakozott: ttyACM0||info"});
}

TEST_F(LoRaGatewayTest, NoReceiverAndBusyReceiversAreReported)
{
    // Called without start(), so a single search is tested. An empty list is reported as
    // disconnected even though nothing was connected before.
    gateway->connect_receiver();
    EXPECT_EQ(recorder->log, Log{"disconnected nincs LoRa vevő"});

    recorder->clear();
    ports = {receiver("COM3"), receiver("COM4")};
    // When every candidate is busy, one report names them all in list order, and no port is held.
    port->busy = {"COM3", "COM4"};
    gateway->connect_receiver();
    EXPECT_EQ(recorder->log, Log{"disconnected COM3, COM4 foglalt"});
    EXPECT_EQ(gateway->port_name(), "");

    recorder->clear();
    // A busy port does not end the search: COM3 is passed over without a report of its own and
    // COM4 is taken.
    port->busy = {"COM3"};
    gateway->connect_receiver();
    EXPECT_EQ(gateway->port_name(), "COM4");
    EXPECT_EQ(recorder->log, (Log{"connected COM4", "diagnostic LoRa vevő csatlakozott: COM4"}));
}

TEST_F(LoRaGatewayTest, AHeldPortStaysWhileItIsListedUnderAnyCase)
{
    connect_receiver("COM3");
    // The held name is compared without regard to case or surrounding spaces. A strict comparison
    // would treat COM3 as unplugged, then close and reopen a working port.
    ports = {receiver(" com3 ")};
    gateway->connect_receiver();
    EXPECT_TRUE(recorder->log.empty());
    EXPECT_EQ(port->open_attempts.size(), 1u);
}

TEST_F(LoRaGatewayTest, NineFieldStatusUpdatesTheGateAndWritesNoCsv)
{
    connect_receiver();
    receive("STATUS,2,10,7,3950,6,120,-71.5,9.25\r\n");
    EXPECT_EQ(recorder->log, Log{"gate 2 online"});
    ASSERT_EQ(recorder->statuses.size(), 1u);
    const GateStatus& status = recorder->statuses[0];
    EXPECT_EQ(status.node_id, 2);
    EXPECT_TRUE(status.armed);
    EXPECT_TRUE(status.time_synced);
    EXPECT_FALSE(status.sensor_open);
    EXPECT_EQ(status.battery_mv, 3950);
    EXPECT_FALSE(status.current_ma.has_value());
    EXPECT_FALSE(status.power_mw.has_value());
    EXPECT_EQ(gateway->last_seen(2), status);
    // The folder is created only when there is a power row to write, so a status without telemetry
    // leaves no trace on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "photocell-power"));
}

TEST_F(LoRaGatewayTest, PowerTelemetryGoesToTheDailyCsv)
{
    connect_receiver();
    // Flags 134 is 128 + 6: the usual 6 of the other lines plus 128, which the logger tests show
    // is enough by itself for a row.
    receive("STATUS,1,11,7,12400,134,60,-80,7.5,52.125,640.5\n");
    EXPECT_EQ(recorder->log, Log{"gate 1 online"});
    ASSERT_TRUE(std::filesystem::exists(dir / "photocell-power"));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "photocell-power")) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("photocell-power-"));
    const std::string text = vyx::test::read_text_file(files[0]);
    // Two line ends mean one header and one row.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // The search starts at the separator after the timestamp, since that part depends on the local
    // zone. The units change on the way: 12400 mV becomes 12.400 V and 640.5 mW becomes 0.640500
    // W.
    EXPECT_NE(text.find(";1;12.400;52.125;0.640500;0;1;0;-80.0;7.5\r\n"), std::string::npos) << text;
}

TEST_F(LoRaGatewayTest, PowerLogFailureIsADiagnosticAndTheStatusGoesOn)
{
    // A plain file where the folder belongs makes the logger throw. The gateway has to turn that
    // into a diagnostic, because a disk problem must not hide the gate's status.
    vyx::test::write_text_file(dir / "photocell-power", "not a folder");
    connect_receiver();
    receive("STATUS,1,11,7,12400,134,60,-80,7.5,52.125,640.5\n");
    ASSERT_EQ(recorder->log.size(), 2u);
    // Only the prefix is compared, as the rest is error text that differs between systems.
    EXPECT_TRUE(recorder->log[0].starts_with("diagnostic Fotocella fogyasztási napló hiba: "))
        << recorder->log[0];
    EXPECT_EQ(recorder->log[1], "gate 1 online");
}

TEST_F(LoRaGatewayTest, MalformedLinesAreDroppedWithoutAnySignal)
{
    connect_receiver();
    receive("STATUS,2,10,7,3950,6,120,-71.5,9.25,1.0\n"
            "EVENT,1,5,7,100,200,300,4000,6,-70\n"
            "EVENT,1,5,7,100,200,300,4000,6,-70,9,1\n"
            "EVENT,1,five,7,100,200,300,4000,6,-70,9\n"
            "\n\r\n");
    EXPECT_TRUE(recorder->log.empty());
    // The four bad lines count, the two blank ones at the end do not; otherwise this would be 6.
    EXPECT_EQ(gateway->ignored_line_count(), 4u);
    EXPECT_FALSE(gateway->last_seen(1).has_value());
}

TEST_F(LoRaGatewayTest, StatusComesBeforeItsEventAndARepeatIsOnlyADiagnostic)
{
    connect_receiver();
    receive(event_line(1, 42));
    // One EVENT line produces two signals. The gate's status is refreshed first, so a listener
    // handling the event already sees the current gate state.
    EXPECT_EQ(recorder->log, (Log{"gate 1 online", "event 1/42"}));
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].raw, "EVENT,1,42,7,1000,2000,2150,4010,6,-72.5,8.5");
    EXPECT_EQ(recorder->events[0].base_receive_us - recorder->events[0].base_time_us, 150);

    recorder->clear();
    // An exact repeat is filtered by boot id and sequence, shown as 7/42 in the message. It
    // refreshes neither the status nor the event list.
    receive(event_line(1, 42));
    EXPECT_EQ(recorder->log, Log{"diagnostic 1. kapu ismételt eseménye kiszűrve: 7/42"});

    recorder->clear();
    receive(event_line(1, 42, 8)); // the gate restarted: same sequence, new boot id
    EXPECT_EQ(recorder->log, (Log{"gate 1 online", "event 1/42"}));

    recorder->clear();
    receive(event_line(2, 42)); // keys are per gate
    EXPECT_EQ(recorder->log, (Log{"gate 2 online", "event 2/42"}));
}

TEST_F(LoRaGatewayTest, OnlyTheNewest256KeysOfAGateAreRemembered)
{
    connect_receiver();
    for (int sequence = 0; sequence < 256; ++sequence) {
        receive(event_line(3, sequence));
    }
    ASSERT_EQ(recorder->events.size(), 256u);
    recorder->clear();
    // All 256 keys, 0 to 255, still fit, so the oldest is recognised as a repeat.
    receive(event_line(3, 0));
    EXPECT_EQ(recorder->log, Log{"diagnostic 3. kapu ismételt eseménye kiszűrve: 7/0"});

    // Sequence 0 is pushed out although it was just seen again: a repeat does not renew a key's
    // place. Had it done so, 1 would have gone instead and the next line would be filtered.
    receive(event_line(3, 256)); // the 257th key pushes the oldest out
    recorder->clear();
    receive(event_line(3, 0));
    // Sequence 0 is behind 256, so the status is stale, but the event counts.
    EXPECT_EQ(recorder->log, Log{"event 3/0"});
    // Accepting 0 again pushed 1 out; 2 is still remembered.
    recorder->clear();
    receive(event_line(3, 2));
    EXPECT_EQ(recorder->log, Log{"diagnostic 3. kapu ismételt eseménye kiszűrve: 7/2"});
}

TEST_F(LoRaGatewayTest, LatePacketsDoNotRepaintButLateEventsAreStillDelivered)
{
    connect_receiver();
    receive(status_line(1, 4294967290)); // 2^32 - 6
    // Modulo 2^32, going from 4294967290 to 3 is a step of 9 forwards, so the smaller number
    // replaces the larger one.
    receive(status_line(1, 3));          // wrapped around: newer
    EXPECT_EQ(recorder->log, (Log{"gate 1 online", "gate 1 online"}));
    EXPECT_EQ(gateway->last_seen(1)->sequence, 3);

    recorder->clear();
    receive(status_line(2, 100));
    // One behind the stored 100, and with a different sensor flag, so a wrongly accepted packet
    // would show in sensor_open.
    receive(status_line(2, 99, 7, FLAG_SENSOR_OPEN));
    EXPECT_EQ(recorder->log, Log{"gate 2 online"});
    EXPECT_FALSE(gateway->last_seen(2)->sensor_open);

    recorder->clear();
    // Status and event are judged separately: 98 is too old to replace the status of 100, but its
    // key is new, so the event itself must not be lost.
    receive(event_line(2, 98));
    EXPECT_EQ(recorder->log, Log{"event 2/98"});
    EXPECT_EQ(gateway->last_seen(2)->sequence, 100);
}

TEST_F(LoRaGatewayTest, UnknownGateNumbersGiveOnlyADiagnostic)
{
    connect_receiver();
    // Gates 1 to 3 are accepted elsewhere in these tests; 4, 0 and -1 are refused. An unknown
    // event gives one diagnostic, not one for its status and another for the event.
    receive(status_line(4, 1));
    receive(event_line(4, 2));
    receive(status_line(0, 3));
    receive(event_line(-1, 4));
    EXPECT_EQ(recorder->log,
              (Log{"diagnostic Ismeretlen kapuazonosító: 4", "diagnostic Ismeretlen kapuazonosító: 4",
                   "diagnostic Ismeretlen kapuazonosító: 0", "diagnostic Ismeretlen kapuazonosító: -1"}));
    // An unknown gate's event leaves no key behind.
    recorder->clear();
    receive(event_line(1, 2));
    EXPECT_EQ(recorder->log, (Log{"gate 1 online", "event 1/2"}));
}

TEST_F(LoRaGatewayTest, ReadyLineReannouncesThePort)
{
    connect_receiver();
    // Only the start of the line matters, so trailing version text is accepted. Each ready line
    // repeats the connected signal without the diagnostic that a real connection adds.
    receive("RECEIVER_READY\nRECEIVER_READY v2.1,lora=868\n");
    EXPECT_EQ(recorder->log, (Log{"connected ttyACM0", "connected ttyACM0"}));
}

TEST_F(LoRaGatewayTest, LinesSplitAcrossReadsAndCrlfAreJoined)
{
    connect_receiver();
    const std::string line = "EVENT,2,5,7,1000,2000,2150,4010,6,-72.5,8.5\r\r\n";
    // The cuts fall after "EVENT,2,5" and after ",7,1000,2000,", so neither piece holds a line end
    // and both must wait in the buffer. The doubled carriage return at the end is stripped as
    // well.
    receive(line.substr(0, 9));
    receive(line.substr(9, 13));
    EXPECT_TRUE(recorder->log.empty());
    receive(line.substr(22));
    EXPECT_EQ(recorder->log, (Log{"gate 2 online", "event 2/5"}));
}

// Pairs the monitoring mode with the silence a gate is allowed in it: 6000 ms while monitoring,
// 90000 ms when idle.
struct ExpiryCase
{
    bool monitoring;
    std::chrono::milliseconds limit;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as ExpiryCase.
void PrintTo(const ExpiryCase& c, std::ostream* os)
{
    *os << (c.monitoring ? "monitoring" : "idle") << " " << c.limit.count() << " ms";
}

class LoRaGatewayExpiryTest : public LoRaGatewayTest, public testing::WithParamInterface<ExpiryCase>
{};

// No event loop runs here, so the gateway's own timer cannot fire and each expiry pass is an
// explicit call.
TEST_P(LoRaGatewayExpiryTest, SilentGateGoesOfflineAfterTheLimitAndComesBack)
{
    connect_receiver();
    gateway->set_monitoring_active(GetParam().monitoring);
    receive(status_line(1, 10));
    receive(status_line(2, 10));
    recorder->clear();

    // Gate 1 is now exactly as old as the limit, 6000 ms in the monitoring case, and must survive.
    // Only a greater age expires it, which the extra millisecond further down supplies.
    clock.advance(GetParam().limit);
    receive(status_line(2, 11)); // gate 2 keeps talking
    gateway->expire_gates();
    EXPECT_EQ(recorder->log, Log{"gate 2 online"}) << "exactly at the limit gate 1 is still online";

    recorder->clear();
    clock.advance(1ms);
    gateway->expire_gates();
    EXPECT_EQ(recorder->log, Log{"gate 1 offline"});
    ASSERT_TRUE(gateway->last_seen(1).has_value());
    EXPECT_FALSE(gateway->last_seen(1)->online);
    // Expiry changes only the online mark; the last sequence is kept, so late packets can still be
    // told from new ones.
    EXPECT_EQ(gateway->last_seen(1)->sequence, 10);

    recorder->clear();
    gateway->expire_gates();
    EXPECT_TRUE(recorder->log.empty()) << "an offline gate is reported once";

    receive(status_line(1, 9)); // late: the offline status still orders
    EXPECT_TRUE(recorder->log.empty());
    receive(status_line(1, 12));
    EXPECT_EQ(recorder->log, Log{"gate 1 online"});
    EXPECT_TRUE(gateway->last_seen(1)->online);
}

INSTANTIATE_TEST_SUITE_P(Limits, LoRaGatewayExpiryTest,
                         testing::Values(ExpiryCase{true, 6000ms}, ExpiryCase{false, 90000ms}),
                         [](const testing::TestParamInfo<ExpiryCase>& info) {
                             // The name becomes part of the test name, where GoogleTest accepts
                             // only letters, digits and underscores, and it must be unique within
                             // the suite.
                             return std::string(info.param.monitoring ? "Monitoring" : "Idle");
                         });

TEST_F(LoRaGatewayTest, ExpiryTimerRunsOnItsOwn)
{
    connect_receiver();
    gateway->set_monitoring_active(true);
    receive(status_line(3, 1));
    recorder->clear();
    // Age comes from the fake clock, but the timer runs in real time. Advancing the clock makes
    // the gate overdue at once, and the wait below lasts only until the next timer tick, with 30 s
    // as its upper bound.
    clock.advance(6001ms);
    QSignalSpy spy(gateway.get(), &LoRaGateway::gate_updated);
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_EQ(recorder->log, Log{"gate 3 offline"});
}

TEST_F(LoRaGatewayTest, UnpluggedReceiverIsFoundAgainByTheScan)
{
    connect_receiver();
    gateway->set_monitoring_active(true);
    port->writes.clear();

    // The port object itself reports no error; the loss is noticed only because the next scan no
    // longer lists the name.
    ports.clear();
    QSignalSpy spy(gateway.get(), &LoRaGateway::connection_changed);
    // The wait ends only after the handler that emitted the signal has returned, so the log
    // already holds all three reports of that pass: the loss, its diagnostic and the failed new
    // search.
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_EQ(recorder->log, (Log{"disconnected ttyACM0 eltűnt",
                                  "diagnostic LoRa vevő eltűnt: ttyACM0; automatikus újrakeresés",
                                  "disconnected nincs LoRa vevő"}));
    EXPECT_FALSE(port->is_open());

    recorder->clear();
    ports = {receiver("ttyACM0")};
    while (recorder->log.empty() || recorder->log.back().starts_with("disconnected")) {
        ASSERT_TRUE(spy.wait(30000));
    }
    EXPECT_EQ(recorder->log, (Log{"connected ttyACM0", "diagnostic LoRa vevő csatlakozott: ttyACM0"}));
    // The monitoring mode outlives the unplugging and is sent again after reconnecting, since a
    // replugged receiver cannot be assumed to remember it. Nothing was written in between.
    EXPECT_EQ(port->written(), "MONITOR,1\n");
}

TEST_F(LoRaGatewayTest, BrokenPortReconnectsOnTheNextLoopPass)
{
    connect_receiver();
    port->fail(SerialPortError::other); // e.g. a parity error: ignored
    EXPECT_TRUE(recorder->log.empty());
    EXPECT_TRUE(port->is_open());

    for (const SerialPortError error : {SerialPortError::resource, SerialPortError::device_not_found}) {
        recorder->clear();
        // The loss is reported and the port closed inside this call, but reopening is left to the
        // event loop. That is why the log holds one entry here and three after processEvents().
        port->fail(error);
        EXPECT_EQ(recorder->log, Log{"disconnected ttyACM0 megszakadt"});
        EXPECT_FALSE(port->is_open());
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder->log, (Log{"disconnected ttyACM0 megszakadt", "connected ttyACM0",
                                      "diagnostic LoRa vevő csatlakozott: ttyACM0"}));
    }
}

TEST_F(LoRaGatewayTest, StoppedGatewayDoesNotReopenAfterAPortFailure)
{
    connect_receiver();
    port->fail(SerialPortError::resource);
    // The failure has already scheduled a reconnect when stop() is called. That pending call must
    // do nothing when it runs, or a stopped gateway would take the port again.
    gateway->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->log, Log{"disconnected ttyACM0 megszakadt"});
    EXPECT_FALSE(port->is_open());
}

TEST_F(LoRaGatewayTest, MonitorLineIsWrittenOnEveryCallWhileOpen)
{
    connect_receiver();
    gateway->set_monitoring_active(true);
    // Repeating the same mode writes the line again; there is no check for an unchanged value.
    gateway->set_monitoring_active(true);
    gateway->set_monitoring_active(false);
    EXPECT_EQ(port->written(), "MONITOR,1\nMONITOR,1\nMONITOR,0\n");

    port->write_result = -1; // write errors are swallowed
    gateway->set_monitoring_active(true);
    // The mode is stored even when the write fails, so a later connection can still send it.
    EXPECT_TRUE(gateway->monitoring_active());
    EXPECT_TRUE(recorder->log.empty());
}

TEST_F(LoRaGatewayTest, StopSwitchesMonitoringOffBeforeClosing)
{
    connect_receiver();
    gateway->set_monitoring_active(true);
    port->writes.clear();
    gateway->stop();
    ASSERT_EQ(port->writes.size(), 1u);
    EXPECT_EQ(port->writes[0].data, "MONITOR,0\n");
    // The order matters: once the port is closed, the receiver could no longer be told to leave
    // monitoring.
    EXPECT_TRUE(port->writes[0].while_open);
    EXPECT_FALSE(port->is_open());
    EXPECT_FALSE(gateway->monitoring_active());
    EXPECT_TRUE(recorder->log.empty()) << "stop sends no connection signal";

    // findChildren returns only timers parented to the gateway, so a new timer needs that parent
    // to be covered here.
    for (const QTimer* timer : gateway->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << "scan and expiry timers stop";
    }
}

TEST_F(LoRaGatewayTest, OverlongLinesAreDroppedAndTheBufferStaysBounded)
{
    connect_receiver();
    receive(std::string(5000, 'A') + "\n");           // complete but far too long
    receive("EVENT,1,1,7," + std::string(3000, '9')); // never-ending line, cut off
    receive(std::string(100000, '1'));
    // After an overflow everything up to the next newline belongs to the dropped line. If this
    // tail were parsed as a line of its own, the ignored count below would be 3, not 2.
    receive(",2000,2150,4010,6,-72.5,8.5\n"); // its end is dropped with it
    receive(event_line(1, 2));
    EXPECT_EQ(recorder->log, (Log{"gate 1 online", "event 1/2"}));
    EXPECT_EQ(gateway->ignored_line_count(), 2u);
}

TEST_F(LoRaGatewayTest, RandomAndTruncatedLinesNeverStopTheReader)
{
    connect_receiver();
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20260501);
    // Includes carriage returns and bytes that are not valid UTF-8, but no newline, so this noise
    // cannot split a line by itself.
    const std::string alphabet = "0123456789,.-+ eE\r\tSTATUSEVENTRECEIVER_READYMONITOR\xc3\xa9\xff";
    // Returns 0 to n - 1. n must be at least 1, because n - 1 on an unsigned zero would wrap to a
    // huge range.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::string stream;
    for (int i = 0; i < 100000; ++i) {
        std::string line;
        switch (pick(4)) {
        case 0: { // random bytes of random length
            const std::size_t length = pick(120);
            for (std::size_t k = 0; k < length; ++k) {
                line += alphabet[pick(alphabet.size())];
            }
            break;
        }
        case 1: { // a valid line cut short
            // Gates run from 1 to 5, so unknown ones occur too. The cut keeps at most size - 1
            // characters, which always removes the newline but sometimes leaves the whole valid
            // line.
            const std::string whole =
                pick(2) == 0 ? event_line(1 + static_cast<int>(pick(5)), static_cast<int>(pick(1000)))
                             : status_line(1 + static_cast<int>(pick(5)), static_cast<int>(pick(1000)));
            line = whole.substr(0, pick(whole.size()));
            break;
        }
        case 2: { // a valid line with one field replaced
            std::string whole = status_line(1 + static_cast<int>(pick(3)), static_cast<int>(pick(1000)));
            // Removes the newline first, so the replaced character always lies within the fields.
            whole.pop_back();
            const std::size_t at = pick(whole.size());
            whole[at] = alphabet[pick(alphabet.size())];
            line = whole;
            break;
        }
        default: // noise of a random length, sometimes long
            // The repeated byte can be a newline, which then gives a long run of blank lines.
            line = std::string(pick(3000), static_cast<char>(pick(256)));
            break;
        }
        stream += line;
        stream += '\n';
        // Deliver in chunks of any size, cutting lines anywhere.
        if (stream.size() > 4096 || pick(8) == 0) {
            // The + 1 lets the cut fall at either end, so a delivery may be empty or complete. The
            // rest stays in stream and is continued by the next round.
            const std::size_t cut = pick(stream.size() + 1);
            receive(stream.substr(0, cut));
            stream.erase(0, cut);
        }
    }
    receive(stream);
    EXPECT_GT(gateway->ignored_line_count(), 0u);

    recorder->clear();
    // Boot id 99 does not occur in the generated lines, so this counts as a restarted gate:
    // current whatever status is stored, and with a key not yet remembered.
    receive("\n" + event_line(2, 5000, 99));
    EXPECT_EQ(recorder->log, (Log{"gate 2 online", "event 2/5000"}));
    for (int gate = 1; gate <= 3; ++gate) {
        // Noise may or may not have produced a status for a gate, but a stored one must be filed
        // under its own number.
        if (const auto status = gateway->last_seen(gate)) {
            EXPECT_EQ(status->node_id, gate);
        }
    }
}

} // namespace
} // namespace vyx::hardware
