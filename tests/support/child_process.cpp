/*
 * Starts programs for tests as child processes and collects their standard output and standard
 * error together from an unlinked temporary file. run_program builds a ChildProcess, waits for it
 * and kills it on a time-out; a test that needs a background program holds the ChildProcess itself
 * and polls it. running() and stop() are where the child is reaped, and both store the decoded
 * status in m_exit_code. From then on the pid is neither waited for nor signalled again.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vyx::test
{
namespace
{

// Folds a wait status into one number, as a shell does: a normal exit with 3 gives 3, a death by
// SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> merged_environment(const EnvChanges& changes)
{
    // The order of the steps sets the precedence: the inherited environment first, then defaults
    // that try_emplace adds only where the variable is unset, then the caller's changes, which
    // override or remove either.
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
        auto eq = text.find('=');
        if (eq != std::string::npos)
            env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // The public web's own loops reach the federation portal and WarmApp; a test child never goes
    // out unless the test points them at its fakes.
    env.try_emplace("VYX_OFFICIAL_STARTLIST_FALLBACK", "0");
    env.try_emplace("VYX_WARMAPP_FIREBASE_URL", "http://127.0.0.1:9/");
    // Nor does the automatic NAV run add requests to a test's NAV fake.
    env.try_emplace("VYX_NAV_SYNC_FIRST_DELAY_SECONDS", "86400");
    for (const auto& [key, value] : changes) {
        if (value)
            env[key] = *value;
        else
            env.erase(key);
    }
    std::vector<std::string> result;
    for (const auto& [key, value] : env)
        result.push_back(key + "=" + value);
    return result;
}

pid_t start_child(const std::string& executable, const std::vector<std::string>& arguments,
                  const EnvChanges& env, int& output_fd)
{
    // Output goes to an unlinked file, so a chatty child never blocks on a full pipe.
    char pattern[] = "/tmp/vyx-child-output-XXXXXX";
    // The flag closes this descriptor at exec. The copies that dup2 makes on 1 and 2 do not
    // inherit it, so the program keeps those two.
    int file_fd = ::mkostemp(pattern, O_CLOEXEC);
    if (file_fd < 0)
        throw std::runtime_error("mkostemp failed");
    ::unlink(pattern);
    std::vector<std::string> env_text = merged_environment(env);
    // The first argument is the executable as given. execve does not search PATH, so callers pass
    // a path.
    std::vector<std::string> argv_text{executable};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child never leaves this branch: execve replaces the process, or _exit ends it with 127
    // without running the parent's exit handlers.
    if (pid == 0) {
        ::dup2(file_fd, 1);
        ::dup2(file_fd, 2);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            ::dup2(null_fd, 0);
        // execve wants null-terminated arrays of pointers; these point into argv_text and
        // env_text, which must stay alive and unchanged until the call.
        std::vector<char*> argv;
        for (auto& part : argv_text)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& part : env_text)
            envp.push_back(part.data());
        envp.push_back(nullptr);
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The caller now owns the descriptor and has to close it.
    output_fd = file_fd;
    return pid;
}

// Reads the file again from its start and replaces out. The child writes through the same open
// file, so pread with its own offset is needed: a plain read would move the position at which the
// child's next output lands.
void read_all(int fd, std::string& out)
{
    out.clear();
    char buffer[8192];
    off_t offset = 0;
    while (true) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            return;
        out.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

} // namespace

std::string program_path()
{
    return VYX_PROGRAM_PATH;
}

std::vector<std::string> launched(const std::vector<std::string>& launcher, const std::string& executable,
                                  const std::vector<std::string>& arguments)
{
    std::vector<std::string> line = launcher;
    line.push_back(executable);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

ProgramResult run_program(const std::string& executable, const std::vector<std::string>& arguments,
                          const EnvChanges& env, std::chrono::milliseconds timeout)
{
    ChildProcess child(executable, arguments, env);
    ProgramResult result;
    auto code = child.wait(timeout);
    // No code means that the time ran out. stop() then returns only after the child is reaped, so
    // the dereference below always finds a value.
    if (!code) {
        result.timed_out = true;
        code = child.stop(SIGKILL);
    }
    result.exit_code = *code;
    result.output = child.output();
    return result;
}

ProgramResult run_vyx(const std::vector<std::string>& arguments, const EnvChanges& env,
                      std::chrono::milliseconds timeout)
{
    return run_program(program_path(), arguments, env, timeout);
}

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                           const EnvChanges& env)
{
    m_pid = start_child(executable, arguments, env, m_output_fd);
}

ChildProcess::~ChildProcess()
{
    // Once an exit code is stored the pid has been reaped and the system may reuse it, so it must
    // not be signalled.
    if (!m_exit_code && m_pid > 0)
        stop(SIGKILL);
    if (m_output_fd >= 0)
        ::close(m_output_fd);
}

void ChildProcess::drain()
{
    if (m_output_fd >= 0)
        read_all(m_output_fd, m_output);
}

// Asks without blocking. The status of an ended child can be fetched only once, so it is stored at
// once, and later calls answer from m_exit_code.
bool ChildProcess::running()
{
    if (m_exit_code)
        return false;
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_exit_code = decode_status(status);
        drain();
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is checked before the clock, so even a zero timeout notices one that has already
    // ended.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_exit_code;
}

int ChildProcess::stop(int signal_number, std::chrono::milliseconds grace)
{
    if (!running())
        return *m_exit_code;
    ::kill(m_pid, signal_number);
    // The child gets the grace period to end by itself. After that SIGKILL, which cannot be
    // caught, makes the blocking waitpid below short.
    if (auto code = wait(grace))
        return *code;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_exit_code = decode_status(status);
    drain();
    return *m_exit_code;
}

std::string ChildProcess::output()
{
    drain();
    return m_output;
}

} // namespace vyx::test
