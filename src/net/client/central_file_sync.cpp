/*
 * Compares three things for a file: the local copy, the server's manifest entry and the state
 * recorded by the last pass. sync_event takes the event's lock and calls run_pass, which gathers
 * both sides under "area/relative" keys and settles each key as unchanged, uploaded, downloaded or
 * skipped. download is also where the accounting files are merged, so a conflicting upload ends
 * there as well. The new state is written after the last key, so an exception on the way leaves
 * the old state as the base for the next comparison. The accounting files are read and replaced
 * under the lock their other writers use, which is separate from the per-event lock held for the
 * whole pass.
 */
#include "net/client/central_file_sync.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "app/activity_log.h"
#include "app/paths.h"
#include "billing/settlement_items.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::net::client
{

namespace
{

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

// The area whose root holds the state file, and the one area where accounting files are merged by
// record.
constexpr const char* EVENT_DATA = "event-data";
constexpr std::size_t HASH_BLOCK = 1024 * 1024;

// The one lock per event id, kept for the life of the process.
std::mutex& event_lock(const std::string& event_id)
{
    // Guards the map alone and is held just for the lookup, so a long pass on one event does not
    // hold up another.
    static std::mutex guard;
    // The mutexes sit behind pointers and are never erased, so a returned reference stays valid
    // while the map grows.
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard hold(guard);
    auto& lock = locks[event_id];
    if (!lock)
        lock = std::make_unique<std::mutex>();
    return *lock;
}

// Keys and path comparisons use forward slashes: "payments\settlements.json" has to match
// "payments/settlements.json".
std::string slashes(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Splits at each slash and keeps empty parts: "a//b" gives "a", "", "b", and an empty text gives
// one empty part. The result therefore has at least one element, which should_sync_file relies on
// when it takes the last one.
std::vector<std::string> components(const std::string& relative)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = relative.find('/', start);
        parts.push_back(relative.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The local path of a relative path from the manifest, or none when any part of it could leave the root.
std::optional<fs::path> local_path(const fs::path& root, const std::string& relative)
{
    if (relative.empty() || !common::is_valid_utf8(relative))
        return std::nullopt;
    fs::path path = root;
    // Each part is checked before it is appended, and one refused part refuses the whole path
    // instead of shortening it.
    for (const auto& part : components(relative)) {
        if (!common::is_single_component(part))
            return std::nullopt;
        path /= part;
    }
    return path;
}

// The cheap fingerprint that lets cached_local_hash skip reading a file.
struct FileStat
{
    long long size = 0;
    long long mtime_ns = 0;
};

// None for a missing path and for anything that is not a regular file. The time is folded into one
// number of nanoseconds: 2 s and 5 ns become 2000000005.
std::optional<FileStat> stat_file(const fs::path& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStat{static_cast<long long>(info.st_size),
                    static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

// Takes size and time from the disk as it is now, so call it after the file has been written;
// otherwise the next pass sees a different time and hashes the file again. The hash is recorded as
// given, not checked against the file. If the file cannot be examined, size 0 is recorded, which
// cached_local_hash never accepts as a match.
Ordered state_entry(const fs::path& path, long long version, const std::string& sha256)
{
    const auto info = stat_file(path);
    Ordered entry = Ordered::object();
    entry["version"] = version;
    entry["sha256"] = sha256;
    entry["size"] = info ? info->size : 0;
    entry["mtime_ns"] = info ? info->mtime_ns : 0;
    return entry;
}

long long integer_of(const nlohmann::json& document, const char* key)
{
    if (!document.is_object())
        return 0;
    const auto it = document.find(key);
    if (it == document.end() || !it->is_number())
        return 0;
    return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

// Lower-cases the value because hashes are compared as text with the lower-case ones made here.
// Empty means no hash was told, and callers then compute one or use another source.
std::string text_of(const nlohmann::json& document, const char* key)
{
    if (!document.is_object())
        return {};
    const auto it = document.find(key);
    return it != document.end() && it->is_string() ? common::ascii_lower(it->get<std::string>())
                                                   : std::string();
}

// Stricter than integer_of: a floating-point 3.0 reads as 0 here, since the state file holds whole
// numbers.
template <typename J>
long long entry_integer(const J& entry, const char* key)
{
    if (!entry.is_object())
        return 0;
    const auto it = entry.find(key);
    return it != entry.end() && it->is_number_integer() ? it->template get<long long>() : 0;
}

// Keeps the letter case, unlike text_of, because it also reads areas and paths from the manifest,
// and those become keys and local file names.
template <typename J>
std::string entry_text(const J& entry, const char* key)
{
    if (!entry.is_object())
        return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// Matches the path exactly, letter case included, and knows nothing of the area, so callers that
// start from an area check it themselves. The pointer leads into a constant table and stays valid.
const DurableJsonFile* durable_file(std::string_view relative)
{
    const auto path = slashes(relative);
    for (const auto& file : DURABLE_JSON_FILES)
        if (path == file.relative)
            return &file;
    return nullptr;
}

// A record's id as trimmed text; empty when it has none.
std::string identity_of(const Ordered& row, const char* field)
{
    const auto it = row.find(field);
    if (it == row.end())
        return {};
    if (it->is_string())
        return common::trim(it->get<std::string>());
    // The number 7 and the text " 7 " both give "7", so the two spellings meet as one record.
    if (it->is_number_integer())
        return std::to_string(it->get<long long>());
    if (it->is_number())
        return common::dumps(nlohmann::json(it->get<double>()));
    return {};
}

// A JSON true is the one value that counts; 1, "true" and a missing field are all false.
bool flag(const Ordered& row, const char* key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

// A link field that names something (not missing, null or empty text).
const Ordered* link_of(const Ordered& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
        return nullptr;
    return &*it;
}

// Lays a second copy of a record over the first: fields of the later copy win, and fields known
// just to the earlier one stay. The fields where a plain overwrite would lose something are then
// settled again by their own rules. The order of the arguments matters; merge_durable_json passes
// the local row as the later one when the server has the same id.
void lay_over(Ordered& earlier, const Ordered& later, bool settlements)
{
    // The rules below need the earlier values, which the loop is about to overwrite.
    const Ordered before = earlier;
    for (const auto& [key, value] : later.items())
        earlier[key] = value;
    if (settlements) {
        const auto earlier_ids = before.find("item_ids");
        const auto later_ids = later.find("item_ids");
        if (earlier_ids != before.end() || later_ids != later.end()) {
            // The union in order of first appearance: [1, 2] and [2, 3] give [1, 2, 3]. A value
            // that is not a list adds nothing, and the field is not created when neither copy has
            // it.
            Ordered ids = Ordered::array();
            for (const auto* list : {earlier_ids != before.end() ? &*earlier_ids : nullptr,
                                     later_ids != later.end() ? &*later_ids : nullptr}) {
                if (list == nullptr || !list->is_array())
                    continue;
                for (const auto& id : *list)
                    if (std::find(ids.begin(), ids.end(), id) == ids.end())
                        ids.push_back(id);
            }
            earlier["item_ids"] = std::move(ids);
        }
        // A reversal is never undone by a copy that had not seen it, and a payment never unpaid.
        if (flag(before, "payment_reversed") || flag(later, "payment_reversed")) {
            // Reversal is tested before payment, so one copy with paid and another with
            // payment_reversed end as reversed and unpaid, whichever came first.
            earlier["payment_reversed"] = true;
            earlier["paid"] = false;
        } else if (flag(before, "paid") || flag(later, "paid")) {
            earlier["paid"] = true;
        }
    } else {
        // An empty or null link in the later copy does not wipe one the earlier copy had: "x9"
        // followed by null stays "x9". Two real links leave the later one.
        for (const char* key : {"reversal_of", "reversed_by"}) {
            if (const auto* value = link_of(later, key))
                earlier[key] = *value;
            else if (const auto* kept = link_of(before, key))
                earlier[key] = *kept;
        }
    }
}

std::optional<Ordered> parse_ordered(const std::string& text)
{
    // With exceptions switched off, broken text comes back as a discarded value. The ordered type
    // keeps the fields in the order of the file when it is written again.
    auto value = Ordered::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// The document of an accounting file: an object whose collection, when present, is a list.
std::optional<Ordered> finance_document(const DurableJsonFile& file, const std::string& text)
{
    auto document = parse_ordered(text);
    if (!document || !document->is_object())
        return std::nullopt;
    // A missing collection is accepted and counts as empty in the merge; one that is present but
    // not a list makes the whole document unreadable.
    const auto rows = document->find(file.collection);
    if (rows != document->end() && !rows->is_array())
        return std::nullopt;
    return document;
}

// Message for damage on this machine; the key names the area as well as the file, and the operator
// is told to restore it.
std::string unreadable_here(const std::string& key)
{
    return "A(z) " + key +
           " fájl nem olvasható (sérült tartalom), ezért nem szinkronizálódott: sem fel nem töltődött, sem "
           "nem íródott felül. Állítsd helyre a fájlt (például egy mentésből).";
}

// Message for damage on the server's side, where the local copy was left as it stood.
std::string unreadable_there(const std::string& key)
{
    return "A szerveren lévő " + key +
           " fájl nem olvasható (sérült tartalom), ezért nem került át erre a gépre; a helyi példány nem "
           "változott.";
}

} // namespace

std::vector<SyncArea> default_sync_roots(const std::string& event_id)
{
    // The id becomes part of folder names below, so it is checked before any path is built from
    // it.
    common::require_single_component(event_id, "Érvénytelen eseményazonosító: " + event_id);
    return {{"event-data", app::event_dir(event_id)},
            {"protocols", app::protocols_dir(event_id)},
            {"results", app::results_dir(event_id)},
            {"payments", app::payments_dir(event_id)}};
}

// Has to give the same form as file_sha256, because hashes from both are stored in the state and
// compared with each other.
std::string file_sha256_bytes(std::string_view content)
{
    return common::sha256_hex(content);
}

std::string file_sha256(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("A fájl nem olvasható", path, std::make_error_code(std::errc::io_error));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::string block(HASH_BLOCK, '\0');
    while (in) {
        // The last read usually comes up short and ends the loop, yet its bytes still count: a
        // file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB. That is why the count is used and not the
        // stream's success.
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = in.gcount();
        if (got > 0)
            EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
    }
    // Reaching the end also sets the fail bit, so just the bad bit tells a real read error from a
    // normal finish.
    if (in.bad())
        throw fs::filesystem_error("A fájl nem olvasható", path, std::make_error_code(std::errc::io_error));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

// Writes beside the target and then renames, so a reader finds either the old file or the whole
// new one. Both names are in the same folder, which keeps the rename within one file system.
void write_download(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    // Appends to the full name instead of replacing the extension: "a.json" becomes
    // "a.json.central-download". The ending is in IGNORED_SUFFIXES, so a leftover is not
    // synchronised.
    temporary += ".central-download";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        // Checked after the flush, so a full disk shows up here, while the target is still
        // untouched.
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fs::filesystem_error("A letöltött fájl nem írható", temporary,
                                       std::make_error_code(std::errc::io_error));
        }
    }
    // The stream was closed at the end of the block above, before the file is moved.
    fs::rename(temporary, path);
}

// A file found on disk. Its key, such as "results/list.pdf", is what joins it to the manifest and
// to the state.
struct CentralFileSync::LocalFile
{
    std::string key;
    std::string area;
    std::string relative;
    fs::path path;
};

// What run_pass and download share during one pass.
struct CentralFileSync::Pass
{
    std::string event_id;
    // A display receives files and uploads none.
    bool display = false;
    // The path that SettlementStateLock is taken on, for both accounting files and not just the
    // settlements.
    fs::path settlements_file;
    std::vector<std::string> problems;
};

// The client is built from m_config and not from the parameter, which has been moved from by then;
// this needs m_config to stay declared before m_client.
CentralFileSync::CentralFileSync(SyncConfig config, double timeout, RootsFor roots)
    : m_config(std::move(config)), m_roots(std::move(roots)),
      m_client(std::make_unique<KavroSyncClient>(m_config, timeout, 1))
{}

// Defined here because destroying the client needs its complete type, which the header just
// declares.
CentralFileSync::~CentralFileSync() = default;

// Applied to local files and manifest entries alike, so an excluded name is neither sent nor
// taken. Matching ignores letter case: "List.BAK" is excluded like "list.bak". The state file is
// kept out by its leading dot.
bool CentralFileSync::should_sync_file(std::string_view area, std::string_view relative)
{
    const std::string path = common::to_lower(slashes(relative));
    const auto parts = components(path);
    const std::string& name = parts.back();
    if (name.ends_with(".bak") || name.find(".pre-") != std::string::npos)
        return false;
    // Hidden files and temporaries of the writers are never shared.
    if (name.starts_with('.') || name.find(".tmp.") != std::string::npos)
        return false;
    if (std::any_of(IGNORED_SUFFIXES.begin(), IGNORED_SUFFIXES.end(),
                    [&](const char* suffix) { return name.ends_with(suffix); }))
        return false;
    // Looks at the folders and not at the file name: "backups/a.json" is left out, "backup.json"
    // is not.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i].starts_with("backup"))
            return false;
    const std::string folded_area = common::to_lower(area);
    if (folded_area == EVENT_DATA && path == PAYMENT_ROW_STATE)
        return false;
    // This area shares a single workbook, directly in its root; the same name in a subfolder does
    // not match.
    if (folded_area == "payments")
        return path == "fizetesek.xlsx";
    return true;
}

std::optional<std::string> CentralFileSync::merge_durable_json(std::string_view relative,
                                                               const std::string& local_content,
                                                               const std::string& remote_content)
{
    const DurableJsonFile* file = durable_file(relative);
    if (file == nullptr)
        return remote_content;
    // The server's side is examined before the shortcut for an empty local file, so a damaged
    // document is refused even when there is nothing here to protect.
    const auto remote = finance_document(*file, remote_content);
    if (!remote)
        return std::nullopt;
    if (local_content.empty())
        return remote_content;
    const auto local = finance_document(*file, local_content);
    if (!local)
        return std::nullopt;
    const auto rows_of = [&](const Ordered& document) -> const Ordered* {
        // Static, because a pointer to it leaves the lambda.
        static const Ordered none = Ordered::array();
        const auto it = document.find(file->collection);
        return it == document.end() ? &none : &*it;
    };
    const Ordered* remote_rows = rows_of(*remote);
    const Ordered* local_rows = rows_of(*local);

    const bool settlements = std::string_view(file->collection) == "settlements";
    Ordered merged_rows = Ordered::array();
    std::map<std::string, std::size_t> position;
    // Server rows come first and local rows are laid over them: ids a, b there and b, c here give
    // a, b, c, with the local fields of b winning. Rows that are no object or have no id cannot be
    // matched and do not enter the union.
    for (const Ordered* rows : {remote_rows, local_rows}) {
        for (const auto& row : *rows) {
            if (!row.is_object())
                continue;
            const std::string id = identity_of(row, file->identity);
            if (id.empty())
                continue;
            const auto found = position.find(id);
            if (found == position.end()) {
                // The size before the append is the index the row is about to get. An index stays
                // right when the array grows, where a pointer would not.
                position.emplace(id, merged_rows.size());
                merged_rows.push_back(row);
            } else {
                lay_over(merged_rows[found->second], row, settlements);
            }
        }
    }

    Ordered merged = *remote;
    for (const auto& [key, value] : local->items())
        merged[key] = value;
    // Has to follow the loop above, which has just put the local list in place of the server's.
    merged[file->collection] = std::move(merged_rows);
    if (settlements) {
        // These maps are joined key by key, as the loop over the top-level fields would leave just
        // the local map: {x: 1, y: 2} there and {y: 3} here give {x: 1, y: 3}.
        for (const char* map_key : {"item_transfers", "item_notes"}) {
            const auto remote_map = remote->find(map_key);
            const auto local_map = local->find(map_key);
            if (remote_map == remote->end() && local_map == local->end())
                continue;
            Ordered combined =
                remote_map != remote->end() && remote_map->is_object() ? *remote_map : Ordered::object();
            if (local_map != local->end() && local_map->is_object())
                for (const auto& [key, value] : local_map->items())
                    combined[key] = value;
            merged[map_key] = std::move(combined);
        }
    }
    return common::dumps(merged, common::DumpOptions{.spaced = true, .ensure_ascii = false, .indent = 2});
}

std::vector<SyncArea> CentralFileSync::roots(const std::string& event_id) const
{
    return m_roots ? m_roots(event_id) : default_sync_roots(event_id);
}

// A custom roots function must therefore return an "event-data" area, or a pass cannot load or
// save its state.
fs::path CentralFileSync::state_path(const std::string& event_id) const
{
    for (const auto& area : roots(event_id))
        if (area.name == EVENT_DATA)
            return area.root / STATE_FILE;
    throw std::logic_error("event-data root missing");
}

// A missing or damaged state reads as "nothing agreed yet". Files that differ from the server then
// go the download way, since without a known entry no local edit can be recognised.
Ordered CentralFileSync::load_state(const std::string& event_id) const
{
    const auto text = common::read_file(state_path(event_id));
    if (!text)
        return Ordered::object();
    auto state = parse_ordered(*text);
    return state && state->is_object() ? *state : Ordered::object();
}

void CentralFileSync::save_state(const std::string& event_id, const Ordered& state) const
{
    const fs::path target = state_path(event_id);
    fs::path temporary = target;
    // Gives ".central-file-sync.tmp" in the same folder, so the rename below replaces the state in
    // one step.
    temporary.replace_extension(".tmp");
    common::write_file_atomic(
        temporary,
        common::dumps(state, common::DumpOptions{.spaced = true, .ensure_ascii = false, .indent = 2}));
    fs::rename(temporary, target);
}

std::vector<CentralFileSync::LocalFile> CentralFileSync::local_files(const std::vector<SyncArea>& areas) const
{
    std::vector<LocalFile> files;
    for (const auto& area : areas) {
        // The iterator would throw on a missing folder, and a new event may not have its folders
        // yet.
        fs::create_directories(area.root);
        for (fs::recursive_directory_iterator it(area.root), end; it != end; ++it) {
            if (!it->is_regular_file())
                continue;
            // Relative to the area's root and with forward slashes, the form the manifest keys
            // have after slashes.
            const std::string relative = fs::relative(it->path(), area.root).generic_string();
            if (!should_sync_file(area.name, relative))
                continue;
            files.push_back({area.name + "/" + relative, area.name, relative, it->path()});
        }
    }
    return files;
}

// Returns the recorded hash when size and modification time both match, and otherwise reads the
// file. An empty result means the file has gone since it was listed.
std::string CentralFileSync::cached_local_hash(const fs::path& path, const Ordered& entry)
{
    const auto info = stat_file(path);
    if (!info)
        return {};
    const std::string known = entry_text(entry, "sha256");
    const long long size = entry_integer(entry, "size");
    // Size 0 is never trusted, as it is also what state_entry records for a file it could not
    // examine; an empty file is simply hashed each time.
    if (!known.empty() && size != 0 && size == info->size &&
        entry_integer(entry, "mtime_ns") == info->mtime_ns)
        return known;
    ++m_hashed_files;
    return file_sha256(path);
}

std::optional<Ordered> CentralFileSync::download(Pass& pass, const std::string& area,
                                                 const std::string& relative, const fs::path& path,
                                                 const nlohmann::json& metadata)
{
    auto downloaded = m_client->download_file(pass.event_id, area, relative);
    std::string content = std::move(downloaded.content);
    // The reply to the download is the better source, as the file may have changed since the
    // manifest was fetched; the metadata fills in what the reply lacks.
    long long version = downloaded.version ? downloaded.version : integer_of(metadata, "version");
    std::string sha256 = !downloaded.sha256.empty() ? downloaded.sha256 : text_of(metadata, "sha256");

    if (area == EVENT_DATA && durable_file(relative) != nullptr) {
        // Every writer of the two accounting files works under this one lock; the read, merge and
        // replacement happen inside it, so no record written meanwhile is lost.
        billing::SettlementStateLock lock(pass.settlements_file);
        // A missing file reads as empty, and the merge then returns the server's text unchanged.
        const std::string local = common::read_file(path).value_or(std::string());
        const auto merged_text = merge_durable_json(relative, local, content);
        if (!merged_text) {
            const std::string key = area + "/" + relative;
            // The merge does not say which side failed, so the server's text is read once more: if
            // it is a proper document, the local one is the damaged one.
            pass.problems.push_back(finance_document(*durable_file(relative), content)
                                        ? unreadable_here(key)
                                        : unreadable_there(key));
            return std::nullopt;
        }
        std::string merged = *merged_text;
        // Equal text means this machine has nothing to add. The comparison is by text, so a mere
        // difference in layout can lead to an upload too. A display skips this block and writes
        // the server's text as it came.
        if (merged != content && !pass.display) {
            const auto reply = m_client->upload_file(pass.event_id, area, relative, merged, version);
            const bool conflict = reply.value("conflict", false);
            if (!conflict) {
                const auto& file = reply.contains("file") ? reply["file"] : nlohmann::json();
                // The server's answer describes the merged document and replaces the version and
                // hash of the copy that was downloaded.
                version = integer_of(file, "version");
                sha256 = text_of(file, "sha256");
                if (sha256.empty())
                    sha256 = file_sha256_bytes(merged);
            }
            // On a conflict the merged records stay here with the downloaded version, so the next pass
            // merges them into the newer remote document and uploads the union.
            content = std::move(merged);
        }
        // Still inside the accounting lock; moving this out would let another writer's record fall
        // between the read and the replacement.
        write_download(path, content);
        return state_entry(path, version, sha256.empty() ? file_sha256(path) : sha256);
    }
    write_download(path, content);
    return state_entry(path, version, sha256.empty() ? file_sha256(path) : sha256);
}

FileSyncCounts CentralFileSync::sync_event(const std::string& event_id)
{
    // Trimmed before the lock is chosen, so "12" and " 12 " share one lock.
    const std::string id = common::trim(event_id);
    std::lock_guard hold(event_lock(id));
    // An empty id returns zero counts without touching the network or the disk.
    if (id.empty())
        return {};
    try {
        return run_pass(id);
    } catch (const fs::filesystem_error& error) {
        // The operator reads the file's name, not the library's wording of the failure.
        const fs::path& file = error.path1();
        // Just file system errors are reworded here; others, such as those of the client, pass
        // through as they are.
        throw SyncError("A központi fájlszinkron leállt: a(z) " +
                        (file.empty() ? std::string("egyik helyi") : file.string()) +
                        " fájl nem olvasható vagy nem írható.");
    }
}

FileSyncCounts CentralFileSync::run_pass(const std::string& event_id)
{
    const auto areas = roots(event_id);
    std::map<std::string, fs::path> area_roots;
    for (const auto& area : areas)
        area_roots[area.name] = area.root;
    // The role is compared trimmed and in lower case, so " Display " counts. The lock path comes
    // from the first entry of DURABLE_JSON_FILES, so the order of that table matters.
    Pass pass{event_id,
              common::ascii_lower(common::trim(m_config.role)) == "display",
              area_roots[EVENT_DATA] / DURABLE_JSON_FILES[0].relative,
              {}};

    std::map<std::string, LocalFile> local;
    for (auto& file : local_files(areas))
        local.emplace(file.key, std::move(file));

    struct RemoteFile
    {
        std::string area;
        std::string relative;
        fs::path path;
        nlohmann::json metadata;
    };
    std::map<std::string, RemoteFile> remote;
    const auto manifest = m_client->file_manifest(event_id);
    // Both forms of manifest are accepted: an object with a "files" list, or the bare list.
    const auto& entries = manifest.is_object() && manifest.contains("files") ? manifest["files"] : manifest;
    if (entries.is_array()) {
        for (const auto& entry : entries) {
            const std::string area = entry_text(entry, "area");
            const std::string relative = slashes(entry_text(entry, "path"));
            const auto root = area_roots.find(area);
            if (root == area_roots.end() || relative.empty() || !should_sync_file(area, relative))
                continue;
            // A name from the server becomes a local path only when every part of it stays inside the root.
            const auto path = local_path(root->second, relative);
            if (!path)
                continue;
            // If the manifest names a path twice, the later entry stands.
            remote[area + "/" + relative] = {area, relative, *path, entry};
        }
    }
    const Ordered state = load_state(event_id);

    std::set<std::string> keys;
    for (const auto& [key, file] : local)
        keys.insert(key);
    for (const auto& [key, file] : remote)
        keys.insert(key);

    FileSyncCounts counts;
    // Built from nothing on each pass, so files gone from both sides and files skipped this time
    // drop out of the state.
    Ordered next = Ordered::object();
    // A download that left an unreadable accounting file alone records nothing for it.
    const auto take = [&](const std::string& key, std::optional<Ordered> entry) {
        if (!entry)
            return;
        next[key] = std::move(*entry);
        ++counts.downloaded;
    };
    for (const auto& key : keys) {
        const auto local_it = local.find(key);
        const auto remote_it = remote.find(key);
        // The state is not consulted here, so a file deleted locally comes back while the server
        // still has it.
        if (local_it == local.end()) {
            const auto& file = remote_it->second;
            take(key, download(pass, file.area, file.relative, file.path, file.metadata));
            continue;
        }
        const auto& mine = local_it->second;
        if (const DurableJsonFile* finance =
                mine.area == EVENT_DATA ? durable_file(mine.relative) : nullptr) {
            // Read under the writers' lock, so a record being written is not taken for damage.
            std::optional<std::string> text;
            {
                // Released before any transfer, because download takes the same lock itself.
                billing::SettlementStateLock lock(pass.settlements_file);
                text = common::read_file(mine.path);
            }
            // A missing or empty file is not damage; download can fill it.
            if (text && !text->empty() && !finance_document(*finance, *text)) {
                pass.problems.push_back(unreadable_here(key));
                // With no state recorded, a restored file that differs from the server's is later
                // merged through download, not uploaded over it.
                continue;
            }
        }
        // Null when the file was never agreed on, which the test for a local edit relies on. The
        // key is looked for first because reading a missing key of a constant object is undefined.
        const Ordered known = state.contains(key) ? state[key] : Ordered();
        if (remote_it == remote.end()) {
            if (pass.display)
                continue;
            const auto content = common::read_file(mine.path);
            if (!content)
                throw fs::filesystem_error("A fájl nem olvasható", mine.path,
                                           std::make_error_code(std::errc::io_error));
            // Version 0 goes with a file the manifest did not have.
            const auto reply = m_client->upload_file(event_id, mine.area, mine.relative, *content, 0);
            const auto& file = reply.contains("file") ? reply["file"] : nlohmann::json();
            if (reply.value("conflict", false)) {
                // The file appeared on the server after the manifest was read, so that copy is
                // taken, or merged if it is an accounting file.
                take(key, download(pass, mine.area, mine.relative, mine.path, file));
            } else {
                const long long version = integer_of(file, "version");
                std::string sha256 = text_of(file, "sha256");
                // If the reply tells no version, this counts as the first one.
                next[key] = state_entry(mine.path, version ? version : 1,
                                        sha256.empty() ? file_sha256_bytes(*content) : sha256);
                ++counts.uploaded;
            }
            continue;
        }
        const auto& theirs = remote_it->second;
        const long long remote_version = integer_of(theirs.metadata, "version");
        const std::string remote_hash = text_of(theirs.metadata, "sha256");
        const std::string local_hash = cached_local_hash(mine.path, known);
        // Equal content needs no transfer, whatever the state says; recording it here also
        // rebuilds a lost state. The test for empty keeps two missing hashes from passing as
        // equal.
        if (!local_hash.empty() && local_hash == remote_hash) {
            next[key] = state_entry(mine.path, remote_version, local_hash);
            ++counts.unchanged;
            continue;
        }
        // A local edit counts when it sits on the version last agreed. With version 4 and hash aa
        // recorded and bb on disk, a server still at 4 gets the upload; a server at 5 has moved
        // on, and its copy is fetched instead.
        const bool changed_here = known.is_object() && local_hash != entry_text(known, "sha256") &&
                                  remote_version == entry_integer(known, "version");
        if (changed_here && !pass.display) {
            const auto content = common::read_file(mine.path);
            if (!content)
                throw fs::filesystem_error("A fájl nem olvasható", mine.path,
                                           std::make_error_code(std::errc::io_error));
            const auto reply =
                m_client->upload_file(event_id, mine.area, mine.relative, *content, remote_version);
            const auto& file = reply.contains("file") ? reply["file"] : nlohmann::json();
            if (!reply.value("conflict", false)) {
                const long long version = integer_of(file, "version");
                std::string sha256 = text_of(file, "sha256");
                // Without a version in the reply the next number is assumed: 4 becomes 5.
                next[key] = state_entry(mine.path, version ? version : remote_version + 1,
                                        sha256.empty() ? file_sha256_bytes(*content) : sha256);
                ++counts.uploaded;
                continue;
            }
            // The server changed between the manifest and this upload. Its copy replaces the local
            // edit, except that accounting records are merged; the reply's metadata is used before
            // the older manifest entry.
            take(key, download(pass, mine.area, mine.relative, mine.path,
                               file.is_object() ? file : theirs.metadata));
            continue;
        }
        // What is left: the server moved on, nothing was agreed before, or this is a display whose
        // copy differs.
        take(key, download(pass, theirs.area, theirs.relative, theirs.path, theirs.metadata));
    }
    // Reached when no key has thrown; saving earlier would record agreement for files not yet
    // handled.
    save_state(event_id, next);
    for (const auto& problem : pass.problems)
        app::log_activity("Hálózat", "Központi fájlszinkron: kihagyott fájl", event_id + " | " + problem);
    // Moved out after the log loop above has read them.
    counts.problems = std::move(pass.problems);
    return counts;
}

} // namespace vyx::net::client
