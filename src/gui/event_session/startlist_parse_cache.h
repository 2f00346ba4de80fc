#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QString>

#include "excel/startlist_reader.h"
#include "gui/event_session/persistence.h"
#include "models/rider.h"

namespace vyx::gui::event_session
{

using ParsedStartlist = std::pair<models::RiderList, excel::StartlistInfo>;

// Riders as new records with the same values, so a caller may change what it gets.
models::RiderList deep_copy(const models::RiderList& riders);

// Parsed start-list workbooks by resolved path; a file is read again only when its stamp changed.
class StartlistParseCache
{
public:
    using Reader = std::function<ParsedStartlist(const std::filesystem::path&)>;

    explicit StartlistParseCache(Reader reader = excel::read_startlist_and_info);

    // Read failures and a missing file reach the caller.
    ParsedStartlist read(const std::filesystem::path& file);
    std::size_t size() const { return m_entries.size(); }

private:
    Reader m_reader;
    std::map<std::string, std::pair<FileStamp, ParsedStartlist>> m_entries;
};

// SHA-256 of the file's bytes as lower-case hex, read in 1 MiB chunks; nothing without a readable file.
std::optional<QString> file_content_signature(const std::filesystem::path& file);
// The record as JSON text with sorted keys, non-ASCII kept.
QString competition_info_signature(const std::optional<excel::StartlistInfo>& info);

} // namespace vyx::gui::event_session
