#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vyx::app
{

// A job for a WorkerPool: `run` on a worker, or `cancel` (on the shutting-down thread) when the pool is
// shut down before the job started.
struct PoolJob
{
    std::function<void()> run;
    std::function<void()> cancel;
};

// A first-in-first-out pool of plain threads named "<prefix>_<n>" (n from 0). A thread is started when
// a job arrives and no thread is idle, up to the size; threads live until shutdown.
class WorkerPool
{
public:
    WorkerPool(std::string name_prefix, int size);
    // Shuts down and waits for the running jobs.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once the pool is shut down (the job is then neither run nor cancelled).
    bool submit(PoolJob job);

    // Cancels the queued jobs; with `wait` also waits for the running ones, else leaves them to finish
    // on their own threads.
    void shutdown(bool wait);

    int size() const { return m_size; }
    int thread_count() const;

private:
    struct State;
    static void worker_loop(std::shared_ptr<State> state, std::string name);

    std::shared_ptr<State> m_state;
    std::string m_prefix;
    int m_size;
};

// "vyx-background_0" and the like while a pool thread runs; empty elsewhere.
const std::string& current_worker_name();

} // namespace vyx::app
