#include "net/venue/sqlite_connection.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"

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

} // namespace
} // namespace vyx::net::venue::test
