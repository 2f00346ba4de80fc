#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace vyx::app
{

// Kinds of the crash-log entries written by the hooks.
inline constexpr const char* UNHANDLED_EXCEPTION_KIND = "UNHANDLED_EXCEPTION";
inline constexpr const char* FATAL_SIGNAL_KIND = "FATAL_SIGNAL";
inline constexpr const char* UNRAISABLE_EXCEPTION_KIND = "UNRAISABLE_EXCEPTION";
// Report kind of an unhandled error of the main thread and minor-error kind of an unraisable one.
inline constexpr const char* UNHANDLED_EXCEPTION_REPORT_KIND = "unhandled_exception";
inline constexpr const char* UNRAISABLE_MINOR_KIND = "unraisable_exception";
inline constexpr const char* UNRAISABLE_FALLBACK_SUMMARY = "A hiba nem adható tovább a hívónak.";

// Opens the crash log in append mode (logs/app-crash.log in the application data folder unless a path is
// given); a second call replaces the file. False when it can't be opened (entries are then dropped).
bool open_crash_log(const std::filesystem::path& path = {});
std::filesystem::path crash_log_path();
void close_crash_log();

// One entry: "\n[<local time>] [PID <pid>] <kind>\n<message>\n", written with one write and flushed.
void log_event(const std::string& kind, const std::string& message);

// The terminate handler, the fatal-signal dump and the toolkit's message handler.
void install_crash_hooks();

// Runs a thread's body; an error that escapes is logged as "THREAD_EXCEPTION: <name>" and captured as
// "thread_exception:<name>", and the thread ends normally.
void run_guarded_thread(const std::string& name, const std::function<void()>& body);
// Wraps a thread's entry point in run_guarded_thread.
std::function<void()> guarded_thread_body(std::string name, std::function<void()> body);

// An error nobody can receive (a destructor, clean-up at exit): crash-log entry and minor error.
void report_unraisable(std::exception_ptr error, const std::string& occasion);

// Type name and message of an error (the type demangled; "unknown" for a non-standard one).
struct ExceptionText
{
    std::string type;
    std::string message;
};
ExceptionText describe_exception(std::exception_ptr error);

// The calling thread's stack as text.
std::string current_stack_text();

// The calling thread's name (as the system knows it).
std::string current_thread_name();

} // namespace vyx::app
