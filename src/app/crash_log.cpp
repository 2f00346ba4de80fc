/*
 * Records crashes and serious errors in one append-only log file and passes many of them on to the
 * crash reporter. Two paths write to it. Ordinary code goes through log_event, which takes the log
 * mutex and may allocate, while the fatal signal handler uses plain system calls and its own
 * number writers, with no lock. Both share the atomic log descriptor, where -1 means that no log
 * is open and nothing is written to it. A log has to be opened for entries to be kept, and the
 * hooks have to be installed for signals, std::terminate and Qt messages to arrive here.
 */
#include "app/crash_log.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>

#include <QString>
#include <QtGlobal>

#include "app/crash_reporter.h"
#include "app/paths.h"
#include "common/clock.h"

namespace vyx::app
{
namespace
{

// Serialises log entries and changes of the descriptor and path. Being a local static, it is
// constructed on first use, so code that runs during static initialisation can log too. Signal
// handlers must not take it, since the interrupted thread may already hold it.
std::mutex& log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Use the returned reference only while holding log_mutex. An empty path means that no log is
// open.
std::filesystem::path& log_path_slot()
{
    static std::filesystem::path path;
    return path;
}

// The open crash log; read by the signal handler without a lock.
std::atomic<int> g_log_fd{-1};
// Local time offset from UTC at installation, so the signal handler can stamp without localtime.
std::atomic<long> g_utc_offset{0};
// Set when exit handlers run; from then on terminate_handler files a failure as a minor error, not
// as a crash.
std::atomic<bool> g_exiting{false};
// Claimed by the first fault and never reset, so at most one signal report is written per process.
std::atomic<bool> g_in_fatal{false};

// The signals that get fatal_signal_handler; signal_name needs a case for each to print more than
// "SIGNAL".
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Continues after short writes and retries when a signal interrupts the call. On another error the
// rest of the text is dropped silently, as there is nowhere to report it.
void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_text(int fd, const char* text)
{
    write_all(fd, text, std::strlen(text));
}

// Async-signal-safe decimal and hexadecimal writers.
void write_unsigned(int fd, unsigned long long value, int width = 0)
{
    // Digits come out lowest first, are padded with zeros up to width, then reversed: 7 with width
    // 2 is stored as "7", "0" and written as "07". A 64-bit value has at most 20 digits, so 24
    // places are enough.
    char buffer[24];
    int length = 0;
    do {
        buffer[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && length < 24);
    while (length < width && length < 24)
        buffer[length++] = '0';
    char out[24];
    for (int i = 0; i < length; ++i)
        out[i] = buffer[length - 1 - i];
    write_all(fd, out, static_cast<std::size_t>(length));
}

// Writes a fixed width with leading zeros. With 8-byte pointers that is "0x" and 16 digits, the
// first one taken by a shift of 60 bits.
void write_hex(int fd, std::uintptr_t value)
{
    char out[2 + 2 * sizeof(value)];
    out[0] = '0';
    out[1] = 'x';
    for (std::size_t i = 0; i < 2 * sizeof(value); ++i) {
        const unsigned digit = (value >> (4 * (2 * sizeof(value) - 1 - i))) & 0xF;
        out[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    }
    write_all(fd, out, sizeof(out));
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm), safe in a signal handler.
void write_local_time_signal_safe(int fd)
{
    const long long seconds = static_cast<long long>(::time(nullptr)) + g_utc_offset.load();
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates towards zero, so a time before 1970 needs a correction: -1 second gives
    // day 0 and rest -1, which becomes day -1 and rest 86399, that is 23:59:59 on the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0, so the leap day ends each computed year. For 1970-01-01,
    // days becomes 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which yields day 1,
    // month 1 and year 369 + 1600 + 1 = 1970. The final 1 is added because January and February
    // belong to the computed year that began the March before.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    write_unsigned(fd, static_cast<unsigned long long>(year), 4);
    write_text(fd, "-");
    write_unsigned(fd, static_cast<unsigned long long>(month), 2);
    write_text(fd, "-");
    write_unsigned(fd, static_cast<unsigned long long>(day), 2);
    write_text(fd, "T");
    write_unsigned(fd, static_cast<unsigned long long>(rest / 3600), 2);
    write_text(fd, ":");
    write_unsigned(fd, static_cast<unsigned long long>(rest / 60 % 60), 2);
    write_text(fd, ":");
    write_unsigned(fd, static_cast<unsigned long long>(rest % 60), 2);
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    }
    return "SIGNAL";
}

// A thread can walk only its own stack: each other thread is sent this signal in turn and writes its
// frames itself, while the faulting thread waits a bounded time for its answer.
std::atomic<int> g_dump_signal{0};
// Kernel id of the thread asked to dump; 0 means that no request is open.
std::atomic<long> g_dump_target{0};
// Set by the asked thread after its last frame and polled by dump_thread.
std::atomic<bool> g_dump_done{false};
constexpr int DUMP_ANSWER_WAIT_MS = 500;

// Walks the calling thread's own stack, so it must run in the thread whose frames are wanted.
void write_frames(int fd)
{
    // Raw frames through Boost's async-signal-safe dumper, then glibc's symbolised form, which
    // writes straight to the descriptor without allocating.
    void* frames[128];
    // The size is given in bytes while the result counts frames. The dump ends in a null frame,
    // which the loop condition leaves out.
    const std::size_t count = boost::stacktrace::safe_dump_to(0, frames, sizeof(frames));
    for (std::size_t i = 0; i < count && frames[i] != nullptr; ++i) {
        write_text(fd, "  #");
        write_unsigned(fd, i);
        write_text(fd, " ");
        write_hex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
        write_text(fd, "\n");
    }
    void* symbols[128];
    const int depth = ::backtrace(symbols, 128);
    write_text(fd, "Symbols:\n");
    ::backtrace_symbols_fd(symbols, depth, fd);
}

// Runs in the asked thread. It answers only if the target is still that thread, so a signal
// delivered after the time-out writes nothing. errno is restored because the interrupted code may
// be about to read it.
void dump_request_handler(int)
{
    const int saved_errno = errno;
    const int fd = g_log_fd.load();
    if (fd >= 0 && g_dump_target.load() == ::syscall(SYS_gettid)) {
        write_frames(fd);
        g_dump_done.store(true);
    }
    errno = saved_errno;
}

// Asks one thread for its stack and waits for it; false when it did not answer in time (it blocks
// the signal, or it is stuck inside the fault itself).
bool dump_thread(long tid)
{
    // Stays 0 until install_crash_hooks has set the handler; sending the signal without one would
    // end the process.
    const int signal = g_dump_signal.load();
    if (signal <= 0)
        return false;
    // The flag is cleared and the target set before the signal goes out, since the handler may run
    // at once and reads the target.
    g_dump_done.store(false);
    g_dump_target.store(tid);
    bool answered = false;
    if (::syscall(SYS_tgkill, ::getpid(), tid, signal) == 0) {
        const timespec step{0, 1000000};
        // Polls in steps of about 1 ms, up to 500 times, so a thread that blocks the signal delays
        // the report by roughly half a second.
        for (int waited = 0; waited < DUMP_ANSWER_WAIT_MS && !(answered = g_dump_done.load()); ++waited)
            ::nanosleep(&step, nullptr);
    }
    // Withdraws the request, so that a late handler finds no matching id.
    g_dump_target.store(0);
    return answered;
}

// The other threads, each by id and name from /proc, read with plain calls, and each with its stack.
void write_other_threads(int fd)
{
    const long self = ::syscall(SYS_gettid);
    const int dir_fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    write_text(fd, "Other threads:\n");
    char buffer[4096];
    for (;;) {
        // Reads the directory through the raw system call into a stack buffer, because opendir
        // allocates memory. A result of 0 is the end of the list and a negative one is an error.
        const long read = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof(buffer));
        if (read <= 0)
            break;
        for (long offset = 0; offset < read;) {
            // Layout of the kernel's directory record. The name really runs on past its one
            // declared byte up to a NUL, and length covers the whole record.
            struct Entry
            {
                std::uint64_t inode;
                std::int64_t next;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(buffer + offset);
            // Advances before the checks below, so that each continue still moves on to the next
            // record.
            offset += entry->length;
            // Skips "." and "..", the entries that are not thread ids.
            if (entry->name[0] < '0' || entry->name[0] > '9')
                continue;
            long tid = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            // The faulting thread has already written its own frames.
            if (tid == self)
                continue;
            char comm_path[64] = "/proc/self/task/";
            std::size_t used = std::strlen(comm_path);
            // Keeps 6 bytes free for "/comm" and its NUL. The prefix has 16 characters, so id 1234
            // ends at 20 and the suffix fills 20 to 25.
            for (const char* c = entry->name; *c != '\0' && used < sizeof(comm_path) - 6; ++c)
                comm_path[used++] = *c;
            std::memcpy(comm_path + used, "/comm", 6);
            char name[64] = {0};
            const int comm_fd = ::open(comm_path, O_RDONLY | O_CLOEXEC);
            if (comm_fd >= 0) {
                // One byte less than the buffer keeps the name terminated; the kernel ends it with
                // a newline, which is removed.
                const ssize_t got = ::read(comm_fd, name, sizeof(name) - 1);
                if (got > 0 && name[got - 1] == '\n')
                    name[got - 1] = '\0';
                ::close(comm_fd);
            }
            write_text(fd, "Thread ");
            write_unsigned(fd, static_cast<unsigned long long>(tid));
            write_text(fd, " ");
            write_text(fd, name);
            write_text(fd, ":\n");
            // Threads are asked one after another, so that each stack lands under its own heading.
            if (!dump_thread(tid))
                write_text(fd, "  (no answer: stack not available)\n");
        }
    }
    ::close(dir_fd);
}

// Writes the report if a log is open and no earlier fault has claimed it, then raises the signal
// again with its default action, so the parent process sees the true cause of death. A further
// fault skips the report and goes straight to that end. Everything called here must avoid locks
// and memory allocation.
void fatal_signal_handler(int signal)
{
    const int fd = g_log_fd.load();
    if (fd >= 0 && !g_in_fatal.exchange(true)) {
        write_text(fd, "\n[");
        write_local_time_signal_safe(fd);
        write_text(fd, "] [PID ");
        write_unsigned(fd, static_cast<unsigned long long>(::getpid()));
        write_text(fd, "] ");
        write_text(fd, FATAL_SIGNAL_KIND);
        write_text(fd, "\n");
        write_text(fd, signal_name(signal));
        write_text(fd, " in thread ");
        write_unsigned(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)));
        write_text(fd, "\nFaulting thread:\n");
        write_frames(fd);
        write_other_threads(fd);
        ::fsync(fd);
    }
    // Let the default action end the process with the signal.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The caller holds log_mutex. The entry is built as one string and flushed to disk at once, so it
// survives a process that dies right afterwards. It allocates, so signal handlers must not use it.
void write_entry(int fd, const std::string& kind, const std::string& message)
{
    std::string entry = "\n[" + common::local_iso_seconds(std::chrono::system_clock::now()) + "] [PID " +
                        std::to_string(::getpid()) + "] " + kind + "\n" + message + "\n";
    write_all(fd, entry.data(), entry.size());
    ::fdatasync(fd);
}

// Logs first and reports second, so that a failing reporter cannot lose the entry. Without a
// current exception, as when std::terminate is called directly, the type reads "unknown" and the
// message is empty.
void terminate_handler()
{
    const std::exception_ptr error = std::current_exception();
    const ExceptionText text = describe_exception(error);
    const std::string trace = text.type + ": " + text.message + "\n" + current_stack_text();
    if (g_exiting.load()) {
        log_event(UNRAISABLE_EXCEPTION_KIND, trace);
        try {
            report_minor_error(UNRAISABLE_MINOR_KIND, text.message.empty() ? "exit" : text.message, trace);
        } catch (...) {
        }
    } else {
        log_event(UNHANDLED_EXCEPTION_KIND, trace);
        try {
            if (CrashReporter* reporter = active_crash_reporter())
                reporter->capture_exception(text.type, text.message, trace, UNHANDLED_EXCEPTION_REPORT_KIND);
        } catch (...) {
        }
    }
    std::fprintf(stderr, "terminate called: %s\n", trace.c_str());
    // The abort below is the error's own end, not a second fault to dump.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

std::string message_type_name(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "QtWarningMsg";
    case QtCriticalMsg:
        return "QtCriticalMsg";
    case QtFatalMsg:
        return "QtFatalMsg";
    case QtDebugMsg:
        return "QtDebugMsg";
    case QtInfoMsg:
        return "QtInfoMsg";
    }
    return "QtWarningMsg";
}

// Strips blanks, tabs and line ends on both sides; text made only of these becomes empty.
std::string trimmed(std::string text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Drops debug and info messages, logs the others and then reports them. Qt aborts after a fatal
// message, so that one goes to the crash reporter directly instead of being filed as a minor
// error.
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    const std::string location =
        trimmed(std::string(context.file ? context.file : "") + ":" + std::to_string(context.line) + " " +
                std::string(context.function ? context.function : ""));
    const std::string type_name = message_type_name(type);
    const std::string message = text.toStdString();
    log_event("QT_" + type_name, location + "\n" + message);
    // An exception must not travel back into the Qt code that issued the message.
    try {
        if (type == QtFatalMsg) {
            if (CrashReporter* reporter = active_crash_reporter())
                reporter->capture_message("qt_fatal", message, location);
        } else {
            report_minor_error("qt:" + type_name, message, location);
        }
    } catch (...) {
    }
}

void mark_exiting()
{
    g_exiting.store(true);
}

} // namespace

// An empty path selects app-crash.log in the logs directory. On failure it returns false and
// leaves a log that was already open in use.
bool open_crash_log(const std::filesystem::path& path)
{
    std::filesystem::path target = path;
    try {
        if (target.empty())
            target = logs_dir() / "app-crash.log";
        std::filesystem::create_directories(target.parent_path());
    } catch (...) {
        return false;
    }
    // Append mode puts each write at the current end of the file, and close-on-exec keeps the
    // descriptor out of programs started later.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::lock_guard lock(log_mutex());
    // The new descriptor is published before the old one is closed, so a signal handler that loads
    // it from now on does not get a closed one.
    const int old = g_log_fd.exchange(fd);
    if (old >= 0)
        ::close(old);
    log_path_slot() = target;
    return true;
}

// Gives the open log's path, or the default one when none is open, so a returned path does not
// prove that the file exists. It is empty if the logs directory cannot be determined.
std::filesystem::path crash_log_path()
{
    std::lock_guard lock(log_mutex());
    if (!log_path_slot().empty())
        return log_path_slot();
    try {
        return logs_dir() / "app-crash.log";
    } catch (...) {
        return {};
    }
}

// Later events are dropped until a log is opened again.
void close_crash_log()
{
    std::lock_guard lock(log_mutex());
    const int old = g_log_fd.exchange(-1);
    if (old >= 0)
        ::close(old);
    log_path_slot().clear();
}

// Does nothing when no log is open. The mutex is not recursive, so do not call this while holding
// it.
void log_event(const std::string& kind, const std::string& message)
{
    try {
        std::lock_guard lock(log_mutex());
        const int fd = g_log_fd.load();
        if (fd >= 0)
            write_entry(fd, kind, message);
    } catch (...) {
        // The crash log never takes the program down.
    }
}

// The UTC offset is taken once here, so a later daylight-saving change does not show in the times
// of signal reports. Ordinary entries compute their local time afresh.
void install_crash_hooks()
{
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    if (::localtime_r(&now, &local) != nullptr)
        g_utc_offset.store(local.tm_gmtoff);
    // Loads the unwinder now: its first use may allocate, which a signal handler must not do.
    void* warm[4];
    (void)::backtrace(warm, 4);

    std::set_terminate(terminate_handler);
    static std::once_flag exit_hook;
    // Registered once even if the hooks are installed again. Exit handlers and static destructors
    // run in reverse order, so objects constructed before this point are destroyed after the flag
    // is set.
    std::call_once(exit_hook, [] { std::atexit(mark_exiting); });

    struct sigaction action
    {};
    action.sa_handler = fatal_signal_handler;
    sigemptyset(&action.sa_mask);
    // The default action is restored on entry, so the handler serves each signal once. The
    // alternate stack is used only in threads that have set one up; without it, a stack overflow
    // leaves no room for the handler.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signal : FATAL_SIGNALS)
        ::sigaction(signal, &action, nullptr);

    struct sigaction dump
    {};
    dump.sa_handler = dump_request_handler;
    sigemptyset(&dump.sa_mask);
    // Lets restartable system calls resume in threads that were interrupted just to show their
    // stack.
    dump.sa_flags = SA_RESTART | SA_ONSTACK;
    // Published only if the handler was installed; otherwise dump_thread reports every thread as
    // unanswered.
    const int dump_signal = SIGRTMIN + 6;
    if (::sigaction(dump_signal, &dump, nullptr) == 0)
        g_dump_signal.store(dump_signal);

    qInstallMessageHandler(qt_message_handler);
}

// An exception ends the body but not the process: it is logged, reported and swallowed, and the
// thread returns normally. The stack text is taken in the catch block, so it shows this function
// and its callers, not the place of the throw.
void run_guarded_thread(const std::string& name, const std::function<void()>& body)
{
    try {
        body();
    } catch (...) {
        const ExceptionText text = describe_exception(std::current_exception());
        const std::string trace = text.type + ": " + text.message + "\n" + current_stack_text();
        log_event("THREAD_EXCEPTION: " + name, trace);
        try {
            if (CrashReporter* reporter = active_crash_reporter())
                reporter->capture_exception(text.type, text.message, trace, "thread_exception:" + name);
        } catch (...) {
        }
    }
}

// The returned function owns its name and body, so it can outlive the caller's variables.
std::function<void()> guarded_thread_body(std::string name, std::function<void()> body)
{
    return [name = std::move(name), body = std::move(body)] { run_guarded_thread(name, body); };
}

// For errors that cannot be passed to a caller. The summary is the error's message, else the
// occasion, else a fixed text, so it is not empty when either of the first two is given.
void report_unraisable(std::exception_ptr error, const std::string& occasion)
{
    const ExceptionText text = describe_exception(error);
    const std::string trace = text.type + ": " + text.message + "\n" + occasion + "\n" + current_stack_text();
    log_event(UNRAISABLE_EXCEPTION_KIND, trace);
    const std::string summary = !text.message.empty() ? text.message
                                : !occasion.empty()   ? occasion
                                                      : std::string(UNRAISABLE_FALLBACK_SUMMARY);
    try {
        report_minor_error(UNRAISABLE_MINOR_KIND, summary, trace);
    } catch (...) {
    }
}

// A null pointer gives "unknown" with no message. A thrown int gives type "int" and no message, as
// only std::exception carries one.
ExceptionText describe_exception(std::exception_ptr error)
{
    ExceptionText text{"unknown", ""};
    if (!error)
        return text;
    // Rethrown so that the runtime names the type of this error, not of whatever else is current.
    try {
        std::rethrow_exception(error);
    } catch (...) {
        if (const std::type_info* type = abi::__cxa_current_exception_type(); type != nullptr) {
            int status = 0;
            // The demangled name is allocated with malloc, hence the free below, which accepts
            // null. If demangling fails, the raw type name is used.
            char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            text.type = status == 0 && demangled ? demangled : type->name();
            std::free(demangled);
        }
        try {
            throw;
        } catch (const std::exception& failure) {
            text.message = failure.what();
        } catch (...) {
        }
    }
    return text;
}

// Shows the stack of this call, and is empty if the trace cannot be built.
std::string current_stack_text()
{
    try {
        return boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    } catch (...) {
        return {};
    }
}

// Falls back to "thread" only when the lookup fails.
std::string current_thread_name()
{
    char name[64] = {0};
    if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) != 0)
        return "thread";
    return name;
}

} // namespace vyx::app
