#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>

#include "app/worker_pool.h"

class QTimer;

namespace vyx::app
{

// VYX_BACKGROUND_WORKERS read as a whole number, 4 when unset or not a number, then held to 2..8.
int background_worker_count(const char* value);
int background_worker_count();

inline constexpr int INTERACTIVE_WORKERS = 2;

// The two worker pools ("vyx-background", "vyx-interactive") that every dispatcher shares, with their
// shut-down flag. The process has one (process()); tests may make their own.
class BackgroundExecutor
{
public:
    BackgroundExecutor(int background_workers, int interactive_workers = INTERACTIVE_WORKERS);
    // Shuts down and waits for running tasks.
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    // Made on first use with background_worker_count(); shut down at a normal process exit.
    static BackgroundExecutor& process();

    // Under the process-wide lock: no id when shut down; else draws the next task id (unique in the
    // process) and hands make_job(id) to the chosen pool.
    std::optional<std::int64_t> start(const std::function<PoolJob(std::int64_t)>& make_job, bool interactive);

    // Once: marks the pools shut down and cancels their queued tasks; `wait` waits for running ones.
    void shutdown(bool wait);
    bool is_shut_down() const;

    WorkerPool& background_pool() { return m_background; }
    WorkerPool& interactive_pool() { return m_interactive; }

private:
    WorkerPool m_background;
    WorkerPool m_interactive;
    bool m_shut_down = false;
};

// Shuts the process's pools down once; after it every submit of every dispatcher gets no handle.
void shutdown_background_executor(bool wait = false);

class BackgroundTaskDispatcher;

// What submit hands back; does not keep the dispatcher alive.
struct BackgroundTaskHandle
{
    std::string key;
    std::int64_t task_id = 0;
    QPointer<BackgroundTaskDispatcher> dispatcher;

    bool isRunning() const;
};

template <typename R>
struct SuccessCallbackFor
{
    using type = std::function<void(R)>;
};
template <>
struct SuccessCallbackFor<void>
{
    using type = std::function<void()>;
};
template <typename R>
using SuccessCallback = typename SuccessCallbackFor<R>::type;
using ErrorCallback = std::function<void(const std::string&)>;
using FinishedCallback = std::function<void()>;

// Runs keyed blocking work on the shared pools and brings results, failures and posts back to the GUI
// thread through a timer. A key is busy from submit until its callbacks have run.
class BackgroundTaskDispatcher : public QObject
{
public:
    static constexpr int MAX_DELIVERIES_PER_TICK = 200;

    explicit BackgroundTaskDispatcher(QObject* parent = nullptr, int poll_interval_ms = 20,
                                      BackgroundExecutor* executor = nullptr);
    ~BackgroundTaskDispatcher() override;

    // No handle when the key is busy, the dispatcher is closed or the pools are shut down. A key that
    // is empty after trimming throws vyx::UserError("A háttérfeladat kulcsa nem lehet üres.").
    template <typename Task, typename R = std::invoke_result_t<Task&>>
    std::optional<BackgroundTaskHandle>
    submit(const std::string& key, Task task, bool interactive = false, SuccessCallback<R> on_success = {},
           ErrorCallback on_error = {}, FinishedCallback on_finished = {}, bool report_error = true);

    bool is_running(const std::string& key, std::optional<std::int64_t> task_id = std::nullopt) const;
    int active_count() const;

    // Any thread: queues the call for the GUI thread; false once closed.
    bool post(std::function<void()> callback);
    template <typename F, typename A, typename... Rest>
    bool post(F callback, A&& arg, Rest&&... rest);

    // GUI thread: posted callbacks first, then finished tasks, at most `maximum` deliveries.
    int process_completions(int maximum = MAX_DELIVERIES_PER_TICK);

    // Keep the GUI alive until the task (all tasks) are delivered or the time-out passes.
    bool wait_for(const std::string& key, double timeout_seconds);
    bool wait_for_all(double timeout_seconds);

    // Stops accepting and delivering; running work finishes and is discarded.
    void close();
    bool is_closed() const;

    int poll_interval_ms() const { return m_poll_interval_ms; }

private:
    struct Outcome
    {
        bool failed = false;
        std::string kind;
        std::string message;
        std::any value;
    };
    struct Completion
    {
        std::string key;
        std::int64_t task_id = 0;
        std::shared_ptr<Outcome> outcome;
    };
    // Shared with the worker threads, which may outlive the dispatcher.
    struct Queues
    {
        std::mutex mutex;
        bool accepting = true;
        std::deque<Completion> completions;
        std::deque<std::function<void()>> posted;
    };
    struct Record
    {
        std::int64_t task_id = 0;
        std::function<void(std::any&)> on_success;
        ErrorCallback on_error;
        FinishedCallback on_finished;
        bool report_error = true;
    };

    std::optional<BackgroundTaskHandle> submit_erased(const std::string& key, std::function<std::any()> task,
                                                      bool interactive,
                                                      std::function<void(std::any&)> on_success,
                                                      ErrorCallback on_error, FinishedCallback on_finished,
                                                      bool report_error);
    void deliver(const std::string& key, Record& record, Outcome& outcome);
    bool accepting() const;

    BackgroundExecutor* m_executor;
    std::shared_ptr<Queues> m_queues;
    std::map<std::string, Record> m_pending;
    QTimer* m_timer = nullptr;
    int m_poll_interval_ms;
};

template <typename Task, typename R>
std::optional<BackgroundTaskHandle>
BackgroundTaskDispatcher::submit(const std::string& key, Task task, bool interactive,
                                 SuccessCallback<R> on_success, ErrorCallback on_error,
                                 FinishedCallback on_finished, bool report_error)
{
    using Value = std::decay_t<R>;
    auto shared_task = std::make_shared<Task>(std::move(task));
    std::function<std::any()> erased = [shared_task]() -> std::any {
        if constexpr (std::is_void_v<R>) {
            (*shared_task)();
            return {};
        } else {
            return std::make_shared<Value>((*shared_task)());
        }
    };
    std::function<void(std::any&)> success;
    if (on_success) {
        success = [callback = std::move(on_success)](std::any& value) {
            if constexpr (std::is_void_v<R>) {
                callback();
            } else {
                callback(std::move(*std::any_cast<std::shared_ptr<Value>&>(value)));
            }
        };
    }
    return submit_erased(key, std::move(erased), interactive, std::move(success), std::move(on_error),
                         std::move(on_finished), report_error);
}

template <typename F, typename A, typename... Rest>
bool BackgroundTaskDispatcher::post(F callback, A&& arg, Rest&&... rest)
{
    return post(std::function<void()>(
        [callback = std::move(callback),
         args = std::make_tuple(std::decay_t<A>(std::forward<A>(arg)),
                                std::decay_t<Rest>(std::forward<Rest>(rest))...)]() mutable {
            std::apply(callback, args);
        }));
}

} // namespace vyx::app
