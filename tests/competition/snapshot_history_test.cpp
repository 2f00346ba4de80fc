/*
 * Checks the file-backed history of timed snapshots, whose add returns how many keys differ from
 * the entry nearest to half an hour earlier. A snapshot equal to the last one is not stored again,
 * and old or surplus entries are trimmed. Most steps build a new SnapshotHistory on the same path,
 * so what one call leaves for the next has to pass through the file. Times are handed in, and each
 * test has its own temporary directory.
 */
#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "competition/snapshot_history.h"

namespace vyx::competition
{
namespace
{

namespace fs = std::filesystem;
using nlohmann::json;

LocalDateTime at(int hour, int minute, int second = 0)
{
    return make_local_time(2026, 5, 1, hour, minute, second);
}

class SnapshotHistoryTest : public testing::Test
{
protected:
    // Only builds the path; a test that writes the file by hand has to create the folder first.
    fs::path file() const { return dir.path() / "history" / "competition-12.json"; }

    // Reads the file anew, so it shows what was saved, not what some object holds in memory. An
    // entry without a time appears as an empty string.
    std::vector<std::string> times() const
    {
        std::vector<std::string> result;
        const SnapshotHistory history(file());
        for (const json& entry : history.entries()) {
            result.push_back(entry.value("at", ""));
        }
        return result;
    }

    test::TempDir dir;
};

TEST_F(SnapshotHistoryTest, FirstAddStoresOneEntryAndCountsNothing)
{
    SnapshotHistory history(file());
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(history.add({{"a", 1}, {"b", "x"}}, at(10, 0)), 0u);
    EXPECT_EQ(times(), (std::vector<std::string>{"2026-05-01T10:00:00"}));
    EXPECT_EQ(test::read_text_file(file()), R"([{"at":"2026-05-01T10:00:00","snapshot":{"a":1,"b":"x"}}])");
}

TEST_F(SnapshotHistoryTest, SameSnapshotAgainStoresNothing)
{
    SnapshotHistory(file()).add({{"a", 1}}, at(10, 0));
    SnapshotHistory(file()).add({{"a", 2}}, at(10, 20));
    const auto written = fs::last_write_time(file());
    // The result is still 1, because it is counted against the 10:00 entry, the nearest to 9:55,
    // and not against the equal last one.
    EXPECT_EQ(SnapshotHistory(file()).add({{"a", 2}}, at(10, 25)), 1u);
    EXPECT_EQ(fs::last_write_time(file()), written);
    EXPECT_EQ(times().size(), 2u);

    // Once the 10:00 entry is trimmed the file is rewritten even though the snapshot is the same.
    EXPECT_EQ(SnapshotHistory(file()).add({{"a", 2}}, at(11, 0)), 0u);
    // The cutoff is now 10:30, and only the newest entry before it stays. That entry is also the
    // baseline and equals the snapshot, hence the 0 above.
    EXPECT_EQ(times(), (std::vector<std::string>{"2026-05-01T10:20:00"}));
}

TEST_F(SnapshotHistoryTest, BaselineIsTheEntryNearestToHalfAnHourAgo)
{
    // The values reveal which baseline was used: against 10:00 both keys differ, giving 2, while
    // against 10:20 only a would, giving 1.
    SnapshotHistory(file()).add({{"a", 1}, {"b", 1}}, at(10, 0));
    SnapshotHistory(file()).add({{"a", 1}, {"b", 2}}, at(10, 20));
    // Cutoff 10:10: both are ten minutes away, the earlier one wins.
    EXPECT_EQ(SnapshotHistory(file()).add({{"a", 9}, {"b", 2}}, at(10, 40)), 2u);
    EXPECT_EQ(times().size(), 3u);
}

TEST_F(SnapshotHistoryTest, OnlyTheNewestEntryBeforeTheCutoffRemains)
{
    SnapshotHistory(file()).add({{"a", 1}}, at(9, 0));
    SnapshotHistory(file()).add({{"a", 2}}, at(9, 30));
    SnapshotHistory(file()).add({{"a", 3}}, at(10, 0));
    // The cutoff is 10:15, so the 10:00 entry stays as the baseline; the added key alone makes the
    // count 1.
    EXPECT_EQ(SnapshotHistory(file()).add({{"a", 3}, {"new", 1}}, at(10, 45)), 1u);
    EXPECT_EQ(times(), (std::vector<std::string>{"2026-05-01T10:00:00", "2026-05-01T10:45:00"}));
}

TEST_F(SnapshotHistoryTest, SixtyFirstEntryPushesOutTheOldest)
{
    for (int index = 0; index < 61; ++index) {
        // Index 60 rolls over to 10:01:00. All entries lie within a minute, so only the limit of
        // 60 can remove one. The 5 microseconds on index 1 make the new oldest entry show the
        // fraction in its stored time.
        SnapshotHistory(file()).add({{"n", index}},
                                    at(10, 0, index) + std::chrono::microseconds(index == 1 ? 5 : 0));
    }
    const std::vector<std::string> kept = times();
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(kept.front(), "2026-05-01T10:00:01.000005");
    EXPECT_EQ(kept.back(), "2026-05-01T10:01:00");
}

TEST_F(SnapshotHistoryTest, TupleValuesCompareEqualAfterReadingBack)
{
    const std::string key = history_key({"12345", "H-77"});
    // The parts are joined by the control character 0x1F. The escape ends before H only because H
    // is not a hex digit; a part starting with one would be read into it.
    EXPECT_EQ(key, "12345\x1fH-77");
    const HistorySnapshot snapshot = {{key, json::array({"Kovács", 61.5, nullptr})},
                                      {"x", json::array({1, 2})}};
    SnapshotHistory(file()).add(snapshot, at(10, 0));
    EXPECT_NE(test::read_text_file(file()).find("Kovács"), std::string::npos);
    SnapshotHistory reread(file());
    EXPECT_EQ(snapshot_change_count(reread.entries().back()["snapshot"], json(snapshot)), 0u);
    EXPECT_EQ(reread.add(snapshot, at(10, 5)), 0u);
    EXPECT_EQ(times().size(), 1u);
}

TEST_F(SnapshotHistoryTest, ChangeCountOverTheUnionOfKeys)
{
    // Key a is equal, b is gone and c is new: a key missing on either side counts as one change.
    EXPECT_EQ(snapshot_change_count(HistorySnapshot{{"a", 1}, {"b", 2}}, HistorySnapshot{{"a", 1}, {"c", 2}}),
              2u);
    // Numbers compare by value, so 1 and 1.0 are equal, but an array holding 1 is not equal to 1.
    EXPECT_EQ(snapshot_change_count(HistorySnapshot{{"a", 1}}, HistorySnapshot{{"a", 1.0}}), 0u);
    EXPECT_EQ(snapshot_change_count(HistorySnapshot{{"a", json::array({1})}}, HistorySnapshot{{"a", 1}}), 1u);
}

TEST_F(SnapshotHistoryTest, UnreadableFilesCountAsEmpty)
{
    fs::create_directories(file().parent_path());
    // Broken JSON, an object where an array is expected, and an empty file.
    for (const char* text : {"not json", "{\"at\": 1}", ""}) {
        test::write_text_file(file(), text);
        EXPECT_TRUE(SnapshotHistory(file()).entries().empty());
    }
    test::write_text_file(file(),
                          R"([{"snapshot": {"a": 1}}, {"at": "2026-05-01T10:00:00", "snapshot": {"a": 2}}])");
    SnapshotHistory history(file());
    // An entry without a time is dated to the first day of year 1, which makes it older than any
    // real one.
    EXPECT_EQ(SnapshotHistory::_time(history.entries()[0]), make_local_time(1, 1, 1));
    EXPECT_EQ(SnapshotHistory::_time(history.entries()[1]), at(10, 0));
    EXPECT_EQ(history.add({{"a", 3}}, at(10, 10)), 1u);
    // The cutoff is 9:40, and the undated entry is the only one before it, so trimming keeps it.
    EXPECT_EQ(times(), (std::vector<std::string>{"", "2026-05-01T10:00:00", "2026-05-01T10:10:00"}));
}

} // namespace
} // namespace vyx::competition
