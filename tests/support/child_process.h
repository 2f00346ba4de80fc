#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vyx::test
{

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProgramResult
{
    int exit_code = -1;     // exit status, or 128 + signal number
    bool timed_out = false; // killed after the time-out
    std::string output;     // standard output and standard error together
};

// The built vyx-kavro-manager.
std::string program_path();

// A command line run under a launcher (a program and its arguments before the command, as prlimit's),
// or the command line itself when there is none; the first element is the program to execute.
std::vector<std::string> launched(const std::vector<std::string>& launcher, const std::string& executable,
                                  const std::vector<std::string>& arguments);

// Runs a program to its end (killed after the time-out) and collects its output.
ProgramResult run_program(const std::string& executable, const std::vector<std::string>& arguments,
                          const EnvChanges& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs the built program.
ProgramResult run_vyx(const std::vector<std::string>& arguments, const EnvChanges& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A child left running in the background (servers); killed when the object goes.
class ChildProcess
{
public:
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const EnvChanges& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Sends the signal and waits for the end; returns the exit code (128 + signal when killed).
    int stop(int signal_number = 15, std::chrono::milliseconds grace = std::chrono::seconds(10));
    // Waits for the child's own end; std::nullopt when it is still running after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // What the child printed so far (standard output and standard error).
    std::string output();

private:
    void drain();

    pid_t m_pid = -1;
    int m_output_fd = -1;
    std::optional<int> m_exit_code;
    std::string m_output;
};

} // namespace vyx::test
