#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"

namespace vyx::net::client
{

class KavroSyncClient;

// Kept in the event folder: the last agreed version, hash, size and modification time of every file.
inline constexpr const char* STATE_FILE = ".central-file-sync.json";
// Last extensions of files being written, and of the accounting files' shared lock; never synchronised.
// Neither is a hidden file nor a name with a ".tmp." part (a library's temporary beside a file it writes).
inline constexpr std::array<const char*, 5> IGNORED_SUFFIXES = {".tmp", ".upload", ".download",
                                                                ".central-download", ".lock"};
// The payments window's row state travels through the payment rows interface instead.
inline constexpr const char* PAYMENT_ROW_STATE = "payments/charges.xlsx.json";

// An append-only accounting document of the event-data area whose records are merged by id.
struct DurableJsonFile
{
    const char* relative;
    const char* collection;
    const char* identity;
};
inline constexpr std::array<DurableJsonFile, 2> DURABLE_JSON_FILES = {
    DurableJsonFile{"payments/settlements.json", "settlements", "id"},
    DurableJsonFile{"payments/cash_drawer.json", "entries", "id"}};

// One synchronised area and its local root.
struct SyncArea
{
    std::string name;
    std::filesystem::path root;
};

// The four areas of an event, in order: "event-data" (the event folder), "protocols", "results",
// "payments" (the output folders of the event).
std::vector<SyncArea> default_sync_roots(const std::string& event_id);

struct FileSyncCounts
{
    int uploaded = 0;
    int downloaded = 0;
    int unchanged = 0;
    // What the pass left alone and why, for the operator (an unreadable accounting file, named).
    std::vector<std::string> problems;
};

// SHA-256 in lower-case hex; files are read in 1 MiB blocks.
std::string file_sha256(const std::filesystem::path& path);
std::string file_sha256_bytes(std::string_view content);

// Brings one event's local folders and the venue server's event-file store into agreement, one pass at a
// time: new files both ways, a local edit on top of the last agreed version is uploaded, every other
// difference goes the venue server's way, except that the two accounting files are merged by record id.
// An accounting file that does not read as its document, on either side, is never sent, taken, merged
// or overwritten: the pass goes on without it, records no state for it and names it in its problems.
// Blocking; run it on a background worker.
class CentralFileSync
{
public:
    using RootsFor = std::function<std::vector<SyncArea>(const std::string& event_id)>;

    // roots: where each area lives locally (empty: default_sync_roots); the state file is kept in the
    // "event-data" root.
    explicit CentralFileSync(SyncConfig config, double timeout = 12, RootsFor roots = {});
    ~CentralFileSync();
    CentralFileSync(const CentralFileSync&) = delete;
    CentralFileSync& operator=(const CentralFileSync&) = delete;

    // One pass under the event's lock; throws SyncError (a local file that cannot be read or written
    // too, named in Hungarian), leaving the state file as it was.
    FileSyncCounts sync_event(const std::string& event_id);

    static bool should_sync_file(std::string_view area, std::string_view relative);
    // The union of both documents' records (remote order first), or the remote content unchanged when the
    // path is no accounting file or the local content is empty; nothing when a side of an accounting file
    // is no such document (an unreadable copy is neither merged nor taken).
    static std::optional<std::string> merge_durable_json(std::string_view relative,
                                                         const std::string& local_content,
                                                         const std::string& remote_content);

    std::vector<SyncArea> roots(const std::string& event_id) const;
    std::filesystem::path state_path(const std::string& event_id) const;
    nlohmann::ordered_json load_state(const std::string& event_id) const;
    void save_state(const std::string& event_id, const nlohmann::ordered_json& state) const;

    // How many local files were hashed (rather than known by size and modification time) so far.
    long long hashed_files() const { return m_hashed_files.load(); }

private:
    struct LocalFile;
    struct Pass;

    std::vector<LocalFile> local_files(const std::vector<SyncArea>& areas) const;
    std::string cached_local_hash(const std::filesystem::path& path, const nlohmann::ordered_json& entry);
    // The state entry of the file as it now stands; nothing when an unreadable accounting file was left.
    std::optional<nlohmann::ordered_json> download(Pass& pass, const std::string& area,
                                                   const std::string& relative,
                                                   const std::filesystem::path& path,
                                                   const nlohmann::json& metadata);
    FileSyncCounts run_pass(const std::string& event_id);

    SyncConfig m_config;
    RootsFor m_roots;
    std::unique_ptr<KavroSyncClient> m_client;
    std::atomic<long long> m_hashed_files{0};
};

// write_download: the content to "<path>.central-download", then moved over the path.
void write_download(const std::filesystem::path& path, const std::string& content);

} // namespace vyx::net::client
