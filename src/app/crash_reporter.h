#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_identity.h"
#include "app/diagnostic_log.h"
#include "common/clock.h"

namespace vyx::app
{

inline constexpr std::size_t MAX_REPORT_BYTES = 1800000;
inline constexpr std::size_t MAX_PROTOCOL_RIDERS = 250;
inline constexpr std::size_t MAX_ACTIVITY_ROWS = 150;
inline constexpr std::size_t MAX_LOG_CHARS = 96000;
inline constexpr std::uintmax_t MAX_MINOR_LOG_BYTES = 5000000;
inline constexpr std::size_t MAX_PENDING_REPORTS = 500;
inline constexpr double MINOR_REMOTE_DEDUP_SECONDS = 60.0;
inline constexpr std::size_t MAX_MINOR_BACKLOG = 100;
inline constexpr std::size_t MAX_SENT_REPORTS = 30;
inline constexpr int UPLOAD_BATCH = 20;
inline constexpr const char* UPLOAD_THREAD_NAME = "vyx-crash-report-upload";
inline constexpr const char* UNEXPECTED_EXIT_SUMMARY =
    "Az előző programfolyamat szabályos leállási jel nélkül ért véget.";

// Redaction of every diagnostic text: the shared secret forms plus "admintoken" / "synctoken" and the
// "admin token" / "sync token" spellings.
std::string redact_diagnostic(const std::string& text);

// <application data folder>/diagnostics.
std::filesystem::path diagnostic_root();

// The command line, for the environment record of every report.
void set_program_arguments(std::vector<std::string> arguments);

// Posts one report to the public web; throws on failure. The desktop's is built over PublicWebClient.
using CrashReportSender = std::function<void(const nlohmann::json& report)>;

// Files, queues and uploads the diagnostic reports of one desktop process.
class CrashReporter
{
public:
    // base_url: empty takes VYX_CRASH_REPORT_BASE_URL, else the public web's built-in address.
    // Uploads run when a sender is given or the build is packaged.
    CrashReporter(std::string app_version = APP_VERSION, std::string base_url = {},
                  CrashReportSender sender = {}, bool packaged = packaged_build(),
                  const common::Clock& clock = common::SystemClock::instance());
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    static bool packaged_build();

    CrashReporter& start_session();
    void mark_clean_shutdown(const std::string& reason = "normal");
    nlohmann::json capture_exception(const std::string& error_type, const std::string& error,
                                     const std::string& trace, const std::string& kind);
    nlohmann::json capture_message(const std::string& kind, const std::string& summary,
                                   const std::string& details);
    // Queues a minor-error event as a report unless the same kind and summary came less than 60 s ago.
    nlohmann::json queue_minor_event(const nlohmann::json& event);
    int upload_pending(int limit = UPLOAD_BATCH);
    void upload_pending_async();
    // Waits for a running upload thread (tests and the end of the process).
    void wait_for_upload();

    const std::string& app_version() const { return m_app_version; }
    const std::string& base_url() const { return m_base_url; }
    const std::string& session_id() const { return m_session_id; }
    bool uploads_enabled() const { return m_uploads_enabled; }
    bool packaged() const { return m_packaged; }
    std::filesystem::path queue_dir() const;

private:
    nlohmann::json queue_report(const std::string& kind, const std::string& severity,
                                const std::string& summary, const std::string& details,
                                const nlohmann::json* session, bool snapshots);
    void mark_crash_reported(const std::string& report_id);

    std::string m_app_version;
    std::string m_base_url;
    CrashReportSender m_sender;
    bool m_packaged;
    bool m_uploads_enabled;
    const common::Clock& m_clock;
    std::string m_session_id;
    std::mutex m_dedup_mutex;
    std::map<std::string, common::MonotonicTime> m_dedup;
    std::mutex m_thread_mutex;
    std::thread m_upload_thread;
    // A report queued while a pass runs asks for one more pass, so it never waits for the next start.
    std::mutex m_pass_mutex;
    bool m_upload_running = false;
    bool m_upload_again = false;
};

// The reporter made active by start_session; null before and after.
CrashReporter* active_crash_reporter();

// Writes a minor-error event to minor-errors.jsonl and queues it through the active reporter; without
// one it waits in the backlog (newest 100). Returns the queued report, or the event.
nlohmann::json report_minor_error(const std::string& kind, const std::string& summary,
                                  const std::string& details);
// Tests: the backlog as it stands.
std::vector<nlohmann::json> minor_error_backlog();
void clear_minor_error_backlog();

// Replaces one section ("application" when empty) of current-context.json; false when not written.
bool update_diagnostic_context(const std::string& section, const nlohmann::json& details);

// The diagnostic log's handler at level warning: each record becomes a minor error of kind
// "logging:<logger>"; records logged by that conversion on the same thread are dropped.
class DiagnosticLoggingHandler
{
public:
    void operator()(const DiagnosticRecord& record) const;
};

// Puts one DiagnosticLoggingHandler on the diagnostic log and the journal's log_error onto minor errors.
void install_diagnostic_logging();

} // namespace vyx::app
