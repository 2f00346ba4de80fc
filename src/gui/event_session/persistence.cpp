/*
 * Decides whether a workbook file still holds the content last recorded for it.
 * persistence_signature() hashes everything that shapes the content, and PersistenceRecords keeps
 * that hash with the file's size and modification time under the resolved path. is_current() needs
 * both to match, so a change in the data and a change to the file from outside each make the
 * record stale.
 */
#include "gui/event_session/persistence.h"

#include <chrono>
#include <system_error>

#include "common/crypto.h"
#include "common/json.h"
#include "competition/protocol_fields.h"

namespace vyx::gui::event_session
{

namespace fs = std::filesystem;

// Throws when the file is missing or unreadable; persistence_file_stamp() turns that into nothing.
FileStamp file_stamp(const fs::path& file)
{
    FileStamp stamp;
    stamp.size = fs::file_size(file);
    const auto modified = fs::last_write_time(file);
    stamp.modified_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return stamp;
}

bool same_workbook_path(const fs::path& first, const fs::path& second)
{
    // An empty path matches nothing, not even another empty one.
    if (first.empty() || second.empty())
        return false;
    std::error_code first_error;
    std::error_code second_error;
    const auto a = fs::weakly_canonical(first, first_error);
    const auto b = fs::weakly_canonical(second, second_error);
    // If either path cannot be resolved, both are compared by their text alone: "x/../a.xlsx"
    // still equals "a.xlsx", but links are not followed.
    if (first_error || second_error)
        return fs::absolute(first).lexically_normal() == fs::absolute(second).lexically_normal();
    return a == b;
}

std::string persistence_signature(std::string_view purpose, std::string_view mode, bool jump_off_active,
                                  const std::string& class_name, const std::optional<nlohmann::json>& setup,
                                  const models::RiderList& riders)
{
    using Ordered = nlohmann::ordered_json;
    Ordered rows = Ordered::array();
    for (const auto& rider : riders) {
        // Null riders leave no row, so they do not change the signature.
        if (!rider)
            continue;
        Ordered results = Ordered::array();
        // Results go in as a bare list, so the order of RESULT_FIELDS is part of the hash, as is
        // the order of the riders.
        for (const std::string_view field : competition::RESULT_FIELDS)
            results.push_back(competition::rider_field_value(*rider, field));
        rows.push_back(Ordered{{"key", Ordered::array({rider->license_no, rider->horse_no, rider->category})},
                               {"results", std::move(results)}});
    }
    Ordered document = Ordered::object();
    document["purpose"] = std::string(purpose);
    document["mode"] = std::string(mode);
    document["jump_off_active"] = jump_off_active;
    document["class_name"] = class_name;
    // Without a setup the key stays in the document as null.
    document["setup"] = setup ? Ordered::parse(setup->dump()) : Ordered();
    document["riders"] = std::move(rows);
    return common::sha256_hex(common::canonical_dumps(document));
}

std::optional<FileStamp> persistence_file_stamp(const fs::path& file)
{
    try {
        return file_stamp(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string PersistenceRecords::key_of(const fs::path& file)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(file, error);
    // Different spellings of one path share a record, since dots and links are resolved first.
    return (error ? fs::absolute(file, error).lexically_normal() : resolved).string();
}

bool PersistenceRecords::is_current(const fs::path& file, const std::string& signature) const
{
    const auto found = m_records.find(key_of(file));
    if (found == m_records.end() || found->second.first != signature)
        return false;
    const auto stamp = persistence_file_stamp(file);
    // A record remembered without a stamp never counts as current, nor does a file that cannot be
    // read now.
    return stamp && found->second.second == stamp;
}

void PersistenceRecords::remember(const fs::path& file, const std::string& signature)
{
    remember(file, signature, persistence_file_stamp(file));
}

void PersistenceRecords::remember(const fs::path& file, const std::string& signature,
                                  const std::optional<FileStamp>& stamp)
{
    m_records[key_of(file)] = {signature, stamp};
}

} // namespace vyx::gui::event_session
