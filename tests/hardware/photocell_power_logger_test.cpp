/*
 * Checks the daily CSV files that PhotocellPowerLogger writes: their names, header, row format,
 * and which records are logged at all. Each test appends records to a temporary folder and reads
 * the file back as raw bytes. Names and timestamps use local time, so the fixture sets the zone
 * before each test and drops it afterwards, with a fake clock at 08:15 UTC.
 */
#include "hardware/photocell_power_logger.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::hardware
{
namespace
{

using namespace std::chrono_literals;

// The log is in local time; the tests pin the zone.
class PowerLoggerTest : public testing::Test
{
protected:
    // The TZ variable is set when m_zone is built, before SetUp runs; tzset() then makes the C
    // library read it.
    void SetUp() override { tzset(); }
    void TearDown() override
    {
        // The override has to end before tzset(), or the C library would read the Budapest zone
        // again and carry it into later tests.
        m_zone.reset();
        tzset();
    }

    static StatusRecord telemetry(std::int64_t node, std::int64_t flags)
    {
        StatusRecord record;
        record.node_id = node;
        record.sequence = 11;
        record.boot_id = 7;
        record.battery_mv = 12400;
        record.flags = flags;
        record.uptime_seconds = 60;
        // These values have more digits than the file keeps, so the rows show the rounding: -80.04
        // becomes -80.0, 7.46 becomes 7.5 and 52.1254 becomes 52.125.
        record.rssi = -80.04;
        record.snr = 7.46;
        record.current_ma = 52.1254;
        record.power_mw = 640.5;
        return record;
    }

    std::unique_ptr<vyx::test::ScopedEnv> m_zone =
        std::make_unique<vyx::test::ScopedEnv>("TZ", "Europe/Budapest");
    vyx::test::TempDir dir;
    common::FakeClock clock{common::UtcTime{std::chrono::seconds(1777623300)}}; // 2026-05-01T08:15:00Z
};

TEST_F(PowerLoggerTest, NewFileGetsBomAndHeaderThenOneCrlfRowPerStatus)
{
    // Neither folder level exists yet, so the logger has to create both.
    PhotocellPowerLogger logger(dir / "logs" / "photocell-power", clock);
    const auto path = logger.append(LoraRecord{telemetry(1, 134)});
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, dir / "logs" / "photocell-power" / "photocell-power-2026-05-01.csv");

    StatusRecord idle = telemetry(2, FLAG_POWER_TELEMETRY | FLAG_MONITOR_ACTIVE | FLAG_SENSOR_OPEN);
    // Missing readings are written as zeros, which keeps the number of columns constant.
    idle.current_ma.reset();
    idle.power_mw.reset();
    // An explicit time takes the place of the clock: 08:15:00 UTC plus 90 s is written as
    // 10:16:30+02:00.
    logger.append(LoraRecord{idle}, clock.now_utc() + 90s);

    EXPECT_EQ(vyx::test::read_text_file(*path),
              "\xEF\xBB\xBF"
              "timestamp;node_id;voltage_v;current_ma;power_w;monitoring_active;armed;beam_interrupted;"
              "rssi_dbm;snr_db\r\n"
              "2026-05-01T10:15:00+02:00;1;12.400;52.125;0.640500;0;1;0;-80.0;7.5\r\n"
              "2026-05-01T10:16:30+02:00;2;12.400;0.000;0.000000;1;0;1;-80.0;7.5\r\n");
}

TEST_F(PowerLoggerTest, HeaderOnlyInANewOrEmptyFile)
{
    PhotocellPowerLogger logger(dir.path(), clock);
    const auto path = logger.file_for(clock.now_utc());
    const std::string header = "timestamp;node_id;voltage_v;current_ma;power_w;monitoring_active;armed;beam_"
                               "interrupted;rssi_dbm;snr_db\r\n";

    // An existing file of zero length counts as new and still gets the byte order mark and header.
    vyx::test::write_text_file(path, "");
    logger.append(LoraRecord{telemetry(1, 128)});
    EXPECT_TRUE(vyx::test::read_text_file(path).starts_with("\xEF\xBB\xBF" + header));

    // Any content at all suppresses the header; rows are then simply appended, so a restart during
    // the day continues the same file.
    vyx::test::write_text_file(path, "earlier rows\r\n");
    logger.append(LoraRecord{telemetry(1, 128)});
    const std::string text = vyx::test::read_text_file(path);
    EXPECT_TRUE(text.starts_with("earlier rows\r\n2026-05-01T10:15:00+02:00;1;")) << text;
    EXPECT_EQ(text.find("timestamp"), std::string::npos);
}

TEST_F(PowerLoggerTest, OnlyStatusRecordsWithPowerTelemetryAreLogged)
{
    PhotocellPowerLogger logger(dir.path(), clock);
    // The record does hold current and power values, but the flag decides, not their presence.
    EXPECT_FALSE(logger.append(LoraRecord{telemetry(1, FLAG_ARMED)}).has_value());
    GateEvent event;
    event.node_id = 1;
    event.flags = FLAG_POWER_TELEMETRY;
    EXPECT_FALSE(logger.append(LoraRecord{event}).has_value());
    EXPECT_FALSE(logger.append(LoraRecord{ReadyRecord{"RECEIVER_READY"}}).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(PowerLoggerTest, LocalDayNamesTheFile)
{
    PhotocellPowerLogger logger(dir.path(), clock);
    // 22:30 UTC is already the next day in Budapest.
    const auto late = common::UtcTime{std::chrono::seconds(1777674600)}; // 2026-05-01T22:30:00Z
    // 22:30 UTC plus the summer offset of two hours is 00:30 on May 2, and that day names the
    // file.
    EXPECT_EQ(logger.file_for(late).filename(), "photocell-power-2026-05-02.csv");
    EXPECT_EQ(local_iso_with_offset(late), "2026-05-02T00:30:00+02:00");
    const auto winter = common::UtcTime{std::chrono::seconds(1767225600)}; // 2026-01-01T00:00:00Z
    EXPECT_EQ(local_iso_with_offset(winter), "2026-01-01T01:00:00+01:00");
}

TEST_F(PowerLoggerTest, UnwritableFolderThrows)
{
    vyx::test::write_text_file(dir / "blocked", "a file, not a folder");
    // Constructing the logger does not touch the disk; the failure appears on the first append,
    // which is where callers must expect it.
    PhotocellPowerLogger logger(dir / "blocked", clock);
    EXPECT_THROW(logger.append(LoraRecord{telemetry(1, 128)}), std::filesystem::filesystem_error);
}

} // namespace
} // namespace vyx::hardware
