/*
 * Checks how background tasks travel from submission to delivery. A task runs on an executor's
 * pool thread, its completion is queued, and the callbacks run later on the thread that calls
 * process_completions or a wait function, or on the dispatcher's own timer. Tests that need a
 * fixed order hold tasks at a Gate, use drain to know the worker is done, and only then deliver by
 * hand. Journal, diagnostics and minor-error sinks are process-wide state, so the fixture resets
 * them around each test. The timer tests at the end run a real Qt event loop instead.
 */
#include "app/background_task_dispatcher.h"

#include <atomic>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "../support/child_process.h"
#include "../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/diagnostic_log.h"
#include "common/errors.h"

namespace vyx::app
{
namespace
{

// Dispatchers in these tests never tick on their own: the tests call process_completions, which is
// exactly what one timer tick does.
constexpr int NO_TICKS = 3600 * 1000;

// With one thread per pool, a probe that has run proves that every task submitted before it has
// finished and queued its completion.
void drain(BackgroundExecutor& executor, bool interactive = false)
{
    // Both closures of the job share this promise, so whichever one the executor calls releases
    // the waiter. A second set_value on the same promise would throw.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    executor.start(
        [done](std::int64_t) {
            return PoolJob{[done] { done->set_value(); }, [done] { done->set_value(); }};
        },
        interactive);
    // There is no time-out here, so a task still held at a closed Gate in the same pool blocks
    // this call forever. Open the gate first. The proof covers only the pool chosen by the
    // interactive flag.
    finished.wait();
}

// Holds tasks on their worker until the test lets them go. Tasks copy the shared future, so they
// don't depend on the Gate object staying alive. If a failed assertion leaves the test early,
// destroying the promise also makes the future ready, and wait() returns instead of hanging the
// worker.
struct Gate
{
    std::promise<void> promise;
    // Built from the promise, so it has to be declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> future = promise.get_future().share();
    // May be called once per Gate, as a second set_value throws std::future_error.
    void open() { promise.set_value(); }
};

class Dispatcher : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        set_activity_log_paths(std::nullopt);
        // The sink captures the fixture, so it must be removed in TearDown before the fixture is
        // destroyed.
        set_diagnostic_sink([this](const DiagnosticRecord& record) { m_diagnostics.push_back(record); });
    }
    void TearDown() override
    {
        set_diagnostic_sink(nullptr);
        // The failure tests install a sink that refers to a local counter of the test body, so it
        // must not stay in place for the next test.
        set_minor_error_sink(nullptr);
        set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // One thread per pool is what lets drain prove that earlier tasks have finished. As a fixture
    // member the executor also outlives the dispatchers, which are locals of the test bodies.
    BackgroundExecutor m_executor{1, 1};
    std::vector<DiagnosticRecord> m_diagnostics;
};

struct WorkerCase
{
    std::string name;
    // Null stands for a variable that is not set at all, as opposed to one set to an empty string.
    const char* value;
    int expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages.
void PrintTo(const WorkerCase& value, std::ostream* out)
{
    *out << value.name;
}

class WorkerCount : public testing::TestWithParam<WorkerCase>
{};

TEST_P(WorkerCount, EnvironmentValueGivesThePoolSize)
{
    const WorkerCase& c = GetParam();
    EXPECT_EQ(background_worker_count(c.value), c.expected);
    {
        vyx::test::ScopedEnv env("VYX_BACKGROUND_WORKERS", c.value ? c.value : "");
        // The variable is first set to an empty string because a null can't be passed as its
        // value, then removed so the lookup meets a truly unset name.
        if (!c.value)
            ::unsetenv("VYX_BACKGROUND_WORKERS");
        EXPECT_EQ(background_worker_count(), c.expected);
    }

    // The pool never runs more threads than that, however many tasks wait.
    BackgroundExecutor executor(background_worker_count(c.value));
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // Three more jobs than threads, so some must queue. For "64" the pool has 8 threads and gets
    // 11 jobs: 8 start and wait at the gate, 3 stay queued.
    for (int index = 0; index < c.expected + 3; ++index) {
        executor.start(
            [&](std::int64_t) {
                return PoolJob{[&, wait = gate.future] {
                                   ++started;
                                   wait.wait();
                                   ++finished;
                               },
                               {}};
            },
            false);
    }
    // Spins until every expected thread holds a job. The checks that follow then show that no
    // further thread was created for the queued ones.
    while (started < c.expected) {
    }
    EXPECT_EQ(executor.background_pool().thread_count(), c.expected);
    EXPECT_EQ(started.load(), c.expected);
    gate.open();
    // The jobs refer to the local counters and gate, so all of them must have passed their last
    // increment before the test returns.
    while (finished < c.expected + 3) {
    }
    EXPECT_EQ(executor.background_pool().thread_count(), c.expected);
}

// Whole numbers are limited to 2 through 8, so "1" and "-5" give 2 while "64" gives 8. Surrounding
// blanks are ignored. Text that is not a whole number, including "2.5" and the empty string, gives
// the default of 4, as does an unset variable. A number too large for 64 bits counts as large, not
// as invalid, and gives 8.
INSTANTIATE_TEST_SUITE_P(BackgroundTaskDispatcher, WorkerCount,
                         testing::Values(WorkerCase{"One", "1", 2}, WorkerCase{"SixtyFour", "64", 8},
                                         WorkerCase{"NotANumber", "abc", 4}, WorkerCase{"Unset", nullptr, 4},
                                         WorkerCase{"Empty", "", 4}, WorkerCase{"Three", "3", 3},
                                         WorkerCase{"Blanks", " 6 ", 6}, WorkerCase{"Negative", "-5", 2},
                                         WorkerCase{"Fraction", "2.5", 4},
                                         WorkerCase{"Huge", "99999999999999999999", 8}),
                         [](const testing::TestParamInfo<WorkerCase>& info) { return info.param.name; });

TEST_F(Dispatcher, AtMostTwoHundredDeliveriesPerTickPostsFirst)
{
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    std::vector<int> progress;
    std::optional<int> result;
    std::size_t progress_at_success = 0;
    auto handle = dispatcher.submit(
        "progress",
        [&dispatcher, &progress] {
            // Posted from the worker before the task returns, so all 250 posts are queued ahead of
            // the task's own completion. The vector itself is only touched during delivery, on the
            // test's thread.
            for (int index = 0; index < 250; ++index)
                dispatcher.post([&progress](int value) { progress.push_back(value); }, index);
            return 7;
        },
        false,
        [&](int value) {
            result = value;
            progress_at_success = progress.size();
        });
    ASSERT_TRUE(handle);
    drain(m_executor);

    // There are 251 deliveries waiting: 250 posts and one completion. The first call stops at 200,
    // so the result is still outstanding and the key still busy.
    EXPECT_EQ(dispatcher.process_completions(), 200);
    EXPECT_EQ(progress.size(), 200u);
    EXPECT_FALSE(result);
    EXPECT_TRUE(dispatcher.is_running("progress"));

    // The remaining 50 posts and the completion make 51.
    EXPECT_EQ(dispatcher.process_completions(), 51);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
    // Taken inside the success callback, so it shows that the last progress value arrived before
    // the result did.
    EXPECT_EQ(progress_at_success, 250u);
    for (int index = 0; index < 250; ++index)
        ASSERT_EQ(progress[static_cast<std::size_t>(index)], index);
    EXPECT_EQ(dispatcher.active_count(), 0);
    EXPECT_EQ(dispatcher.process_completions(), 0);
}

TEST_F(Dispatcher, BusyKeyIsRefusedUntilItsCallbacksHaveRun)
{
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    std::vector<std::string> events;
    auto first = dispatcher.submit(
        "update_check", [] { return std::string("2.9.1"); }, false,
        [&](std::string version) { events.push_back("success " + version); }, {},
        [&] {
            events.push_back("finished");
            // Inside its own callbacks the key is free again.
            events.push_back(dispatcher.is_running("update_check") ? "busy" : "free");
        });
    ASSERT_TRUE(first);
    EXPECT_FALSE(dispatcher.submit("update_check", [] { return std::string("again"); }));
    // Blanks around a key are dropped before the comparison, so this names the same busy task.
    EXPECT_FALSE(dispatcher.submit("  update_check ", [] { return std::string("again"); }));

    drain(m_executor);
    // Finished on its worker but not yet delivered: still busy.
    EXPECT_FALSE(dispatcher.submit("update_check", [] { return std::string("again"); }));
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(dispatcher.active_count(), 1);

    EXPECT_EQ(dispatcher.process_completions(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"success 2.9.1", "finished", "free"}));
    EXPECT_FALSE(first->isRunning());
    auto second = dispatcher.submit("update_check", [] { return std::string("2.9.2"); });
    ASSERT_TRUE(second);
    // Ids grow from task to task, which lets a caller tell two runs under one key apart: asking
    // with the first id gives false although the key is busy again.
    EXPECT_GT(second->task_id, first->task_id);
    EXPECT_TRUE(dispatcher.is_running("update_check", second->task_id));
    EXPECT_FALSE(dispatcher.is_running("update_check", first->task_id));
    drain(m_executor);
    dispatcher.process_completions();
}

TEST_F(Dispatcher, EmptyKeyIsAnError)
{
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    // The second key becomes empty once its blanks are dropped, so it is refused just like the
    // first.
    for (const std::string key : {"", "   "}) {
        try {
            dispatcher.submit(key, [] { return 1; });
            ADD_FAILURE() << "no error for '" << key << "'";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "A háttérfeladat kulcsa nem lehet üres.");
        }
    }
    EXPECT_EQ(dispatcher.active_count(), 0);
}

struct FailureCase
{
    std::string name;
    std::string message;
    // Chooses between a failure worth reporting and a passing one. The latter is journalled as
    // "info" under another action text and never reaches the minor-error sink.
    bool report_error;
    std::string action;
    std::string severity;
    int minor_errors;
};

void PrintTo(const FailureCase& value, std::ostream* out)
{
    *out << value.name;
}

// Dispatcher is already a GoogleTest fixture, so only the parameter interface is added here.
class TaskFailure : public Dispatcher, public testing::WithParamInterface<FailureCase>
{};

TEST_P(TaskFailure, IsJournalledThenOnErrorThenOnFinished)
{
    const FailureCase& c = GetParam();
    int minor_errors = 0;
    set_minor_error_sink([&](const std::string& kind, const std::string&, const std::string&) {
        EXPECT_EQ(kind, "Háttérfeladat");
        ++minor_errors;
        return std::optional<nlohmann::json>();
    });
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    std::vector<std::string> events;
    // The explicit int return type is needed because a lambda that only throws would be deduced as
    // void, which doesn't match the success callback's int.
    auto handle = dispatcher.submit(
        "portal_sync", [message = c.message]() -> int { throw std::runtime_error(message); }, false,
        [&](int) { events.push_back("success"); },
        [&](const std::string& text) { events.push_back("error:" + text); },
        [&] { events.push_back("finished"); }, c.report_error);
    ASSERT_TRUE(handle);
    drain(m_executor);
    EXPECT_EQ(dispatcher.process_completions(), 1);
    // No success event may appear. With an empty message the error callback still runs, giving
    // "error:" and then "finished".
    EXPECT_EQ(events, (std::vector<std::string>{"error:" + c.message, "finished"}));
    EXPECT_EQ(minor_errors, c.minor_errors);

    const auto entries = read_activities();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "Háttérfeladat");
    EXPECT_EQ(entries[0].action, c.action);
    EXPECT_EQ(entries[0].severity, c.severity);
    // The journal details carry the exception's type as well as its message, so even a failure
    // with an empty message can be identified.
    EXPECT_NE(entries[0].details.find("std::runtime_error"), std::string::npos) << entries[0].details;
    EXPECT_NE(entries[0].details.find(c.message), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BackgroundTaskDispatcher, TaskFailure,
                         testing::Values(FailureCase{"Reported", "A portál nem válaszol", true,
                                                     "portal_sync sikertelen", "error", 1},
                                         FailureCase{"ReportedEmptyMessage", "", true,
                                                     "portal_sync sikertelen", "error", 1},
                                         FailureCase{"Transient", "időtúllépés", false,
                                                     "portal_sync átmenetileg sikertelen", "info", 0}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(Dispatcher, ThrowingCallbackIsReportedAndDeliveryGoesOn)
{
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    std::vector<std::string> events;
    dispatcher.post([] { throw std::logic_error("progress handler broke"); });
    dispatcher.post([&] { events.push_back("post after"); });
    // The success handler throws, yet the finished handler of the same task must still run. The
    // empty argument between them leaves out the error handler.
    ASSERT_TRUE(dispatcher.submit(
        "first", [] { return 1; }, false, [](int) { throw std::runtime_error("success handler broke"); }, {},
        [&] { events.push_back("first finished"); }));
    ASSERT_TRUE(dispatcher.submit(
        "second", [] { return 2; }, false, [&](int) { events.push_back("second success"); }));
    drain(m_executor);

    // Two posts and two completions. A delivery whose callback threw counts like any other.
    EXPECT_EQ(dispatcher.process_completions(), 4);
    EXPECT_EQ(events, (std::vector<std::string>{"post after", "first finished", "second success"}));

    const auto entries = read_activities();
    // One entry for each throwing callback, in delivery order: first the post, then the success
    // handler.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.category, "Háttérfeladat");
        EXPECT_EQ(entry.action, "GUI-visszahívás sikertelen");
        EXPECT_EQ(entry.severity, "error");
    }
    EXPECT_NE(entries[0].details.find("std::logic_error: progress handler broke"), std::string::npos);
    EXPECT_NE(entries[1].details.find("std::runtime_error: success handler broke"), std::string::npos);
    ASSERT_EQ(m_diagnostics.size(), 2u);
    EXPECT_EQ(m_diagnostics[0].logger, "root");
    EXPECT_EQ(m_diagnostics[0].level, LogLevel::Error);
    EXPECT_EQ(m_diagnostics[0].message, "Háttérfeladat GUI-visszahívása sikertelen");
    EXPECT_NE(m_diagnostics[0].trace.find("progress handler broke"), std::string::npos);
    // The trace must be longer than its type-and-message line alone, so it has to hold something
    // beyond that text.
    EXPECT_GT(m_diagnostics[0].trace.size(),
              std::string("std::logic_error: progress handler broke\n").size());
}

TEST_F(Dispatcher, AfterCloseNothingIsCalledAndLateCompletionsAreDropped)
{
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    Gate gate;
    int called = 0;
    // Queued before the close but never delivered, so close has to discard posts that are already
    // waiting.
    ASSERT_TRUE(dispatcher.post([&] { ++called; }));
    auto handle = dispatcher.submit(
        "slow",
        [wait = gate.future] {
            wait.wait();
            return 1;
        },
        false, [&](int) { ++called; }, [&](const std::string&) { ++called; }, [&] { ++called; });
    ASSERT_TRUE(handle);

    dispatcher.close();
    EXPECT_TRUE(dispatcher.is_closed());
    EXPECT_FALSE(dispatcher.post([&] { ++called; }));
    EXPECT_FALSE(dispatcher.submit("other", [] { return 1; }));
    // Closing doesn't stop a running task or forget it. The key stays busy until the task's
    // completion has been processed.
    EXPECT_TRUE(dispatcher.is_running("slow"));
    EXPECT_EQ(dispatcher.active_count(), 1);

    gate.open();
    drain(m_executor);
    // Only the late completion is counted, without any callback being run. The earlier post would
    // have made it 2 had it still been queued.
    EXPECT_EQ(dispatcher.process_completions(), 1);
    EXPECT_EQ(called, 0);
    EXPECT_EQ(dispatcher.active_count(), 0);
    EXPECT_FALSE(handle->isRunning());
    dispatcher.close(); // a second close is harmless
}

TEST_F(Dispatcher, AfterShutdownNoDispatcherSubmitsAndQueuedTasksNeverStart)
{
    // This test shuts its executor down, so it uses one of its own. Its single background thread
    // is shared by both dispatchers, which lets a task of the first hold back a task of the
    // second.
    BackgroundExecutor executor(1, 1);
    BackgroundTaskDispatcher first(nullptr, NO_TICKS, &executor);
    BackgroundTaskDispatcher second(nullptr, NO_TICKS, &executor);
    Gate gate;
    std::atomic<bool> queued_ran{false};
    std::atomic<bool> started{false};
    ASSERT_TRUE(first.submit("running", [&, wait = gate.future] {
        started = true;
        wait.wait();
        return 1;
    }));
    std::vector<std::string> queued_events;
    ASSERT_TRUE(second.submit(
        "queued",
        [&] {
            queued_ran = true;
            return 2;
        },
        false, [&](int) { queued_events.push_back("success"); },
        [&](const std::string&) { queued_events.push_back("error"); },
        [&] { queued_events.push_back("finished"); }));
    // The first task must really be on the thread before the shutdown. Otherwise it too would be a
    // queued task that never starts.
    while (!started) {
    }

    // Must return without waiting for the running task, since the gate that releases it is opened
    // further down.
    executor.shutdown(false);
    EXPECT_TRUE(executor.is_shut_down());
    EXPECT_FALSE(first.submit("late", [] { return 3; }));
    EXPECT_FALSE(second.submit(
        "late", [] { return 3; }, true));
    gate.open();

    EXPECT_FALSE(queued_ran);
    // A task that never started still ends for its submitter: its completion arrives as an error
    // followed by finished, so the key is released. No drain comes before this, because the
    // completion is queued by the shutdown and not by a worker running the task.
    EXPECT_EQ(second.process_completions(), 1);
    EXPECT_EQ(queued_events, (std::vector<std::string>{"error", "finished"}));
    executor.shutdown(true); // a second call returns at once
}

TEST_F(Dispatcher, WaitWithZeroTimeOutDeliversWhatIsFinishedAndReturns)
{
    BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
    int delivered = 0;
    ASSERT_TRUE(dispatcher.submit(
        "done", [] { return 1; }, false, [&](int) { ++delivered; }));
    drain(m_executor);
    Gate gate;
    ASSERT_TRUE(dispatcher.submit("blocked", [wait = gate.future] {
        wait.wait();
        return 2;
    }));

    // A zero time-out still delivers once before giving up, which is why the finished task counts
    // as done here.
    EXPECT_TRUE(dispatcher.wait_for("done", 0));
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(dispatcher.wait_for("blocked", 0));
    // A negative time-out behaves like zero: the call returns at once, and false because "blocked"
    // is still running.
    EXPECT_FALSE(dispatcher.wait_for_all(-5));
    gate.open();
    // One short wait may end before the worker has finished, so it is repeated until nothing is
    // active.
    while (dispatcher.active_count() > 0)
        dispatcher.wait_for_all(1);
    EXPECT_FALSE(dispatcher.is_running("blocked"));
}

TEST_F(Dispatcher, TasksRunOnNamedPoolThreadsWithProcessWideIds)
{
    BackgroundExecutor executor(3);
    BackgroundTaskDispatcher first(nullptr, NO_TICKS, &executor);
    BackgroundTaskDispatcher second(nullptr, NO_TICKS, &executor);
    // Needs no lock: the tasks only return their names, and the callbacks that write here run on
    // this thread inside wait_for_all.
    std::map<std::string, std::string> names;
    auto a = first.submit(
        "background", [] { return current_worker_name(); }, false,
        [&](std::string name) { names["background"] = name; });
    auto b = second.submit(
        "interactive", [] { return current_worker_name(); }, true,
        [&](std::string name) { names["interactive"] = name; });
    // The same key in another dispatcher is another task.
    auto c = second.submit(
        "background", [] { return std::make_unique<int>(5); }, false,
        [&](std::unique_ptr<int> value) { names["move-only"] = std::to_string(*value); });
    ASSERT_TRUE(a && b && c);
    // Three distinct ids from two dispatchers, so ids are not counted separately in each one.
    EXPECT_EQ(std::set<std::int64_t>({a->task_id, b->task_id, c->task_id}).size(), 3u);
    EXPECT_TRUE(first.wait_for_all(3600));
    EXPECT_TRUE(second.wait_for_all(3600));
    // Any of the three background threads may have taken the task, hence the range of digits. The
    // interactive pool is expected to use its first thread.
    EXPECT_TRUE(std::regex_match(names["background"], std::regex("vyx-background_[0-2]")))
        << names["background"];
    EXPECT_EQ(names["interactive"], "vyx-interactive_0");
    EXPECT_EQ(names["move-only"], "5");
}

TEST_F(Dispatcher, HandleOutlivingItsDispatcherIsNotRunning)
{
    Gate gate;
    std::optional<BackgroundTaskHandle> handle;
    {
        BackgroundTaskDispatcher dispatcher(nullptr, NO_TICKS, &m_executor);
        // The task is still held at the gate when the dispatcher goes out of scope, so the
        // destructor must not wait for it, or the test would never reach gate.open().
        handle = dispatcher.submit("key", [wait = gate.future] { wait.wait(); });
        ASSERT_TRUE(handle && handle->isRunning());
    }
    EXPECT_FALSE(handle->isRunning());
    gate.open();
    // Lets the released worker finish and hand in its completion after its dispatcher is gone,
    // which must do no harm.
    drain(m_executor);
}

TEST(BackgroundTaskDispatcherTimer, DeliversOnItsOwnTimerOnTheGuiThread)
{
    BackgroundTaskDispatcher dispatcher;
    EXPECT_EQ(dispatcher.poll_interval_ms(), 20);
    std::optional<std::thread::id> delivered_on;
    ASSERT_TRUE(dispatcher.submit(
        "tick", [] { return 1; }, false, [&](int) { delivered_on = std::this_thread::get_id(); }));
    // The timer only fires while this thread runs its event loop. Waiting for events sleeps
    // between ticks instead of spinning.
    while (!delivered_on)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(*delivered_on, std::this_thread::get_id());
    // An interval of 0 is raised to 1 ms.
    EXPECT_EQ(BackgroundTaskDispatcher(nullptr, 0).poll_interval_ms(), 1);
}

// Nothing under way and nothing posted: the delivery's timer stands still, so an idle window is not woken
// fifty times a second; a task or a post from any thread starts it, and it stops once all is delivered.
TEST(BackgroundTaskDispatcherTimer, StandsStillWhileNothingIsUnderWay)
{
    BackgroundTaskDispatcher dispatcher;
    // Found through Qt's object tree, so the timer has to remain a child of the dispatcher for
    // this test to work.
    const QTimer* delivery = dispatcher.findChild<QTimer*>();
    ASSERT_NE(delivery, nullptr);
    EXPECT_FALSE(delivery->isActive());

    bool delivered = false;
    ASSERT_TRUE(dispatcher.submit(
        "once", [] { return 1; }, false, [&](int) { delivered = true; }));
    EXPECT_TRUE(delivery->isActive());
    while (!delivered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Checked without running the event loop again, so the timer must stop within the very tick
    // that delivered the last callback.
    EXPECT_FALSE(delivery->isActive());

    bool posted = false;
    // Qt lets a timer be started only from its own thread, so a post from elsewhere has to reach
    // it through this thread's event loop. The join makes sure the post has been made before that
    // loop runs.
    std::thread([&] { dispatcher.post([&] { posted = true; }); }).join();
    while (!posted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(delivery->isActive());
}

// In a process of its own, since it ends with the process: a task on each pool is still running when
// the application object goes, and no pool thread may live on into the tear-down of static state.
TEST(BackgroundExecutorExit, PoolThreadsEndWithTheApplicationObject)
{
    // The helper's exit code is the verdict, and its output is shown when the check fails.
    const vyx::test::ProgramResult result = vyx::test::run_program(VYX_POOL_EXIT_HELPER, {});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

} // namespace
} // namespace vyx::app
