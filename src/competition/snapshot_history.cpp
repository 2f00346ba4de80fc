/*
 * Keeps a bounded list of timestamped snapshots in a JSON file and counts how many keys of a new
 * snapshot differ from the stored one closest to the start of the time window. The constructor
 * loads the list; add drops outdated entries, appends the snapshot unless it equals the last one,
 * writes the file and then counts. Unusable data is tolerated: a file that can't be read or parsed
 * gives an empty history, and an entry without a usable time counts as the oldest possible.
 */
#include "competition/snapshot_history.h"

#include <set>

#include "common/files.h"
#include "common/json.h"

namespace vyx::competition
{

namespace
{

const LocalDateTime& earliest_time()
{
    static const LocalDateTime earliest = make_local_time(1, 1, 1);
    return earliest;
}

nlohmann::json snapshot_json(const HistorySnapshot& snapshot)
{
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : snapshot) {
        json[key] = value;
    }
    return json;
}

const nlohmann::json& snapshot_of(const nlohmann::json& entry)
{
    static const nlohmann::json empty = nlohmann::json::object();
    // Entries come straight from the file, so their shape isn't guaranteed. Anything but an object
    // holding an object reads as an empty snapshot.
    if (!entry.is_object()) {
        return empty;
    }
    const auto it = entry.find("snapshot");
    return it != entry.end() && it->is_object() ? *it : empty;
}

} // namespace

std::string history_key(const std::vector<std::string>& parts)
{
    std::string key;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            // The separator stands only between parts, so {"a", ""} and {"a"} give different keys.
            key += "\x1f";
        }
        key += parts[index];
    }
    return key;
}

std::size_t snapshot_change_count(const nlohmann::json& previous, const nlohmann::json& current)
{
    static const nlohmann::json empty = nlohmann::json::object();
    // A value that is no object counts as an empty map, which makes each key of the other side a
    // change.
    const nlohmann::json& before = previous.is_object() ? previous : empty;
    const nlohmann::json& after = current.is_object() ? current : empty;
    std::set<std::string> keys;
    for (const auto& [key, value] : before.items()) {
        keys.insert(key);
    }
    for (const auto& [key, value] : after.items()) {
        keys.insert(key);
    }
    std::size_t changes = 0;
    for (const std::string& key : keys) {
        const auto old_value = before.find(key);
        const auto new_value = after.find(key);
        // The end checks must come first, because an end iterator can't be dereferenced. A key on
        // one side only counts once: {a:1, b:2} against {b:3, c:4} gives 3.
        if (old_value == before.end() || new_value == after.end() || *old_value != *new_value) {
            ++changes;
        }
    }
    return changes;
}

std::size_t snapshot_change_count(const HistorySnapshot& previous, const HistorySnapshot& current)
{
    return snapshot_change_count(snapshot_json(previous), snapshot_json(current));
}

SnapshotHistory::SnapshotHistory(std::filesystem::path path) : m_path(std::move(path))
{
    const std::optional<std::string> text = common::read_file(m_path);
    if (!text) {
        return;
    }
    const std::optional<nlohmann::json> parsed = common::parse_json(*text);
    // Any other JSON leaves the history empty, and the next save then overwrites the file.
    if (parsed && parsed->is_array()) {
        m_entries.assign(parsed->begin(), parsed->end());
    }
}

LocalDateTime SnapshotHistory::_time(const nlohmann::json& entry)
{
    if (!entry.is_object()) {
        return earliest_time();
    }
    const auto at = entry.find("at");
    if (at == entry.end() || !at->is_string()) {
        return earliest_time();
    }
    return parse_local_iso(at->get<std::string>()).value_or(earliest_time());
}

std::size_t SnapshotHistory::add(const HistorySnapshot& snapshot)
{
    return add(snapshot, current_local_time());
}

std::size_t SnapshotHistory::add(const HistorySnapshot& snapshot, LocalDateTime now)
{
    const nlohmann::json encoded = snapshot_json(snapshot);
    const LocalDateTime cutoff = now - WINDOW;
    const bool trimmed = trim(cutoff);
    // A repeat of the last snapshot adds no entry, so that entry keeps the time at which the
    // content was first seen. The file is then written only if trimming shortened the list.
    if (!m_entries.empty() && snapshot_of(m_entries.back()) == encoded) {
        if (trimmed) {
            save();
        }
        return count_against_baseline(cutoff, encoded);
    }
    m_entries.push_back(nlohmann::json{{"at", format_local_iso(now)}, {"snapshot", encoded}});
    // The appended entry may have pushed the list over MAX_ENTRIES, so it is trimmed again before
    // saving.
    trim(cutoff);
    save();
    return count_against_baseline(cutoff, encoded);
}

// Keeps the entries from the cutoff on, plus the last older one in list order, because that one
// may be nearest to the cutoff. With a cutoff of 11:30, entries of 11:00, 11:20 and 11:40 shrink
// to 11:20 and 11:40. The result is true when the number of entries changed.
bool SnapshotHistory::trim(LocalDateTime cutoff)
{
    const std::size_t before = m_entries.size();
    std::optional<nlohmann::json> last_older;
    std::vector<nlohmann::json> newer;
    for (nlohmann::json& entry : m_entries) {
        if (_time(entry) < cutoff) {
            last_older = std::move(entry);
        } else {
            newer.push_back(std::move(entry));
        }
    }
    std::vector<nlohmann::json> kept;
    if (last_older) {
        kept.push_back(std::move(*last_older));
    }
    for (nlohmann::json& entry : newer) {
        kept.push_back(std::move(entry));
    }
    if (kept.size() > MAX_ENTRIES) {
        // Entries go from the front, so the older one kept above is the first to be lost.
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(MAX_ENTRIES));
    }
    m_entries = std::move(kept);
    return m_entries.size() != before;
}

std::size_t SnapshotHistory::count_against_baseline(LocalDateTime cutoff,
                                                    const nlohmann::json& snapshot) const
{
    const nlohmann::json* baseline = nullptr;
    std::chrono::microseconds best{};
    for (const nlohmann::json& entry : m_entries) {
        const auto distance = std::chrono::abs(_time(entry) - cutoff);
        // On equal distance the earlier entry stays. For a cutoff of 11:30, 11:35 beats 11:20.
        // After the very first add the only entry is the new snapshot itself, so the count is 0.
        if (baseline == nullptr || distance < best) {
            baseline = &entry;
            best = distance;
        }
    }
    static const nlohmann::json empty = nlohmann::json::object();
    return snapshot_change_count(baseline ? snapshot_of(*baseline) : empty, snapshot);
}

void SnapshotHistory::save() const
{
    if (m_path.has_parent_path()) {
        std::filesystem::create_directories(m_path.parent_path());
    }
    // The parentheses matter: with braces the vector could end up wrapped in a second array.
    const nlohmann::json list(m_entries);
    common::write_file_atomic(m_path, common::dumps(list));
}

} // namespace vyx::competition
