/*
 * Runs tasks on worker pools and brings their results back to the dispatcher's thread, where the
 * callbacks run. submit_erased hands a job to the executor and files a record under its key; the
 * job pushes its outcome to a mutex-guarded queue, and a timer calls process_completions, which
 * matches outcomes to records and passes them to deliver. The table of records has no lock, so
 * submitting, waiting and closing belong on the dispatcher's thread, while post may come from
 * others. After close, running tasks go on but their callbacks are gone.
 */
#include "app/background_task_dispatcher.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <thread>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>

#include "app/activity_log.h"
#include "app/diagnostic_log.h"
#include "common/errors.h"
#include "common/text.h"

namespace vyx::app
{
namespace
{

const std::string CATEGORY = "Háttérfeladat";

// Guards the pools' shut-down flags and the drawing of task ids, for every executor.
std::mutex& process_lock()
{
    // Built at first use, so an executor created during static initialisation finds it ready.
    static std::mutex mutex;
    return mutex;
}

// Raised only under process_lock and shared by the executors, so two tasks in the process do not
// carry the same id.
std::int64_t g_last_task_id = 0;

// The application object the process's pools end with, until it goes.
QCoreApplication* g_pools_end_with = nullptr;

// The process's pools end before the application object does: a task still running later would use
// Qt and the process's static state while they are torn down, and a pool thread still ending during
// exit races the libraries' exit-time cleanup (the crypto library's per-thread state).
void end_process_pools_with_application()
{
    QCoreApplication* application = QCoreApplication::instance();
    // One registration per application object: a second dispatcher finds the pointer already set.
    // Without an application there is nothing to attach to, and the exit handler set in process()
    // is left to end the pools.
    if (application == nullptr || application == g_pools_end_with)
        return;
    g_pools_end_with = application;
    qAddPostRoutine([] {
        // Cleared so that a later application object, even one at the same address, registers
        // again.
        g_pools_end_with = nullptr;
        BackgroundExecutor::process().shutdown(true);
    });
}

struct Failure
{
    std::string kind;
    std::string message;
};

Failure describe(std::exception_ptr error)
{
    // Rethrowing is how the object behind an exception_ptr is reached. A thrown value not derived
    // from std::exception offers no text and becomes the kind "unknown" with an empty message.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        // typeid on the reference gives the type actually thrown, not std::exception.
        return {boost::core::demangle(typeid(caught).name()), caught.what()};
    } catch (...) {
        return {"unknown", ""};
    }
}

std::string failure_details(const std::string& kind, const std::string& message)
{
    return message.empty() ? kind : fmt::format("{}: {}", kind, message);
}

// Every callback runs through here: a failure is journalled and logged, and delivery goes on.
template <typename Call>
void guarded(Call&& call)
{
    try {
        call();
    } catch (...) {
        const Failure failure = describe(std::current_exception());
        // Journalling can fail as well; that failure is swallowed so that the diagnostic log below
        // still hears of the callback's.
        try {
            log_error(CATEGORY, "GUI-visszahívás sikertelen", failure_details(failure.kind, failure.message));
        } catch (...) {
        }
        log_diagnostic({"root", LogLevel::Error, "Háttérfeladat GUI-visszahívása sikertelen",
                        failure_details(failure.kind, failure.message) + "\n" +
                            boost::stacktrace::to_string(boost::stacktrace::stacktrace())});
    }
}

} // namespace

// Accepts a whole decimal number with an optional sign and holds it between 2 and 8: 6 stays 6, 1
// and -3 become 2, 12 becomes 8. A null, an empty text, a lone sign or a stray character, as in
// 6x, gives 4.
int background_worker_count(const char* value)
{
    constexpr int fallback = 4;
    if (!value)
        return fallback;
    const std::string text = common::trim(value);
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position == text.size())
        return fallback;
    long long number = 0;
    for (; position < text.size(); ++position) {
        const char digit = text[position];
        if (digit < '0' || digit > '9')
            return fallback;
        // Saturates: a huge count is still "more than 8".
        number = std::min<long long>(number * 10 + (digit - '0'), INT_MAX);
    }
    if (negative)
        number = -number;
    return static_cast<int>(std::clamp<long long>(number, 2, 8));
}

int background_worker_count()
{
    return background_worker_count(std::getenv("VYX_BACKGROUND_WORKERS"));
}

BackgroundExecutor::BackgroundExecutor(int background_workers, int interactive_workers)
    : m_background("vyx-background", background_workers),
      m_interactive("vyx-interactive", interactive_workers)
{}

BackgroundExecutor::~BackgroundExecutor()
{
    shutdown(true);
}

BackgroundExecutor& BackgroundExecutor::process()
{
    // Never destroyed: the desktop entry point ends the process without joining pending work. Any other
    // normal exit waits for the running tasks, so no pool thread is left when static state goes.
    static BackgroundExecutor* instance = [] {
        auto* executor = new BackgroundExecutor(background_worker_count());
        std::atexit([] { shutdown_background_executor(true); });
        return executor;
    }();
    return *instance;
}

std::optional<std::int64_t> BackgroundExecutor::start(const std::function<PoolJob(std::int64_t)>& make_job,
                                                      bool interactive)
{
    std::lock_guard lock(process_lock());
    // Tested under the lock that shutdown takes to set the flag and held until the pool has the
    // job, so no task is submitted once the flag is set.
    if (m_shut_down)
        return std::nullopt;
    // Drawn before the job is made, because the job carries the id into its outcome. An id whose
    // job the pool refuses is not used again.
    const std::int64_t task_id = ++g_last_task_id;
    WorkerPool& pool = interactive ? m_interactive : m_background;
    if (!pool.submit(make_job(task_id)))
        return std::nullopt;
    return task_id;
}

void BackgroundExecutor::shutdown(bool wait)
{
    {
        std::lock_guard lock(process_lock());
        // Only the first call reaches the pools; a later one returns at once, whatever its wait
        // argument.
        if (m_shut_down)
            return;
        m_shut_down = true;
    }
    // Outside the lock, because a running task may call start or is_shut_down; holding the lock
    // while waiting for that task would deadlock.
    m_background.shutdown(wait);
    m_interactive.shutdown(wait);
}

bool BackgroundExecutor::is_shut_down() const
{
    std::lock_guard lock(process_lock());
    return m_shut_down;
}

void shutdown_background_executor(bool wait)
{
    BackgroundExecutor::process().shutdown(wait);
}

bool BackgroundTaskHandle::isRunning() const
{
    // The QPointer turns null when the dispatcher is destroyed, so a handle may outlive it and
    // then answers false. The id tells this task from a later one under the same key.
    return dispatcher && dispatcher->is_running(key, task_id);
}

BackgroundTaskDispatcher::BackgroundTaskDispatcher(QObject* parent, int poll_interval_ms,
                                                   BackgroundExecutor* executor)
    : QObject(parent), m_executor(executor ? executor : &BackgroundExecutor::process()),
      m_queues(std::make_shared<Queues>()), m_poll_interval_ms(std::max(1, poll_interval_ms))
{
    // Only the process-wide executor is tied to the application's end; one passed in stays under
    // its owner's control and must remain alive while tasks are submitted here.
    if (executor == nullptr)
        end_process_pools_with_application();
    // The delivery runs at its pace only while something is under way or waiting: an idle dispatcher
    // wakes nobody.
    m_timer = new QTimer(this);
    m_timer->setInterval(m_poll_interval_ms);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { process_completions(); });
}

BackgroundTaskDispatcher::~BackgroundTaskDispatcher()
{
    close();
}

std::optional<BackgroundTaskHandle>
BackgroundTaskDispatcher::submit_erased(const std::string& key, std::function<std::any()> task,
                                        bool interactive, std::function<void(std::any&)> on_success,
                                        ErrorCallback on_error, FinishedCallback on_finished,
                                        bool report_error)
{
    const std::string trimmed = common::trim(key);
    if (trimmed.empty())
        throw UserError("A háttérfeladat kulcsa nem lehet üres.");
    // One task per key: a key is refused until process_completions has taken its record out, even
    // if the task itself has already finished.
    if (!accepting() || m_pending.count(trimmed) != 0)
        return std::nullopt;

    // Jobs hold the queues weakly, so one that ends after the dispatcher is gone drops its outcome
    // instead of touching freed memory.
    std::weak_ptr<Queues> queues = m_queues;
    // Good for a single call, since it moves the task into the job; start makes at most one.
    auto make_job = [&](std::int64_t task_id) {
        auto push = [queues, trimmed, task_id](std::shared_ptr<Outcome> outcome) {
            if (auto target = queues.lock()) {
                std::lock_guard lock(target->mutex);
                target->completions.push_back({trimmed, task_id, std::move(outcome)});
            }
        };
        PoolJob job;
        job.run = [push, task = std::move(task)] {
            auto outcome = std::make_shared<Outcome>();
            // The failure is turned into texts on the worker thread and travels in the outcome, so
            // a task's exception does not reach the pool.
            try {
                outcome->value = task();
            } catch (...) {
                const Failure failure = describe(std::current_exception());
                outcome->failed = true;
                outcome->kind = failure.kind;
                outcome->message = failure.message;
            }
            push(std::move(outcome));
        };
        // A cancelled job pushes an outcome too; without it the key would stay in the table and
        // wait_for would run to its timeout. The message is left empty, so on_error receives an
        // empty text.
        job.cancel = [push] {
            auto outcome = std::make_shared<Outcome>();
            outcome->failed = true;
            outcome->kind = "cancelled";
            push(std::move(outcome));
        };
        return job;
    };
    const std::optional<std::int64_t> task_id = m_executor->start(make_job, interactive);
    if (!task_id)
        return std::nullopt;

    // A quick task may have pushed its outcome before this record exists. The outcome waits in the
    // queue, since process_completions runs on this same thread and so only after the record is
    // filed.
    Record& record = m_pending[trimmed];
    record.task_id = *task_id;
    record.on_success = std::move(on_success);
    record.on_error = std::move(on_error);
    record.on_finished = std::move(on_finished);
    record.report_error = report_error;
    if (!m_timer->isActive())
        m_timer->start();
    return BackgroundTaskHandle{trimmed, *task_id, QPointer<BackgroundTaskDispatcher>(this)};
}

bool BackgroundTaskDispatcher::is_running(const std::string& key, std::optional<std::int64_t> task_id) const
{
    auto it = m_pending.find(common::trim(key));
    if (it == m_pending.end())
        return false;
    // With an id, the answer is false once the key belongs to a newer task.
    return !task_id || it->second.task_id == *task_id;
}

int BackgroundTaskDispatcher::active_count() const
{
    return static_cast<int>(m_pending.size());
}

bool BackgroundTaskDispatcher::post(std::function<void()> callback)
{
    {
        // The flag is tested and the callback queued under one lock, so close cannot fall between
        // the two and leave a callback behind.
        std::lock_guard lock(m_queues->mutex);
        if (!m_queues->accepting)
            return false;
        m_queues->posted.push_back(std::move(callback));
    }
    // The delivery is started on the GUI thread, whichever thread posts.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The dispatcher may have been closed between the post and this call; the timer then
            // stays off.
            if (accepting() && !m_timer->isActive())
                m_timer->start();
        },
        Qt::QueuedConnection);
    return true;
}

bool BackgroundTaskDispatcher::accepting() const
{
    std::lock_guard lock(m_queues->mutex);
    return m_queues->accepting;
}

bool BackgroundTaskDispatcher::is_closed() const
{
    return !accepting();
}

// Posted callbacks go first, then task outcomes. Both count towards the maximum, and what is left
// waits for the next tick. The result also counts items taken out but not run because the
// dispatcher was closed.
int BackgroundTaskDispatcher::process_completions(int maximum)
{
    int delivered = 0;
    while (delivered < maximum) {
        std::function<void()> callback;
        {
            // The lock covers only the removal. The callback runs without it, since it may call
            // post or submit a task, and both lock this mutex.
            std::lock_guard lock(m_queues->mutex);
            if (m_queues->posted.empty())
                break;
            callback = std::move(m_queues->posted.front());
            m_queues->posted.pop_front();
        }
        ++delivered;
        if (accepting() && callback)
            guarded(callback);
    }
    while (delivered < maximum) {
        Completion completion;
        {
            std::lock_guard lock(m_queues->mutex);
            if (m_queues->completions.empty())
                break;
            completion = std::move(m_queues->completions.front());
            m_queues->completions.pop_front();
        }
        auto it = m_pending.find(completion.key);
        // The id must match as well as the key, so an outcome cannot reach the record of another
        // task. A mismatch is dropped uncounted.
        if (it == m_pending.end() || it->second.task_id != completion.task_id)
            continue;
        // Out of the table before any callback runs, so a callback may submit the key again or wait.
        Record record = std::move(it->second);
        m_pending.erase(it);
        ++delivered;
        // After close the record is still removed, so wait_for and active_count see the task end,
        // but nothing is delivered.
        if (!accepting())
            continue;
        deliver(completion.key, record, *completion.outcome);
    }
    bool idle = m_pending.empty();
    // The timer stops only with no task pending and both queues empty; submit_erased and post
    // start it again.
    if (idle) {
        std::lock_guard lock(m_queues->mutex);
        idle = m_queues->posted.empty() && m_queues->completions.empty();
    }
    if (idle && m_timer->isActive())
        m_timer->stop();
    return delivered;
}

// A failure is journalled first, then on_error or on_success runs, and on_finished comes last in
// both cases. Each callback has its own guard, so one that throws does not keep on_finished from
// running.
void BackgroundTaskDispatcher::deliver(const std::string& key, Record& record, Outcome& outcome)
{
    if (outcome.failed) {
        const std::string details = failure_details(outcome.kind, outcome.message);
        try {
            // log_error also passes the failure to the minor error sink; the other branch journals
            // it at severity "info" and leaves the sink out.
            if (record.report_error)
                log_error(CATEGORY, key + " sikertelen", details);
            else
                log_activity(CATEGORY, key + " átmenetileg sikertelen", details, "info");
        } catch (...) {
        }
        if (record.on_error)
            guarded([&] { record.on_error(outcome.message); });
    } else if (record.on_success) {
        guarded([&] { record.on_success(outcome.value); });
    }
    if (record.on_finished)
        guarded([&] { record.on_finished(); });
}

bool BackgroundTaskDispatcher::wait_for(const std::string& key, double timeout_seconds)
{
    // A negative timeout counts as zero: the loop is then skipped and only the single pass after
    // it is made.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
    // This occupies the dispatcher's own thread, so the loop has to deliver outcomes and run Qt
    // events itself. Other callbacks and event handlers may therefore run inside this call.
    while (is_running(key) && std::chrono::steady_clock::now() < deadline) {
        process_completions();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Takes an outcome that arrived during the last sleep, before the answer is given.
    process_completions();
    return !is_running(key);
}

bool BackgroundTaskDispatcher::wait_for_all(double timeout_seconds)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
    // The count includes tasks that callbacks submit during the wait, so a chain of tasks is
    // followed to its end or to the deadline.
    while (active_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        process_completions();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process_completions();
    return active_count() == 0;
}

void BackgroundTaskDispatcher::close()
{
    {
        std::lock_guard lock(m_queues->mutex);
        // Closing again, as the destructor does after an explicit close, changes nothing.
        if (!m_queues->accepting)
            return;
        m_queues->accepting = false;
        // Posted callbacks are discarded, but completions stay queued so that a later
        // process_completions can still clear their records.
        m_queues->posted.clear();
    }
    if (m_timer)
        m_timer->stop();
    // The records stay, so their tasks count as running until their outcomes are taken. Only the
    // callbacks go, together with whatever they captured.
    for (auto& [key, record] : m_pending) {
        record.on_success = nullptr;
        record.on_error = nullptr;
        record.on_finished = nullptr;
    }
}

} // namespace vyx::app
