/*
 * Hands each diagnostic record to one process-wide sink, or to standard error while none is set.
 * set_diagnostic_sink and log_diagnostic share a slot guarded by a mutex, and logging swallows
 * whatever the sink throws.
 */
#include "app/diagnostic_log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace vyx::app
{
namespace
{

std::mutex& sink_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DiagnosticSink>& sink_slot()
{
    static std::shared_ptr<DiagnosticSink> sink;
    return sink;
}

void write_to_stderr(const DiagnosticRecord& record)
{
    if (record.level < LogLevel::Warning)
        return;
    std::fprintf(stderr, "[%s] %s: %s\n", log_level_name(record.level), record.logger.c_str(),
                 record.message.c_str());
    if (!record.trace.empty())
        std::fprintf(stderr, "%s\n", record.trace.c_str());
}

} // namespace

void set_diagnostic_sink(DiagnosticSink sink)
{
    std::lock_guard lock(sink_mutex());
    // An empty function is stored as null, which is what log_diagnostic tests to choose the
    // default.
    sink_slot() = sink ? std::make_shared<DiagnosticSink>(std::move(sink)) : nullptr;
}

void log_diagnostic(const DiagnosticRecord& record)
{
    // The lock covers only the copy. A sink may therefore log or replace the sink without
    // deadlock, and a replaced one stays alive until its running calls end; it can be called from
    // several threads at once.
    std::shared_ptr<DiagnosticSink> sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    try {
        if (sink)
            (*sink)(record);
        else
            write_to_stderr(record);
    } catch (...) {
        // Diagnostics must never take the program down.
    }
}

const char* log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Critical:
        return "CRITICAL";
    }
    return "INFO";
}

} // namespace vyx::app
