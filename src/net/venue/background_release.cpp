/*
 * Moves the destruction of shared objects to a worker thread: release() queues a reference, and
 * run() swaps the queue out and clears it.
 */
#include "net/venue/background_release.h"

namespace vyx::net::venue
{

BackgroundRelease::BackgroundRelease() : m_thread([this] { run(); }) {}

BackgroundRelease::~BackgroundRelease()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundRelease::release(std::shared_ptr<const void> item)
{
    if (!item)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
}

void BackgroundRelease::run()
{
    std::vector<std::shared_ptr<const void>> taken;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
        // Empty here means stopping; items queued before the stop are still taken first.
        if (m_items.empty())
            return;
        taken.swap(m_items);
        lock.unlock();
        // Destructors run without the mutex, so release() doesn't wait for them.
        taken.clear();
        lock.lock();
    }
}

} // namespace vyx::net::venue
