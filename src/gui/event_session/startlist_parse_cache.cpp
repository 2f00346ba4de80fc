/*
 * Keeps parsed start lists in memory and builds text signatures for comparing files and
 * competition info. A lookup compares the file's current stamp with the stored one and parses
 * again when they differ. Riders are copied both into and out of the cache, so replacing a value
 * in a returned record leaves the stored one as it was.
 */
#include "gui/event_session/startlist_parse_cache.h"

#include <fstream>
#include <vector>

#include <QCryptographicHash>

#include "common/json.h"

namespace vyx::gui::event_session
{

models::RiderList deep_copy(const models::RiderList& riders)
{
    models::RiderList copy;
    copy.reserve(riders.size());
    // Null entries stay null, which keeps every rider's position.
    for (const auto& rider : riders)
        copy.push_back(rider ? std::make_shared<models::Rider>(*rider) : nullptr);
    return copy;
}

StartlistParseCache::StartlistParseCache(Reader reader) : m_reader(std::move(reader)) {}

ParsedStartlist StartlistParseCache::read(const std::filesystem::path& file)
{
    // Taken before parsing, so a change during the read is stored under the older stamp and can be
    // noticed at the next call.
    const FileStamp stamp = file_stamp(file);
    std::error_code error;
    // Relative paths and symbolic links to one file share an entry this way.
    auto resolved = std::filesystem::canonical(file, error);
    if (error)
        resolved = std::filesystem::absolute(file);
    const std::string key = resolved.string();
    const auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.first == stamp)
        return {deep_copy(found->second.second.first), found->second.second.second};
    ParsedStartlist parsed = m_reader(file);
    m_entries[key] = {stamp, {deep_copy(parsed.first), parsed.second}};
    return parsed;
}

std::optional<QString> file_content_signature(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1024 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short last read sets the fail bit, yet gcount still tells the bytes to hash: 2.5 MiB
        // takes three reads, the third of half a chunk.
        const auto count = in.gcount();
        if (count > 0)
            hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(count)));
    }
    // Reaching the end does not set badbit; a real read error does, and a hash of part of the file
    // must not pass for its signature.
    if (in.bad())
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

QString competition_info_signature(const std::optional<excel::StartlistInfo>& info)
{
    const nlohmann::json record = info ? info->to_json() : nlohmann::json::object();
    return QString::fromStdString(common::dumps(record, {.spaced = true, .sort_keys = true}));
}

} // namespace vyx::gui::event_session
