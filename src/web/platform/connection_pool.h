#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/clock.h"

namespace soci
{
class session;
}

namespace vyx::web
{

// The prepared statements of one connection, kept by their SQL text (defined with the sessions).
struct StatementCache;

// One open database connection and the transaction state the sessions on it share.
struct PooledConnection
{
    std::unique_ptr<soci::session> sql;
    // Declared after sql, so they are finalised before the connection closes.
    std::shared_ptr<StatementCache> statements;
    common::MonotonicTime opened{};
    bool in_transaction = false;
    int holders = 0; // sessions that share an in-memory connection at once (same thread)

    PooledConnection();
    ~PooledConnection();
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
};

struct PoolOptions
{
    std::size_t size = 20;
    std::size_t overflow = 30;
    std::chrono::milliseconds timeout{10000};
    // Connections older than this are replaced instead of reused; zero keeps them.
    std::chrono::seconds recycle{900};
    // A cheap statement on every checkout replaces a dead connection before a session gets it.
    bool pre_ping = true;
};

// All connections in use for longer than the pool's wait.
class PoolTimeout : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A queue of reusable connections that may open `overflow` more under load; extra connections are
// closed when they come back to a full pool.
class ConnectionPool
{
public:
    using Factory = std::function<std::unique_ptr<soci::session>()>;
    // Whether an open connection may still serve (an SQLite connection opened while its file could
    // not be written stays read-only for good); none: every live one may.
    using Check = std::function<bool(soci::session&)>;

    ConnectionPool(Factory factory, PoolOptions options, const common::Clock& clock, Check check = {});
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Throws PoolTimeout after the wait, or the driver's error when no connection can be opened.
    std::unique_ptr<PooledConnection> acquire();
    // Opens idle connections until `size` are open; the driver's error when one cannot be opened.
    void warm();
    // reusable=false closes the connection (it failed, or its transaction state is unknown).
    void release(std::unique_ptr<PooledConnection> connection, bool reusable);

    std::size_t open_count() const;
    std::size_t idle_count() const;
    const PoolOptions& options() const { return m_options; }

private:
    std::unique_ptr<PooledConnection> open_new();
    bool usable(PooledConnection& connection) const;

    Factory m_factory;
    Check m_check;
    PoolOptions m_options;
    const common::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<PooledConnection>> m_idle;
    std::size_t m_open = 0;
};

} // namespace vyx::web
