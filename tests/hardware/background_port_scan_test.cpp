#include "hardware/serial_port.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

namespace vyx::hardware
{
namespace
{

// The system's listing runs beside the caller: each look answers at once with the last scan's ports and
// starts the next scan; a scan that finds another list than the one handed out is announced on the
// caller's thread, so the owner looks again.
TEST(BackgroundPortScan, ListsBesideTheCallerAndAnnouncesAChangedList)
{
    std::mutex mutex;
    std::vector<SerialPortInfo> plugged;
    std::vector<std::thread::id> scanned_on;
    std::atomic<int> scans = 0;
    BackgroundPortScan scan([&] {
        std::lock_guard lock(mutex);
        scanned_on.push_back(std::this_thread::get_id());
        ++scans;
        return plugged;
    });
    int changes = 0;
    std::vector<std::thread::id> announced_on;
    scan.changed = [&] {
        ++changes;
        announced_on.push_back(std::this_thread::get_id());
    };
    const SerialPortInfo receiver{"ttyACM0", 0x1A86, 0x55D4, "USB Single Serial", "WCH"};
    {
        std::lock_guard lock(mutex);
        plugged = {receiver};
    }
    EXPECT_TRUE(scan.ports().empty()) << "nothing before the first scan has ended";
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 10000));
    EXPECT_EQ(scan.ports(), std::vector<SerialPortInfo>{receiver});

    // The same list again is no news.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans == 2; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(changes, 1);

    {
        std::lock_guard lock(mutex);
        plugged.clear();
    }
    scan.ports();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 10000));
    EXPECT_TRUE(scan.ports().empty());

    std::lock_guard lock(mutex);
    for (const std::thread::id id : scanned_on)
        EXPECT_NE(id, std::this_thread::get_id());
    for (const std::thread::id id : announced_on)
        EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
} // namespace vyx::hardware
