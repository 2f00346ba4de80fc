#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "net/venue/cloud_outbox.h"
#include "net/venue/sqlite_connection.h"

namespace vyx::net::venue
{

using Json = nlohmann::json;

// "<application data folder>/server/kavro.db" and "<output folder>/kozponti-adattar".
std::filesystem::path default_database_path();
std::filesystem::path default_files_root();

// A stored live state as every live read and write answers it.
struct LiveStateEnvelope
{
    Json payload = Json::object();
    long long version = 0;
    std::optional<std::string> updated_at;
    std::optional<std::string> updated_by;
    std::string server_time;
};
void to_json(Json& json, const LiveStateEnvelope& envelope);

// get_active_live: the envelope of the most recently written event, with its id (null without rows).
struct ActiveLiveState
{
    LiveStateEnvelope state;
    std::optional<std::string> event_id;
};
void to_json(Json& json, const ActiveLiveState& active);

// put_live: the stored state; after a protocol conflict its payload lacks the protocol keys and the
// answer names the version the sender must build on.
struct LiveWriteResult
{
    LiveStateEnvelope state;
    bool conflict = false;
    std::string competition_id;              // only with conflict
    long long protocol_snapshot_version = 0; // only with conflict
    std::string error;                       // only with conflict
};
void to_json(Json& json, const LiveWriteResult& result);

// refresh_active_live: {refreshed false, reason, state} or the envelope with refreshed true.
struct LiveRefreshResult
{
    bool refreshed = false;
    std::string reason; // "missing" or "competition_mismatch" when not refreshed
    LiveStateEnvelope state;
};
void to_json(Json& json, const LiveRefreshResult& result);

// One stored payment row; a row the server does not hold has a null payload, version 0 and null stamps.
struct PaymentRowRecord
{
    Json payload;
    long long version = 0;
    std::optional<std::string> updated_at;
    std::optional<std::string> updated_by;
};
void to_json(Json& json, const PaymentRowRecord& record);

using PaymentRows = std::map<std::string, PaymentRowRecord>;

struct PaymentSyncResult
{
    PaymentRows accepted;
    PaymentRows conflicts;
    PaymentRows rows;
    Json settlements = Json::array();
};
void to_json(Json& json, const PaymentSyncResult& result);

struct ExtraOperationsResult
{
    PaymentRows rows;
    std::string server_time;
};
void to_json(Json& json, const ExtraOperationsResult& result);

struct ClearPaymentsResult
{
    long long cleared = 0;
};
// {"cleared": n, "rows": {}}
void to_json(Json& json, const ClearPaymentsResult& result);

struct AuditEntry
{
    long long id = 0;
    std::string event_id;
    std::string area;
    std::string item_key;
    long long version = 0;
    Json payload; // the parsed JSON, or the stored text when it does not parse
    std::string changed_at;
    std::string changed_by;
};
void to_json(Json& json, const AuditEntry& entry);

// One row of payment_item_claims.
struct PaymentItemClaim
{
    std::string event_id;
    std::string item_id;
    std::string claim_id;
    std::string claim_kind; // "reservation" or "settlement"
    std::string status;     // "reserved" or "committed"
    std::string expires_at;
    std::string payload;
    std::string updated_at;
};

// The venue server's store: one SQLite database with a connection per thread.
class KavroDatabase
{
public:
    // files_root: the event-file store; without one, "files" beside the database file.
    explicit KavroDatabase(std::filesystem::path path, std::optional<std::filesystem::path> files_root = {},
                           const common::Clock& clock = common::SystemClock::instance());
    ~KavroDatabase();
    KavroDatabase(const KavroDatabase&) = delete;
    KavroDatabase& operator=(const KavroDatabase&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& files_root() const { return m_files_root; }
    const std::string& source_id() const { return m_source_id; }
    const common::Clock& clock() const { return m_clock; }
    std::string utc_now() const;

    // The calling thread's connection, opened on first use; the reference stays valid until
    // close_thread_connection or close_all, after which the next call opens a fresh one. A thread that
    // serves a client calls close_thread_connection when the client goes.
    SqliteConnection& connection();
    void close_thread_connection();
    void close_all();

    // Queues a replication operation of this server inside the caller's transaction on connection.
    std::string enqueue_cloud(SqliteConnection& connection, const std::string& event_id,
                              const std::string& entity_type, const std::string& entity_key,
                              long long version, const Json& payload,
                              const std::optional<Blob>& content = std::nullopt);
    ReplicationStatus cloud_sync_status();

    // Whether a claim still holds its item at now: committed always, reserved until expires_at.
    static bool claim_active(const PaymentItemClaim* row, common::UtcTime now);
    static bool claim_active(const PaymentItemClaim* row);

    // Store operations. A write runs as one BEGIN IMMEDIATE transaction with its audit entries and outbox
    // rows. Failures pass on and leave nothing behind: SqliteError for the database (what() is SQLite's
    // text, "database is locked" after the 10 s busy wait), std::invalid_argument or std::runtime_error
    // for a malformed value deep inside a document. Malformed top-level items are skipped instead.

    // Payment rows and extra items.
    // limit: 0 or absent means 2,000; otherwise held between 1 and 10,000.
    std::vector<AuditEntry> audit_entries(const std::string& event_id, const std::string& area = {},
                                          std::optional<long long> limit = std::nullopt);
    ExtraOperationsResult apply_extra_operations(const std::string& event_id, const Json& operations,
                                                 const std::string& client_id);
    PaymentRows payment_rows(const std::string& event_id);
    // Committed settlements in order of updated_at, then id, each with id, tower_status and tower_version.
    Json accounting_settlements(const std::string& event_id);
    PaymentSyncResult sync_payments(const std::string& event_id, const Json& changes,
                                    const std::string& client_id);
    ClearPaymentsResult clear_payments(const std::string& event_id, const std::string& client_id);

    // Live state.
    LiveStateEnvelope get_live(const std::string& event_id);
    ActiveLiveState get_active_live();
    LiveRefreshResult refresh_active_live(const std::string& event_id, const std::string& competition_id,
                                          const std::string& client_id);
    LiveWriteResult put_live(const std::string& event_id, const Json& payload, const std::string& client_id);

private:
    void initialize();
    std::shared_ptr<SqliteConnection> thread_connection();
    std::shared_ptr<SqliteConnection> open_connection() const;

    LiveStateEnvelope read_live(SqliteConnection& connection, const std::string& event_id);
    PaymentRows read_payment_rows(SqliteConnection& connection, const std::string& event_id);

    std::filesystem::path m_path;
    std::filesystem::path m_files_root;
    std::string m_source_id;
    const common::Clock& m_clock;
    std::uint64_t m_serial;
    std::vector<std::shared_ptr<SqliteConnection>> m_connections;
    std::mutex m_connections_lock;
};

} // namespace vyx::net::venue
