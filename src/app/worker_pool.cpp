/*
 * Runs submitted jobs from one queue on threads that are started on demand, up to a fixed size.
 * submit, the workers and shutdown share one State, whose mutex guards the queue, the idle count
 * and the stopping flag. Each worker holds its own reference to State, so a thread detached by
 * shutdown can outlive the pool object.
 */
#include "app/worker_pool.h"

#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "app/crash_log.h"

namespace vyx::app
{
namespace
{

thread_local std::string t_worker_name;

void set_os_thread_name(const std::string& name)
{
#if defined(__linux__)
    // The kernel keeps 15 characters.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

} // namespace

struct WorkerPool::State
{
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<PoolJob> queue;
    std::vector<std::thread> threads;
    int idle = 0;
    bool stopping = false;
};

const std::string& current_worker_name()
{
    return t_worker_name;
}

WorkerPool::WorkerPool(std::string name_prefix, int size)
    : m_state(std::make_shared<State>()), m_prefix(std::move(name_prefix)), m_size(size < 1 ? 1 : size)
{}

WorkerPool::~WorkerPool()
{
    shutdown(true);
}

bool WorkerPool::submit(PoolJob job)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping)
        return false;
    m_state->queue.push_back(std::move(job));
    const int started = static_cast<int>(m_state->threads.size());
    // idle still counts a woken worker that has not taken its job yet, so it is compared with the
    // queue length, not with zero: one idle thread and two queued jobs start another thread.
    if (m_state->idle < static_cast<int>(m_state->queue.size()) && started < m_size) {
        std::string name = m_prefix + "_" + std::to_string(started);
        m_state->threads.emplace_back(
            guarded_thread_body(name, [state = m_state, name] { worker_loop(state, name); }));
    }
    m_state->wake.notify_one();
    return true;
}

void WorkerPool::shutdown(bool wait)
{
    std::deque<PoolJob> cancelled;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->stopping) {
            m_state->stopping = true;
            cancelled.swap(m_state->queue);
        }
        threads.swap(m_state->threads);
    }
    m_state->wake.notify_all();
    // Run outside the mutex, so a cancel callback may call back into the pool.
    for (auto& job : cancelled) {
        if (job.cancel)
            job.cancel();
    }
    for (auto& thread : threads) {
        // A job that shuts the pool down cannot join its own thread, which is detached instead.
        if (thread.get_id() == std::this_thread::get_id() || !wait)
            thread.detach();
        else
            thread.join();
    }
}

int WorkerPool::thread_count() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->threads.size());
}

void WorkerPool::worker_loop(std::shared_ptr<State> state, std::string name)
{
    t_worker_name = name;
    set_os_thread_name(name);
    while (true) {
        PoolJob job;
        {
            std::unique_lock lock(state->mutex);
            ++state->idle;
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            --state->idle;
            // An empty queue after the wait means the pool is stopping.
            if (state->queue.empty())
                return;
            job = std::move(state->queue.front());
            state->queue.pop_front();
        }
        if (job.run)
            job.run();
    }
}

} // namespace vyx::app
