#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::app
{

// One line of the operator-readable journal.
struct ActivityEntry
{
    std::string timestamp; // local time, "2024-05-01T14:03:07.215"
    std::string category;
    std::string action;
    std::string details;
    std::string severity = "info";                      // "info" or "error"
    std::string operator_name;                          // key "operator"; written only when not empty
    nlohmann::json metadata = nlohmann::json::object(); // written only when not empty
};

// Keys in the journal's order: timestamp, category, action, details, severity[, operator][, metadata].
nlohmann::ordered_json to_json_line(const ActivityEntry& entry);
// Lenient: a missing key reads as empty, a value that is not text as its JSON text.
ActivityEntry activity_from_json(const nlohmann::json& object);

struct ActivityLogPaths
{
    std::filesystem::path main;     // logs/activity-log.jsonl in the application data folder
    std::filesystem::path fallback; // data/activity-log.jsonl under the working folder
};

// The journal files, fixed at first use.
ActivityLogPaths activity_log_paths();
// Replaces the files (std::nullopt: resolve them again at the next use), for start-up and tests.
void set_activity_log_paths(std::optional<ActivityLogPaths> paths);

// "2024-05-01T14:03:07.215" in the machine's local time.
std::string local_timestamp_millis();

// The operator journalled with an entry whose caller names none: the desktop sets the machine's active
// operator at start and again whenever the operator changes; empty (the default) journals none.
void set_activity_operator(const std::string& name);
std::string activity_operator();

// Appends one entry to the main journal, else to the fallback; never raises. Safe with writers in
// other threads and processes: each line is one append under an exclusive file lock.
void log_activity(const std::string& category, const std::string& action, const std::string& details = "",
                  const std::string& severity = "info", const std::string& operator_name = "",
                  const std::optional<nlohmann::json>& metadata = std::nullopt);
// Writes an already built entry (its timestamp as given).
void append_activity(const ActivityEntry& entry);
// Writes built entries in their order, the same lines as append_activity one by one, with one lock
// and one write for the lot; the lines the main journal does not take go to the fallback. Never raises.
void append_activities(const std::vector<ActivityEntry>& entries);

// The same lines gathered one entry at a time, for a caller that need not hold every entry at once.
class ActivityBatch
{
public:
    // Never raises; an entry whose line can't be made is left out.
    void add(const ActivityEntry& entry);
    // The same line with metadata_text, the compact text of a metadata document as the line writes
    // it (append_compact_json_text), in place of entry.metadata.
    void add(const ActivityEntry& entry, std::string_view metadata_text);
    // Writes what was added, as append_activities does, and starts again empty. Never raises.
    void write();

private:
    void add_line(const ActivityEntry& entry, std::optional<std::string_view> metadata_text);

    std::string m_text;
    std::vector<std::size_t> m_ends; // where each line ends in the text
};

// Receives the minor errors of log_error (kind, summary, details); installed by the crash reporter.
using MinorErrorSink =
    std::function<std::optional<nlohmann::json>(const std::string&, const std::string&, const std::string&)>;
void set_minor_error_sink(MinorErrorSink sink);

// log_activity at severity "error", then a minor error with the category as kind ("Alkalmazás" when
// empty) and the action as summary ("Ismeretlen hiba" when empty). Returns what the sink returns, or
// nothing when there is no sink or it failed.
std::optional<nlohmann::json> log_error(const std::string& category, const std::string& action,
                                        const std::string& details = "");

// Every entry of the main journal, then of the fallback, in one (stable) order of the timestamp text.
std::vector<ActivityEntry> read_activities();

} // namespace vyx::app
