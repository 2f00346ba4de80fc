#include "net/venue/sqlite_connection.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"

namespace vyx::net::venue::test
{
namespace
{

// The hot paths prepare the same texts again and again, so the connection hands out statements it
// prepared before; each case runs one text, changes something, and runs the text again.
class PreparedStatementReuse : public testing::Test
{
protected:
    void SetUp() override
    {
        connection = std::make_unique<SqliteConnection>(path);
        connection->exec("PRAGMA journal_mode=WAL;"
                         "CREATE TABLE riders (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
                         "INSERT INTO riders (id, name) VALUES (1, 'Anna'), (2, 'Bence'), (3, 'Csilla');");
    }

    // Every row of `SELECT *` as "column=value" texts, in the statement's own column order.
    static std::vector<std::string> rows(SqliteConnection& on, const std::string& sql)
    {
        auto statement = on.prepare(sql);
        std::vector<std::string> out;
        while (statement.step()) {
            std::string row;
            for (const char* column : {"id", "name", "club"}) {
                try {
                    row += std::string(row.empty() ? "" : " ") + column + "=" + statement.text(column);
                } catch (const std::logic_error&) {
                    // The column is not in this schema.
                }
            }
            out.push_back(row);
        }
        return out;
    }

    // Starts again from the three riders in a new file.
    void fresh()
    {
        connection.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix);
        SetUp();
    }

    vyx::test::TempDir dir;
    std::filesystem::path path = dir / "store.db";
    std::unique_ptr<SqliteConnection> connection;
};

TEST_F(PreparedStatementReuse, AStatementRunAgainSeesTheSchemaAsItIsNow)
{
    const std::string sql = "SELECT * FROM riders ORDER BY id";
    struct Case
    {
        const char* name;
        std::function<void(SqliteConnection& own, SqliteConnection& other)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a column added on this connection",
         [](SqliteConnection& own, SqliteConnection&) {
             own.exec("ALTER TABLE riders ADD COLUMN club TEXT NOT NULL DEFAULT 'Kecskemét'");
         },
         {"id=1 name=Anna club=Kecskemét", "id=2 name=Bence club=Kecskemét",
          "id=3 name=Csilla club=Kecskemét"}},
        {"a column added through a prepared statement",
         [](SqliteConnection& own, SqliteConnection&) {
             own.prepare("ALTER TABLE riders ADD COLUMN club TEXT NOT NULL DEFAULT 'Szeged'").run();
         },
         {"id=1 name=Anna club=Szeged", "id=2 name=Bence club=Szeged", "id=3 name=Csilla club=Szeged"}},
        {"a column added by another connection",
         [](SqliteConnection&, SqliteConnection& other) {
             other.exec("ALTER TABLE riders ADD COLUMN club TEXT NOT NULL DEFAULT 'Pécs'");
         },
         {"id=1 name=Anna club=Pécs", "id=2 name=Bence club=Pécs", "id=3 name=Csilla club=Pécs"}},
        {"the table made again with other columns",
         [](SqliteConnection& own, SqliteConnection&) {
             own.exec("DROP TABLE riders;"
                      "CREATE TABLE riders (club TEXT, id INTEGER PRIMARY KEY, name TEXT);"
                      "INSERT INTO riders VALUES ('Győr', 7, 'Dóra');");
         },
         {"id=7 name=Dóra club=Győr"}},
        {"the table dropped and made again by another connection",
         [](SqliteConnection&, SqliteConnection& other) {
             other.exec("DROP TABLE riders;"
                        "CREATE TABLE riders (name TEXT, id INTEGER PRIMARY KEY);"
                        "INSERT INTO riders VALUES ('Emese', 9);");
         },
         {"id=9 name=Emese"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        SqliteConnection other(path);
        ASSERT_EQ(rows(*connection, sql),
                  (std::vector<std::string>{"id=1 name=Anna", "id=2 name=Bence", "id=3 name=Csilla"}));
        c.change(*connection, other);
        EXPECT_EQ(rows(*connection, sql), c.expected);
        // Once more, now from whatever the connection kept after the change.
        EXPECT_EQ(rows(*connection, sql), c.expected);
    }
}

TEST_F(PreparedStatementReuse, AStatementThatFailedOrStoppedHalfWayStartsAfresh)
{
    const std::string insert = "INSERT INTO riders (id, name) VALUES (?, ?)";
    // A step that fails on the unique name ...
    EXPECT_THROW(connection->prepare(insert).bind_all(4, "Anna").run(), SqliteError);
    // ... leaves the same text usable with other values.
    connection->prepare(insert).bind_all(4, "Dóra").run();

    const std::string select = "SELECT id, name FROM riders WHERE id >= ? ORDER BY id";
    {
        auto statement = connection->prepare(select);
        statement.bind(1, 1);
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.text("name"), "Anna");
        // Left after the first row.
    }
    {
        auto statement = connection->prepare(select);
        statement.bind(1, 2);
        std::vector<std::string> names;
        while (statement.step())
            names.push_back(statement.text("name"));
        EXPECT_EQ(names, (std::vector<std::string>{"Bence", "Csilla", "Dóra"}));
    }
    // The values bound last time are not carried over: an unbound parameter is NULL.
    auto unbound = connection->prepare(select);
    EXPECT_FALSE(unbound.step());

    // A text that names a missing table fails every time, not only the first.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(connection->prepare("SELECT * FROM horses"), SqliteError);
}

TEST_F(PreparedStatementReuse, AStatementLeftHalfWayDoesNotKeepAnOldSnapshot)
{
    const std::string names = "SELECT name FROM riders ORDER BY id";
    {
        auto statement = connection->prepare(names);
        ASSERT_TRUE(statement.step());
    }
    SqliteConnection other(path);
    other.exec("INSERT INTO riders (id, name) VALUES (4, 'Dóra')");
    auto again = connection->prepare("SELECT COUNT(*) AS n FROM riders");
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.integer("n"), 4);
}

TEST_F(PreparedStatementReuse, TheSameTextInUseTwiceAtOnceRunsAsTwoStatements)
{
    const std::string sql = "SELECT id, name FROM riders WHERE id > ? ORDER BY id";
    auto outer = connection->prepare(sql);
    outer.bind(1, 0);
    std::vector<std::string> pairs;
    while (outer.step()) {
        auto inner = connection->prepare(sql);
        inner.bind(1, outer.integer("id"));
        while (inner.step())
            pairs.push_back(outer.text("name") + "<" + inner.text("name"));
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{"Anna<Bence", "Anna<Csilla", "Bence<Csilla"}));
}

TEST_F(PreparedStatementReuse, AStatementMayOutliveTheConnectionsClose)
{
    std::optional<Statement> left;
    left.emplace(connection->prepare("SELECT name FROM riders ORDER BY id"));
    ASSERT_TRUE(left->step());
    connection->close();
    left.reset();
    EXPECT_THROW(connection->prepare("SELECT name FROM riders"), SqliteError);
    connection.reset();
}

// A kept answer is trusted while the mark stays: every commit must move it, whichever connection or
// process makes it, and reads must leave it, or nothing is ever served from memory.
TEST(CommitWatch, EveryCommitMovesTheMarkAndReadsLeaveIt)
{
    vyx::test::TempDir dir;
    const auto path = dir / "store.db";
    SqliteConnection reader(path);
    reader.exec("PRAGMA journal_mode=WAL; CREATE TABLE riders (id INTEGER PRIMARY KEY, name TEXT);");
    CommitWatch watch(path);
    SqliteConnection writer(path);
    struct Case
    {
        const char* name;
        std::function<void()> commit;
    };
    const std::vector<Case> cases = {
        {"another connection", [&] { writer.exec("INSERT INTO riders (name) VALUES ('Anna')"); }},
        {"the reader itself", [&] { reader.exec("UPDATE riders SET name = 'Bence'"); }},
        {"a transaction of two statements",
         [&] {
             writer.exec("BEGIN; DELETE FROM riders; INSERT INTO riders (name) VALUES ('Csilla'); COMMIT;");
         }},
        // Its own index header, not this process's memory of it.
        {"another process",
         [&] {
             const auto result = vyx::test::run_program(
                 "/usr/bin/sqlite3",
                 {path.string(), "PRAGMA busy_timeout=5000; INSERT INTO riders (name) VALUES ('Dóra');"});
             ASSERT_EQ(result.exit_code, 0) << result.output;
         }},
    };
    for (bool closed : {false, true}) {
        if (closed)
            watch.close();
        for (const Case& current : cases) {
            // A connection's data_version leaves its own commits (the live writes are counted apart).
            if (closed && std::string_view(current.name) == "the reader itself")
                continue;
            SCOPED_TRACE(std::string(current.name) + (closed ? ", watch closed" : ""));
            const CommitMark before = watch.mark(reader);
            EXPECT_EQ(before.connection, closed ? reader.serial() : 0);
            {
                auto count = reader.prepare("SELECT count(*) FROM riders");
                ASSERT_TRUE(count.step());
            }
            EXPECT_EQ(watch.mark(reader), before);
            current.commit();
            EXPECT_NE(watch.mark(reader), before);
        }
    }
}

// Another program opening the database while this process has it open (an operator's sqlite3, a second
// server started by mistake) must see it in use: else it rebuilds the log's index as the only user, cuts
// the index file short under this process's mappings (the next long commit ends it with SIGBUS) and
// removes the log when it closes.
TEST(CommitWatch, AnotherProgramOpeningTheDatabaseFindsItInUse)
{
    vyx::test::TempDir dir;
    const auto path = dir / "store.db";
    const std::filesystem::path index = path.string() + "-shm";
    const std::filesystem::path log = path.string() + "-wal";
    SqliteConnection writer(path);
    writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE pad (id INTEGER PRIMARY KEY, data BLOB);");
    CommitWatch watch(path);
    // One commit longer than the index's first region of 4,096 log frames, then the log started over.
    const std::string long_commit =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "5000) INSERT INTO pad (data) SELECT randomblob(3500) FROM n;";
    writer.exec(long_commit);
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    const auto index_bytes = std::filesystem::file_size(index);
    ASSERT_GT(index_bytes, 32768u);
    ASSERT_TRUE(std::filesystem::exists(log));

    const auto result = vyx::test::run_program(
        "/usr/bin/sqlite3", {"-cmd", ".timeout 5000", path.string(), "SELECT count(*) FROM pad;"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "5000\n");
    EXPECT_EQ(std::filesystem::file_size(index), index_bytes);
    EXPECT_TRUE(std::filesystem::exists(log));

    // The next long commit writes past the first region again; every row is still there after it.
    const CommitMark before = watch.mark(writer);
    writer.exec(long_commit);
    EXPECT_NE(watch.mark(writer), before);
    auto count = writer.prepare("SELECT count(*) AS n FROM pad");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer("n"), 10000);
}

} // namespace
} // namespace vyx::net::venue::test
