/*
 * Runs the desktop interface as a child process and starts it again after a crash.
 * run_desktop_supervisor_if_needed asks should_supervise whether this process takes the
 * supervising role, then builds the real inputs and enters supervise_desktop, which blocks until
 * the child exits cleanly, can't be started or has failed too often. The loop reaches processes,
 * time and the log only through SupervisorInputs, so it can run with substitutes. The child is
 * started with UI_CHILD_ARGUMENT, which should_supervise refuses, so a child never supervises in
 * turn.
 */
#include "app/desktop_supervisor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/paths.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vyx::app
{
namespace
{

bool contains(const std::vector<std::string>& arguments, const std::string& value)
{
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

std::string local_iso_seconds()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Reads the override from the environment passed in, not from the process. An unset or empty value
// falls back to app_data_dir, which also creates its folder; an overridden folder is only named
// here.
std::filesystem::path data_dir_for(const Environment& environment)
{
    auto it = environment.find("VYX_APP_DATA_DIR");
    if (it != environment.end() && !it->second.empty())
        return expand_home(it->second);
    return app_data_dir();
}

#ifndef _WIN32
int spawn_and_wait(const std::vector<std::string>& command, const Environment& environment)
{
    // The pointers borrow the strings in command, which outlives the call. The const_cast only
    // satisfies the signature, since posix_spawn doesn't modify the arguments.
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [key, value] : environment)
        env_text.push_back(key + "=" + value);
    // Collected only once env_text is complete: a growing vector moves its strings, and pointers
    // taken earlier could dangle.
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted here, unlike after
    // waitpid.
    if (rc != 0)
        throw std::runtime_error(std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::strerror(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Death by a signal becomes a non-zero code, as in a shell: SIGKILL (9) gives 137, so the loop
    // counts it as a crash.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
#endif

} // namespace

bool should_supervise(const std::vector<std::string>& arguments, bool packaged,
                      const Environment& environment)
{
    if (!packaged)
        return false;
    if (contains(arguments, UI_CHILD_ARGUMENT) || contains(arguments, "--kavro-server") ||
        contains(arguments, "--public-web") || contains(arguments, "--pdf-text"))
        return false;
    // Only the exact text "1" switches supervision off; "true" or "0" leaves it on.
    auto it = environment.find("VYX_DISABLE_DESKTOP_SUPERVISOR");
    return !(it != environment.end() && it->second == "1");
}

int supervise_desktop(const std::string& executable, const std::vector<std::string>& arguments,
                      const Environment& environment, const SupervisorInputs& inputs)
{
    // The child switch goes in once, at the front; the loop below skips any further copy among the
    // user's arguments.
    std::vector<std::string> command{executable, UI_CHILD_ARGUMENT};
    for (const auto& argument : arguments) {
        if (argument != UI_CHILD_ARGUMENT)
            command.push_back(argument);
    }
    // Times of abnormal exits, oldest first, so expired ones can be dropped from the front.
    std::deque<double> failures;
    while (true) {
        const double started = inputs.monotonic_seconds();
        int exit_code = 0;
        try {
            exit_code = inputs.run_child(command, environment);
        } catch (const std::exception& error) {
            // A child that can't be started ends the supervision at once and is not counted as a
            // crash to retry.
            inputs.log(fmt::format("A felhasználói felület nem indítható: {}", error.what()));
            return 1;
        }
        const double now = inputs.monotonic_seconds();
        const double run_time = std::max(0.0, now - started);
        if (exit_code == 0) {
            inputs.log(fmt::format("A felhasználói felület szabályosan leállt ({:.1f} mp).", run_time));
            return 0;
        }
        failures.push_back(now);
        // Keeps failures up to and including 300 s old. With failures at 10, 200 and 320, the
        // limit is 20, the first drops out and the child restarts; at 10, 200 and 300 the limit is
        // 0, all three stay and the loop gives up with the child's last code.
        while (!failures.empty() && failures.front() < now - CRASH_WINDOW_SECONDS)
            failures.pop_front();
        inputs.log(fmt::format("A felhasználói felület szabálytalanul leállt (kód: {}, futás: {:.1f} mp).",
                               exit_code, run_time));
        if (static_cast<int>(failures.size()) >= MAX_CRASHES_IN_WINDOW) {
            inputs.log("Az automatikus újraindítás leállt három, öt percen belüli hiba után.");
            return exit_code;
        }
        // The pause keeps a child that fails immediately from being restarted without a break.
        inputs.sleep(1.0);
        inputs.log("A felhasználói felület automatikus újraindítása.");
    }
}

SupervisorInputs default_supervisor_inputs(const Environment& environment)
{
    SupervisorInputs inputs;
#ifndef _WIN32
    inputs.run_child = spawn_and_wait;
#endif
    // A steady clock, so setting the system time neither ages nor revives failures in the crash
    // window.
    inputs.monotonic_seconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    inputs.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    // Logging must never stop the supervision: a folder that can't be made only silences the log.
    std::filesystem::path log_file;
    try {
        log_file = data_dir_for(environment) / "logs" / "desktop-supervisor.log";
    } catch (const std::exception&) {
        log_file.clear();
    }
    // The path is captured by value because the function outlives this scope. The folder is made
    // and the file reopened for each message, so logging resumes if either is deleted meanwhile,
    // and a line is flushed before the supervisor goes on.
    inputs.log = [log_file](const std::string& message) {
        if (log_file.empty())
            return;
        std::error_code ignored;
        std::filesystem::create_directories(log_file.parent_path(), ignored);
        std::ofstream out(log_file, std::ios::app | std::ios::binary);
        if (out)
            out << "[" << local_iso_seconds() << "] [PID " << ::getpid() << "] " << message << "\n"
                << std::flush;
    };
    return inputs;
}

Environment current_environment()
{
    Environment result;
#ifndef _WIN32
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        // Splits at the first "=", so a value may contain more of them: "A=b=c" gives "b=c" under
        // "A".
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            result[text.substr(0, eq)] = text.substr(eq + 1);
    }
#endif
    return result;
}

std::optional<int> run_desktop_supervisor_if_needed(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Environment environment = current_environment();
    if (!should_supervise(arguments, VYX_PACKAGED_BUILD != 0, environment))
        return std::nullopt;
    SupervisorInputs inputs = default_supervisor_inputs(environment);
    inputs.log("Az asztali felügyelő elindult; a felhasználói felület külön folyamatban indul.");
    std::error_code error;
    // The link gives the running binary's full path even if argv[0] is a bare name found through
    // PATH; posix_spawn does no PATH search of its own.
    std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error)
        executable = argc > 0 ? argv[0] : "vyx-kavro-manager";
    return supervise_desktop(executable, arguments, environment, inputs);
}

} // namespace vyx::app
