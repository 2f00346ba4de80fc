/*
 * Stores downloaded payment snapshots through SnapshotHistory and turns stored entries into HTML
 * that shows how the rows changed from one download to the next. Both halves rely on one layout:
 * an entry is an object whose "snapshot" maps a row key to an array of values, addressed by
 * positions counted from 1. The viewer sorts the entries by time, compares neighbours row by row
 * and builds fragments that are already escaped, so the outer function joins them as they are.
 */
#include "payments/payment_history.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "app/activity_log.h"
#include "competition/snapshot_history.h"
#include "payments/payment_state.h"
#include "payments/payment_text.h"

namespace vyx::payments
{

namespace
{

using common::Json;

// The day is split off by flooring, so the remainder is a time within that day; fractions are cut,
// not rounded: 09:05:07.8 becomes 09:05:07.
std::string entry_time_text(const Json& entry)
{
    const auto time = competition::SnapshotHistory::_time(entry);
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::seconds>(time - day)};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// Returns a reference into the entry, which must therefore outlive the result. A malformed entry
// counts as a snapshot without rows, so the comparison goes on instead of throwing.
const Json& snapshot_of(const Json& entry)
{
    static const Json empty = Json::object();
    if (!entry.is_object())
        return empty;
    const auto it = entry.find("snapshot");
    return it != entry.end() && it->is_object() ? *it : empty;
}

// Position counted from 1; a missing one is empty.
const Json& position(const Json& values, std::size_t place)
{
    // Static, because the function hands out a reference to it. The check for place >= 1 comes
    // first, since place - 1 would wrap around for 0.
    static const Json empty;
    return values.is_array() && place >= 1 && place <= values.size() ? values[place - 1] : empty;
}

// Strings are taken directly because the JSON writer would put quotes around them.
std::string plain_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

// Takes positions 1 and 6 from the newer values and turns to the older ones when both are empty
// there, as for a deleted row. The two versions are not mixed: if the newer row has one of the
// parts, that part alone is the label.
std::string row_label(const Json& newer, const Json& older, const std::string& key)
{
    for (const Json* values : {&newer, &older}) {
        std::vector<std::string> parts;
        for (std::size_t place : {1u, 6u}) {
            const std::string text = plain_text(position(*values, place));
            if (!text.empty())
                parts.push_back(text);
        }
        if (!parts.empty())
            return fmt::format("{}", fmt::join(parts, " – "));
    }
    return key;
}

struct NamedField
{
    const char* name;
    std::size_t place;
};
constexpr NamedField NAMED_FIELDS[] = {
    {"Lovas", 1},  {"Fizető", 3},         {"Ló azonosító", 5}, {"Ló", 6},       {"Egyesület", 7},
    {"Boxdíj", 8}, {"Nevezési díjak", 9}, {"Startdíjak", 10},  {"Összesen", 14}};

std::vector<std::string> entry_changes(const Json& older, const Json& newer)
{
    // The union of both key sets visits each row once, in key order, whether it was added, deleted
    // or kept.
    std::set<std::string> keys;
    for (const auto& [key, value] : older.items())
        keys.insert(key);
    for (const auto& [key, value] : newer.items())
        keys.insert(key);
    static const Json none;
    std::vector<std::string> changes;
    for (const std::string& key : keys) {
        const auto before = older.find(key);
        const auto after = newer.find(key);
        const Json& old_values = before == older.end() ? none : *before;
        const Json& new_values = after == newer.end() ? none : *after;
        // Both iterators are checked before the values, because a row stored as null would
        // otherwise compare equal to a missing row and its addition or deletion would go
        // unnoticed.
        if (before != older.end() && after != newer.end() && old_values == new_values)
            continue;
        // Escaped here, once, for all three kinds of line below; the text around it is markup and
        // must stay unescaped.
        const std::string label = escape(row_label(new_values, old_values, key));
        if (before == older.end()) {
            changes.push_back("<b>Új sor:</b> " + label);
            continue;
        }
        if (after == newer.end()) {
            changes.push_back("<b>Törölt sor:</b> " + label);
            continue;
        }
        std::vector<std::string> details;
        for (const auto& named : NAMED_FIELDS) {
            const Json& a = position(old_values, named.place);
            const Json& b = position(new_values, named.place);
            if (a != b)
                details.push_back(fmt::format("{}: {} → {}", named.name, escape(history_value_text(a)),
                                              escape(history_value_text(b))));
        }
        changes.push_back("<b>" + label + ":</b> " + fmt::format("{}", fmt::join(details, "; ")));
    }
    return changes;
}

} // namespace

std::filesystem::path history_file_path(const std::optional<std::string>& event_id,
                                        std::string_view workbook_path)
{
    return payments_base_dir(event_id) / "history" /
           ("payments-" + workbook_file_name(workbook_path) + ".json");
}

std::size_t record_download_history(const std::filesystem::path& path, const PaymentSnapshot& snapshot,
                                    const PaymentSnapshot* previous, competition::LocalDateTime now)
{
    // Converted before the try block, because the fallback count after a failure needs the same
    // value.
    const auto stored = snapshot_json(snapshot);
    try {
        competition::SnapshotHistory history(path);
        return history.add(stored, now);
    } catch (const std::exception& error) {
        app::log_activity("Fizetés", "Letöltési előzmény mentési hiba", path.string() + " | " + error.what(),
                          "error");
    }
    // Reached after an exception; without a previous download the comparison runs against an empty
    // value.
    return competition::snapshot_change_count(previous ? snapshot_json(*previous) : decltype(stored){},
                                              stored);
}

// An element that is itself an array of two is written as a pair: [["Box","2"],"x"] gives "Box: 2,
// x". Zero and false are not empty and are written out.
std::string history_value_text(const Json& value)
{
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
        ((value.is_array() || value.is_object()) && value.empty()))
        return "üres";
    if (value.is_array()) {
        std::vector<std::string> items;
        for (const auto& item : value) {
            if (item.is_array() && item.size() == 2)
                items.push_back(plain_text(item[0]) + ": " + plain_text(item[1]));
            else
                items.push_back(plain_text(item));
        }
        return fmt::format("{}", fmt::join(items, ", "));
    }
    return plain_text(value);
}

std::optional<std::string> download_history_html(const std::vector<Json>& entries)
{
    if (entries.empty())
        return std::nullopt;
    // Pointers are sorted rather than entries, which avoids copying whole snapshots and leaves the
    // caller's order alone; they stay valid because the vector is not changed here.
    std::vector<const Json*> ordered;
    for (const auto& entry : entries)
        ordered.push_back(&entry);
    // Each entry is compared with its predecessor, so time order decides what counts as old and
    // new. The stable sort keeps entries of equal time in their given order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
        return competition::SnapshotHistory::_time(*a) < competition::SnapshotHistory::_time(*b);
    });

    std::string html = "<h3>" + escape(entry_time_text(*ordered.front())) + "</h3>";
    html +=
        fmt::format("<p><b>Kezdő állapot:</b> {} letöltött sor.</p>", snapshot_of(*ordered.front()).size());
    bool any_section = false;
    // Starts at 1 because the earliest entry is the baseline. Changes are not netted out: values
    // of 10, 12 and 10 in three downloads give two sections, "10 → 12" and "12 → 10".
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        const auto changes = entry_changes(snapshot_of(*ordered[i - 1]), snapshot_of(*ordered[i]));
        if (changes.empty())
            continue;
        any_section = true;
        html += "<h3>" + escape(entry_time_text(*ordered[i])) + "</h3><ul>";
        for (const auto& change : changes)
            html += "<li>" + change + "</li>";
        html += "</ul>";
    }
    if (!any_section)
        html += "<p>Az első mentett letöltés óta nem történt változás.</p>";
    return html;
}

} // namespace vyx::payments
