/*
 * Loads and saves a settlement document that other writers may change in between. Loading takes
 * the state lock, copies the document and hands the records back to the caller, who has to place
 * them in the store; the two maps are filled directly. Saving takes the same lock, rereads the
 * disk, merges it with memory and replaces the file in one step. The base maps are the common
 * ancestor of that merge, so they move forward only after a successful load or save.
 */
#include "gui/settlement/settlement_store.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "billing/settlement_items.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"

namespace vyx::gui::settlement
{
namespace
{

using Ordered = nlohmann::ordered_json;

// Top-level keys that write() builds itself. A key newly written there must be added here too, or
// the copy from disk would overwrite it.
const char* const OWN_KEYS[] = {"version", "settlements", "item_transfers", "item_notes"};

// Gives strings without JSON quotes and other values as their JSON text, so an id stored as 17 and
// one stored as "17" both become 17.
std::string as_text(const common::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

// The document on disk: absent, a JSON object, or garbage.
struct DiskDocument
{
    bool exists = false;
    bool readable = false;
    Ordered document;
};

DiskDocument read_disk(const std::filesystem::path& file)
{
    DiskDocument disk;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return disk;
    // Set before reading, so a file that is present but cannot be read or parsed stays
    // distinguishable from an absent one; write() moves only the former aside.
    disk.exists = true;
    const std::optional<std::string> text = common::read_file(file);
    if (!text)
        return disk;
    Ordered parsed = Ordered::parse(*text, nullptr, false);
    // With exceptions off, a syntax error yields a discarded value. Valid JSON of another kind,
    // such as an array, is refused as well.
    if (parsed.is_discarded() || !parsed.is_object())
        return disk;
    disk.readable = true;
    disk.document = std::move(parsed);
    return disk;
}

SettlementStore::Map read_map(const Ordered& document, const char* key, bool notes)
{
    SettlementStore::Map map;
    const auto found = document.find(key);
    if (found == document.end() || !found->is_object())
        return map;
    for (const auto& [id, value] : found->items()) {
        std::string text = as_text(common::Json(value));
        if (notes)
            text = common::trim(text);
        // A null value has become empty text by now, so it is dropped like an empty string.
        if (!id.empty() && !text.empty())
            map[id] = std::move(text);
    }
    return map;
}

// The disk's map with the entries changed here since `base` laid over it.
SettlementStore::Map merge_map(SettlementStore::Map disk, const SettlementStore::Map& base,
                               const SettlementStore::Map& memory)
{
    // Both key sets are needed: an entry removed here survives only in the base, an added one only
    // in memory.
    std::set<std::string> keys;
    for (const auto& entry : base)
        keys.insert(entry.first);
    for (const auto& entry : memory)
        keys.insert(entry.first);
    for (const std::string& key : keys) {
        const auto before = base.find(key);
        const auto now = memory.find(key);
        const bool had = before != base.end();
        const bool has = now != memory.end();
        // With base {a:1, b:2}, memory {a:1, b:3} and disk {a:9, b:2}, a is unchanged here and
        // keeps the disk's 9, while b becomes 3.
        if (had == has && (!has || before->second == now->second))
            continue;
        if (has)
            disk[key] = now->second;
        else
            disk.erase(key);
    }
    return disk;
}

std::string set_aside_stamp(const common::Clock& clock)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now_utc());
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

const common::Clock& system_clock()
{
    static const common::SystemClock clock;
    return clock;
}

} // namespace

SettlementStore::SettlementStore(std::filesystem::path file, const common::Clock* clock)
    : m_file(std::move(file)), m_clock(clock)
{}

std::string SettlementStore::record_id(const common::Json& record)
{
    if (!record.is_object())
        return {};
    const auto id = record.find("id");
    return id == record.end() ? std::string() : as_text(*id);
}

std::vector<common::Json> SettlementStore::load()
{
    DiskDocument disk;
    try {
        // Held only while reading; the records are built afterwards from the private copy.
        const vyx::billing::SettlementStateLock lock(m_file);
        disk = read_disk(m_file);
    } catch (const UserError&) {
        // The lock beside an unreachable file fails like the read would.
        return {};
    }
    if (!disk.readable)
        return {};
    std::vector<common::Json> records;
    if (const auto list = disk.document.find("settlements");
        list != disk.document.end() && list->is_array()) {
        for (const Ordered& entry : *list) {
            if (!entry.is_object())
                continue;
            common::Json record(entry);
            if (!record.contains("paid"))
                record["paid"] = false;
            records.push_back(std::move(record));
        }
    }
    item_transfers = read_map(disk.document, "item_transfers", false);
    item_notes = read_map(disk.document, "item_notes", true);
    // From here on, a difference between a map and its base means an edit made on this desk.
    m_base_transfers = item_transfers;
    m_base_notes = item_notes;
    return records;
}

void SettlementStore::write()
{
    // Declared outside the try block so that the lock lasts until the function returns, covering
    // the whole read, merge and replace sequence.
    std::optional<vyx::billing::SettlementStateLock> lock;
    try {
        lock.emplace(m_file);
    } catch (const UserError& error) {
        throw UserError("Az elszámolások mentése nem sikerült: " + std::string(error.what()));
    }
    try {
        std::filesystem::create_directories(m_file.parent_path());
        DiskDocument disk = read_disk(m_file);
        if (disk.exists && !disk.readable) {
            // Kept for whoever wants to look at it; the records in memory take its place.
            std::filesystem::path aside = m_file;
            aside += ".unreadable-" + set_aside_stamp(m_clock ? *m_clock : system_clock());
            std::filesystem::rename(m_file, aside);
        }

        std::set<std::string> known;
        for (const common::Json& record : settlements) {
            if (std::string id = record_id(record); !id.empty())
                known.insert(std::move(id));
        }
        if (const auto list = disk.document.find("settlements");
            disk.readable && list != disk.document.end() && list->is_array()) {
            for (const Ordered& entry : *list) {
                common::Json record(entry);
                const std::string id = record_id(record);
                if (id.empty() || known.count(id) || deleted_ids.count(id))
                    continue;
                // Adding the id at once means that of several disk records sharing it, only the
                // first is appended. It also keeps a retry after a failed save from appending it
                // again.
                known.insert(id);
                settlements.push_back(std::move(record));
            }
        }

        // Merged into locals, so a failed save leaves the members and their bases alone and the
        // next attempt still sees the same local edits.
        Map transfers =
            merge_map(read_map(disk.document, "item_transfers", false), m_base_transfers, item_transfers);
        Map notes = merge_map(read_map(disk.document, "item_notes", true), m_base_notes, item_notes);

        Ordered document = Ordered::object();
        document["version"] = 1;
        Ordered list = Ordered::array();
        for (const common::Json& record : settlements)
            list.push_back(Ordered(record));
        document["settlements"] = std::move(list);
        document["item_transfers"] = Ordered(transfers);
        document["item_notes"] = Ordered(notes);
        // Foreign keys follow the store's own, in their disk order.
        if (disk.readable) {
            for (const auto& [key, value] : disk.document.items()) {
                bool own = false;
                for (const char* name : OWN_KEYS)
                    own = own || key == name;
                if (!own)
                    document[key] = value;
            }
        }
        common::write_json_atomic(m_file, document, common::DumpOptions{.spaced = true, .indent = 2});
        item_transfers = std::move(transfers);
        item_notes = std::move(notes);
        m_base_transfers = item_transfers;
        m_base_notes = item_notes;
    } catch (const std::filesystem::filesystem_error& error) {
        throw UserError("Az elszámolások mentése nem sikerült: " + std::string(error.what()));
    }
}

std::optional<FileStamp> SettlementStore::stamp() const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(m_file, error);
    if (error)
        return std::nullopt;
    const auto modified = std::filesystem::last_write_time(m_file, error);
    if (error)
        return std::nullopt;
    // The count starts at the file clock's own epoch, so it serves for comparing stamps and not as
    // Unix time.
    return FileStamp{
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count(), size};
}

} // namespace vyx::gui::settlement
