#include "net/venue/gathered_log_vfs.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../../support/temp_dir.h"
#include "net/venue/sqlite_connection.h"

namespace vyx::net::venue::test
{
namespace
{

// A connection of plain SQLite, beside the layer: what another process would read.
class PlainReader
{
public:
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

// A file system under the layer whose writes to a write-ahead log fail while it is told to: a full
// or failing disk.
class FailingLogWrites
{
public:
    FailingLogWrites()
    {
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "failing-log-writes";
        s_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_real->szOsFile;
        s_vfs.xOpen = open;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~FailingLogWrites() { sqlite3_vfs_register(s_real, 1); }

    static inline std::atomic<bool> failing{false};

private:
    struct File
    {
        sqlite3_file base;
        sqlite3_io_methods methods;
        const sqlite3_io_methods* real_methods;
        bool log;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
    {
        File* own = reinterpret_cast<File*>(file);
        own->log = (flags & SQLITE_OPEN_WAL) != 0;
        const int code = s_real->xOpen(s_real, name, own->real(), flags, out_flags);
        if (!own->real()->pMethods) {
            file->pMethods = nullptr;
            return code;
        }
        // Every method the real file's own (files differ in them); only writes can fail.
        own->real_methods = own->real()->pMethods;
        own->methods = *own->real_methods;
        own->methods.xClose = [](sqlite3_file* f) { return of(f).xClose(inner(f)); };
        own->methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return of(f).xRead(inner(f), b, n, o);
        };
        own->methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            if (reinterpret_cast<File*>(f)->log && failing.load())
                return SQLITE_IOERR_WRITE;
            return of(f).xWrite(inner(f), b, n, o);
        };
        own->methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
            return of(f).xTruncate(inner(f), n);
        };
        own->methods.xSync = [](sqlite3_file* f, int flags) { return of(f).xSync(inner(f), flags); };
        own->methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
            return of(f).xFileSize(inner(f), n);
        };
        own->methods.xLock = [](sqlite3_file* f, int l) { return of(f).xLock(inner(f), l); };
        own->methods.xUnlock = [](sqlite3_file* f, int l) { return of(f).xUnlock(inner(f), l); };
        own->methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return of(f).xCheckReservedLock(inner(f), r);
        };
        own->methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return of(f).xFileControl(inner(f), op, a);
        };
        own->methods.xSectorSize = [](sqlite3_file* f) { return of(f).xSectorSize(inner(f)); };
        own->methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return of(f).xDeviceCharacteristics(inner(f));
        };
        own->methods.xShmMap = [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
            return of(f).xShmMap(inner(f), i, n, e, p);
        };
        own->methods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
            return of(f).xShmLock(inner(f), o, n, fl);
        };
        own->methods.xShmBarrier = [](sqlite3_file* f) { of(f).xShmBarrier(inner(f)); };
        own->methods.xShmUnmap = [](sqlite3_file* f, int d) { return of(f).xShmUnmap(inner(f), d); };
        own->methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
            return of(f).xFetch(inner(f), o, n, p);
        };
        own->methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
            return of(f).xUnfetch(inner(f), o, p);
        };
        file->pMethods = &own->methods;
        return code;
    }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }
    static const sqlite3_io_methods& of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->real_methods; }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs{};
};

class GatheredLogTest : public testing::Test
{
protected:
    vyx::test::TempDir dir;
    std::filesystem::path path() const { return dir / "store.db"; }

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
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"
                "CREATE TABLE rows (tag TEXT, body TEXT);");
    PlainReader reader(path());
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
    FailingLogWrites failing;
    SqliteConnection writer(path());
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE rows (tag TEXT, body TEXT);");
    write_rows(writer, 2, 70000, "before");

    FailingLogWrites::failing = true;
    EXPECT_THROW(write_rows(writer, 2, 70000, "failed"), SqliteError);
    FailingLogWrites::failing = false;
    if (writer.in_transaction())
        writer.exec("ROLLBACK;");

    // A transaction spilled to the log before it is rolled back reads its own held frames back.
    writer.exec("PRAGMA cache_size=2;");
    writer.exec("BEGIN IMMEDIATE;");
    for (int row = 0; row < 20; ++row)
        writer.prepare("INSERT INTO rows (tag, body) VALUES ('dropped', ?)")
            .bind_all(std::string(9000, 'd'))
            .run();
    EXPECT_EQ(writer.prepare("SELECT COUNT(*) AS n FROM rows").step(), true);
    writer.exec("ROLLBACK;");
    write_rows(writer, 1, 70000, "after");

    PlainReader reader(path());
    EXPECT_EQ(reader.value("SELECT group_concat(tag) FROM (SELECT tag FROM rows ORDER BY rowid)"),
              "before,before,after");
    EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
}

} // namespace
} // namespace vyx::net::venue::test
