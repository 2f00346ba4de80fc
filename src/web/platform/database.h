#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "web/platform/connection_pool.h"
#include "web/platform/database_url.h"
#include "web/platform/schema.h"
#include "web/platform/session.h"

namespace vyx::web
{

struct DatabaseOptions
{
    // Enough for every worker thread of the HTTP server plus the background tasks beside them.
    static constexpr std::size_t SQLITE_POOL_SIZE = 16;

    const common::Clock* clock = nullptr; // the system clock when null
    PoolOptions server_pool{};
    // An SQLite file: an ordinary pool (every connection waits for the file's lock itself), all of
    // it opened at start so that no request pays for opening a connection and reading the schema.
    // A local file cannot drop a connection, so checkouts are not pinged.
    PoolOptions sqlite_pool{SQLITE_POOL_SIZE, 10, std::chrono::milliseconds(30000), std::chrono::seconds(0),
                            false};
};

// The schema version this program writes; stored databases are migrated up to it at start.
inline constexpr int SCHEMA_VERSION = 4;
inline constexpr const char* SCHEMA_VERSION_TABLE = "vyx_schema_version";

// The engine and session factory for VYX_DATABASE_URL, made once at start and shared by the process.
class Database
{
public:
    // Creates the SQLite file's folder; throws std::invalid_argument for an unsupported URL and
    // DatabaseError when the first connection cannot be opened.
    static std::unique_ptr<Database> open(const std::string& url, const DatabaseOptions& options = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const DatabaseUrl& url() const { return m_url; }
    Dialect dialect() const { return m_url.is_sqlite() ? Dialect::sqlite : Dialect::postgresql; }
    bool is_memory() const { return m_url.kind == DatabaseUrl::Kind::sqlite_memory; }
    const common::Clock& clock() const { return *m_clock; }

    // The request lock exists only for the in-memory forms.
    bool has_request_lock() const { return is_memory(); }

    // SessionLocal: for background work and services outside a request.
    Session session();

    // get_db: one session per request; with an in-memory database it holds the request lock from
    // here until the session closes, so requests use the database one at a time.
    Session request_session();

    // Creates every missing table and index, upgrades older SQLite files and records the schema version.
    void create_schema();

    // The journal mode of a fresh connection ("wal", "memory", ...); SQLite only.
    std::string sqlite_journal_mode();

private:
    Database(DatabaseUrl url, const DatabaseOptions& options);
    std::unique_ptr<soci::session> connect() const;
    // Whether this thread already holds a session of the in-memory connection: it has the database to
    // itself until it lets go, and waiting for the request lock then would take the two locks in the
    // opposite order to every request.
    bool holds_shared_session();

    DatabaseUrl m_url;
    const common::Clock* m_clock;
    std::unique_ptr<ConnectionPool> m_pool;
    // The in-memory forms: one connection for every session.
    std::unique_ptr<PooledConnection> m_shared;
    std::recursive_mutex m_shared_mutex;
    std::mutex m_request_lock;
};

} // namespace vyx::web
