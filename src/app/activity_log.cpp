/*
 * Keeps a journal of activity entries as JSON lines in a main file, with a fallback file for what
 * the main one does not take. log_activity builds an entry, append_activity turns it into a line
 * and append_text writes it under a file lock; ActivityBatch gathers many lines for one such
 * write. read_activities goes the other way: it parses both files and merges them by timestamp.
 * The paths, the default operator and the error sink are shared process-wide behind one mutex,
 * which is released before a journal file is written or the sink is called.
 */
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

// The mutex guards the other fields. It is not recursive, so code holding it must not call
// activity_log_paths, activity_operator or log_activity.
struct JournalState
{
    std::mutex mutex;
    std::optional<ActivityLogPaths> paths;
    std::shared_ptr<MinorErrorSink> minor_error_sink;
    std::string operator_name;
};

JournalState& state()
{
    // Allocated once and not freed, so threads and exit handlers that log while static objects are
    // being destroyed still find a live mutex.
    static JournalState* instance = new JournalState;
    return *instance;
}

ActivityLogPaths resolve_paths()
{
    ActivityLogPaths paths;
    std::error_code error;
    // With an error code, current_path gives an empty path instead of throwing, and the fallback
    // is then the relative data/activity-log.jsonl.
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
    // Compact, with non-ASCII characters left as they are. The replace handler puts U+FFFD for
    // malformed UTF-8, where the default one would throw. The number 5 reads as the text 5, true
    // as the text true.
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lines appended in one write under an exclusive lock, so concurrent writers never interleave. Answers
// how many leading bytes are safely in the file: all of them, or none when the file could not be
// opened or closed.
std::size_t append_text(const std::filesystem::path& path, std::string_view text)
{
    // An empty path is what resolve_paths leaves when there is no data folder; the 0 sends the
    // caller on to the fallback.
    if (path.empty())
        return 0;
    std::error_code error;
    // The error is not looked at: without the folder the open below fails, and that is what the
    // caller hears of.
    std::filesystem::create_directories(path.parent_path(), error);
#ifndef _WIN32
    // O_APPEND places each write at the current end of the file, also when another process has
    // made it longer since the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    // A signal can interrupt the wait for the lock; that case alone is tried again.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string_view rest(text);
    // write may take fewer bytes than asked, so the loop goes on with the rest. After an error,
    // rest holds what was not written: of 300 bytes with 120 left, 180 are reported below.
    while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    ::flock(fd, LOCK_UN);
    // Some file systems report a failed write only at close, so none of the bytes count as written
    // then.
    if (::close(fd) != 0)
        return 0;
    return text.size() - rest.size();
#else
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text << std::flush;
    return out ? text.size() : 0;
#endif
}

bool append_line(const std::filesystem::path& path, const std::string& line)
{
    // A line taken in part counts as not written, so append_activity repeats it whole in the
    // fallback.
    return append_text(path, line) == line.size();
}

// The keys before the metadata.
nlohmann::ordered_json line_head(const ActivityEntry& entry)
{
    // ordered_json keeps the order of insertion, where plain json would sort the keys.
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["timestamp"] = entry.timestamp;
    line["category"] = entry.category;
    line["action"] = entry.action;
    line["details"] = entry.details;
    line["severity"] = entry.severity.empty() ? std::string("info") : entry.severity;
    if (!entry.operator_name.empty())
        line["operator"] = entry.operator_name;
    return line;
}

bool has_metadata(const ActivityEntry& entry)
{
    return entry.metadata.is_object() && !entry.metadata.empty();
}

// A key and its text as the head's replacing dump writes them; a malformed text goes to nlohmann for
// its replacement of the bad bytes.
void append_member(std::string& line, std::string_view key, const std::string& value)
{
    // The key comes with its punctuation, such as a leading comma and a closing colon, and goes in
    // unescaped; only the value is escaped.
    line += key;
    const std::size_t start = line.size();
    if (!common::append_compact_json_string(line, value)) {
        // Cuts off whatever the failed attempt appended before the second one writes the value.
        line.resize(start);
        line += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

// to_json_line's text, appended directly; metadata that can't be printed loses the entry as before
// (the text is then as it was).
void append_journal_line(std::string& line, const ActivityEntry& entry,
                         std::optional<std::string_view> metadata_text = std::nullopt)
{
    // The text may already hold earlier lines of a batch. This marks where the new line starts, so
    // that the handler below can remove a half-made line and leave the earlier ones whole.
    const std::size_t begin = line.size();
    try {
        line.reserve(begin + 160 + entry.category.size() + entry.action.size() + entry.details.size());
        append_member(line, R"({"timestamp":)", entry.timestamp);
        append_member(line, R"(,"category":)", entry.category);
        append_member(line, R"(,"action":)", entry.action);
        append_member(line, R"(,"details":)", entry.details);
        // A named string lets both arms of the choice below be references, so the severity is not
        // copied.
        static const std::string info = "info";
        append_member(line, R"(,"severity":)", entry.severity.empty() ? info : entry.severity);
        if (!entry.operator_name.empty())
            append_member(line, R"(,"operator":)", entry.operator_name);
        // A given text takes precedence over entry.metadata and goes in unchecked. It must be
        // valid JSON without a raw line break, since read_journal splits the file at each one.
        if (metadata_text) {
            line += R"(,"metadata":)";
            line += *metadata_text;
        } else if (has_metadata(entry)) {
            line += R"(,"metadata":)";
            const std::size_t start = line.size();
            if (!common::append_compact_json_text(line, entry.metadata)) {
                line.resize(start);
                line += entry.metadata.dump(); // throws on a malformed text, as before
            }
        }
        line += "}\n";
    } catch (...) {
        line.resize(begin);
        throw;
    }
}

std::string journal_line(const ActivityEntry& entry)
{
    std::string line;
    append_journal_line(line, entry);
    return line;
}

// What activity_from_json reads, with the texts and the metadata moved out rather than copied.
ActivityEntry activity_from_parsed(nlohmann::json&& object)
{
    // A text is moved out of the parsed object, so a key can be taken only once; a missing key or
    // another kind of value goes through text_of.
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
    // Room for one entry per line break, plus one for a last line without a break.
    entries.reserve(entries.size() + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) +
                    1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // Without a further line break, end is npos: the line is then all that remains, and the
        // empty rest ends the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        // The first parser works on the view itself; only a line it declines is copied into a
        // string for parse_json.
        std::optional<nlohmann::json> parsed = common::try_parse_plain_json(line);
        if (!parsed)
            parsed = common::parse_json(std::string(line));
        // A line that is not a JSON object is skipped and reading goes on with the next.
        if (parsed && parsed->is_object())
            entries.push_back(activity_from_parsed(std::move(*parsed)));
    }
}

} // namespace

nlohmann::ordered_json to_json_line(const ActivityEntry& entry)
{
    nlohmann::ordered_json line = line_head(entry);
    // The metadata goes through its text to become ordered_json. dump throws on malformed UTF-8,
    // so bad metadata makes this function throw.
    if (has_metadata(entry))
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
    // Metadata that is not an object is dropped, and the entry keeps its default empty object.
    if (metadata != object.end() && metadata->is_object())
        entry.metadata = *metadata;
    return entry;
}

ActivityLogPaths activity_log_paths()
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    // Resolved under the lock, so threads arriving together get the same paths. The caller
    // receives a copy and does its file work without the lock.
    if (!journal.paths)
        journal.paths = resolve_paths();
    return *journal.paths;
}

void set_activity_log_paths(std::optional<ActivityLogPaths> paths)
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    // A writer that has already taken its copy of the paths still finishes on the old files.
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
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The remainder keeps the sign of the count, so -250 becomes 750. Padding to three digits,
    // with 7 written as .007, keeps the text at a fixed width, which the text comparison in
    // read_activities needs.
    return fmt::format("{}.{:03d}", text, static_cast<int>(millis < 0 ? millis + 1000 : millis));
}

void append_activity(const ActivityEntry& entry)
{
    try {
        const std::string line = journal_line(entry);
        const ActivityLogPaths paths = activity_log_paths();
        if (!append_line(paths.main, line))
            append_line(paths.fallback, line);
    } catch (...) {
        // The journal never disturbs its caller; an entry that can't be written is lost.
    }
}

void ActivityBatch::add(const ActivityEntry& entry)
{
    add_line(entry, std::nullopt);
}

void ActivityBatch::add(const ActivityEntry& entry, std::string_view metadata_text)
{
    add_line(entry, metadata_text);
}

void ActivityBatch::add_line(const ActivityEntry& entry, std::optional<std::string_view> metadata_text)
{
    try {
        append_journal_line(m_text, entry, metadata_text);
        // Recorded only once the whole line is in the text, so the ends rise and write can search
        // them.
        m_ends.push_back(m_text.size());
    } catch (...) {
        // Only this entry is lost, as with one append per entry.
    }
}

void ActivityBatch::write()
{
    try {
        // An empty batch does not touch the files or create them.
        if (m_text.empty())
            return;
        const ActivityLogPaths paths = activity_log_paths();
        const std::size_t written = append_text(paths.main, m_text);
        if (written != m_text.size()) {
            // A line the main journal took in part goes whole to the fallback, with every line after it.
            const auto taken = std::upper_bound(m_ends.begin(), m_ends.end(), written);
            // The last line end at or below the written count. With ends 100, 180 and 260 and 200
            // bytes written, the fallback gets the text from 180; with fewer than 100 written, it
            // gets everything.
            const std::size_t from = taken == m_ends.begin() ? 0 : *(taken - 1);
            append_text(paths.fallback, std::string_view(m_text).substr(from));
        }
    } catch (...) {
        // The journal never disturbs its caller; entries that can't be written are lost.
    }
    // Cleared after a failure too, so the next write does not repeat these lines.
    m_text.clear();
    m_ends.clear();
}

void append_activities(const std::vector<ActivityEntry>& entries)
{
    ActivityBatch batch;
    for (const ActivityEntry& entry : entries)
        batch.add(entry);
    batch.write();
}

void set_activity_operator(const std::string& name)
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    journal.operator_name = name;
}

std::string activity_operator()
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    return journal.operator_name;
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
    entry.operator_name = operator_name.empty() ? activity_operator() : operator_name;
    if (metadata && metadata->is_object())
        entry.metadata = *metadata;
    append_activity(entry);
}

void set_minor_error_sink(MinorErrorSink sink)
{
    JournalState& journal = state();
    std::lock_guard lock(journal.mutex);
    // An empty function is stored as a null pointer, which log_error takes as having no sink.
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
        // Only the pointer is copied under the lock. The call runs without it, so a sink may
        // itself log or install another sink, and the shared pointer keeps this one alive until it
        // returns.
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
    // With both paths the same, a second read would list each entry twice.
    if (paths.fallback != paths.main)
        read_journal(paths.fallback, entries);
    // Entries with equal timestamps are neither earlier, so the stable sort keeps them in reading
    // order, the main journal's before the fallback's.
    const auto earlier = [](const ActivityEntry& a, const ActivityEntry& b) {
        return a.timestamp < b.timestamp;
    };
    // A journal is written in time order: most reads find nothing to sort.
    if (!std::is_sorted(entries.begin(), entries.end(), earlier))
        std::stable_sort(entries.begin(), entries.end(), earlier);
    return entries;
}

} // namespace vyx::app
