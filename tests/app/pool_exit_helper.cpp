// Helper process for the pool shutdown test: one task on each pool is still running when the
// application object goes. Ends with 3 when a pool thread still lives once static state is torn down.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include <QCoreApplication>

#include "app/background_task_dispatcher.h"

namespace
{

constexpr int TASKS = 2;

std::atomic<int> g_started{0};
std::atomic<int> g_threads_ended{0};

// Made by a task on its pool thread; goes when that thread ends.
struct ThreadEnd
{
    ~ThreadEnd() { ++g_threads_ended; }
};

// Goes with the process's static state, before anything made earlier (the pools among them).
struct StaticState
{
    ~StaticState()
    {
        const int alive = TASKS - g_threads_ended.load();
        if (alive > 0) {
            std::fprintf(stderr, "%d pool thread(s) still alive while the process tears down\n", alive);
            std::fflush(stderr);
            ::_exit(3);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication application(argc, argv);
        vyx::app::BackgroundTaskDispatcher dispatcher;
        static StaticState state;
        for (int i = 0; i < TASKS; ++i) {
            const bool interactive = i % 2 == 1;
            dispatcher.submit(
                "task " + std::to_string(i),
                [] {
                    thread_local ThreadEnd end;
                    (void)end;
                    ++g_started;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                },
                interactive);
        }
        while (g_started.load() < TASKS)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
