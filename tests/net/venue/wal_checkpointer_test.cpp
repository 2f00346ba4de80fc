#include "net/venue/sqlite_connection.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// A database in WAL mode whose commits each add about `pages` log pages.
class WalCheckpointerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        writer = std::make_unique<SqliteConnection>(path);
        writer->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA page_size=4096;"
                     "CREATE TABLE rows (id INTEGER PRIMARY KEY, payload BLOB);");
        empty_size = file_size();
    }

    void commit_pages(int pages)
    {
        WriteTransaction transaction(*writer);
        writer->prepare("INSERT INTO rows (payload) VALUES (?)")
            .bind(1, Blob(static_cast<std::size_t>(pages) * 4096, std::uint8_t{7}))
            .run();
        transaction.commit();
    }

    std::uintmax_t file_size() const { return std::filesystem::file_size(path); }
    std::uintmax_t log_size() const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(path.string() + "-wal", error);
        return error ? 0 : size;
    }

    // The database file only grows when log pages are copied back into it.
    bool folded_within(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (file_size() > empty_size)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return file_size() > empty_size;
    }

    vyx::test::TempDir dir;
    std::filesystem::path path = dir / "store.db";
    std::unique_ptr<SqliteConnection> writer;
    std::uintmax_t empty_size = 0;
};

TEST_F(WalCheckpointerTest, TheThreadFoldsTheLogIntoTheFileAfterACommitPassesTheWakeMark)
{
    WalCheckpointer checkpointer(path, {.wake_pages = 50, .hard_limit_pages = 100000});
    checkpointer.attach(*writer);
    commit_pages(20);
    EXPECT_FALSE(folded_within(300ms)) << "a log below the wake mark stays as it is";
    commit_pages(40);
    EXPECT_TRUE(folded_within(10s));
    auto statement = writer->prepare("SELECT COUNT(*) AS n FROM rows");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.integer("n"), 2);
}

// Commits never copy the log themselves below the hard limit, so with the thread gone (and the
// checkpointer itself, which the connection outlives) the log waits; past the limit the committer
// copies it.
TEST_F(WalCheckpointerTest, ACommitCopiesTheLogItselfOnlyPastTheHardLimit)
{
    {
        WalCheckpointer checkpointer(path, {.wake_pages = 50, .hard_limit_pages = 2000});
        checkpointer.attach(*writer);
    }
    commit_pages(600);
    commit_pages(600);
    EXPECT_EQ(file_size(), empty_size) << "SQLite's own copy at 1,000 pages is replaced, not kept";
    commit_pages(900);
    EXPECT_GT(file_size(), empty_size);
}

// Readers that take turns so one of them is always inside a read of the log: copying alone can then
// never let the log start over, and without the restart its file grew with every commit.
TEST_F(WalCheckpointerTest, UnderConstantWritesWithReadersAlwaysOnTheLogItStaysBoundedAndEveryRowSurvives)
{
    auto gate = std::make_shared<std::timed_mutex>();
    writer->set_write_gate(gate);
    WalCheckpointer checkpointer(path, {.wake_pages = 50, .restart_pages = 200, .hard_limit_pages = 100000});
    checkpointer.attach(*writer);

    std::atomic<bool> writing{true};
    auto read_in_turns = [&](std::chrono::milliseconds offset) {
        SqliteConnection reader(path);
        std::this_thread::sleep_for(offset);
        while (writing) {
            reader.exec("BEGIN");
            auto statement = reader.prepare("SELECT COUNT(*) AS n FROM rows");
            statement.step();
            statement.reset();
            std::this_thread::sleep_for(4ms);
            reader.exec("COMMIT");
        }
    };
    std::thread first(read_in_turns, 0ms);
    std::thread second(read_in_turns, 2ms);

    constexpr int commits = 2000;
    std::uintmax_t largest_log = 0;
    for (int i = 0; i < commits; ++i) {
        commit_pages(4);
        largest_log = std::max(largest_log, log_size());
        // The venue's writers come one request at a time and let go of the gate between commits; a
        // loop on one thread that takes it again at once may never let a waiting thread have it.
        std::this_thread::sleep_for(500us);
    }
    writing = false;
    first.join();
    second.join();
    checkpointer.stop();

    // 8,000 pages were written; the log stays within what the writer adds while a restart waits for
    // its turn and for the readers.
    EXPECT_LT(largest_log, std::uintmax_t{4000} * 4096);
    writer.reset();
    SqliteConnection reopened(path);
    auto statement = reopened.prepare("SELECT COUNT(*) AS n, SUM(LENGTH(payload)) AS bytes FROM rows");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.integer("n"), commits);
    EXPECT_EQ(statement.integer("bytes"), static_cast<long long>(commits) * 4 * 4096);
}

// A reader that stays on the log keeps it from starting over: the restart waits for it only so long
// and then lets the writers go on; once the reader has gone, a restart lets the log start over.
TEST_F(WalCheckpointerTest, AReaderStayingOnTheLogHoldsBackTheRestartButNeverTheWriters)
{
    auto gate = std::make_shared<std::timed_mutex>();
    writer->set_write_gate(gate);
    WalCheckpointer checkpointer(
        path, {.wake_pages = 50, .restart_pages = 100, .hard_limit_pages = 100000, .reader_wait = 20ms});
    checkpointer.attach(*writer);
    commit_pages(4);

    SqliteConnection reader(path);
    reader.exec("BEGIN");
    auto count_rows = [](SqliteConnection& connection) {
        auto statement = connection.prepare("SELECT COUNT(*) AS n FROM rows");
        statement.step();
        return statement.integer("n");
    };
    EXPECT_EQ(count_rows(reader), 1);
    // Every restart tried past 100 pages finds the reader; the writer has no busy time-out, so a restart
    // that waited for the reader without end, holding the log's write lock, would fail these commits.
    for (int i = 0; i < 100; ++i) {
        ASSERT_NO_THROW(commit_pages(4)) << "commit " << i;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(count_rows(reader), 1) << "the reader keeps its own view";
    reader.exec("COMMIT");
    const std::uintmax_t pinned_log = log_size();

    for (int i = 0; i < 100; ++i) {
        commit_pages(4);
        std::this_thread::sleep_for(1ms);
    }
    checkpointer.stop();
    // 400 more pages: a log that had not started over would have grown by them.
    EXPECT_LT(log_size(), pinned_log + std::uintmax_t{200} * 4096);
    EXPECT_EQ(count_rows(*writer), 201);
}

// Readers can keep the log past the wake mark for long; a thread woken there by every commit copied a
// few pages and synced the files each time, beside every commit's own sync. Seen here through a copy
// that always fails, which is also reported only once per mark instead of once per commit.
TEST_F(WalCheckpointerTest, PastTheWakeMarkTheThreadWakesOncePerMarkOfGrowthNotAtEveryCommit)
{
    std::mutex reported_lock;
    std::vector<std::string> reported;
    auto count_reported = [&] {
        std::lock_guard lock(reported_lock);
        return reported.size();
    };
    constexpr int wake = 100;
    WalCheckpointer checkpointer(dir / "missing" / "store.db",
                                 {.wake_pages = wake, .hard_limit_pages = 100000},
                                 [&](const std::string& line) {
                                     std::lock_guard lock(reported_lock);
                                     reported.push_back(line);
                                 });
    checkpointer.attach(*writer);
    constexpr int commits = 50;
    for (int i = 0; i < commits; ++i) {
        commit_pages(10);
        // Time for the thread to take each wake on its own rather than several at once.
        std::this_thread::sleep_for(2ms);
    }
    for (int i = 0; i < 500 && count_reported() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    checkpointer.stop();

    const auto marks_passed = log_size() / (4096 + 24) / wake;
    EXPECT_GE(marks_passed, 4u);
    EXPECT_GE(count_reported(), 1u);
    EXPECT_LE(count_reported(), marks_passed) << "of " << commits << " commits";
}

TEST_F(WalCheckpointerTest, AFailedCopyIsReportedAndTheWriteStillCommits)
{
    std::mutex reported_lock;
    std::vector<std::string> reported;
    {
        // The thread cannot open a file in a folder that does not exist.
        WalCheckpointer checkpointer(dir / "missing" / "store.db",
                                     {.wake_pages = 50, .hard_limit_pages = 100000},
                                     [&](const std::string& line) {
                                         std::lock_guard lock(reported_lock);
                                         reported.push_back(line);
                                     });
        checkpointer.attach(*writer);
        EXPECT_NO_THROW(commit_pages(60));
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(reported_lock);
                if (!reported.empty())
                    break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    std::lock_guard lock(reported_lock);
    ASSERT_FALSE(reported.empty());
    EXPECT_NE(reported.front().find("write-ahead log"), std::string::npos) << reported.front();
    auto statement = writer->prepare("SELECT COUNT(*) AS n FROM rows");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.integer("n"), 1);
}

// The store's own checkpointer, busy under writes of several threads, stops with the store; the last
// connection folds the log into the file and every acknowledged version is there when it opens again.
TEST(VenueStoreCheckpoints, TheCheckpointerStopsWithTheStoreAndEveryAcknowledgedWriteIsThereAfterReopening)
{
    vyx::test::TempDir dir;
    const auto path = dir / "server" / "kavro.db";
    const std::string big(60000, 'x');
    constexpr int writers = 4;
    constexpr int writes = 60;
    std::vector<long long> acknowledged(writers, 0);
    {
        KavroDatabase db(path, std::nullopt, common::SystemClock::instance());
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < writes; ++i) {
                    auto result =
                        db.put_live(std::to_string(900 + w),
                                    {{"competition_id", "c1"}, {"note", big}, {"step", i}}, "tower");
                    acknowledged[static_cast<std::size_t>(w)] = result.state.version;
                }
                db.close_thread_connection();
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    const std::filesystem::path log = path.string() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0) << "folded on close";
    KavroDatabase db(path, std::nullopt, common::SystemClock::instance());
    for (int w = 0; w < writers; ++w) {
        auto state = db.get_live(std::to_string(900 + w));
        EXPECT_EQ(state.version, acknowledged[static_cast<std::size_t>(w)]);
        EXPECT_EQ(state.payload.value("step", -1), writes - 1);
    }
}

} // namespace
} // namespace vyx::net::venue::test
