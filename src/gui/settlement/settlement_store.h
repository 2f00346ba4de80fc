#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace vyx::common
{
class Clock;
}

namespace vyx::gui::settlement
{

// What the file looked like when last examined: modification time in nanoseconds and size.
struct FileStamp
{
    std::int64_t modified_ns = 0;
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// The event's payments/settlements.json as one settlement desk holds it: the saved settlement
// records (open JSON objects, so keys this desk does not know survive), the item transfers and
// notes, and the ids deleted here. Other desktop writers share the file; every read and write
// holds the settlement state lock.
class SettlementStore
{
public:
    using Map = std::map<std::string, std::string>;

    // clock: names a garbage file that a write sets aside; null: the system clock.
    explicit SettlementStore(std::filesystem::path file, const common::Clock* clock = nullptr);

    const std::filesystem::path& file() const { return m_file; }

    // Reads the file. A missing or unreadable file gives no records and leaves the maps as they are;
    // otherwise the maps are replaced (empty targets and blank notes dropped) and a record without
    // "paid" gets false.
    std::vector<common::Json> load();

    // Writes version 1, the records and both maps, keeping the file's other top-level keys. Disk
    // records with an id unknown here and not deleted here are appended to the records first; a
    // record known here replaces the disk one whole; an id-less disk record is dropped. Of the two
    // maps only the entries changed here since the last load (removals too) go over the disk's, so
    // another writer's note survives. A file that is not a JSON object is first moved aside as
    // settlements.json.unreadable-<YYYYMMDD-HHMMSS>. Throws vyx::UserError when the file cannot be
    // written; the records and maps keep the change and the old file stays.
    void write();

    // Nothing when the file cannot be examined.
    std::optional<FileStamp> stamp() const;

    std::vector<common::Json> settlements;
    Map item_transfers; // item id -> target row key
    Map item_notes;     // item id -> note
    std::set<std::string> deleted_ids;

    // A record's id as text ("" when it has none).
    static std::string record_id(const common::Json& record);

private:
    std::filesystem::path m_file;
    const common::Clock* m_clock;
    // The maps as last read or written, to tell this desk's changes from another writer's.
    Map m_base_transfers;
    Map m_base_notes;
};

} // namespace vyx::gui::settlement
