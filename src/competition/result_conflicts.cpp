/*
 * Reduces a rider's result to a small keyed snapshot, compares a captured snapshot with one built
 * from a published list, and turns snapshots into a line of text. The competition mode picks which
 * fields go in, so capture, comparison and display of one result need the same mode. Capture runs
 * first and stores snapshots by rider address; the apply step then looks up those same rider
 * objects, pairs them with published riders by identity and writes both snapshots and a mismatch
 * flag onto them. Figures are rounded to two decimals on entry and again when compared, so
 * differences lost in that rounding do not count.
 */
#include "competition/result_conflicts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "common/rounding.h"
#include "common/text.h"
#include "competition/exam_results.h"

namespace vyx::competition
{

namespace
{

using models::ResultSnapshot;
using models::Rider;
using models::RiderList;
using models::RiderPtr;
using models::SnapshotValue;

bool contains(const auto& set, std::string_view value)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

// NaN and infinity are stored as empty, like a missing value. A NaN kept as a number would never
// equal itself, so the rider would show a mismatch on every comparison.
SnapshotValue number(std::optional<double> value)
{
    if (!value || !std::isfinite(*value)) {
        return std::monostate{};
    }
    return common::round_half_even(*value, 2);
}

SnapshotValue number(double value)
{
    return number(std::optional<double>(value));
}

// Integers are stored as double, because values_equal treats different variant alternatives as
// unequal and the formatter reads numbers only as double.
SnapshotValue number(std::optional<int> value)
{
    return value ? SnapshotValue(static_cast<double>(*value)) : SnapshotValue(std::monostate{});
}

// Groups modes by the fields they record, not by their rules, so several mode names share one
// kind.
enum class ModeKind
{
    Style,
    StyleJumpOff,
    TableC,
    JumpOff,
    Progressive,
    IdealTime,
    Plain,
};

// The match is exact and case-sensitive; an unknown or empty mode becomes Plain, which records
// just faults and time.
ModeKind kind_of(std::string_view mode)
{
    if (mode == "style_competition") {
        return ModeKind::Style;
    }
    if (mode == "style_jump_off") {
        return ModeKind::StyleJumpOff;
    }
    if (mode == "table_c") {
        return ModeKind::TableC;
    }
    if (mode == "faults_time_jump_off" || mode == "two_phase" || mode == "two_phase_continuous" ||
        mode == "two_round" || mode == "winning_round") {
        return ModeKind::JumpOff;
    }
    if (mode == "progressive_score") {
        return ModeKind::Progressive;
    }
    if (mode == "ideal_time") {
        return ModeKind::IdealTime;
    }
    return ModeKind::Plain;
}

// The separator keeps neighbouring parts from running together: licence "12" with horse "3" and
// licence "1" with horse "23" would otherwise both start with "123". The key need not be unique
// within a list; apply_published_result_conflicts handles repeats by their order.
std::string identity_of(const Rider& rider)
{
    return common::trim(rider.license_no) + '\x1f' + common::trim(rider.horse_no) + '\x1f' +
           common::fold_text(rider.category);
}

std::string snapshot_text(const ResultSnapshot& snapshot, std::string_view key)
{
    const SnapshotValue* value = snapshot.find(key);
    if (value == nullptr) {
        return {};
    }
    if (const auto* text = std::get_if<std::string>(value)) {
        return *text;
    }
    return {};
}

// A key that is present but holds the empty alternative counts as having no value, since number()
// stores missing figures that way.
bool has_value(const ResultSnapshot& snapshot, std::string_view key)
{
    const SnapshotValue* value = snapshot.find(key);
    return value != nullptr && !std::holds_alternative<std::monostate>(*value);
}

// An empty value and 0 differ, because their alternatives differ, while two empty values are
// equal. Numbers are rounded again here, so a snapshot that did not pass through number() is still
// compared at two decimals.
bool values_equal(const SnapshotValue& a, const SnapshotValue& b)
{
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* left = std::get_if<double>(&a)) {
        return common::round_half_even(*left, 2) == common::round_half_even(std::get<double>(b), 2);
    }
    return a == b;
}

// A number too long for the buffer makes to_chars report an error, and std::to_string then
// supplies the text with its own six decimals.
std::string fixed_text(double value, int decimals)
{
    char buffer[64];
    const double rounded = common::round_half_even(value, decimals);
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof(buffer), rounded, std::chars_format::fixed, decimals);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(rounded);
    // Drops the sign of a value that rounds to zero: -0.001 at two decimals gives "-0.00" and ends
    // as "0,00". This must come before the comma replacement, since the test looks for a full
    // stop.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

} // namespace

// Expects codes already in capitals, as snapshot_status delivers them. The views point at string
// literals, so they stay valid after the call.
std::string_view status_label(std::string_view status)
{
    if (status == "EL") {
        return "Kizárva";
    }
    if (status == "RET") {
        return "Feladta";
    }
    if (status == "WD") {
        return "Visszalépett";
    }
    if (status == "DNS") {
        return "Nem indult";
    }
    if (status == "VK") {
        return "Versenyen kívül";
    }
    return {};
}

std::string snapshot_status(const Rider& rider)
{
    const std::string status = common::to_upper(rider.status);
    return status.empty() ? std::string(models::STATUS_NOT_STARTED) : status;
}

// The status goes in first, and a special status ends the snapshot there. Figures left on an
// eliminated rider therefore cannot cause a mismatch.
ResultSnapshot result_snapshot(const Rider& rider, std::string_view mode)
{
    ResultSnapshot snapshot;
    const std::string status = snapshot_status(rider);
    snapshot.set("status", status);
    if (contains(SPECIAL_STATUSES, status)) {
        return snapshot;
    }
    snapshot.set("rank", number(rider.rank));
    // An exam rider is described by status, rank and outcome alone, whatever the mode.
    if (is_rev_practical_exam(rider)) {
        snapshot.set("exam_result", rider.exam_result);
        return snapshot;
    }
    const auto jump_off = [&] {
        const std::string jump_off_status = common::to_upper(rider.jump_off_status);
        snapshot.set("jump_off_status",
                     jump_off_status.empty() ? std::string(models::STATUS_NOT_STARTED) : jump_off_status);
        snapshot.set("jump_off_total_faults", number(rider.jump_off_total_faults));
        snapshot.set("jump_off_time", number(rider.jump_off_time));
    };
    switch (kind_of(mode)) {
    case ModeKind::Style:
    case ModeKind::StyleJumpOff:
        snapshot.set("jumping_faults", number(rider.jumping_faults));
        snapshot.set("time", number(rider.time));
        snapshot.set("style_score", number(rider.style_score));
        snapshot.set("style_deduction", number(rider.style_deduction));
        snapshot.set("style_total_score", number(rider.style_total_score));
        if (kind_of(mode) == ModeKind::StyleJumpOff) {
            jump_off();
        }
        break;
    case ModeKind::TableC:
        snapshot.set("total_faults", number(rider.total_faults));
        snapshot.set("time", number(rider.time));
        snapshot.set("table_c_penalty_seconds", number(rider.table_c_penalty_seconds));
        snapshot.set("adjusted_time", number(rider.adjusted_time));
        break;
    case ModeKind::JumpOff:
        snapshot.set("total_faults", number(rider.total_faults));
        snapshot.set("time", number(rider.time));
        jump_off();
        break;
    case ModeKind::Progressive:
        snapshot.set("progressive_score", number(rider.progressive_score));
        snapshot.set("time", number(rider.time));
        break;
    case ModeKind::IdealTime:
        snapshot.set("total_faults", number(rider.total_faults));
        snapshot.set("time", number(rider.time));
        snapshot.set("ideal_time_delta", number(rider.ideal_time_delta));
        break;
    case ModeKind::Plain:
        snapshot.set("total_faults", number(rider.total_faults));
        snapshot.set("time", number(rider.time));
        break;
    }
    return snapshot;
}

// The key is the rider's address, so the same objects must still be alive, and not replaced by
// copies, when the result is applied. A rider whose status is outside COMPLETED_STATUSES gets no
// entry and so cannot be flagged later.
CapturedSnapshots capture_protocol_result_snapshots(const RiderList& riders, std::string_view mode)
{
    CapturedSnapshots snapshots;
    for (const RiderPtr& rider : riders) {
        if (contains(COMPLETED_STATUSES, snapshot_status(*rider))) {
            snapshots[rider.get()] = result_snapshot(*rider, mode);
        }
    }
    return snapshots;
}

bool result_snapshots_differ(const ResultSnapshot& local_given, const ResultSnapshot& published_given,
                             std::string_view mode)
{
    ResultSnapshot local = local_given;
    ResultSnapshot published = published_given;
    // A place depends on the other riders too, so a changed rank alone is no difference in this
    // rider's result.
    local.erase("rank");
    published.erase("rank");
    // Only a delta missing locally is forgiven. One that is present locally but missing from the
    // published side still counts as a difference.
    if (kind_of(mode) == ModeKind::IdealTime && !has_value(local, "ideal_time_delta") &&
        has_value(published, "ideal_time_delta")) {
        local.erase("ideal_time_delta");
        published.erase("ideal_time_delta");
    }
    // The loop below walks the local keys only, so this check catches keys found just in the
    // published snapshot. In a plain mode, a finished local result has three entries without its
    // rank and a published "EL" has one, so they differ here.
    if (local.entries.size() != published.entries.size()) {
        return true;
    }
    for (const auto& [key, value] : local.entries) {
        const SnapshotValue* other = published.find(key);
        if (other == nullptr || !values_equal(value, *other)) {
            return true;
        }
    }
    return false;
}

// Both lists must hold non-null riders. Published riders with the same identity are handed out in
// list order, the first to the first local rider and so on.
int apply_published_result_conflicts(const RiderList& riders, const CapturedSnapshots& snapshots,
                                     std::string_view mode, const RiderList& published_riders)
{
    std::map<std::string, std::vector<RiderPtr>> groups;
    for (const RiderPtr& published : published_riders) {
        groups[identity_of(*published)].push_back(published);
    }
    std::map<std::string, std::size_t> used;

    int mismatches = 0;
    for (const RiderPtr& rider : riders) {
        std::optional<ResultSnapshot> local;
        if (const auto it = snapshots.find(rider.get()); it != snapshots.end()) {
            local = it->second;
        }
        std::optional<ResultSnapshot> published;
        const std::string identity = identity_of(*rider);
        if (const auto group = groups.find(identity); group != groups.end()) {
            // The counter starts at 0 and also advances for local riders without a captured
            // snapshot, which keeps later repeats paired by position. With two local entries and
            // one published, the second gets no published snapshot and no mismatch.
            std::size_t& next = used[identity];
            if (next < group->second.size()) {
                published = result_snapshot(*group->second[next], mode);
                ++next;
            }
        }
        const bool mismatch = local && published && result_snapshots_differ(*local, *published, mode);
        // All three fields are written for every rider, even when empty, so marks from an earlier
        // run do not linger.
        rider->protocol_original_result = local;
        rider->published_result_snapshot = published;
        rider->protocol_result_mismatch = mismatch;
        if (mismatch) {
            ++mismatches;
        }
    }
    return mismatches;
}

std::string format_snapshot_number(const SnapshotValue* value, std::optional<int> decimals)
{
    if (value == nullptr) {
        return "-";
    }
    const auto* number_value = std::get_if<double>(value);
    if (number_value == nullptr) {
        if (const auto* text = std::get_if<std::string>(value); text && !text->empty()) {
            return *text;
        }
        return "-";
    }
    const double figure = *number_value;
    if (decimals) {
        return fixed_text(figure, *decimals);
    }
    // Whole numbers print without decimals, 4.0 as "4". The bound keeps the cast within the range
    // of long long, and the finite test is needed because infinity equals its own floor.
    if (std::isfinite(figure) && figure == std::floor(figure) && std::fabs(figure) < 1e15) {
        return std::to_string(static_cast<long long>(figure));
    }
    std::string text = fixed_text(figure, 2);
    // Trailing zeros go first, then a bare comma: 4.5 passes from "4,50" to "4,5", and 100.001
    // from "100,00" to "100". The comma stops the loop before it reaches zeros of the whole part.
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == ',') {
        text.pop_back();
    }
    return text;
}

// The first case that applies decides the text: not started, special status, exam outcome, then
// the figures of the mode. A plain result with 4 faults and a time of 62.3 reads "HP: 4 | Idő:
// 62,30 mp"; a missing time leaves "Idő: - mp".
std::string format_result_snapshot(const std::optional<ResultSnapshot>& snapshot, std::string_view mode)
{
    if (!snapshot || snapshot->empty()) {
        return "-";
    }
    const std::string status = snapshot_text(*snapshot, "status");
    if (status == models::STATUS_NOT_STARTED) {
        return "Nincs online eredmény";
    }
    if (contains(SPECIAL_STATUSES, status)) {
        return std::string(status_label(status));
    }
    if (const std::string exam = snapshot_text(*snapshot, "exam_result"); !exam.empty()) {
        return exam_result_label(std::string_view(exam));
    }

    const auto figure = [&](std::string_view key, std::optional<int> decimals = std::nullopt) {
        return format_snapshot_number(snapshot->find(key), decimals);
    };
    std::vector<std::string> parts;
    const auto seconds = [&](const char* label, std::string_view key) {
        parts.push_back(std::string(label) + figure(key, 2) + " mp");
    };
    switch (kind_of(mode)) {
    case ModeKind::Style:
    case ModeKind::StyleJumpOff:
        parts.push_back("Hiba: " + figure("jumping_faults"));
        seconds("Idő: ", "time");
        parts.push_back("Stílus: " + figure("style_score", 1));
        parts.push_back("Levonás: " + figure("style_deduction", 1));
        parts.push_back("Össz.: " + figure("style_total_score", 1));
        if (kind_of(mode) == ModeKind::StyleJumpOff) {
            parts.push_back("Összevetés HP: " + figure("jump_off_total_faults"));
            seconds("Összevetés idő: ", "jump_off_time");
        }
        break;
    case ModeKind::TableC:
        parts.push_back("HP: " + figure("total_faults"));
        seconds("Idő: ", "time");
        parts.push_back("Büntetés: " + figure("table_c_penalty_seconds") + " mp");
        seconds("Össz. idő: ", "adjusted_time");
        break;
    case ModeKind::Progressive:
        parts.push_back("Össz. pont: " + figure("progressive_score"));
        seconds("Idő: ", "time");
        break;
    case ModeKind::IdealTime:
        parts.push_back("HP: " + figure("total_faults"));
        seconds("Idő: ", "time");
        seconds("Eltérés: ", "ideal_time_delta");
        break;
    case ModeKind::JumpOff:
        parts.push_back("HP: " + figure("total_faults"));
        seconds("Idő: ", "time");
        parts.push_back("Összevetés HP: " + figure("jump_off_total_faults"));
        seconds("Összevetés idő: ", "jump_off_time");
        break;
    case ModeKind::Plain:
        parts.push_back("HP: " + figure("total_faults"));
        seconds("Idő: ", "time");
        break;
    }
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) {
            line += " | ";
        }
        line += part;
    }
    return line;
}

} // namespace vyx::competition
