// Time from starting the desktop process to the first paint of its event and role dialog, while the
// portals' catalogue can't be reached (a closed loopback port). The reference is the bare widget-stack
// load of the program's own smoke mode, from process start to its end.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>

#include "app/paths.h"
#include "app/settings_store.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/startup/event_selection_dialog.h"

// Handed to posix_spawn, so children get the variables set here with setenv.
extern char** environ;

namespace
{

// Its presence turns this same executable into the measured child; its value is the file where the
// child leaves its paint time.
constexpr const char* CHILD_SWITCH = "VYX_BENCH_STARTUP_PAINT_FILE";

// The monotonic clock is shared by all processes of the machine, so a reading taken in the child
// can be subtracted from one taken in the parent.
long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// As an event filter it sees the paint event just before the dialog does, and it passes the event
// on, so the dialog still paints.
class FirstPaint final : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

int run_child(const char* paint_file)
{
    vyx::gui::desktop::DesktopStartupHooks hooks;
    hooks.make_settings = [] {
        return std::make_unique<vyx::app::SettingsStore>(vyx::app::app_data_dir() / "settings.ini");
    };
    hooks.run_dialog = [paint_file](vyx::gui::startup::EventSelectionDialog& dialog) {
        FirstPaint watcher;
        dialog.installEventFilter(&watcher);
        dialog.show();
        // Pumps events by hand, for up to 5 ms at a time, so that the clock is read soon after the
        // first paint instead of when the dialog closes.
        while (!watcher.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The temporary stream is closed at the end of this statement, so the time is in the file
        // before the child exits.
        std::ofstream(paint_file) << monotonic_ns();
        dialog.removeEventFilter(&watcher);
        return static_cast<int>(QDialog::Rejected);
    };
    char* argv[] = {const_cast<char*>("bench_startup"), const_cast<char*>("--desktop-ui"), nullptr};
    return vyx::gui::desktop::run_desktop(2, argv, std::move(hooks));
}

int closed_port()
{
    // Binding to port 0 lets the kernel pick a free port, getsockname tells which one, and closing
    // the socket leaves nobody listening there, so connections are refused at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string g_self;
std::string g_root;

int spawn_and_wait(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer. The others point into the
    // caller's strings, which outlive the call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and counts as -1, the same as one that could not
    // be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void prepare_folder()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/vyx-bench-startup-XXXXXX";
    g_root = ::mkdtemp(folder);
    ::setenv("VYX_APP_DATA_DIR", (g_root + "/data").c_str(), 1);
    ::setenv("VYX_OUTPUT_DIR", (g_root + "/output").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    ::setenv("VYX_DISABLE_DESKTOP_SUPERVISOR", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
    // The directory has to exist first, since ofstream does not create it.
    std::filesystem::create_directories(g_root + "/data");
    std::ofstream(g_root + "/data/settings.ini")
        << "[portal]\ndijugratas_base_url=" << closed << "/\nutanpotlas_base_url=" << closed << "/\n"
        << "[network]\npublic_web_url=" << closed << "\n";
}

void BM_StartToDialogFirstPaint(benchmark::State& state)
{
    const std::string paint_file = g_root + "/painted";
    ::setenv(CHILD_SWITCH, paint_file.c_str(), 1);
    for (auto _ : state) {
        // Removes the previous run's time, so that it can't be read as this run's.
        std::filesystem::remove(paint_file);
        const long long start = monotonic_ns();
        if (spawn_and_wait(g_self, {}) != 0) {
            state.SkipWithError("the start-up run failed");
            break;
        }
        long long painted = 0;
        std::ifstream(paint_file) >> painted;
        // Ends at the child's own reading, so its shutdown and the wait for its exit are left out.
        state.SetIterationTime(static_cast<double>(painted - start) / 1e9);
    }
    ::unsetenv(CHILD_SWITCH);
}
BENCHMARK(BM_StartToDialogFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReferenceQtSmoke(benchmark::State& state)
{
    for (auto _ : state) {
        const long long start = monotonic_ns();
        // Here the whole life of the process is timed, exit included.
        if (spawn_and_wait(VYX_PROGRAM_PATH, {"--qt-smoke"}) != 0) {
            state.SkipWithError("the smoke run failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(monotonic_ns() - start) / 1e9);
    }
}
BENCHMARK(BM_ReferenceQtSmoke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Checked before anything else: a child that went on would run the benchmarks itself and spawn
    // further children.
    if (const char* paint_file = std::getenv(CHILD_SWITCH))
        return run_child(paint_file);
    // The link names the running binary however it was started, so the child is the same program.
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    prepare_folder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
