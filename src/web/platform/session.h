#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "web/platform/schema.h"
#include "web/platform/value.h"

namespace soci
{
class session;
}

namespace vyx::web
{

class ConnectionPool;
struct PooledConnection;

// A failed statement. The text is the database's own message without the statement or its bound
// values, so that no stored secret reaches an error text.
class DatabaseError : public std::runtime_error
{
public:
    DatabaseError(const std::string& message, bool constraint_violation)
        : std::runtime_error(message), m_constraint_violation(constraint_violation)
    {}
    // A unique, not-null or foreign-key constraint refused the write.
    bool constraint_violation() const { return m_constraint_violation; }

private:
    bool m_constraint_violation;
};

// A database failure in the web's own words (the file read-only, the disk full, a failing disk, the
// server gone), for answers and health; the driver's text belongs in the log.
std::string database_failure_text(const std::string& driver_text);

// One unit of database work: a request (get_db) or a piece of background work. It opens a
// transaction on first use (on an SQLite file, on the first write: reads before it each see the
// latest commit); commit() keeps the work, and whatever is left uncommitted when the session closes
// is rolled back. A session is used by one thread at a time.
class Session
{
public:
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    ~Session();

    Dialect dialect() const { return m_dialect; }
    const common::Clock& clock() const { return *m_clock; }

    // The connection, inside this session's transaction. Bound parameters only.
    soci::session& sql();

    void commit();
    void rollback();
    bool in_transaction() const;
    // On SQLite: commits a transaction still open and takes the write lock at once, so work that reads
    // what it then writes waits for other writers instead of reading a snapshot it could not write past.
    // Nothing on PostgreSQL, where such work locks its rows.
    void take_sqlite_write_lock();
    // Rolls back what is uncommitted and hands the connection back; the destructor does the same.
    void close();

    // One statement with positional parameters (":p0", ":p1", ...); gives the affected row count.
    long long execute(const std::string& query, const std::vector<Value>& params = {});

    // A query whose result columns are read as the given kinds; NULL reads as std::monostate.
    std::vector<std::vector<Value>> query(const std::string& query, const std::vector<Value>& params,
                                          const std::vector<ColumnKind>& kinds);

private:
    friend class Database;
    Session(Dialect dialect, const common::Clock& clock);

    void begin_if_needed();
    void begin_for(std::string_view statement);
    void finish(bool commit);

    Dialect m_dialect;
    const common::Clock* m_clock;
    // Pooled connection (file and server databases) ...
    ConnectionPool* m_pool = nullptr;
    std::unique_ptr<PooledConnection> m_leased;
    // ... or the one shared in-memory connection, held under its lock.
    PooledConnection* m_shared = nullptr;
    std::unique_lock<std::recursive_mutex> m_shared_lock;
    std::unique_lock<std::mutex> m_request_lock;
    bool m_broken = false;
};

} // namespace vyx::web
