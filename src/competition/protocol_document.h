#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "competition/protocol_fields.h"
#include "models/rider.h"

namespace vyx::competition
{

inline constexpr std::string_view STATE_SUFFIX = ".vyx-protocol.json";
inline constexpr int PROTOCOL_DOCUMENT_VERSION = 3;
inline constexpr int PROTOCOL_RECOVERY_VERSION = 1;
inline constexpr std::size_t MAX_RECOVERY_SNAPSHOTS = 50;

// The document of one start list: version, setup, roster in list order, results by rider key.
OrderedJson build_protocol_document(const models::RiderList& riders, const nlohmann::json& setup);

// Indented by two blanks, members in their order, non-ASCII as itself, no newline at the end: the
// same content always gives the same text.
std::string encode_protocol_document(const OrderedJson& document);

// What a load gave back: riders that got their results plus roster rows restored, and the stored
// setup (none when the document holds none).
struct ProtocolLoadResult
{
    int restored = 0;
    std::optional<nlohmann::json> setup;
};

// The judges' protocol documents under <application data folder>/protocols. Every write goes
// through a temporary file and one move, so a reader never sees half a document and a crash leaves
// the previous one in place.
class ProtocolStore
{
public:
    explicit ProtocolStore(std::filesystem::path app_data_dir,
                           const common::Clock& clock = common::SystemClock::instance());

    // protocols/<event id>/<name>.vyx-protocol.json for a start list inside the application data
    // folder's events/<event id>/ (or under eredmenyek_feltolteshez/<event id>/); otherwise
    // protocols/local/<10 hex digits of the path's SHA-1>-<name>.vyx-protocol.json.
    std::filesystem::path state_path(const std::filesystem::path& startlist_file) const;
    static std::filesystem::path legacy_state_path(const std::filesystem::path& startlist_file);

    // Moves every older document lying beside the start lists of a folder into place.
    void migrate_legacy_states(const std::filesystem::path& folder) const;

    // True when written, false when the file already held exactly this text, no value without a
    // start-list file. De-duplicates the riders and marks unkeyed second starts as manual rows.
    // File-system errors throw std::filesystem::filesystem_error.
    std::optional<bool> save_protocol_state(const std::filesystem::path& startlist_file,
                                            models::RiderList& riders, const nlohmann::json& setup) const;

    // Writes recovery/<id>-<stamp>-<reason>.json beside the document and keeps the 50 newest of
    // the start list. No value without a start-list file; file-system errors throw.
    std::optional<std::filesystem::path>
    save_protocol_recovery_snapshot(const std::filesystem::path& startlist_file,
                                    const models::RiderList& riders, const nlohmann::json& setup,
                                    std::string_view reason = "remote") const;

    // Puts the saved results and the manual and protected rows back onto a freshly read list.
    ProtocolLoadResult load_protocol_state(const std::filesystem::path& startlist_file,
                                           models::RiderList& riders) const;

    const std::filesystem::path& app_data_dir() const { return m_app_data_dir; }

private:
    std::filesystem::path protocols_root() const;

    std::filesystem::path m_app_data_dir;
    const common::Clock& m_clock;
};

} // namespace vyx::competition
