#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyx::app
{

inline constexpr const char* UI_CHILD_ARGUMENT = "--desktop-ui";
inline constexpr int MAX_CRASHES_IN_WINDOW = 3;
inline constexpr double CRASH_WINDOW_SECONDS = 300.0;

using Environment = std::map<std::string, std::string>;

// True only for a packaged build started as the desktop (no UI child or service switch),
// unless VYX_DISABLE_DESKTOP_SUPERVISOR is exactly "1".
bool should_supervise(const std::vector<std::string>& arguments, bool packaged,
                      const Environment& environment);

struct SupervisorInputs
{
    // Starts the child and waits for it; returns its exit code or throws std::runtime_error.
    std::function<int(const std::vector<std::string>& command, const Environment& environment)> run_child;
    std::function<double()> monotonic_seconds;
    std::function<void(double seconds)> sleep;
    std::function<void(const std::string& message)> log;
};

// The supervision loop; returns the supervisor's exit code.
int supervise_desktop(const std::string& executable, const std::vector<std::string>& arguments,
                      const Environment& environment, const SupervisorInputs& inputs);

// Real process starter, clock, sleep and the log in logs/desktop-supervisor.log.
SupervisorInputs default_supervisor_inputs(const Environment& environment);

// No value: the caller goes on as the desktop or a service. Else the process's exit code.
std::optional<int> run_desktop_supervisor_if_needed(int argc, char** argv);

Environment current_environment();

} // namespace vyx::app
