/*
 * Turns errors, fatal messages and unclean exits into JSON report files and hands them to a sender
 * from a background thread. start_session judges the previous run by the session file it left,
 * then writes its own and becomes the target of minor errors, which until then wait in a bounded
 * backlog. Captures and minor errors meet in queue_report, which gathers context, logs and
 * environment and writes the file into the queue folder. upload_pending sends from pending, oldest
 * first, and moves what went out to sent. File-scope mutexes guard the files and lists that
 * threads share.
 */
#include "app/crash_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <pthread.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QtGlobal>

#include "app/activity_log.h"
#include "app/crash_log.h"
#include "app/diagnostic_log.h"
#include "app/paths.h"
#include "common/ids.h"
#include "common/json.h"
#include "common/redact.h"
#include "http/transport_failure.h"

namespace vyx::app
{
namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace
{

std::mutex g_minor_mutex;   // minor-error file and backlog
std::mutex g_context_mutex; // context file
std::mutex g_upload_mutex;  // upload passes of the process
// Not owned. Set by start_session and cleared by the destructor of the same reporter; while it is
// null, minor errors go to g_backlog.
std::atomic<CrashReporter*> g_active{nullptr};
std::vector<Json> g_backlog;
std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;

std::string machine_name()
{
    // The buffer is zeroed and one byte is held back from gethostname, because a truncated name
    // need not come with a terminator.
    char name[256] = {0};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

std::string now_iso()
{
    return common::utc_iso(std::chrono::system_clock::now());
}

// First n code points of UTF-8 text.
std::string utf8_head(const std::string& text, std::size_t n)
{
    // Counts lead bytes and cuts in front of the one that would be number n + 1, so a character is
    // never split. For "aéb" (61 C3 A9 62) and n = 2, the count reaches 2 at C3, A9 is passed
    // over, and the cut falls at index 3, giving "aé".
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// Last n code points of UTF-8 text.
std::string utf8_tail(const std::string& text, std::size_t n)
{
    // Walks backwards, passing over continuation bytes (10xxxxxx), and cuts at the n-th lead byte.
    // "aéb" with n = 2 counts the b, skips A9, counts C3 and returns "éb".
    std::size_t count = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80) {
            ++count;
            if (count == n)
                return text.substr(i - 1);
        }
    }
    return text;
}

// Invalid bytes become U+FFFD, so the text always encodes as JSON.
std::string valid_utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: C3 >> 5 is 6, so 2 bytes; E2 >>
        // 4 is 14, so 3. A stray continuation byte such as A9 matches no case and gets 0, which
        // counts as invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence that runs past the end of the text is invalid too; this test also keeps the
        // loop below within the string.
        bool ok = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            // One byte is skipped, not the announced length, so the bytes after a broken lead are
            // judged afresh: C3 41 becomes U+FFFD followed by "A", and the letter is not lost.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string dump_pretty(const Json& value)
{
    return common::dumps(value, common::DumpOptions{.spaced = true, .indent = 2});
}

// Target name + ".tmp", then moved over the target, as the queue's readers expect.
void write_via_tmp(const fs::path& target, const std::string& content)
{
    // The queue scans take files by the extension .json; "<id>.json.tmp" has the extension .tmp,
    // so a half-written report is not picked up.
    const fs::path temp = target.string() + ".tmp";
    {
        // The inner scope closes the stream before the rename. The flush comes before the second
        // check because buffered data may not reach the disk until then, and a full disk would
        // otherwise go unnoticed and the target be replaced by a cut file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw fs::filesystem_error("cannot write", temp, std::make_error_code(std::errc::io_error));
        out << content;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw fs::filesystem_error("cannot write", temp, std::make_error_code(std::errc::io_error));
        }
    }
    fs::rename(temp, target);
}

void write_json_file(const fs::path& target, const Json& value)
{
    write_via_tmp(target, dump_pretty(value) + "\n");
}

// A missing, unreadable or unparsable file comes back as a null value, not as an exception.
// Callers therefore test is_object() before they use the result.
Json read_json_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Json();
    std::stringstream buffer;
    buffer << in.rdbuf();
    return common::parse_json(buffer.str()).value_or(Json());
}

std::string log_tail(const fs::path& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return {};
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        // Two bytes are read per wanted character. That fills the limit for text of one- and
        // two-byte characters; wider ones give a shorter tail. The seek may land inside a
        // character, whose leftover bytes valid_utf8 turns into U+FFFD.
        const std::streamoff want = static_cast<std::streamoff>(2 * MAX_LOG_CHARS);
        in.seekg(size > want ? size - want : 0);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return redact_diagnostic(utf8_tail(valid_utf8(bytes), MAX_LOG_CHARS));
    } catch (...) {
        return {};
    }
}

std::string iso_seconds_utc(fs::file_time_type time)
{
    // file_time_type's clock is not system_clock here: carried over by the distance from now.
    const auto system =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                               time - fs::file_time_type::clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(system);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

// Takes up to three readable protocol files, newest first. A file that has vanished or holds no
// JSON object doesn't use up a place; the next older one is tried instead.
Json protocol_snapshots()
{
    Json snapshots = Json::array();
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    try {
        const fs::path root = app_data_dir() / "protocols";
        std::error_code error;
        if (!fs::is_directory(root, error))
            return snapshots;
        for (auto it =
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            if (!it->is_regular_file(error))
                continue;
            const std::string name = it->path().filename().string();
            const bool protocol = name.ends_with(".vyx-protocol.json");
            // Recovery copies are recognised by their folder: a .json file counts when its direct
            // parent is named "recovery", whatever the file itself is called.
            const bool recovery =
                it->path().extension() == ".json" && it->path().parent_path().filename() == "recovery";
            if (protocol || recovery)
                files.emplace_back(it->last_write_time(error), it->path());
        }
    } catch (...) {
        return snapshots;
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [time, path] : files) {
        if (snapshots.size() >= 3)
            break;
        if (!fs::exists(path))
            continue;
        Json payload = read_json_file(path);
        if (!payload.is_object())
            continue;
        // Riders in the file's own order, so "the last 250" means what the document says.
        try {
            std::ifstream in(path, std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            // Json keeps object keys sorted, so the payload read above has lost the file's order.
            // The second parse keeps it for the trimming; if that parse fails, the payload stays
            // as first read.
            OJson ordered = OJson::parse(buffer.str());
            if (ordered.contains("riders") && ordered["riders"].is_object() &&
                ordered["riders"].size() > MAX_PROTOCOL_RIDERS) {
                // The first entries go and the last MAX_PROTOCOL_RIDERS stay. With a limit of 250,
                // 300 riders give dropped = 50, so indexes 50 to 299 are copied and
                // riders_truncated says 50.
                const std::size_t dropped = ordered["riders"].size() - MAX_PROTOCOL_RIDERS;
                OJson kept = OJson::object();
                std::size_t index = 0;
                for (auto item = ordered["riders"].begin(); item != ordered["riders"].end();
                     ++item, ++index) {
                    if (index >= dropped)
                        kept[item.key()] = item.value();
                }
                ordered["riders"] = std::move(kept);
                ordered["riders_truncated"] = dropped;
                payload = Json::parse(ordered.dump());
            }
        } catch (...) {
        }
        snapshots.push_back(Json{{"file", path.filename().string()},
                                 {"modified_at", iso_seconds_utc(time)},
                                 {"payload", payload}});
    }
    return snapshots;
}

Json environment_record(bool packaged)
{
    Json env;
    struct utsname system_info
    {};
    const bool have_uname = ::uname(&system_info) == 0;
    const std::string system = have_uname ? system_info.sysname : "Linux";
    const std::string release = have_uname ? system_info.release : "";
    const std::string version = have_uname ? system_info.version : "";
    const std::string machine = have_uname ? system_info.machine : "";
    env["platform"] = system + "-" + release + "-" + machine;
    env["system"] = system;
    env["release"] = release;
    env["version"] = version;
    env["architecture"] = machine;
    env["processor"] = machine;
    env["machine_name"] = machine_name();
    // sysconf returns -1 when the count is unknown; the lower bound turns that into 1.
    env["cpu_count"] = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
#if defined(__clang__)
    env["runtime_implementation"] = "clang";
#else
    env["runtime_implementation"] = "gcc";
#endif
    env["runtime_version"] = __VERSION__;
    // The first value is the Qt version compiled against, the second the one loaded at run time;
    // they can differ when Qt is linked dynamically.
    env["qt_binding_version"] = QT_VERSION_STR;
    env["qt"] = qVersion();
    // start_session reads this flag back from queued reports to tell those of development runs
    // from those of packaged builds.
    env["frozen"] = packaged;
    // Null means the size could not be read, which keeps it apart from a disk with 0 bytes free.
    env["disk_free_bytes"] = nullptr;
    env["disk_total_bytes"] = nullptr;
    try {
        struct statvfs disk
        {};
        if (::statvfs(app_data_dir().c_str(), &disk) == 0) {
            // f_bavail counts the blocks open to ordinary users, without the reserved ones. The
            // cast widens before the multiplication: 2,000,000 blocks of 4096 bytes are
            // 8,192,000,000 bytes, more than 32 bits hold.
            env["disk_free_bytes"] = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
            env["disk_total_bytes"] = static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize;
        }
    } catch (...) {
    }
    Json arguments = Json::array();
    {
        std::lock_guard lock(g_arguments_mutex);
        for (const std::string& argument : g_arguments)
            arguments.push_back(redact_diagnostic(valid_utf8(argument)));
    }
    env["arguments"] = arguments;
    return env;
}

// The newest MAX_ACTIVITY_ROWS entries in the order read_activities gives them. An error halfway
// returns an empty array, not the rows collected so far.
Json activity_tail()
{
    Json rows = Json::array();
    try {
        const std::vector<ActivityEntry> entries = read_activities();
        // The comparison comes first because the sizes are unsigned: subtracting from a shorter
        // list would wrap round to a huge start index.
        const std::size_t start = entries.size() > MAX_ACTIVITY_ROWS ? entries.size() - MAX_ACTIVITY_ROWS : 0;
        for (std::size_t i = start; i < entries.size(); ++i)
            rows.push_back(Json::parse(to_json_line(entries[i]).dump()));
    } catch (...) {
        return Json::array();
    }
    return rows;
}

// Queue files oldest first by modification time.
std::vector<fs::path> files_by_age(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code error;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().extension() == ".json")
            files.emplace_back(entry.last_write_time(error), entry.path());
    }
    // Pairs compare by time and then by path, so files with equal times still have a fixed order.
    std::sort(files.begin(), files.end());
    std::vector<fs::path> out;
    for (auto& file : files)
        out.push_back(std::move(file.second));
    return out;
}

// Makes room by deleting the oldest minor reports until the limit is met. Reports of other kinds
// are passed over, so a queue full of crashes may stay above the limit.
void prune_queue(const fs::path& folder)
{
    std::vector<fs::path> files = files_by_age(folder);
    if (files.size() <= MAX_PENDING_REPORTS)
        return;
    std::size_t remaining = files.size();
    for (const fs::path& file : files) {
        if (remaining <= MAX_PENDING_REPORTS)
            break;
        const Json report = read_json_file(file);
        if (report.is_object() && report.value("kind", std::string()).starts_with("minor:")) {
            std::error_code error;
            // The count drops only when a file really went, so a failed removal makes the loop go
            // on to the next minor report.
            if (fs::remove(file, error))
                --remaining;
        }
    }
}

// Builds the event and appends it as one line to the local log. The caller holds g_minor_mutex,
// since the size check, the rotation and the append must not interleave between threads.
Json write_minor_event(const std::string& kind, const std::string& summary, const std::string& details)
{
    Json event;
    event["occurred_at"] = now_iso();
    event["severity"] = "warning";
    event["kind"] = kind.empty() ? std::string("minor_error") : utf8_head(valid_utf8(kind), 80);
    event["summary"] = utf8_head(redact_diagnostic(valid_utf8(summary)), 1000);
    // Redaction runs before the cut: if the cut fell between a key word and its value, the value
    // alone would no longer match the pattern. The end of the details is kept, but the beginning
    // of the summary.
    event["details"] = utf8_tail(redact_diagnostic(valid_utf8(details)), 50000);
    event["machine_name"] = machine_name();
    event["pid"] = ::getpid();
    event["thread"] = current_thread_name();
    try {
        const fs::path folder = diagnostic_root();
        fs::create_directories(folder);
        const fs::path file = folder / "minor-errors.jsonl";
        std::error_code error;
        // The log has one older generation, which is removed before the current file takes its
        // name. The size is checked before the append, so the file can pass the limit by the line
        // that is then written.
        if (fs::exists(file, error) && fs::file_size(file, error) >= MAX_MINOR_LOG_BYTES) {
            fs::remove(folder / "minor-errors.1.jsonl", error);
            fs::rename(file, folder / "minor-errors.1.jsonl", error);
        }
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << common::dumps(event) << "\n";
    } catch (...) {
        // A line that can't be written is dropped; the event still travels.
    }
    return event;
}

// Set while the logging handler reports a record on this thread. Being per thread, it doesn't hold
// back warnings that other threads log meanwhile.
thread_local bool t_inside_logging = false;

} // namespace

std::string redact_diagnostic(const std::string& text)
{
    // The shared helper knows admin_token and "admin token:"; the run-together spellings are added here.
    static const std::regex joined(R"(((?:admin|sync)token)([ \t]*[=:][ \t]*)[^\s,;]+)", std::regex::icase);
    // This step turns "SyncToken = abc, next" into "SyncToken = ***, next": name and separator are
    // kept as written, and the value ends at white space, a comma or a semicolon.
    return common::redact(std::regex_replace(text, joined, "$1$2***"));
}

fs::path diagnostic_root()
{
    return app_data_dir() / "diagnostics";
}

void set_program_arguments(std::vector<std::string> arguments)
{
    std::lock_guard lock(g_arguments_mutex);
    g_arguments = std::move(arguments);
}

bool CrashReporter::packaged_build()
{
#if VYX_PACKAGED_BUILD
    return true;
#else
    return false;
#endif
}

// m_uploads_enabled tests the member, because the parameter has already been moved from. Members
// are initialised in declaration order, so m_sender must stay declared before m_uploads_enabled.
CrashReporter::CrashReporter(std::string app_version, std::string base_url, CrashReportSender sender,
                             bool packaged, const common::Clock& clock)
    : m_app_version(std::move(app_version)), m_sender(std::move(sender)), m_packaged(packaged),
      m_uploads_enabled(m_sender != nullptr || packaged), m_clock(clock), m_session_id(common::uuid4())
{
    if (base_url.empty()) {
        // An address passed by the caller wins over the environment variable, and that over the
        // built-in one. A variable set to an empty text counts as unset.
        const char* env = std::getenv("VYX_CRASH_REPORT_BASE_URL");
        base_url = env != nullptr && *env != '\0' ? env : "https://kavro.vyx.hu";
    }
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();
    m_base_url = base_url;
}

CrashReporter::~CrashReporter()
{
    // The pointer is cleared only if it still names this object, so a reporter started later stays
    // active. A failed exchange overwrites its first argument, hence the local copy.
    CrashReporter* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    // The upload thread works on this object's members, so it must have ended before they are
    // destroyed.
    wait_for_upload();
}

fs::path CrashReporter::queue_dir() const
{
    // upload_pending reads "pending" alone; a reporter without uploads writes to a folder that is
    // never sent from.
    return diagnostic_root() / (m_uploads_enabled ? "pending" : "developer-local");
}

CrashReporter& CrashReporter::start_session()
{
    try {
        const fs::path root = diagnostic_root();
        fs::create_directories(root);
        const fs::path session_file = root / "active-session.json";
        const Json previous = read_json_file(session_file);
        // Reads what the previous run left, so it must come before the new session is written over
        // the same file. A missing flag counts as false: a run that wrote neither a clean shutdown
        // nor a reported crash is taken as an unexpected exit.
        if (previous.is_object() && previous.contains("session_id") &&
            !previous.value("clean_shutdown", false) && !previous.value("crash_reported", false)) {
            // The previous session is passed along so that the report shows the run that died, not
            // the one starting now.
            queue_report("unexpected_process_exit", "error", UNEXPECTED_EXIT_SUMMARY, "", &previous, true);
        }
        Json session;
        session["session_id"] = m_session_id;
        session["pid"] = ::getpid();
        session["started_at"] = now_iso();
        session["app_version"] = m_app_version;
        session["clean_shutdown"] = false;
        session["crash_reported"] = false;
        write_json_file(session_file, session);
        // Must come before the backlog is emptied. report_minor_error looks at the pointer under
        // g_minor_mutex, so an event is either in the backlog before the swap below or sees this
        // reporter; none is left behind between the two.
        g_active.store(this);

        // Reports an earlier development run left in the upload queue are never sent.
        const fs::path pending = root / "pending";
        std::error_code error;
        if (fs::is_directory(pending, error)) {
            for (const fs::path& file : files_by_age(pending)) {
                const Json report = read_json_file(file);
                if (report.is_object() && report.contains("environment") &&
                    report["environment"].is_object() &&
                    report["environment"].value("frozen", true) == false) {
                    fs::create_directories(root / "developer-local");
                    fs::rename(file, root / "developer-local" / file.filename(), error);
                }
            }
        }
        std::vector<Json> backlog;
        {
            std::lock_guard lock(g_minor_mutex);
            // The swap keeps the lock short: the events are queued after it is released, since
            // queue_minor_event builds and writes whole reports.
            backlog.swap(g_backlog);
        }
        for (const Json& event : backlog)
            queue_minor_event(event);
        update_diagnostic_context(
            "application",
            Json{{"state", "running"}, {"session_id", m_session_id}, {"version", m_app_version}});
        upload_pending_async();
    } catch (...) {
        // The reporter still captures; only this start's bookkeeping is incomplete.
    }
    return *this;
}

void CrashReporter::mark_clean_shutdown(const std::string& reason)
{
    try {
        const fs::path session_file = diagnostic_root() / "active-session.json";
        Json session = read_json_file(session_file);
        // If another run has started since, the file holds that run's id; marking it would hide an
        // unclean end of that run from the next start.
        if (!session.is_object() || session.value("session_id", std::string()) != m_session_id)
            return;
        session["clean_shutdown"] = true;
        session["shutdown_at"] = now_iso();
        session["shutdown_reason"] = reason;
        write_json_file(session_file, session);
        update_diagnostic_context(
            "application", Json{{"state", "stopped"}, {"session_id", m_session_id}, {"reason", reason}});
    } catch (...) {
    }
}

// Tells the next start that this run's crash already has a report, so that no unexpected exit is
// filed for it as well. An empty id means queue_report failed; the session then stays unmarked and
// the next start still reports the exit.
void CrashReporter::mark_crash_reported(const std::string& report_id)
{
    if (report_id.empty())
        return;
    try {
        const fs::path session_file = diagnostic_root() / "active-session.json";
        Json session = read_json_file(session_file);
        if (!session.is_object() || session.value("session_id", std::string()) != m_session_id)
            return;
        session["crash_reported"] = true;
        session["crash_report_id"] = report_id;
        write_json_file(session_file, session);
    } catch (...) {
    }
}

Json CrashReporter::capture_exception(const std::string& error_type, const std::string& error,
                                      const std::string& trace, const std::string& kind)
{
    const std::string summary = error.empty() ? error_type : error;
    Json report = queue_report(kind, "error", summary, trace, nullptr, true);
    // A failed worker thread doesn't end the process, so the session stays unmarked and a later
    // sudden exit is still noticed at the next start.
    if (!kind.starts_with("thread_exception"))
        mark_crash_reported(report.value("report_id", std::string()));
    upload_pending_async();
    return report;
}

Json CrashReporter::capture_message(const std::string& kind, const std::string& summary,
                                    const std::string& details)
{
    Json report = queue_report(kind, "error", summary, details, nullptr, true);
    std::string lower = kind;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Qt aborts the process after a fatal message, so this kind is the one here that accounts for
    // the end of the session. The comparison ignores case: "QT_FATAL" counts too.
    if (lower == "qt_fatal")
        mark_crash_reported(report.value("report_id", std::string()));
    upload_pending_async();
    return report;
}

Json CrashReporter::queue_minor_event(const Json& event)
{
    const std::string kind = event.value("kind", std::string("minor_error"));
    const std::string summary = event.value("summary", std::string());
    // Events are the same when kind and summary match; differing details don't make a new one.
    const std::string key = kind + "\n" + summary;
    {
        std::lock_guard lock(m_dedup_mutex);
        const common::MonotonicTime now = m_clock.monotonic();
        const auto found = m_dedup.find(key);
        const bool recent =
            found != m_dedup.end() &&
            std::chrono::duration<double>(now - found->second).count() < MINOR_REMOTE_DEDUP_SECONDS;
        // The time is renewed for repeats too, so the window slides. Events at 0, 0.6 and 1.2
        // windows queue just the first: the third is 0.6 windows after the second. A steady error
        // is queued again after a full window of silence.
        m_dedup[key] = now;
        if (recent) {
            Json result = event;
            result["report_id"] = "";
            result["remote_deduplicated"] = true;
            return result;
        }
        // Sweeps out entries whose window has passed, which no longer suppress anything. Younger
        // ones stay even if the map is still above 1000.
        if (m_dedup.size() > 1000) {
            for (auto it = m_dedup.begin(); it != m_dedup.end();) {
                if (std::chrono::duration<double>(now - it->second).count() >= MINOR_REMOTE_DEDUP_SECONDS)
                    it = m_dedup.erase(it);
                else
                    ++it;
            }
        }
    }
    // prune_queue knows expendable reports by the "minor:" prefix. Protocol snapshots are left out
    // of these reports.
    Json report = queue_report("minor:" + kind, "warning", summary, event.value("details", std::string()),
                               nullptr, false);
    upload_pending_async();
    return report;
}

// Gathers the report, writes it to the queue and returns it. On failure the result has an empty
// report_id, which is how callers learn that no file was queued; nothing is thrown from the
// gathering and writing.
Json CrashReporter::queue_report(const std::string& kind, const std::string& severity,
                                 const std::string& summary, const std::string& details, const Json* session,
                                 bool snapshots)
{
    const std::string report_id = common::uuid4();
    const std::string report_kind = kind.empty() ? std::string("unknown") : utf8_head(valid_utf8(kind), 80);
    try {
        Json context;
        {
            std::lock_guard lock(g_context_mutex);
            context = read_json_file(diagnostic_root() / "current-context.json");
        }
        if (!context.is_object())
            context = Json::object();
        // A given session replaces the one on disk; start_session uses this while the file still
        // belongs to the run before.
        Json current_session = session ? *session : read_json_file(diagnostic_root() / "active-session.json");
        if (!current_session.is_object())
            current_session = Json::object();
        Json report;
        report["report_id"] = report_id;
        report["occurred_at"] = now_iso();
        report["kind"] = report_kind;
        report["severity"] = utf8_head(severity, 20);
        report["app_version"] = m_app_version;
        report["summary"] = utf8_head(redact_diagnostic(valid_utf8(summary)), 1000);
        report["details"] = utf8_tail(redact_diagnostic(valid_utf8(details)), 200000);
        report["session"] = current_session;
        report["environment"] = environment_record(m_packaged);
        report["context"] = context;
        report["activity_tail"] = activity_tail();
        report["application_log_tail"] = log_tail(crash_log_path());
        report["supervisor_log_tail"] = log_tail(logs_dir() / "desktop-supervisor.log");
        report["protocol_snapshots"] = snapshots ? protocol_snapshots() : Json::array();

        std::string text = dump_pretty(report);
        // An oversized report is reduced in one pass: the newest snapshot, the last 50 activity
        // rows (of 120, indexes 70 to 119) and 20000 characters of each log. Summary, details and
        // context stay whole, and report_truncated marks the loss.
        if (text.size() > MAX_REPORT_BYTES) {
            if (report["protocol_snapshots"].size() > 1)
                report["protocol_snapshots"] = Json::array({report["protocol_snapshots"][0]});
            Json& rows = report["activity_tail"];
            if (rows.size() > 50)
                rows = Json(std::vector<Json>(rows.end() - 50, rows.end()));
            for (const char* tail : {"application_log_tail", "supervisor_log_tail"})
                report[tail] = utf8_tail(report[tail].get<std::string>(), 20000);
            report["report_truncated"] = true;
            text = dump_pretty(report);
        }
        const fs::path folder = queue_dir();
        fs::create_directories(folder);
        write_via_tmp(folder / (report_id + ".json"), text + "\n");
        prune_queue(folder);
        return report;
    } catch (...) {
        return Json{{"report_id", ""}, {"kind", report_kind}, {"summary", summary}};
    }
}

// Sends up to limit files, at least one even for 0 or a negative limit, and returns how many were
// sent and moved. g_upload_mutex keeps two passes in the process from sending the same file.
int CrashReporter::upload_pending(int limit)
{
    if (!m_uploads_enabled)
        return 0;
    std::lock_guard lock(g_upload_mutex);
    int sent = 0;
    try {
        const fs::path pending = diagnostic_root() / "pending";
        const fs::path sent_dir = diagnostic_root() / "sent";
        fs::create_directories(pending);
        fs::create_directories(sent_dir);
        std::vector<fs::path> files = files_by_age(pending);
        const std::size_t take = static_cast<std::size_t>(std::max(1, limit));
        if (files.size() > take)
            files.resize(take);
        for (const fs::path& file : files) {
            const Json report = read_json_file(file);
            if (!report.is_object())
                continue;
            try {
                if (m_sender)
                    m_sender(report);
                else
                    throw std::runtime_error("no sender");
            } catch (...) {
                // A failed send ends the pass: this file and the later ones stay in pending, and a
                // later pass begins again with the oldest.
                break;
            }
            std::error_code error;
            // The file leaves pending after the sender has returned, so a crash in between can
            // send a report twice but not lose it.
            fs::rename(file, sent_dir / file.filename(), error);
            if (!error)
                ++sent;
        }
        std::vector<fs::path> kept = files_by_age(sent_dir);
        if (kept.size() > MAX_SENT_REPORTS) {
            // The list is oldest first: with two files above the limit, indexes 0 and 1 are
            // removed. The sum on the left avoids an unsigned subtraction.
            for (std::size_t i = 0; i + MAX_SENT_REPORTS < kept.size(); ++i) {
                std::error_code error;
                fs::remove(kept[i], error);
            }
        }
    } catch (...) {
    }
    return sent;
}

// Starts a pass, or asks the running one for another round. m_thread_mutex guards the thread
// object and m_pass_mutex the two flags; they are taken in this order.
void CrashReporter::upload_pending_async()
{
    if (!m_uploads_enabled)
        return;
    std::lock_guard lock(m_thread_mutex);
    {
        std::lock_guard pass(m_pass_mutex);
        if (m_upload_running) {
            m_upload_again = true;
            return;
        }
        m_upload_running = true;
        m_upload_again = false;
    }
    // The old thread has already cleared m_upload_running, so it is at its end and the join is
    // short. Without it, assigning to a joinable std::thread would terminate the process.
    if (m_upload_thread.joinable())
        m_upload_thread.join();
    // Linux refuses thread names of more than 15 characters plus the terminator, hence the cut.
    m_upload_thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), std::string(UPLOAD_THREAD_NAME).substr(0, 15).c_str());
        for (;;) {
            run_guarded_thread(UPLOAD_THREAD_NAME, [this] { upload_pending(); });
            std::lock_guard pass(m_pass_mutex);
            // The check and the clearing of m_upload_running share one lock. A request that comes
            // during a pass is seen here and gets another round; one that comes later finds the
            // flag cleared and starts a new thread.
            if (!m_upload_again) {
                m_upload_running = false;
                return;
            }
            m_upload_again = false;
        }
    });
}

void CrashReporter::wait_for_upload()
{
    std::lock_guard lock(m_thread_mutex);
    if (m_upload_thread.joinable())
        m_upload_thread.join();
}

// Null before start_session and after the active reporter is destroyed. The caller doesn't own the
// pointer and must not keep it beyond the reporter's life.
CrashReporter* active_crash_reporter()
{
    return g_active.load();
}

Json report_minor_error(const std::string& kind, const std::string& summary, const std::string& details)
{
    Json event;
    CrashReporter* reporter = nullptr;
    {
        std::lock_guard lock(g_minor_mutex);
        event = write_minor_event(kind, summary, details);
        reporter = g_active.load();
        if (reporter == nullptr) {
            g_backlog.push_back(event);
            // When the backlog is full the oldest events go, so the latest ones before the start
            // are kept.
            if (g_backlog.size() > MAX_MINOR_BACKLOG)
                g_backlog.erase(g_backlog.begin(), g_backlog.end() - MAX_MINOR_BACKLOG);
            return event;
        }
    }
    // Called with g_minor_mutex released: building a report reads several files, and a nested
    // report_minor_error on this thread would block on the same mutex.
    return reporter->queue_minor_event(event);
}

std::vector<Json> minor_error_backlog()
{
    std::lock_guard lock(g_minor_mutex);
    return g_backlog;
}

void clear_minor_error_backlog()
{
    std::lock_guard lock(g_minor_mutex);
    g_backlog.clear();
}

// Replaces one section and keeps the others. Reading, changing and writing happen under one lock,
// since two threads would otherwise overwrite each other's sections. Returns false on failure
// instead of throwing.
bool update_diagnostic_context(const std::string& section, const Json& details)
{
    try {
        std::lock_guard lock(g_context_mutex);
        const fs::path root = diagnostic_root();
        fs::create_directories(root);
        const fs::path file = root / "current-context.json";
        Json context = read_json_file(file);
        if (!context.is_object())
            context = Json::object();
        // Details that are not an object are wrapped as {"message": ...}: a string as its text,
        // anything else as its JSON form.
        Json stored = details;
        if (!stored.is_object())
            stored = Json{{"message", redact_diagnostic(stored.is_string() ? stored.get<std::string>()
                                                                           : stored.dump())}};
        context[section.empty() ? std::string("application") : section] =
            Json{{"updated_at", now_iso()}, {"details", stored}};
        write_json_file(file, context);
        return true;
    } catch (...) {
        return false;
    }
}

void DiagnosticLoggingHandler::operator()(const DiagnosticRecord& record) const
{
    // Reporting may itself log a warning, which would come back here and recurse; the flag drops
    // such records on the same thread.
    if (record.level < LogLevel::Warning || t_inside_logging)
        return;
    t_inside_logging = true;
    try {
        report_minor_error("logging:" + (record.logger.empty() ? std::string("root") : record.logger),
                           record.message, record.trace);
    } catch (...) {
    }
    t_inside_logging = false;
}

void install_diagnostic_logging()
{
    static std::once_flag once;
    // Later calls do nothing, so the sinks are set once per process.
    std::call_once(once, [] {
        set_diagnostic_sink(DiagnosticLoggingHandler{});
        // The operator reads a Hungarian text; the transport's own words stay in the diagnostics: on
        // the log at info level (an offline venue must not file a report per failed poll) and as the
        // latest failure in the context that every report carries.
        http::set_transport_failure_log([](const std::string& host, const std::string& technical) {
            log_diagnostic({"http", LogLevel::Info, host + ": " + technical, {}});
            update_diagnostic_context("http_transport", {{"host", host}, {"technical", technical}});
        });
        set_minor_error_sink([](const std::string& kind, const std::string& summary,
                                const std::string& details) -> std::optional<Json> {
            return report_minor_error(kind, summary, details);
        });
    });
}

} // namespace vyx::app
