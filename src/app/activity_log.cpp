#include "app/activity_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "app/paths.h"
#include "common/files.h"
#include "common/json.h"

namespace vyx::app
{
namespace
{

struct JournalState
{
    std::mutex mutex;
    std::optional<ActivityLogPaths> paths;
    std::shared_ptr<MinorErrorSink> minor_error_sink;
};

JournalState& state()
{
    static JournalState* instance = new JournalState;
    return *instance;
}

ActivityLogPaths resolve_paths()
{
    ActivityLogPaths paths;
    std::error_code error;
    paths.fallback = std::filesystem::current_path(error) / "data" / "activity-log.jsonl";
    try {
        paths.main = app_data_dir() / "logs" / "activity-log.jsonl";
    } catch (const std::exception&) {
        // No data folder: every entry goes to the fallback journal.
    }
    return paths;
}

std::string text_of(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line appended in one write under an exclusive lock, so concurrent writers never interleave.
bool append_line(const std::filesystem::path& path, const std::string& line)
{
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool written = true;
    std::string_view rest(line);
    while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    ::flock(fd, LOCK_UN);
    if (::close(fd) != 0)
        written = false;
    return written;
#else
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << std::flush;
    return static_cast<bool>(out);
#endif
}

// What activity_from_json reads, with the texts and the metadata moved out rather than copied.
ActivityEntry activity_from_parsed(nlohmann::json&& object)
{
    const auto take = [&object](const char* key) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string())
            return std::move(it->get_ref<std::string&>());
        return text_of(object, key);
    };
    ActivityEntry entry;
    entry.timestamp = take("timestamp");
    entry.category = take("category");
    entry.action = take("action");
    entry.details = take("details");
    entry.severity = take("severity");
    if (entry.severity.empty())
        entry.severity = "info";
    entry.operator_name = take("operator");
    auto metadata = object.find("metadata");
    if (metadata != object.end() && metadata->is_object())
        entry.metadata = std::move(*metadata);
    return entry;
}

void read_journal(const std::filesystem::path& path, std::vector<ActivityEntry>& entries)
{
    if (path.empty())
        return;
    const std::optional<std::string> content = common::read_file(path);
    if (!content)
        return;
    std::string_view rest(*content);
    entries.reserve(entries.size() + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) +
                    1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        std::optional<nlohmann::json> parsed = common::try_parse_plain_json(line);
        if (!parsed)
            parsed = common::parse_json(std::string(line));
        if (parsed && parsed->is_object())
            entries.push_back(activity_from_parsed(std::move(*parsed)));
    }
}

} // namespace

nlohmann::ordered_json to_json_line(const ActivityEntry& entry)
{
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["timestamp"] = entry.timestamp;
    line["category"] = entry.category;
    line["action"] = entry.action;
    line["details"] = entry.details;
    line["severity"] = entry.severity.empty() ? std::string("info") : entry.severity;
    if (!entry.operator_name.empty())
        line["operator"] = entry.operator_name;
    if (entry.metadata.is_object() && !entry.metadata.empty())
        line["metadata"] = nlohmann::ordered_json::parse(entry.metadata.dump());
    return line;
}

ActivityEntry activity_from_json(const nlohmann::json& object)
{
    ActivityEntry entry;
    entry.timestamp = text_of(object, "timestamp");
    entry.category = text_of(object, "category");
    entry.action = text_of(object, "action");
    entry.details = text_of(object, "details");
    entry.severity = text_of(object, "severity");
    if (entry.severity.empty())
        entry.severity = "info";
    entry.operator_name = text_of(object, "operator");
    auto metadata = object.find("metadata");
    if (metadata != object.end() && metadata->is_object())
        entry.metadata = *metadata;
    return entry;
}

ActivityLogPaths activity_log_paths()
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    if (!journal.paths)
        journal.paths = resolve_paths();
    return *journal.paths;
}

void set_activity_log_paths(std::optional<ActivityLogPaths> paths)
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    journal.paths = std::move(paths);
}

std::string local_timestamp_millis()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return fmt::format("{}.{:03d}", text, static_cast<int>(millis < 0 ? millis + 1000 : millis));
}

void append_activity(const ActivityEntry& entry)
{
    try {
        const std::string line =
            to_json_line(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        const ActivityLogPaths paths = activity_log_paths();
        if (!append_line(paths.main, line))
            append_line(paths.fallback, line);
    } catch (...) {
        // The journal never disturbs its caller; an entry that can't be written is lost.
    }
}

void log_activity(const std::string& category, const std::string& action, const std::string& details,
                  const std::string& severity, const std::string& operator_name,
                  const std::optional<nlohmann::json>& metadata)
{
    ActivityEntry entry;
    entry.timestamp = local_timestamp_millis();
    entry.category = category;
    entry.action = action;
    entry.details = details;
    entry.severity = severity.empty() ? std::string("info") : severity;
    entry.operator_name = operator_name;
    if (metadata && metadata->is_object())
        entry.metadata = *metadata;
    append_activity(entry);
}

void set_minor_error_sink(MinorErrorSink sink)
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    journal.minor_error_sink = sink ? std::make_shared<MinorErrorSink>(std::move(sink)) : nullptr;
}

std::optional<nlohmann::json> log_error(const std::string& category, const std::string& action,
                                        const std::string& details)
{
    log_activity(category, action, details, "error");
    std::shared_ptr<MinorErrorSink> sink;
    {
        JournalState& journal = state();
        std::lock_guard lock(journal.mutex);
        sink = journal.minor_error_sink;
    }
    if (!sink)
        return std::nullopt;
    try {
        return (*sink)(category.empty() ? std::string("Alkalmazás") : category,
                       action.empty() ? std::string("Ismeretlen hiba") : action, details);
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<ActivityEntry> read_activities()
{
    const ActivityLogPaths paths = activity_log_paths();
    std::vector<ActivityEntry> entries;
    read_journal(paths.main, entries);
    if (paths.fallback != paths.main)
        read_journal(paths.fallback, entries);
    const auto earlier = [](const ActivityEntry& a, const ActivityEntry& b) {
        return a.timestamp < b.timestamp;
    };
    // A journal is written in time order: most reads find nothing to sort.
    if (!std::is_sorted(entries.begin(), entries.end(), earlier))
        std::stable_sort(entries.begin(), entries.end(), earlier);
    return entries;
}

} // namespace vyx::app
