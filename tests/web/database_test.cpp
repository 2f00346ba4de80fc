#include "web/platform/database.h"

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "../support/temp_dir.h"
#include "web/platform/record_store.h"
#include "web/platform/soci_optional.h"
#include "web/platform/tables.h"
#include "web/platform/value.h"
#include "web_database_fixture.h"

namespace vyx::web
{
namespace
{

using vyx::test::TempDir;

struct UrlCase
{
    std::string url;
    DatabaseUrl::Kind kind;
    std::string detail; // file path or connection string
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.url;
}

TEST(TimestampText, WritesTheDateTimeMicrosecondsAndOffsetOfItsFormat)
{
    using namespace std::chrono;
    // The text as the format writes it, from the calendar parts of the instant.
    const auto reference = [](common::UtcTime time) {
        const auto micros = time_point_cast<microseconds>(time);
        const auto day = floor<days>(micros);
        const year_month_day date{day};
        const hh_mm_ss clock{duration_cast<microseconds>(micros - day)};
        std::string text =
            fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        clock.hours().count(), clock.minutes().count(), clock.seconds().count());
        if (clock.subseconds().count() != 0)
            text += fmt::format(".{:06}", clock.subseconds().count());
        return text + "+00:00";
    };
    EXPECT_EQ(timestamp_text(common::UtcTime{seconds(1777629600)}), "2026-05-01 10:00:00+00:00");
    EXPECT_EQ(timestamp_text(common::UtcTime{microseconds(1777629600000007)}),
              "2026-05-01 10:00:00.000007+00:00");
    // The clock's nanoseconds reach from 1677 to 2262.
    const std::vector<sys_days> days_seen = {sys_days{year(1700) / 3 / 1},   sys_days{year(1969) / 12 / 31},
                                             sys_days{year(1970) / 1 / 1},   sys_days{year(2024) / 2 / 29},
                                             sys_days{year(2099) / 12 / 31}, sys_days{year(2262) / 1 / 1}};
    for (const sys_days day : days_seen) {
        for (const microseconds rest :
             std::vector<microseconds>{microseconds(0), microseconds(1), microseconds(999999),
                                       hours(23) + minutes(59) + seconds(59),
                                       hours(9) + minutes(5) + seconds(7) + microseconds(120000)}) {
            const common::UtcTime time{day + rest};
            EXPECT_EQ(timestamp_text(time), reference(time));
        }
    }
}

class DatabaseUrlForms : public testing::TestWithParam<UrlCase>
{};

TEST_P(DatabaseUrlForms, NameTheirDatabase)
{
    const DatabaseUrl parsed = parse_database_url(GetParam().url);
    EXPECT_EQ(parsed.kind, GetParam().kind);
    if (parsed.kind == DatabaseUrl::Kind::sqlite_file) {
        EXPECT_EQ(parsed.sqlite_path.string(), GetParam().detail);
    } else if (parsed.kind == DatabaseUrl::Kind::postgresql) {
        EXPECT_EQ(parsed.postgres_conninfo, GetParam().detail);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DatabaseUrlForms,
    testing::Values(UrlCase{"sqlite://", DatabaseUrl::Kind::sqlite_memory, ""},
                    UrlCase{"sqlite:///:memory:", DatabaseUrl::Kind::sqlite_memory, ""},
                    UrlCase{"sqlite:///./data/vyx_web.db", DatabaseUrl::Kind::sqlite_file,
                            "./data/vyx_web.db"},
                    UrlCase{"sqlite:////srv/web/vyx.db", DatabaseUrl::Kind::sqlite_file, "/srv/web/vyx.db"},
                    UrlCase{"postgresql://vyx:p%40ss@db.local:5433/web", DatabaseUrl::Kind::postgresql,
                            "user='vyx' password='p@ss' host='db.local' port='5433' dbname='web'"},
                    UrlCase{"postgres://u@127.0.0.1/web?sslmode=require", DatabaseUrl::Kind::postgresql,
                            "user='u' host='127.0.0.1' dbname='web' sslmode='require'"},
                    UrlCase{"postgresql+psycopg://o'k@h/d", DatabaseUrl::Kind::postgresql,
                            "user='o\\'k' host='h' dbname='d'"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return "Form" + std::to_string(info.index); });

TEST(DatabaseUrl, RefusesWhatItCannotOpen)
{
    for (const char* url :
         {"mysql://u@h/d", "sqlite:", "sqlite:///", "nonsense", "postgresql://h/d?bad key=1"}) {
        EXPECT_THROW(parse_database_url(url), std::invalid_argument) << url;
    }
}

// Writes one row in a session of its own and commits it.
void add_setting(Session session, const std::string& key)
{
    Record row(tables::SYSTEM_SETTINGS);
    row.set("key", key).set("value", "v");
    insert(session, row);
    session.commit();
}

class InMemoryForms : public testing::TestWithParam<std::string>
{};

TEST_P(InMemoryForms, ShareOneDatabaseWithoutWalAndSerialiseRequests)
{
    auto db = Database::open(GetParam());
    db->create_schema();
    EXPECT_TRUE(db->is_memory());
    EXPECT_TRUE(db->has_request_lock());
    EXPECT_NE(db->sqlite_journal_mode(), "wal");

    // Every session sees the one database.
    add_setting(db->session(), "first");
    {
        Session other = db->request_session();
        EXPECT_TRUE(find(other, tables::SYSTEM_SETTINGS, std::string("first")).has_value());
        // Work outside the request lock on the request's own thread does not wait for it.
        Session background = db->session();
        EXPECT_EQ(count(background, tables::SYSTEM_SETTINGS), 1);
    }

    // Requests on many threads never overlap between session creation and close.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Session session = db->request_session();
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                Record row(tables::SYSTEM_SETTINGS);
                row.set("key", "k" + std::to_string(t) + "-" + std::to_string(i)).set("value", "x");
                insert(session, row);
                session.commit();
                --inside;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(most.load(), 1);
    Session check = db->session();
    EXPECT_EQ(count(check, tables::SYSTEM_SETTINGS), 1 + 8 * 20);
}

INSTANTIATE_TEST_SUITE_P(Urls, InMemoryForms, testing::Values("sqlite://", "sqlite:///:memory:"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.index == 0 ? std::string("Short") : std::string("Memory");
                         });

TEST(SqliteFile, CreatesItsFolderRelativeToTheWorkingDirectoryAndUsesWal)
{
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        auto db = Database::open("sqlite:///./data/vyx_web.db");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "data"));
        EXPECT_FALSE(db->has_request_lock());
        db->create_schema();
        EXPECT_EQ(db->sqlite_journal_mode(), "wal");
        add_setting(db->session(), "k");
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "vyx_web.db"));
}

TEST(SqliteFile, ConnectionsWaitTenSecondsForLocksAndLeaveForeignKeysOff)
{
    TempDir dir;
    auto db = Database::open("sqlite:///" + (dir / "w.db").string());
    Session session = db->session();
    const auto timeout = session.query("PRAGMA busy_timeout", {}, {ColumnKind::integer});
    ASSERT_EQ(timeout.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(timeout[0][0]), 10000);
    const auto keys = session.query("PRAGMA foreign_keys", {}, {ColumnKind::integer});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(keys[0][0]), 0);
}

class SessionLifecycle : public test::WebDatabaseTest
{};

TEST_P(SessionLifecycle, UncommittedWorkIsDiscardedAtCloseAndCommittedWorkStays)
{
    {
        Session session = db->request_session();
        Record row(tables::SYSTEM_SETTINGS);
        row.set("key", "kept").set("value", "1");
        insert(session, row);
        session.commit();
        Record other(tables::SYSTEM_SETTINGS);
        other.set("key", "dropped").set("value", "1");
        insert(session, other);
        // Closed without commit.
    }
    Session check = db->request_session();
    EXPECT_TRUE(find(check, tables::SYSTEM_SETTINGS, std::string("kept")).has_value());
    EXPECT_FALSE(find(check, tables::SYSTEM_SETTINGS, std::string("dropped")).has_value());
}

TEST_P(SessionLifecycle, ErrorsCarryNoBoundValues)
{
    Session session = db->session();
    add_setting(db->session(), "dup");
    Record row(tables::SYSTEM_SETTINGS);
    row.set("key", "dup").set("value", "enc:v1:SECRET-VALUE");
    try {
        insert(session, row);
        FAIL() << "duplicate key accepted";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.constraint_violation());
        EXPECT_EQ(std::string(error.what()).find("SECRET-VALUE"), std::string::npos) << error.what();
    }
}

// A request that read, then writes after another connection committed: on SQLite a transaction begun
// at the read could not write any more and the request failed.
TEST_P(SessionLifecycle, AWriteAfterAnotherSessionsCommitSucceedsAndSeesIt)
{
    if (db->has_request_lock())
        GTEST_SKIP() << "one shared connection: sessions do not overlap";
    add_setting(db->session(), "counter");
    Session reader = db->request_session();
    ASSERT_TRUE(find(reader, tables::SYSTEM_SETTINGS, std::string("counter")).has_value());
    {
        Session other = db->session();
        other.execute("UPDATE system_settings SET value = 'other' WHERE key = 'counter'");
        other.commit();
    }
    EXPECT_EQ(find(reader, tables::SYSTEM_SETTINGS, std::string("counter"))->text("value"), "other");
    reader.execute("UPDATE system_settings SET value = value || '+mine' WHERE key = 'counter'");
    EXPECT_TRUE(reader.in_transaction());
    {
        // Until the commit, nobody else sees the write.
        Session other = db->session();
        EXPECT_EQ(find(other, tables::SYSTEM_SETTINGS, std::string("counter"))->text("value"), "other");
    }
    reader.commit();
    Session check = db->session();
    EXPECT_EQ(find(check, tables::SYSTEM_SETTINGS, std::string("counter"))->text("value"), "other+mine");
}

INSTANTIATE_TEST_SUITE_P(Backends, SessionLifecycle, testing::ValuesIn(test::backends()), test::backend_name);

TEST_P(SessionLifecycle, RawStatementsBindOptionalsAsNull)
{
    Session session = db->session();
    session.execute("CREATE TABLE probe (id INTEGER NOT NULL, v VARCHAR(20))");
    std::optional<std::string> absent;
    std::optional<std::string> present = "kész";
    session.sql() << "INSERT INTO probe (id, v) VALUES (1, :v)", soci::use(absent);
    session.sql() << "INSERT INTO probe (id, v) VALUES (2, :v)", soci::use(present);
    std::optional<std::string> first = "stale";
    std::optional<std::string> second;
    session.sql() << "SELECT v FROM probe WHERE id = 1", soci::into(first);
    session.sql() << "SELECT v FROM probe WHERE id = 2", soci::into(second);
    EXPECT_FALSE(first.has_value());
    EXPECT_EQ(second, "kész");
}

// Statements are prepared once per connection and kept by their text: a later use must see its own
// values (NULL after a value, another kind of value for the same text), and a statement that failed
// must leave the connection as usable as before.
TEST_P(SessionLifecycle, KeptStatementsAnswerForTheirOwnValuesAndSurviveAFailure)
{
    {
        Session session = db->session();
        session.execute("CREATE TABLE probe (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20))");
        session.commit();
    }
    const std::string insert = "INSERT INTO probe (id, v) VALUES (:p0, :p1)";
    const std::string select = "SELECT id, v FROM probe WHERE id >= :p0 ORDER BY id";
    const std::vector<ColumnKind> kinds = {ColumnKind::integer, ColumnKind::text};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Session session = db->session();
        const std::int64_t base = round * 10;
        EXPECT_EQ(session.execute(insert, {base + 1, std::string("egy")}), 1);
        EXPECT_EQ(session.execute(insert, {base + 2, Value{}}), 1);
        EXPECT_EQ(session.execute(insert, {base + 3, std::string("három")}), 1);
        try {
            session.execute(insert, {base + 1, std::string("újra")});
            FAIL() << "duplicate key accepted";
        } catch (const DatabaseError& error) {
            EXPECT_TRUE(error.constraint_violation());
        }
        // PostgreSQL ends the transaction at the failure: what came before it goes with it.
        session.rollback();
        EXPECT_EQ(session.execute(insert, {base + 1, std::string("egy")}), 1);
        EXPECT_EQ(session.execute(insert, {base + 2, Value{}}), 1);
        session.commit();

        const auto rows = session.query(select, {base + 1}, kinds);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(std::get<std::int64_t>(rows[0][0]), base + 1);
        EXPECT_EQ(std::get<std::string>(rows[0][1]), "egy");
        EXPECT_TRUE(is_null(rows[1][1]));
        EXPECT_TRUE(session.query(select, {base + 3}, kinds).empty());
        // The same text bound to NULL after a value: nothing equals NULL.
        const auto by_text =
            session.query("SELECT id FROM probe WHERE v = :p0", {std::string("egy")}, {ColumnKind::integer});
        EXPECT_EQ(by_text.size(), static_cast<std::size_t>(round + 1));
        const auto none =
            session.query("SELECT id FROM probe WHERE v = :p0", {Value{}}, {ColumnKind::integer});
        EXPECT_TRUE(none.empty());
        session.commit();
    }
}

TEST(DatabaseOptions, ServerPoolDefaults)
{
    const DatabaseOptions options;
    EXPECT_EQ(options.server_pool.size, 20u);
    EXPECT_EQ(options.server_pool.overflow, 30u);
    EXPECT_EQ(options.server_pool.timeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(options.server_pool.recycle, std::chrono::seconds(900));
    EXPECT_TRUE(options.server_pool.pre_ping);
}

// A pool over in-memory SQLite connections that counts what it opens.
struct CountingPool
{
    explicit CountingPool(PoolOptions options)
        : pool(
              [this] {
                  ++opened;
                  return std::make_unique<soci::session>(soci::sqlite3, ":memory:");
              },
              options, clock)
    {}
    common::FakeClock clock;
    int opened = 0;
    ConnectionPool pool;
};

TEST(ConnectionPool, ReusesRecyclesAndReplacesConnections)
{
    CountingPool counting(
        PoolOptions{2, 1, std::chrono::milliseconds(10000), std::chrono::seconds(900), true});
    ConnectionPool& pool = counting.pool;

    pool.release(pool.acquire(), true);
    pool.release(pool.acquire(), true);
    EXPECT_EQ(counting.opened, 1);

    // Older than the recycle age: replaced, not reused.
    counting.clock.advance(std::chrono::seconds(901));
    pool.release(pool.acquire(), true);
    EXPECT_EQ(counting.opened, 2);

    // A dead connection fails the test statement and is replaced before anyone gets it.
    auto connection = pool.acquire();
    connection->sql->close();
    pool.release(std::move(connection), true);
    auto fresh = pool.acquire();
    EXPECT_EQ(counting.opened, 3);
    int one = 0;
    *fresh->sql << "SELECT 1", soci::into(one);
    EXPECT_EQ(one, 1);
    pool.release(std::move(fresh), true);

    // Overflow connections are closed when they come back to a full pool.
    auto a = pool.acquire();
    auto b = pool.acquire();
    auto c = pool.acquire();
    EXPECT_EQ(pool.open_count(), 3u);
    pool.release(std::move(a), true);
    pool.release(std::move(b), true);
    pool.release(std::move(c), true);
    EXPECT_EQ(pool.open_count(), 2u);
    EXPECT_EQ(pool.idle_count(), 2u);
}

// A warmed pool opens its whole size once; as many sessions at once as the pool holds open none.
TEST(ConnectionPool, WarmPoolOpensNothingOnCheckout)
{
    CountingPool counting(
        PoolOptions{3, 5, std::chrono::milliseconds(10000), std::chrono::seconds(0), false});
    counting.pool.warm();
    counting.pool.warm();
    EXPECT_EQ(counting.opened, 3);
    EXPECT_EQ(counting.pool.idle_count(), 3u);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<PooledConnection>> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(counting.pool.acquire());
        for (auto& connection : held)
            counting.pool.release(std::move(connection), true);
    }
    EXPECT_EQ(counting.opened, 3);
}

TEST(ConnectionPool, WaitsForAFreeConnectionThenTimesOut)
{
    CountingPool counting(PoolOptions{1, 1, std::chrono::milliseconds(50), std::chrono::seconds(0), true});
    auto a = counting.pool.acquire();
    auto b = counting.pool.acquire();
    EXPECT_THROW(counting.pool.acquire(), PoolTimeout);

    // A connection handed back while a caller waits goes to that caller.
    CountingPool patient(PoolOptions{1, 0, std::chrono::milliseconds(600000), std::chrono::seconds(0), true});
    auto held = patient.pool.acquire();
    std::unique_ptr<PooledConnection> got;
    std::thread waiter([&] { got = patient.pool.acquire(); });
    patient.pool.release(std::move(held), true);
    waiter.join();
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(patient.opened, 1);
}

} // namespace
} // namespace vyx::web
