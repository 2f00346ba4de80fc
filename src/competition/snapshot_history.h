#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "competition/local_time.h"

namespace vyx::competition
{

// One download reduced to row key -> the row's comparable values (their JSON form).
using HistorySnapshot = std::map<std::string, nlohmann::json>;

// A key made of parts: the parts joined by the unit separator U+001F.
std::string history_key(const std::vector<std::string>& parts);

// Over the union of both maps' keys, the number of keys whose values differ.
std::size_t snapshot_change_count(const nlohmann::json& previous, const nlohmann::json& current);
std::size_t snapshot_change_count(const HistorySnapshot& previous, const HistorySnapshot& current);

// A short history of repeated downloads in a small JSON file: how many rows differ from the download
// nearest to 30 minutes ago. Each use constructs a new object, which reads the file again.
class SnapshotHistory
{
public:
    static constexpr std::chrono::minutes WINDOW{30};
    static constexpr std::size_t MAX_ENTRIES = 60;

    explicit SnapshotHistory(std::filesystem::path path);

    // Adds a download taken at `now` and returns the number of keys that differ from the baseline
    // entry; saves the file when anything changed (file-system errors throw).
    std::size_t add(const HistorySnapshot& snapshot);
    std::size_t add(const HistorySnapshot& snapshot, LocalDateTime now);

    // Oldest first: objects with "at" (local time) and "snapshot".
    const std::vector<nlohmann::json>& entries() const { return m_entries; }
    const std::filesystem::path& path() const { return m_path; }

    // The entry's time; the earliest time (year 1) when "at" is missing or unreadable.
    static LocalDateTime _time(const nlohmann::json& entry);

private:
    bool trim(LocalDateTime cutoff);
    std::size_t count_against_baseline(LocalDateTime cutoff, const nlohmann::json& snapshot) const;
    void save() const;

    std::filesystem::path m_path;
    std::vector<nlohmann::json> m_entries;
};

} // namespace vyx::competition
