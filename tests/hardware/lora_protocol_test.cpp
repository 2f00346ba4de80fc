/*
 * Checks the protocol functions alone, without a gateway or a port. parse_lora_line turns one line
 * into a status, event or ready record, or into nothing. gate_status converts the first two kinds
 * into a GateStatus stamped by the clock, and is_current_status decides whether such a status may
 * replace the stored one. The last test covers which serial ports are taken for a receiver.
 */
#include "hardware/lora_protocol.h"

#include <gtest/gtest.h>

#include "hardware/serial_port.h"

namespace vyx::hardware
{
namespace
{

using namespace std::chrono_literals;

TEST(LoraLine, StatusLineOfNineFieldsHasNoPowerValues)
{
    // The trailing carriage return is trimmed before parsing and is missing from raw as well.
    const auto record = parse_lora_line("STATUS,2,10,7,3950,6,120,-71.5,9.25\r");
    ASSERT_TRUE(record.has_value());
    const auto* status = std::get_if<StatusRecord>(&*record);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->node_id, 2);
    EXPECT_EQ(status->sequence, 10);
    EXPECT_EQ(status->boot_id, 7);
    EXPECT_EQ(status->battery_mv, 3950);
    EXPECT_EQ(status->flags, 6);
    EXPECT_EQ(status->uptime_seconds, 120);
    EXPECT_DOUBLE_EQ(status->rssi, -71.5);
    EXPECT_DOUBLE_EQ(status->snr, 9.25);
    EXPECT_FALSE(status->current_ma.has_value());
    EXPECT_FALSE(status->power_mw.has_value());
    EXPECT_EQ(status->raw, "STATUS,2,10,7,3950,6,120,-71.5,9.25");
}

TEST(LoraLine, StatusLineOfElevenFieldsCarriesCurrentAndPower)
{
    const auto record = parse_lora_line("  STATUS,1,11,7,12400,134,60,-80,7.5,52.125,640.5  ");
    ASSERT_TRUE(record.has_value());
    const auto& status = std::get<StatusRecord>(*record);
    // Exact comparison works because 52.125 and 640.5 have exact binary representations.
    EXPECT_EQ(status.current_ma, 52.125);
    EXPECT_EQ(status.power_mw, 640.5);
    EXPECT_EQ(status.raw, "STATUS,1,11,7,12400,134,60,-80,7.5,52.125,640.5");
}

TEST(LoraLine, EventLineCarriesBothClocks)
{
    const auto record =
        parse_lora_line("EVENT,3,4294967295,99,123456789,987654321,987660000,4010,38,-90.5,-3.25");
    ASSERT_TRUE(record.has_value());
    const auto& event = std::get<GateEvent>(*record);
    EXPECT_EQ(event.node_id, 3);
    EXPECT_EQ(event.sequence, 4294967295);
    EXPECT_EQ(event.boot_id, 99);
    EXPECT_EQ(event.node_time_us, 123456789);
    EXPECT_EQ(event.base_time_us, 987654321);
    EXPECT_EQ(event.base_receive_us, 987660000);
    EXPECT_EQ(event.battery_mv, 4010);
    EXPECT_EQ(event.flags, 38);
    EXPECT_DOUBLE_EQ(event.rssi, -90.5);
    EXPECT_DOUBLE_EQ(event.snr, -3.25);
}

TEST(LoraLine, ReadyLineIsRecognisedByItsStart)
{
    for (const char* line : {"RECEIVER_READY", "RECEIVER_READY,fw=2.1,anything", "RECEIVER_READY junk,,,"}) {
        const auto record = parse_lora_line(line);
        ASSERT_TRUE(record.has_value()) << line;
        // The text after the keyword is not parsed, but raw keeps the line in full.
        EXPECT_EQ(std::get<ReadyRecord>(*record).raw, line);
    }
}

TEST(LoraLine, ForeignAndMalformedLinesGiveNoRecord)
{
    // A status has 9 or 11 fields and an event exactly 11; no count in between or beyond is
    // accepted. One bad field rejects the whole line, so no half-filled record gets out. "nan" is
    // listed because common number parsers would accept it.
    const char* lines[] = {
        "",
        "   \r",
        "STATUS,2,10,7,3950,6,120,-71.5",               // 8 fields
        "STATUS,2,10,7,3950,6,120,-71.5,9.25,1.0",      // 10 fields
        "STATUS,2,10,7,3950,6,120,-71.5,9.25,1,2,3",    // 12 fields
        "EVENT,1,5,7,100,200,300,4000,6,-70",           // 10 fields
        "EVENT,1,5,7,100,200,300,4000,6,-70,9,1",       // 12 fields
        "STATUS,2,ten,7,3950,6,120,-71.5,9.25",         // non-numeric integer
        "STATUS,2,10,7,3950.5,6,120,-71.5,9.25",        // decimal in an integer field
        "STATUS,2,10,7,3950,6,120,strong,9.25",         // non-numeric decimal
        "STATUS,2,10,7,3950,6,120,nan,9.25",            // not a number
        "STATUS,2,10,7,3950,6,120,-71.5,",              // empty field
        "EVENT,1,99999999999999999999,7,1,2,3,4,5,6,7", // beyond 64 bits
        "status,2,10,7,3950,6,120,-71.5,9.25",          // kinds are upper case
        "HELLO,1,2,3",
        "RECEIVER",
        "\xff\xfe,\x80",
    };
    for (const char* line : lines) {
        EXPECT_FALSE(parse_lora_line(line).has_value()) << line;
    }
}

// Sets only what the ordering looks at, for one and the same gate.
GateStatus status_of(std::int64_t boot, std::int64_t sequence)
{
    GateStatus status;
    status.node_id = 1;
    status.boot_id = boot;
    status.sequence = sequence;
    return status;
}

TEST(GateStatusOrder, SequencesCompareInThirtyTwoBitWrapAroundOrder)
{
    // A candidate is current when its distance ahead of the stored sequence, taken modulo 2^32, is
    // below 2^31. From 4294967290 to 3 that is 9, so it is newer; from 100 to 99 it is 4294967295,
    // so it is late.
    struct Case
    {
        std::int64_t stored;
        std::int64_t candidate;
        bool current;
    };
    const Case cases[] = {
        {100, 101, true},       {100, 100, true},      // a repeat of the stored sequence
        {100, 99, false},                              // late packet
        {4294967290, 3, true},                         // 2^32 - 6 then 3: wrap-around
        {3, 4294967290, false}, {0, 2147483647, true}, // 2^31 - 1 ahead
        {0, 2147483648, false},                        // exactly 2^31 ahead counts as behind
    };
    for (const Case& c : cases) {
        // The candidate comes first and the stored status second; swapping them would reverse the
        // answers.
        EXPECT_EQ(is_current_status(status_of(7, c.candidate), status_of(7, c.stored)), c.current)
            << c.stored << " -> " << c.candidate;
    }
    // With a new boot id the sequences are not compared, since counting starts afresh: 1 replaces
    // 100.
    EXPECT_TRUE(is_current_status(status_of(8, 1), status_of(7, 100))) << "a restarted gate";
    EXPECT_TRUE(is_current_status(status_of(7, 1), std::nullopt)) << "no stored status";
    GateStatus offline = status_of(7, 100);
    // If going offline cleared the order, a delayed old packet could bring a silent gate back
    // online.
    offline.online = false;
    EXPECT_FALSE(is_current_status(status_of(7, 99), offline)) << "an offline status still orders";
}

TEST(GateStatusOf, FlagsBecomeKeysAndEventsCarryNoPower)
{
    common::FakeClock clock;
    clock.advance(5s);
    StatusRecord record;
    record.node_id = 2;
    record.sequence = 10;
    record.boot_id = 7;
    record.battery_mv = 3950;
    // Armed and time-synced are left out here and set in the event below, so both states of these
    // two flags are checked.
    record.flags = FLAG_SENSOR_OPEN | FLAG_BATTERY_LOW | FLAG_BATTERY_DIRECT_MV | FLAG_POWER_TELEMETRY;
    record.current_ma = 12.5;
    record.power_mw = 40.0;
    record.rssi = -71.5;
    record.snr = 9.25;
    const GateStatus status = gate_status(record, clock);
    EXPECT_EQ(status.node_id, 2);
    EXPECT_TRUE(status.online);
    EXPECT_TRUE(status.sensor_open);
    EXPECT_FALSE(status.armed);
    EXPECT_FALSE(status.time_synced);
    EXPECT_TRUE(status.battery_low);
    EXPECT_TRUE(status.battery_direct_mv);
    EXPECT_TRUE(status.power_telemetry);
    EXPECT_EQ(status.current_ma, 12.5);
    EXPECT_EQ(status.power_mw, 40.0);
    EXPECT_DOUBLE_EQ(status.last_seen_monotonic, monotonic_seconds(clock));

    GateEvent event;
    event.node_id = 3;
    // The telemetry flag alone does not create readings: an event has no current or power fields,
    // so both stay empty.
    event.flags = FLAG_ARMED | FLAG_TIME_SYNCED | FLAG_POWER_TELEMETRY;
    const GateStatus from_event = gate_status(event, clock);
    EXPECT_TRUE(from_event.armed);
    EXPECT_TRUE(from_event.time_synced);
    EXPECT_FALSE(from_event.current_ma.has_value());
    EXPECT_FALSE(from_event.power_mw.has_value());
}

TEST(ReceiverPort, RecognisedByUsbIdsOrByDescription)
{
    struct Case
    {
        SerialPortInfo info;
        bool qualifies;
    };
    // Either the vendor and product ids match as a pair, or the descriptive text names a known
    // adapter. COM6 and COM7 show that the vendor id alone is not enough, COM4 that a fitting
    // description outweighs foreign ids, and COM8 that loose words spread over two fields do not
    // count.
    const Case cases[] = {
        {{"ttyACM0", 0x1A86, 0x55D4, "", ""}, true},
        {{"COM3", std::nullopt, std::nullopt, "USB-SERIAL CH340", "wch.cn"}, true},
        {{"COM4", 0x10C4, 0xEA60, "CH9102 bridge", ""}, true},
        {{"COM5", std::nullopt, std::nullopt, "USB Single Serial", "WCH CH9102"}, true},
        {{"COM6", 0x1A86, std::nullopt, "Standard port", ""}, false},
        {{"COM7", 0x1A86, 0x7523, "Standard port", "ACME"}, false},
        {{"ttyS0", std::nullopt, std::nullopt, "", ""}, false},
        {{"COM8", std::nullopt, std::nullopt, "usb", "serial"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_lora_receiver_port(c.info), c.qualifies) << c.info.name;
    }
}

} // namespace
} // namespace vyx::hardware
