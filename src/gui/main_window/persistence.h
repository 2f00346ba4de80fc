#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/event_session/startlist_parse_cache.h"
#include "models/rider.h"

namespace vyx::gui::main_window
{

using event_session::file_stamp;
using event_session::FileStamp;

// What a workbook would hold: its purpose ("results", "loaded-results", "protocol"), the result mode, the
// jump-off state, the class name, the setup written with it (none: null) and every row's identity
// (licence, horse, category) and result fields. SHA-256 in lower-case hex of the compact, key-sorted
// JSON text with non-ASCII kept.
std::string persistence_signature(std::string_view purpose, std::string_view mode, bool jump_off_active,
                                  const std::string& class_name, const std::optional<nlohmann::json>& setup,
                                  const models::RiderList& riders);

// Modification time and size of a file; nothing when it cannot be examined.
std::optional<FileStamp> persistence_file_stamp(const std::filesystem::path& file);

// The last successful write of each workbook, by resolved path: its signature and the file's stamp
// right after it. A file changed or removed since then counts as not current.
class PersistenceRecords
{
public:
    bool is_current(const std::filesystem::path& file, const std::string& signature) const;
    // Takes the file's stamp now, after the write.
    void remember(const std::filesystem::path& file, const std::string& signature);
    // With the stamp a worker took right after its write.
    void remember(const std::filesystem::path& file, const std::string& signature,
                  const std::optional<FileStamp>& stamp);

private:
    static std::string key_of(const std::filesystem::path& file);

    std::map<std::string, std::pair<std::string, std::optional<FileStamp>>> m_records;
};

} // namespace vyx::gui::main_window
