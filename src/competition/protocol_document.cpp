/*
 * Keeps the results and roster of a start list in a JSON document under the application data
 * folder and puts them back onto the riders at the next load. state_path picks the document's
 * place from the start list's path; saving, loading, migration and recovery snapshots all rely on
 * it. Saving tidies the roster, builds the document and writes it only when its text differs.
 * Loading has a fixed order: assign roster keys, drop deleted riders, restore the roster, then
 * match riders to saved records. Both first move older documents lying beside the start lists.
 */
#include "competition/protocol_document.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "competition/local_time.h"
#include "competition/protocol_roster.h"
#include "competition/rider_keys.h"

namespace vyx::competition
{

namespace
{

namespace fs = std::filesystem;
using models::Rider;
using models::RiderList;
using models::RiderPtr;

// Gives one spelling per file, with links and ".." resolved as far as the path exists, since
// path_id and the folder comparisons work on the text of the path. When the file system reports an
// error, the path is only tidied lexically.
fs::path resolve(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The digits that follow a separator at `at`, or empty text.
std::string digits_after_separator(const std::string& text, std::size_t at)
{
    if (at >= text.size() || !is_separator(text[at])) {
        return {};
    }
    std::size_t end = at + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
        ++end;
    }
    return text.substr(at + 1, end - at - 1);
}

std::string path_id(const fs::path& resolved)
{
    // Ten hex digits of the hash of the full path tell apart start lists that share a file name.
    // The id depends on the path alone, so a list that is moved gets a new one.
    return common::sha1_hex(resolved.string()).substr(0, 10);
}

// Parses a stored document keeping its member order; NaN and Infinity as Python writes them.
std::optional<OrderedJson> parse_document(const std::string& text)
{
    OrderedJson parsed = OrderedJson::parse(text, nullptr, false);
    // Strict JSON is accepted first because OrderedJson keeps the members as stored; the second
    // parser is tried only when that fails, and no value comes back when both do.
    if (!parsed.is_discarded()) {
        return parsed;
    }
    if (std::optional<nlohmann::json> fallback = common::parse_json(text)) {
        return OrderedJson(*fallback);
    }
    return std::nullopt;
}

std::optional<OrderedJson> read_document(const fs::path& path)
{
    const std::optional<std::string> text = common::read_file(path);
    if (!text) {
        return std::nullopt;
    }
    return parse_document(*text);
}

bool file_exists(const fs::path& path)
{
    std::error_code error;
    // A path that cannot be examined counts as missing.
    return fs::exists(path, error);
}

void remove_quietly(const fs::path& path)
{
    std::error_code error;
    fs::remove(path, error);
}

// Results by rider key; a later row of a key that is already there only fills its empty fields.
OrderedJson results_by_key(const RiderList& riders)
{
    OrderedJson results = OrderedJson::object();
    for (const RiderPtr& rider : riders) {
        const std::string key = rider_key(*rider);
        OrderedJson values = result_values(*rider);
        const auto existing = results.find(key);
        if (existing == results.end()) {
            results[key] = std::move(values);
            continue;
        }
        for (auto& [name, value] : values.items()) {
            // A filled field of the first row wins: with 4 stored and 8 in a later row of the same
            // key, 4 stays, and 8 is taken only if the stored field is empty.
            if (is_empty_protocol_value((*existing)[name]) && !is_empty_protocol_value(value)) {
                (*existing)[name] = value;
            }
        }
    }
    return results;
}

const OrderedJson* find_record(const OrderedJson& saved, const std::string& key)
{
    const auto it = saved.find(key);
    // The pointer refers into `saved`, so it is valid only while that document lives unchanged. An
    // entry that is not an object counts as missing.
    return it != saved.end() && it->is_object() ? &*it : nullptr;
}

bool is_progressive(const OrderedJson& setup)
{
    if (!setup.is_object()) {
        return false;
    }
    // Either member may name the mode, and one match is enough; values that are not texts are
    // passed over.
    for (const char* name : {"result_mode", "mode"}) {
        const auto it = setup.find(name);
        if (it != setup.end() && it->is_string() && it->get<std::string>() == "progressive_score") {
            return true;
        }
    }
    return false;
}

} // namespace

OrderedJson build_protocol_document(const RiderList& riders, const nlohmann::json& setup)
{
    // The roster array has one entry per row in list order, so repeated keys stay visible there,
    // while the riders object merges rows that share a key.
    OrderedJson document = OrderedJson::object();
    document["version"] = PROTOCOL_DOCUMENT_VERSION;
    document["setup"] = OrderedJson(setup);
    OrderedJson roster = OrderedJson::array();
    for (const RiderPtr& rider : riders) {
        roster.push_back(roster_values(*rider));
    }
    document["roster"] = std::move(roster);
    document["riders"] = results_by_key(riders);
    return document;
}

std::string encode_protocol_document(const OrderedJson& document)
{
    // Members are written in insertion order, not sorted, so equal content built the same way
    // gives equal text; save_protocol_state relies on this to detect an unchanged document.
    return common::dumps(
        document,
        common::DumpOptions{.spaced = true, .sort_keys = false, .ensure_ascii = false, .indent = 2});
}

ProtocolStore::ProtocolStore(fs::path app_data_dir, const common::Clock& clock)
    : m_app_data_dir(std::move(app_data_dir)), m_clock(clock)
{}

fs::path ProtocolStore::protocols_root() const
{
    return m_app_data_dir / "protocols";
}

// For example, "<data>/events/12/list.xlsx" maps to "protocols/12/" and the file name with the
// suffix, while a list outside any event maps to "protocols/local/" with the path id before the
// name. Inside an event only the number and the file name count, so the same list is found again
// from the events folder and from the upload folder.
fs::path ProtocolStore::state_path(const fs::path& startlist_file) const
{
    const fs::path resolved = resolve(startlist_file);
    const std::string text = resolved.string();
    const std::string lower = common::ascii_lower(text);
    const std::string name = resolved.filename().string() + std::string(STATE_SUFFIX);

    // Only the application data folder's own events/ holds event folders; a user's folder that
    // happens to be called events/2024 is not an event.
    std::optional<std::pair<std::size_t, std::string>> match;
    const std::string data_root = resolve(m_app_data_dir).string();
    if (!data_root.empty() && lower.size() > data_root.size() &&
        text.compare(0, data_root.size(), data_root) == 0 &&
        (is_separator(text[data_root.size()]) || is_separator(data_root.back()))) {
        // Start of the name just below the data root. A root that already ends in a separator,
        // such as "/", has no further one to skip. Requiring a separator in the check above keeps
        // "/data/app2" from passing as part of "/data/app".
        const std::size_t at = is_separator(data_root.back()) ? data_root.size() : data_root.size() + 1;
        if (lower.compare(at, 6, "events") == 0) {
            std::string digits = digits_after_separator(text, at + 6);
            if (!digits.empty()) {
                match.emplace(at, std::move(digits));
            }
        }
    }
    static const std::string uploads = "eredmenyek_feltolteshez";
    // The match that starts earliest in the path decides, so the search stops once an events match
    // lies further left. An occurrence without digits after it is passed over and the next one is
    // tried. Positions found in the lower-case text are used on the original, so both must have
    // the same length.
    for (std::size_t at = lower.find(uploads); at != std::string::npos; at = lower.find(uploads, at + 1)) {
        if (match && match->first < at) {
            break;
        }
        std::string digits = digits_after_separator(text, at + uploads.size());
        if (!digits.empty()) {
            match.emplace(at, std::move(digits));
            break;
        }
    }
    if (match) {
        return protocols_root() / match->second / name;
    }
    return protocols_root() / "local" / (path_id(resolved) + "-" + name);
}

fs::path ProtocolStore::legacy_state_path(const fs::path& startlist_file)
{
    // Works on the absolute path without resolving links, so the document is looked for beside the
    // name the caller gave.
    const fs::path absolute = fs::absolute(startlist_file);
    return absolute.parent_path() / (absolute.filename().string() + std::string(STATE_SUFFIX));
}

// Moves each older document in the folder, not only that of the list being opened. The start list
// it belongs to is worked out from the file name and need not exist any more.
void ProtocolStore::migrate_legacy_states(const fs::path& folder) const
{
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        return;
    }
    // The documents themselves carry the suffix; never treat our own folder as one of start lists.
    const fs::path resolved_folder = resolve(folder);
    const fs::path root = resolve(protocols_root());
    // Inside the root the relative path is "." or begins with a folder name; outside it begins
    // with "..". It is empty when the two paths have no common base, and the folder is then
    // searched as usual.
    const auto relative = resolved_folder.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") {
        return;
    }

    // The names are gathered before anything is removed, so that the deletions do not disturb the
    // directory iteration.
    std::vector<fs::path> legacy_files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > STATE_SUFFIX.size() && name.ends_with(STATE_SUFFIX) && it->is_regular_file(error)) {
            legacy_files.push_back(it->path());
        }
    }
    for (const fs::path& legacy : legacy_files) {
        // Each file has its own try block, so one that fails does not hold up the rest.
        try {
            const std::string name = legacy.filename().string();
            const fs::path startlist = folder / name.substr(0, name.size() - STATE_SUFFIX.size());
            const fs::path target = state_path(startlist);
            // A document already at the new place takes precedence, and the old one is dropped
            // without being merged.
            if (file_exists(target)) {
                remove_quietly(legacy);
                continue;
            }
            // A file that cannot be read or parsed is left where it is.
            const std::optional<OrderedJson> document = read_document(legacy);
            if (!document) {
                continue;
            }
            fs::create_directories(target.parent_path());
            // The old file goes only after the new one has been written; in the other order a
            // failed write would lose the document.
            common::write_file_atomic(target, encode_protocol_document(*document));
            remove_quietly(legacy);
        } catch (const std::exception&) {
            // Stays where it is and is tried again at the next load or save.
        }
    }
}

// Gives no value without a start list, false when the stored text is already the same and true
// after a write. The caller's rider list is changed on the way: duplicates are handled and manual
// flags may be set. Errors from creating the folder or writing are not caught here.
std::optional<bool> ProtocolStore::save_protocol_state(const fs::path& startlist_file, RiderList& riders,
                                                       const nlohmann::json& setup) const
{
    if (startlist_file.empty()) {
        return std::nullopt;
    }
    deduplicate_protocol_roster(riders);
    for (const RiderPtr& rider : riders) {
        // A second start without an online key is marked as manual before the document is built.
        // load_protocol_state leaves riders marked this way out when it hands out online roster
        // keys.
        if (rider->second_start && common::trim(rider->online_roster_key).empty()) {
            rider->manual_roster_added = true;
        }
    }
    migrate_legacy_states(fs::absolute(startlist_file).parent_path());

    const std::string text = encode_protocol_document(build_protocol_document(riders, setup));
    const fs::path path = state_path(startlist_file);
    fs::create_directories(path.parent_path());
    if (const std::optional<std::string> existing = common::read_file(path)) {
        // The comparison is byte for byte, so saving unchanged results leaves the file and its
        // modification time alone.
        if (*existing == text) {
            return false;
        }
        // A document that no longer parses is kept aside instead of being overwritten, so whatever
        // of the judges' work it still holds can be recovered by hand.
        const std::optional<OrderedJson> parsed = parse_document(*existing);
        // An empty file holds nothing to recover and is simply replaced. Text that parses to
        // something other than an object, such as a bare list, is put aside like broken text.
        if (!existing->empty() && (!parsed || !parsed->is_object())) {
            fs::path aside = path;
            aside += ".unreadable-" + local_file_stamp(current_local_time(m_clock));
            std::error_code error;
            fs::rename(path, aside, error);
        }
    }
    common::write_file_atomic(path, text);
    return true;
}

// Writes a new file at each call instead of replacing the last one, then trims the older ones of
// the same start list. The snapshot holds setup and results but no roster. It returns the path
// written, or no value without a start list.
std::optional<fs::path> ProtocolStore::save_protocol_recovery_snapshot(const fs::path& startlist_file,
                                                                       const RiderList& riders,
                                                                       const nlohmann::json& setup,
                                                                       std::string_view reason) const
{
    if (startlist_file.empty()) {
        return std::nullopt;
    }
    const fs::path resolved = resolve(startlist_file);
    const std::string reason_text = reason.empty() ? std::string("remote") : std::string(reason);
    // The clock is read once, so that "saved_at" and the stamp in the file name show the same
    // instant.
    const common::UtcTime now = m_clock.now_utc();

    OrderedJson snapshot = OrderedJson::object();
    snapshot["version"] = PROTOCOL_RECOVERY_VERSION;
    snapshot["saved_at"] = local_iso_with_offset(now);
    snapshot["reason"] = reason_text;
    snapshot["source"] = resolved.string();
    snapshot["setup"] = OrderedJson(setup);
    snapshot["riders"] = results_by_key(riders);

    // Start lists of one event share this folder; the path id that leads each file name keeps
    // their snapshots apart.
    const fs::path folder = state_path(startlist_file).parent_path() / "recovery";
    fs::create_directories(folder);
    const std::string id = path_id(resolved);
    // The reason comes with a version number from the venue server: only safe characters reach the name.
    const fs::path path = folder / (id + "-" + local_file_stamp(to_local_time(now)) + "-" +
                                    common::safe_ascii_name(reason_text, "remote") + ".json");
    common::write_file_atomic(path, encode_protocol_document(snapshot));

    struct Entry
    {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only snapshots of this start list are collected, so trimming does not touch those of its
        // neighbours.
        if (name.size() > id.size() + 1 && name.starts_with(id + "-") && name.ends_with(".json")) {
            std::error_code time_error;
            const auto modified = fs::last_write_time(it->path(), time_error);
            // A file whose time cannot be read gets the earliest possible time, sorts last and is
            // the first to go when there are too many.
            entries.push_back(Entry{it->path(), time_error ? fs::file_time_type::min() : modified});
        }
    }
    // Newest first. Files with equal times are ordered by name, where the later stamp comes first
    // because its digits run from year down to microseconds.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        return a.path.filename().string() > b.path.filename().string();
    });
    for (std::size_t index = MAX_RECOVERY_SNAPSHOTS; index < entries.size(); ++index) {
        remove_quietly(entries[index].path);
    }
    return path;
}

// Changes the caller's riders in place and returns an empty result when there is no start list or
// no usable document, in which case the riders stay as they were.
ProtocolLoadResult ProtocolStore::load_protocol_state(const fs::path& startlist_file, RiderList& riders) const
{
    ProtocolLoadResult result;
    if (startlist_file.empty()) {
        return result;
    }
    migrate_legacy_states(fs::absolute(startlist_file).parent_path());

    const fs::path path = state_path(startlist_file);
    const fs::path legacy = legacy_state_path(startlist_file);
    bool from_legacy = false;
    std::optional<OrderedJson> document;
    // The migration above normally leaves nothing beside the start list, so the second branch
    // serves documents it could not move. If the new place holds a file, that one is used even
    // when it does not parse.
    if (file_exists(path)) {
        document = read_document(path);
    } else if (file_exists(legacy)) {
        document = read_document(legacy);
        from_legacy = true;
    }
    if (!document || !document->is_object()) {
        return result;
    }

    static const OrderedJson empty_map = OrderedJson::object();
    const auto saved_it = document->find("riders");
    // This is a reference into `document`, or the static empty map when there are no results, so
    // the document must stay unchanged while records are looked up.
    const OrderedJson& saved = saved_it != document->end() && saved_it->is_object() ? *saved_it : empty_map;
    const auto setup_it = document->find("setup");
    // A null setup is treated like a missing one.
    const bool has_setup = setup_it != document->end() && !setup_it->is_null();
    const OrderedJson setup = has_setup ? *setup_it : OrderedJson::object();

    RiderList official;
    for (const RiderPtr& rider : riders) {
        if (!rider->manual_roster_added) {
            official.push_back(rider);
        }
    }
    // The keys must be in place before the deletions below, which compare them. `official` holds
    // pointers to the same riders, so the keys also show in `riders`.
    assign_online_roster_keys(official);

    const std::set<std::string> deleted = manual_deleted_roster_keys(setup);
    if (!deleted.empty()) {
        std::erase_if(riders,
                      [&](const RiderPtr& rider) { return deleted.count(rider->online_roster_key) != 0; });
    }

    // Comes before the result matching, so that records are looked up for the list as it stands
    // after the roster has been restored.
    const int roster_restored = restore_protocol_roster(*document, riders);

    std::unordered_map<std::string, int> licence_count;
    for (const RiderPtr& rider : riders) {
        ++licence_count[common::trim(rider->license_no)];
    }
    const bool progressive = is_progressive(setup);
    int riders_restored = 0;
    for (const RiderPtr& rider : riders) {
        // Keys are tried from the most current form to the older ones, and the first record found
        // is used.
        const OrderedJson* record = find_record(saved, rider_key(*rider));
        if (record == nullptr) {
            record = find_record(saved, legacy_rider_key(*rider));
        }
        if (record == nullptr) {
            record = find_record(saved, legacy_two_part_key(*rider));
        }
        const std::string licence = common::trim(rider->license_no);
        // The licence alone is the last resort and must be unique on both sides. With licence
        // "123", a single saved key "123|A" is taken; with "123|A" and "123|B" there are two
        // matches and neither is used, since the results could land on the wrong start. The "|" in
        // the prefix keeps "1234|A" from matching.
        if (record == nullptr && !licence.empty() && licence_count[licence] == 1) {
            const std::string prefix = licence + "|";
            const std::string* only_key = nullptr;
            int matches = 0;
            for (const auto& [key, value] : saved.items()) {
                if (key == licence || key.starts_with(prefix)) {
                    ++matches;
                    only_key = &key;
                }
            }
            if (matches == 1) {
                record = find_record(saved, *only_key);
            }
        }
        if (record == nullptr) {
            continue;
        }
        for (const auto& [name, value] : record->items()) {
            // Only result fields are copied, so other members of a record cannot change who the
            // rider is.
            if (is_result_field(name)) {
                set_rider_field(*rider, name, value);
            }
        }
        // A record without a progressive score takes its total faults instead: a stored total of
        // 12 becomes a score of 12, and a missing or null total gives 0. The scratch rider lets
        // set_rider_field do the conversion as for other fields.
        if (progressive && !record->contains("progressive_score")) {
            const auto total = record->find("total_faults");
            rider->progressive_score = 0.0;
            if (total != record->end() && !total->is_null()) {
                Rider scratch;
                set_rider_field(scratch, "total_faults", *total);
                rider->progressive_score = scratch.total_faults;
            }
        }
        ++riders_restored;
    }

    if (from_legacy) {
        // The results are already on the riders by now, so a failed move does not spoil the load.
        // The old file is removed only after the write has succeeded.
        try {
            fs::create_directories(path.parent_path());
            common::write_file_atomic(path, encode_protocol_document(*document));
            remove_quietly(legacy);
        } catch (const std::exception&) {
            // Tried again at the next load or save.
        }
    }

    // Adds two separate counts, so a rider whose roster entry and results were both restored can
    // count twice.
    result.restored = riders_restored + roster_restored;
    if (has_setup) {
        result.setup = nlohmann::json(*setup_it);
    }
    return result;
}

} // namespace vyx::competition
