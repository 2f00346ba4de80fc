/*
 * Lends out database connections and takes them back, opening new ones up to a fixed limit. The
 * mutex guards the idle list and m_open, which counts idle connections, lent ones and those still
 * being opened. Slow work (opening, checking, closing) runs with the mutex released, so a slot is
 * counted before its connection is opened and given back if opening fails. A waiter in acquire is
 * woken by release or by such a failure.
 */
#include "web/platform/connection_pool.h"

#include <soci/soci.h>

namespace vyx::web
{

// Defaulted here because destroying or moving sql needs the full soci::session type, which the
// header only declares.
PooledConnection::PooledConnection() = default;
PooledConnection::~PooledConnection() = default;
PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;
PooledConnection& PooledConnection::operator=(PooledConnection&&) noexcept = default;

ConnectionPool::ConnectionPool(Factory factory, PoolOptions options, const common::Clock& clock, Check check)
    : m_factory(std::move(factory)), m_check(std::move(check)), m_options(options), m_clock(clock)
{}

ConnectionPool::~ConnectionPool() = default;

// The caller has already counted the slot in m_open and must take it back if the factory throws.
std::unique_ptr<PooledConnection> ConnectionPool::open_new()
{
    auto connection = std::make_unique<PooledConnection>();
    connection->sql = m_factory();
    connection->opened = m_clock.monotonic();
    return connection;
}

bool ConnectionPool::usable(PooledConnection& connection) const
{
    // Age runs from opening, not from last use: with recycle at 900, a busy connection is still
    // refused after 901 seconds.
    if (m_options.recycle.count() > 0 && common::seconds_between(connection.opened, m_clock.monotonic()) >
                                             static_cast<double>(m_options.recycle.count())) {
        return false;
    }
    if (m_check && !m_check(*connection.sql))
        return false;
    if (m_options.pre_ping) {
        try {
            int one = 0;
            *connection.sql << "SELECT 1", soci::into(one);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<PooledConnection> ConnectionPool::acquire()
{
    const auto deadline = std::chrono::steady_clock::now() + m_options.timeout;
    std::unique_lock lock(m_mutex);
    while (true) {
        if (!m_idle.empty()) {
            // Once taken off the list, the connection belongs to this thread alone and can be
            // checked without the lock.
            std::unique_ptr<PooledConnection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            lock.unlock();
            if (usable(*connection)) {
                return connection;
            }
            // Replace a stale or dead connection in its slot.
            connection.reset();
            try {
                return open_new();
            } catch (...) {
                lock.lock();
                --m_open;
                m_available.notify_one();
                throw;
            }
        }
        if (m_open < m_options.size + m_options.overflow) {
            // Reserved before unlocking, so threads opening at the same time cannot pass the limit
            // together.
            ++m_open;
            lock.unlock();
            try {
                return open_new();
            } catch (...) {
                lock.lock();
                --m_open;
                m_available.notify_one();
                throw;
            }
        }
        // A wake-up or a timeout loops again if a connection or a slot is free by then.
        if (m_available.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty() &&
            m_open >= m_options.size + m_options.overflow) {
            throw PoolTimeout("Nincs szabad adatbázis-kapcsolat.");
        }
    }
}

void ConnectionPool::warm()
{
    std::vector<std::unique_ptr<PooledConnection>> opened;
    try {
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_open >= m_options.size) {
                    break;
                }
                ++m_open;
            }
            try {
                opened.push_back(open_new());
            } catch (...) {
                std::lock_guard lock(m_mutex);
                --m_open;
                throw;
            }
        }
    } catch (...) {
        // Connections opened before the failure stay in the pool as idle ones.
        for (auto& connection : opened) {
            release(std::move(connection), true);
        }
        throw;
    }
    for (auto& connection : opened) {
        release(std::move(connection), true);
    }
}

void ConnectionPool::release(std::unique_ptr<PooledConnection> connection, bool reusable)
{
    if (!connection) {
        return;
    }
    std::unique_lock lock(m_mutex);
    // With size 20, a connection returned while 20 are idle is closed, which shrinks the pool
    // after a burst.
    if (!reusable || m_idle.size() >= m_options.size) {
        --m_open;
        lock.unlock();
        connection.reset();
        lock.lock();
    } else {
        m_idle.push_back(std::move(connection));
    }
    m_available.notify_one();
}

std::size_t ConnectionPool::open_count() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::size_t ConnectionPool::idle_count() const
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

} // namespace vyx::web
