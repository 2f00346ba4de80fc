/*
 * Checks that a commit made through SqliteConnection is in the write-ahead log when it returns,
 * and that a failed log write costs its own transaction and nothing else. Writes go through
 * SqliteConnection, while PlainReader opens the same file on SQLite's standard Unix file system
 * and so sees just what has reached the file. FailingLog supplies the write errors and has to be
 * in place before the writer opens its connection.
 */
#include "net/venue/gathered_log_vfs.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../../support/temp_dir.h"
#include "failing_log.h"
#include "net/venue/sqlite_connection.h"

namespace vyx::net::venue::test
{
namespace
{

// A connection of plain SQLite, beside the layer: what another process would read.
class PlainReader
{
public:
    // Names the "unix" file system explicitly, because the default may be another one by then,
    // such as the one FailingLog registers.
    explicit PlainReader(const std::filesystem::path& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, "unix");
    }
    ~PlainReader() { sqlite3_close(m_db); }
    PlainReader(const PlainReader&) = delete;
    PlainReader& operator=(const PlainReader&) = delete;

    // The first column of the query's first row as text, or the error.
    std::string value(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return std::string("error: ") + sqlite3_errmsg(m_db);
        const int code = sqlite3_step(statement);
        if (code == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else if (code != SQLITE_DONE)
            out = std::string("error: ") + sqlite3_errmsg(m_db);
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

class GatheredLogTest : public testing::Test
{
protected:
    vyx::test::TempDir dir;
    std::filesystem::path path() const { return dir / "store.db"; }

    // Puts all rows into one transaction. If an insert or the commit throws, the transaction may
    // still be open, and the caller has to roll it back.
    static void write_rows(SqliteConnection& connection, int rows, int bytes, const char* tag)
    {
        connection.exec("BEGIN IMMEDIATE;");
        for (int row = 0; row < rows; ++row)
            connection.prepare("INSERT INTO rows (tag, body) VALUES (?, ?)")
                .bind_all(tag,
                          std::string(static_cast<std::size_t>(bytes), static_cast<char>('a' + row % 26)))
                .run();
        connection.exec("COMMIT;");
    }
};

TEST_F(GatheredLogTest, ACommittedTransactionIsInTheLogForOtherConnectionsEvenWhereNothingSyncs)
{
    // Held frames must reach the file before a commit returns: with synchronous off nothing else
    // writes them before another connection reads the log.
    struct Case
    {
        const char* name;
        int rows;
        int bytes;
    };
    const Case cases[] = {
        {"one page", 1, 100},
        {"a live state", 1, 70000},
        {"past the default file system's largest write", 3, 60000},
        {"past what is held at once", 90, 60000},
    };
    SqliteConnection writer(path());
    // With automatic checkpoints off, pages stay in the log instead of moving to the database
    // file, so the reader has to find them there.
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"
                "CREATE TABLE rows (tag TEXT, body TEXT);");
    PlainReader reader(path());
    // Rows of earlier cases stay in the table, so the totals run on: after the first two cases the
    // reader must see "2/70100".
    long long total = 0;
    long long bytes = 0;
    for (const Case& current : cases) {
        SCOPED_TRACE(current.name);
        write_rows(writer, current.rows, current.bytes, current.name);
        total += current.rows;
        bytes += static_cast<long long>(current.rows) * current.bytes;
        EXPECT_EQ(reader.value("SELECT COUNT(*) || '/' || SUM(length(body)) FROM rows"),
                  std::to_string(total) + "/" + std::to_string(bytes));
        EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(GatheredLogTest, ALogWriteThatFailsFailsItsCommitAndLeavesTheStoreWhole)
{
    // Underneath the layer: the layer opens its files on the default file system.
    FailingLog failing;
    SqliteConnection writer(path());
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE rows (tag TEXT, body TEXT);");
    write_rows(writer, 2, 70000, "before");

    // Switched on after the first rows are committed, so that there is something whole to compare
    // with afterwards.
    FailingLog::write_fails = true;
    EXPECT_THROW(write_rows(writer, 2, 70000, "failed"), SqliteError);
    FailingLog::write_fails = false;
    // Whether a failed commit leaves the transaction open depends on the error, and ROLLBACK
    // outside a transaction is itself an error.
    if (writer.in_transaction())
        writer.exec("ROLLBACK;");

    // A transaction spilled to the log before it is rolled back reads its own held frames back.
    writer.exec("PRAGMA cache_size=2;");
    // Twenty rows of 9000 bytes are far more than a cache of two pages can hold, so pages go to
    // the log before any commit.
    writer.exec("BEGIN IMMEDIATE;");
    for (int row = 0; row < 20; ++row)
        writer.prepare("INSERT INTO rows (tag, body) VALUES ('dropped', ?)")
            .bind_all(std::string(9000, 'd'))
            .run();
    // The count walks the table inside the open transaction, which makes SQLite read back pages it
    // has already spilled.
    EXPECT_EQ(writer.prepare("SELECT COUNT(*) AS n FROM rows").step(), true);
    writer.exec("ROLLBACK;");
    write_rows(writer, 1, 70000, "after");

    PlainReader reader(path());
    // Neither "failed" nor "dropped" may show up: the first lost its commit, the second was rolled
    // back.
    EXPECT_EQ(reader.value("SELECT group_concat(tag) FROM (SELECT tag FROM rows ORDER BY rowid)"),
              "before,before,after");
    EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
}

} // namespace
} // namespace vyx::net::venue::test
