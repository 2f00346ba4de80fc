/*
 * Runs queued tasks on a background thread, so that the caller does not wait for them. Each queue
 * name maps to one shared service of the app, which owns a thread, a deque and the mutex that
 * guards it.
 */
#include "web/live/after_answer.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vyx::web
{

namespace
{

class AfterAnswer
{
public:
    AfterAnswer() : m_thread([this](std::stop_token stop) { run(stop); }) {}
    ~AfterAnswer()
    {
        // The stop ends the wait, and the jthread member then joins; a task already running is
        // finished first.
        m_thread.request_stop();
        m_wake.notify_all();
    }

    void add(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        m_wake.notify_one();
    }

private:
    void run(const std::stop_token& stop)
    {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            m_wake.wait(lock, stop, [this] { return !m_tasks.empty(); });
            if (stop.stop_requested())
                return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The task runs without the lock, so add does not wait for it and a task may itself
            // queue another.
            lock.unlock();
            try {
                // An exception that left the thread function would end the process through
                // std::terminate.
                task();
            } catch (...) {
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_tasks;
    // Declared last, so the thread starts after the members it uses exist and is joined before
    // they are destroyed.
    std::jthread m_thread;
};

} // namespace

void run_after_answer(App& app, std::function<void()> task, const std::string& queue)
{
    auto service = app.shared_service(
        queue, [] { return std::static_pointer_cast<void>(std::make_shared<AfterAnswer>()); });
    // The service is held as a void pointer, so a queue name must not belong to a service of
    // another type.
    static_cast<AfterAnswer*>(service.get())->add(std::move(task));
}

} // namespace vyx::web
