/*
 * Opens and sets up the venue database, hands out its SQLite connections and turns its result
 * types into JSON. The constructor runs the schema on a connection of its own, which it closes
 * again, and then starts the commit watch. Later calls go through a thread-local map of weak
 * pointers to the calling thread's connection, while a locked list in the database owns the
 * connections. The rest records the last refused write for the status answer and decides whether a
 * payment item claim still holds.
 */
#include "net/venue/kavro_database.h"

#include <chrono>
#include <cstdlib>

#include "app/paths.h"
#include "common/json.h"
#include "common/text.h"

namespace vyx::net::venue
{
namespace
{

using UtcTimeMs = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// Runs at every construction, so each statement has to be harmless on a database that already has
// its tables. INSERT OR IGNORE leaves an existing write count alone; setting it back could make an
// old kept copy look current. The triggers fire per row, so a transaction that writes a live row
// and its protocol members raises the count by more than one: compare counts for equality, not for
// a step of one.
constexpr const char* SCHEMA = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS payment_rows (
    event_id TEXT,
    row_key TEXT,
    payload TEXT NOT NULL,
    version INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL,
    PRIMARY KEY (event_id, row_key)
);
CREATE TABLE IF NOT EXISTS live_state (
    event_id TEXT PRIMARY KEY,
    payload TEXT NOT NULL,
    version INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL
);
-- The protocol members of a live state, apart from the rest of it: they are most of its size and
-- change only with an entered result, so a write of the rest leaves them be. The live state is the
-- live row's payload joined with these members; a row without them holds the whole state.
CREATE TABLE IF NOT EXISTS live_state_protocol (
    event_id TEXT PRIMARY KEY,
    members TEXT NOT NULL
);
-- Counts the writes of the two live tables, by any connection of any process (the triggers are the
-- file's own): a kept copy of a live row read at one count is still the row while the count stands,
-- whatever else was committed meanwhile.
CREATE TABLE IF NOT EXISTS live_state_writes (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    writes INTEGER NOT NULL
);
INSERT OR IGNORE INTO live_state_writes VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS live_state_inserted AFTER INSERT ON live_state
BEGIN UPDATE live_state_writes SET writes = writes + 1; END;
CREATE TRIGGER IF NOT EXISTS live_state_updated AFTER UPDATE ON live_state
BEGIN UPDATE live_state_writes SET writes = writes + 1; END;
CREATE TRIGGER IF NOT EXISTS live_state_deleted AFTER DELETE ON live_state
BEGIN UPDATE live_state_writes SET writes = writes + 1; END;
CREATE TRIGGER IF NOT EXISTS live_state_protocol_inserted AFTER INSERT ON live_state_protocol
BEGIN UPDATE live_state_writes SET writes = writes + 1; END;
CREATE TRIGGER IF NOT EXISTS live_state_protocol_updated AFTER UPDATE ON live_state_protocol
BEGIN UPDATE live_state_writes SET writes = writes + 1; END;
CREATE TRIGGER IF NOT EXISTS live_state_protocol_deleted AFTER DELETE ON live_state_protocol
BEGIN UPDATE live_state_writes SET writes = writes + 1; END;
CREATE TABLE IF NOT EXISTS event_files (
    event_id TEXT NOT NULL,
    area TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    version INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL,
    PRIMARY KEY (event_id, area, relative_path)
);
CREATE TABLE IF NOT EXISTS led_wall_state (
    id INTEGER PRIMARY KEY CHECK(id=1),
    payload TEXT NOT NULL,
    version INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL,
    area TEXT NOT NULL,
    item_key TEXT NOT NULL,
    version INTEGER NOT NULL,
    payload TEXT NOT NULL,
    changed_at TEXT NOT NULL,
    changed_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS operator_profiles (
    name TEXT PRIMARY KEY COLLATE NOCASE,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS applied_extra_operations (
    event_id TEXT NOT NULL,
    operation_id TEXT NOT NULL,
    applied_at TEXT NOT NULL,
    PRIMARY KEY (event_id, operation_id)
);
CREATE TABLE IF NOT EXISTS shared_settings (
    name TEXT PRIMARY KEY,
    payload TEXT NOT NULL,
    version INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS accounting_settlements (
    event_id TEXT NOT NULL,
    settlement_id TEXT NOT NULL,
    payload TEXT NOT NULL,
    version INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by TEXT NOT NULL,
    PRIMARY KEY (event_id, settlement_id)
);
CREATE TABLE IF NOT EXISTS payment_item_claims (
    event_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    claim_id TEXT NOT NULL,
    claim_kind TEXT NOT NULL,
    status TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    payload TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (event_id, item_id)
);
CREATE INDEX IF NOT EXISTS ix_payment_item_claims_claim ON payment_item_claims(event_id, claim_id);
CREATE INDEX IF NOT EXISTS ix_audit_log_event_area_item ON audit_log(event_id, area, item_key);
)sql";

// Per thread: database serial -> that thread's connection. The database's list owns the connection,
// so close_all closes it even while the thread lives.
thread_local std::unordered_map<std::uint64_t, std::weak_ptr<SqliteConnection>> t_connections;
// Keys the thread-local maps by a number that is not handed out twice, where an object's address
// could be reused by a later database and find the entry of an earlier one.
std::atomic<std::uint64_t> g_next_serial{1};

// A variable that is unset, empty or only blanks falls back to the local server id. It is read
// when a database is constructed, so a later change of the environment does not reach that
// database.
std::string configured_source_id()
{
    const char* value = std::getenv("VYX_CLOUD_SOURCE_ID");
    std::string trimmed = value ? common::trim(value) : std::string();
    return trimmed.empty() ? local_server_id() : trimmed;
}

// Keeps the member present with a null value, so readers of the answer find the same keys whether
// or not a stamp exists.
Json optional_text(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

} // namespace

std::filesystem::path default_database_path()
{
    return app::app_data_dir() / "server" / "kavro.db";
}

std::filesystem::path default_files_root()
{
    return app::output_root() / "kozponti-adattar";
}

void to_json(Json& json, const LiveStateEnvelope& envelope)
{
    json = Json{{"payload", envelope.payload},
                {"version", envelope.version},
                {"updated_at", optional_text(envelope.updated_at)},
                {"updated_by", optional_text(envelope.updated_by)},
                {"server_time", envelope.server_time}};
}

void to_json(Json& json, const ActiveLiveState& active)
{
    // This assigns the whole document, so it has to come before event_id is added; the other way
    // round the id would be lost.
    to_json(json, active.state);
    json["event_id"] = optional_text(active.event_id);
}

void to_json(Json& json, const LiveWriteResult& result)
{
    to_json(json, result.state);
    // The extra members appear only after a conflict, so a reader can tell one by the presence of
    // "conflict"; a plain success has the same shape as a read.
    if (result.conflict) {
        json["conflict"] = true;
        json["competition_id"] = result.competition_id;
        json["protocol_snapshot_version"] = result.protocol_snapshot_version;
        json["error"] = result.error;
    }
}

// The two outcomes differ in shape: a refreshed state has its members at the top level beside the
// flag, while a refusal nests the state under "state" next to its reason.
void to_json(Json& json, const LiveRefreshResult& result)
{
    if (result.refreshed) {
        to_json(json, result.state);
        json["refreshed"] = true;
    } else {
        json = Json{{"refreshed", false}, {"reason", result.reason}, {"state", result.state}};
    }
}

void to_json(Json& json, const PaymentRowRecord& record)
{
    json = Json{{"payload", record.payload},
                {"version", record.version},
                {"updated_at", optional_text(record.updated_at)},
                {"updated_by", optional_text(record.updated_by)}};
}

// The row maps become objects keyed by row key, each record written by the PaymentRowRecord
// overload above.
void to_json(Json& json, const PaymentSyncResult& result)
{
    json = Json{{"accepted", result.accepted},
                {"conflicts", result.conflicts},
                {"rows", result.rows},
                {"settlements", result.settlements}};
}

void to_json(Json& json, const ExtraOperationsResult& result)
{
    json = Json{{"rows", result.rows}, {"server_time", result.server_time}};
}

void to_json(Json& json, const ClearPaymentsResult& result)
{
    json = Json{{"cleared", result.cleared}, {"rows", Json::object()}};
}

void to_json(Json& json, const AuditEntry& entry)
{
    json = Json{{"id", entry.id},
                {"event_id", entry.event_id},
                {"area", entry.area},
                {"item_key", entry.item_key},
                {"version", entry.version},
                {"payload", entry.payload},
                {"changed_at", entry.changed_at},
                {"changed_by", entry.changed_by}};
}

// The members are initialized in their declared order, so m_path is filled before the default
// files folder is derived from it: /data/server/kavro.db gives /data/server/files. The clock is
// kept by reference and must outlive the database.
KavroDatabase::KavroDatabase(std::filesystem::path path, std::optional<std::filesystem::path> files_root,
                             const common::Clock& clock, std::shared_ptr<const SecretSealer> sealer)
    : m_path(std::move(path)),
      m_files_root(files_root ? std::move(*files_root) : m_path.parent_path() / "files"),
      m_source_id(configured_source_id()), m_clock(clock), m_sealer(std::move(sealer)),
      m_serial(g_next_serial.fetch_add(1))
{
    // The schema run creates the database file where there is none, so the watch made next is
    // given a path that exists. If it throws, the construction fails and the destructor does not
    // run.
    initialize();
    m_commit_watch = std::make_unique<CommitWatch>(m_path);
}

KavroDatabase::~KavroDatabase()
{
    // The data connections close last, and the last of them folds the log into the file as before.
    m_checkpointer.stop();
    // Other threads may still have entries for this database in their maps, but those are weak
    // pointers under a serial that no later database gets.
    close_all();
}

std::string KavroDatabase::utc_now() const
{
    return common::utc_iso(m_clock.now_utc());
}

std::shared_ptr<SqliteConnection> KavroDatabase::open_connection() const
{
    auto connection = std::make_shared<SqliteConnection>(m_path);
    connection->set_write_gate(m_write_gate);
    connection->set_outbox_signal(m_outbox_signal);
    // The venue server is the authority for money: a committed transaction must survive a power
    // loss, not only a killed process, so every commit syncs the write-ahead log (FULL). A step of a
    // group commit keeps what it would undo in memory, not in a temporary file made for each group.
    connection->exec("PRAGMA busy_timeout=10000; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA "
                     "temp_store=MEMORY;");
    m_checkpointer.attach(*connection);
    return connection;
}

void KavroDatabase::initialize()
{
    // A bare file name has an empty parent path, for which there is no folder to create.
    if (m_path.has_parent_path())
        std::filesystem::create_directories(m_path.parent_path());
    // This connection goes neither into the list nor into the thread's map, so the constructing
    // thread opens its own on first use.
    auto connection = open_connection();
    connection->exec(SCHEMA);
    // Comes after the schema, so the tables exist by the time it works on the connection.
    ensure_schema(*connection);
    connection->close();
}

std::shared_ptr<SqliteConnection> KavroDatabase::thread_connection()
{
    // The index operator makes an empty weak pointer on a thread's first call, which connection_in
    // takes as a slot to fill.
    return connection_in(t_connections[m_serial]);
}

// The slot is read and written without a lock, so two threads must not pass the same one at the
// same time. A thread's map entry meets this by being thread-local.
std::shared_ptr<SqliteConnection> KavroDatabase::connection_in(std::weak_ptr<SqliteConnection>& slot)
{
    // A live pointer is not enough: the object can outlast its handle when it was closed while
    // someone still held it, so an open handle is asked for too.
    if (auto existing = slot.lock(); existing && existing->is_open())
        return existing;
    // Opened before the lock is taken, so a slow open does not hold up other threads that add or
    // remove theirs.
    auto connection = open_connection();
    slot = connection;
    std::lock_guard lock(m_connections_lock);
    m_connections.push_back(connection);
    return connection;
}

SqliteConnection& KavroDatabase::connection()
{
    // The shared pointer returned here is gone at the end of the statement; the entry in
    // m_connections is what keeps the referenced connection alive.
    return *thread_connection();
}

void KavroDatabase::close_thread_connection()
{
    // Uses find rather than the index operator, so a thread that never used this database does not
    // gain an entry by closing.
    auto found = t_connections.find(m_serial);
    if (found == t_connections.end())
        return;
    // Taken before the erase, which destroys the weak pointer it comes from.
    std::shared_ptr<SqliteConnection> connection = found->second.lock();
    t_connections.erase(found);
    // The pointer has expired when close_all dropped the connection earlier; only the stale map
    // entry was left to remove.
    if (!connection)
        return;
    {
        std::lock_guard lock(m_connections_lock);
        std::erase(m_connections, connection);
    }
    // Closes the handle at once even if another shared pointer to the connection remains, and does
    // so outside the list's lock.
    connection->close();
}

void KavroDatabase::close_all()
{
    std::vector<std::shared_ptr<SqliteConnection>> old;
    {
        std::lock_guard lock(m_connections_lock);
        // Swapping moves the connections out while the lock is held, so that closing them, which
        // can take time, happens after it is released. Each thread's weak pointer then expires and
        // its next call opens a new connection.
        old.swap(m_connections);
    }
    // Dropping the list closes every idle connection at once; one that another thread is using inside
    // an operation closes when that operation lets go of it, so no statement runs on a closed handle.
    old.clear();
    m_commit_watch->close();
}

// Adds the database's own source id and clock, so callers cannot queue operations under differing
// origins. Pass the connection that holds the open transaction: on another one the operation would
// not commit or roll back with the change it describes.
std::string KavroDatabase::enqueue_cloud(SqliteConnection& connection, const std::string& event_id,
                                         const std::string& entity_type, const std::string& entity_key,
                                         long long version, const Json& payload,
                                         const std::optional<Blob>& content)
{
    return enqueue_operation(connection, m_source_id, event_id, entity_type, entity_key, version, payload,
                             content, m_clock);
}

ReplicationStatus KavroDatabase::cloud_sync_status()
{
    ReplicationStatus status = LocalFirstQueue(*this).status();
    status.server_id = m_source_id;
    // The flag is read without the lock, so a status call costs nothing extra while writes
    // succeed. The text and time are then copied under one lock, so they belong to the same
    // refusal.
    if (m_store_failing) {
        std::lock_guard lock(m_store_failure_lock);
        status.store_error = m_store_failure;
        status.store_error_at = m_store_failure_at;
    }
    return status;
}

// A refusal stores its text and time, and a later refusal replaces both. The first good write
// after it clears them, and further good writes return at once because the flag is down again.
void KavroDatabase::note_store_write(const std::optional<std::string>& failure)
{
    // Every good write passes here: it only takes the lock while a refusal is named.
    if (!failure && !m_store_failing)
        return;
    std::lock_guard lock(m_store_failure_lock);
    m_store_failing = failure.has_value();
    m_store_failure = failure.value_or("");
    m_store_failure_at = failure ? utc_now() : "";
}

// Any status other than "committed" is judged by its expiry alone. The comparison is strict: a
// claim that expires at 10:00:00 holds at 09:59:59 and is free at 10:00:00. An expiry that does
// not parse counts as not held.
bool KavroDatabase::claim_active(const PaymentItemClaim* row, common::UtcTime now)
{
    if (!row)
        return false;
    // Tested before the expiry, since a committed claim keeps its item even when its expires_at
    // has passed.
    if (row->status == "committed")
        return true;
    auto expires = common::parse_iso(row->expires_at);
    return expires && *expires > now;
}

// Being static it has no database to ask and uses the system clock. Code that works with a
// database's own clock should pass its time to the overload above, or the two could disagree.
bool KavroDatabase::claim_active(const PaymentItemClaim* row)
{
    return claim_active(row, common::SystemClock::instance().now_utc());
}

} // namespace vyx::net::venue
