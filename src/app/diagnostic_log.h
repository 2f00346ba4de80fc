#pragma once

#include <functional>
#include <string>

namespace vyx::app
{

enum class LogLevel
{
    Debug,
    Info,
    Warning,
    Error,
    Critical,
};

// One record of the program's diagnostic log; the root logger is named "root".
struct DiagnosticRecord
{
    std::string logger;
    LogLevel level = LogLevel::Info;
    std::string message;
    std::string trace; // stack trace or error details, may be empty
};

using DiagnosticSink = std::function<void(const DiagnosticRecord&)>;

// Replaces where records go (the crash reporter turns warnings into minor errors); an empty sink
// restores the default, which writes warnings and above to standard error.
void set_diagnostic_sink(DiagnosticSink sink);

// Never raises: a failing sink is ignored.
void log_diagnostic(const DiagnosticRecord& record);

const char* log_level_name(LogLevel level);

} // namespace vyx::app
