// Helper process for the crash tests: installs the hooks and the reporter, then fails in the named way.
#include <csignal>
#include <cstring>
#include <future>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash_log.h"
#include "app/crash_reporter.h"

namespace
{

// A real invalid write; the undefined-behaviour checker would end the process at it before the fault
// handler under test ever ran. The pointer is read at run time: an optimiser that sees a null constant
// may drop the write as undefined.
__attribute__((no_sanitize("undefined"))) void write_through_null()
{
    volatile int* volatile nothing = nullptr;
    *nothing = 1;
}

// Names itself, says it is ready and then waits for good: a thread that is alive at the fault.
void park_named_thread(std::promise<void>& ready)
{
    ::pthread_setname_np(::pthread_self(), "helper-parked");
    ready.set_value();
    std::promise<void> never;
    never.get_future().wait();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    vyx::app::open_crash_log();
    vyx::app::install_crash_hooks();
    vyx::app::CrashReporter reporter;
    reporter.start_session();
    if (mode == "segv") {
        write_through_null();
    } else if (mode == "segv-threads") {
        std::promise<void> ready;
        std::thread parked(park_named_thread, std::ref(ready));
        parked.detach();
        ready.get_future().wait();
        write_through_null();
    } else if (mode == "throw-main") {
        throw std::runtime_error("main thread failed");
    } else if (mode == "throw-thread") {
        std::thread worker(vyx::app::guarded_thread_body("helper-worker",
                                                         [] { throw std::runtime_error("worker failed"); }));
        worker.join();
        return 0;
    } else if (mode == "clean") {
        reporter.mark_clean_shutdown("normal");
    }
    return 0;
}
