#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "models/result_snapshot.h"
#include "models/rider.h"

namespace vyx::competition
{

inline constexpr std::array<std::string_view, 5> SPECIAL_STATUSES = {"EL", "VK", "WD", "DNS", "RET"};
inline constexpr std::array<std::string_view, 6> COMPLETED_STATUSES = {"EL",  "VK",  "WD",
                                                                       "DNS", "RET", "FINISHED"};

inline constexpr std::string_view DEFAULT_RESULT_MODE = "faults_time";

// "Kizárva", "Feladta", ... for a special status; empty text for any other.
std::string_view status_label(std::string_view status);

// The rider's status in upper case, "NOT_STARTED" when empty.
std::string snapshot_status(const models::Rider& rider);

// The few values that decide the shown result in the result mode.
models::ResultSnapshot result_snapshot(const models::Rider& rider,
                                       std::string_view mode = DEFAULT_RESULT_MODE);

// Snapshots of the riders with a completed status, by record (the same object, not equal content).
using CapturedSnapshots = std::unordered_map<const models::Rider*, models::ResultSnapshot>;
CapturedSnapshots capture_protocol_result_snapshots(const models::RiderList& riders,
                                                    std::string_view mode = DEFAULT_RESULT_MODE);

// Ranks left out, numbers by value to two decimals, texts exactly; in the ideal-time mode a local
// result without a difference ignores the published difference.
bool result_snapshots_differ(const models::ResultSnapshot& local, const models::ResultSnapshot& published,
                             std::string_view mode = DEFAULT_RESULT_MODE);

// Attaches the local and the published snapshot to every rider and marks the mismatches; the
// results themselves stay. Returns the number of mismatches.
int apply_published_result_conflicts(const models::RiderList& riders, const CapturedSnapshots& snapshots,
                                     std::string_view mode, const models::RiderList& published_riders);

// One line of text for a snapshot ("-" for none).
std::string format_result_snapshot(const std::optional<models::ResultSnapshot>& snapshot,
                                   std::string_view mode = DEFAULT_RESULT_MODE);

// Number texts of the result line: a fixed number of decimals with a decimal comma; without, whole
// values as whole numbers and others with at most two decimals. An absent value is "-".
std::string format_snapshot_number(const models::SnapshotValue* value, std::optional<int> decimals);

} // namespace vyx::competition
