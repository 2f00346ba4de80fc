#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "net/venue/background_release.h"
#include "net/venue/cloud_outbox.h"
#include "net/venue/secret_sealer.h"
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

// A live payload written out in one answer form (a pure function of the payload).
using LiveWriter = std::string (*)(const Json& payload);
inline constexpr std::size_t LIVE_ANSWER_FORMS = 3;
// How many events' parsed live rows the database keeps: a venue writes and shows a few events at a
// time, and every event ever written must not stay in memory (a miss only parses the row again).
inline constexpr std::size_t KEPT_LIVE_EVENTS = 64;

// live_answer: the envelope of a stored row (its payload left empty) and that payload written out in
// one form; the text is written once per stored version and form and shared by every reader.
struct LiveAnswer
{
    LiveStateEnvelope state;
    std::optional<std::string> event_id;
    std::shared_ptr<const std::string> payload_text;
};

// put_live: the stored state; after a protocol conflict its payload lacks the protocol keys and the
// answer names the version the sender must build on.
struct LiveWriteResult
{
    LiveStateEnvelope state;
    bool conflict = false;
    std::string competition_id;              // only with conflict
    long long protocol_snapshot_version = 0; // only with conflict
    std::string error;                       // only with conflict
    // The stored payload itself, shared with the cache (never null after a write). A caller that
    // writes it out from here can leave state.payload empty (LiveAnswerCopy::shared_only).
    std::shared_ptr<const Json> stored_payload;
    // The stored payload as common::compact_json_text writes it, when the write had that text at
    // hand (null otherwise, and after a conflict).
    std::shared_ptr<const std::string> stored_text;
};
void to_json(Json& json, const LiveWriteResult& result);

// Whether put_live copies the stored payload into its answer's state.payload. After a protocol
// conflict it always does: that answer lacks the protocol keys.
enum class LiveAnswerCopy
{
    into_state,
    shared_only,
};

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

// The five areas of the event-file store, and the LED wall's own event.
inline constexpr std::array<const char*, 5> FILE_AREAS = {"results", "payments", "protocols", "led-media",
                                                          "event-data"};
inline constexpr const char* LED_WALL_FILES_EVENT = "_led-wall";
// The writer of everything a cloud command changes on behalf of the public web.
inline constexpr const char* CLOUD_OFFICE_CLIENT = "cloud-office";

bool is_file_area(std::string_view area);
// 1 to 100 characters, each an ASCII letter, digit, ".", "_" or "-", and neither "." nor "..".
bool valid_event_id(std::string_view event_id);
// A relative path of the file store: backslashes read as "/", at most 500 characters, every part a
// single path component (common/safe_names.h); std::nullopt when refused, else the path with "/".
std::optional<std::string> valid_relative_path(std::string_view path);
// What is wrong with a relative path, as a Hungarian reason, so a client's fault is told as such:
// an empty, "." or ".." part, a part longer than 200 bytes, a character Windows does not take
// (< > : " | ? * or a control character), a trailing dot or blank, a device name reserved on Windows
// (CON, NUL, COM1, COM¹, CONIN$, ..., with any extension), or more than 150 UTF-16 units in all; refused
// on every platform so a folder copied to a Windows office still opens. Empty when nothing is.
// (valid_relative_path refuses these too.)
std::string file_name_refusal(std::string_view path);

// reserve_payment_items: reserved with the claimed items, or refused with every conflict
// ({item_id, claim_id, status}).
struct PaymentItemReservation
{
    bool reserved = false;
    std::string reservation_id;
    std::vector<std::string> item_ids;
    std::string expires_at;
    Json conflicts = Json::array();
};
void to_json(Json& json, const PaymentItemReservation& reservation);

// commit_accounting_settlement: committed with the stored document and version (idempotent when it was
// stored already), or refused with the conflicts ({item_id, claim_id, status} or {settlement_id, reason}).
struct SettlementCommitResult
{
    bool committed = false;
    Json settlement;
    long long version = 0;
    bool idempotent = false;
    Json conflicts = Json::array();
};
void to_json(Json& json, const SettlementCommitResult& result);

// apply_cloud_command: "applied", "conflict" or "rejected" with the result object.
struct CloudCommandOutcome
{
    std::string status;
    Json result = Json::object();
};
void to_json(Json& json, const CloudCommandOutcome& outcome);

struct EventFileMetadata
{
    std::string area;
    std::string path;
    std::string sha256;
    long long size = 0;
    long long version = 0;
    std::string updated_at;
    std::string updated_by;
};
void to_json(Json& json, const EventFileMetadata& metadata);

// put_file: the stored file (none when the server holds no record) and whether the upload was refused.
struct FileWriteResult
{
    std::optional<EventFileMetadata> file;
    bool conflict = false;
};
// {"file": metadata or null, "conflict": flag}
void to_json(Json& json, const FileWriteResult& result);

struct SharedBillingSettings
{
    bool configured = false;
    // The BillingSettingsPackage (billing_settings_package.h) with its secrets sealed.
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    long long version = 0;
    std::optional<std::string> updated_at;
    std::optional<std::string> updated_by;
};
void to_json(Json& json, const SharedBillingSettings& settings);

struct BillingSettingsWriteResult
{
    SharedBillingSettings state;
    bool conflict = false;
};
// The settings document with "conflict" added.
void to_json(Json& json, const BillingSettingsWriteResult& result);

struct OperatorProfile
{
    std::string name;
    std::string created_at;
    std::string updated_at;
    std::string updated_by;
};
void to_json(Json& json, const OperatorProfile& profile);

struct FactoryResetResult
{
    std::string event_id;
    // Table name -> rows deleted, in the order payment_rows, applied_extra_operations,
    // accounting_settlements, payment_item_claims, live_state, event_files.
    std::vector<std::pair<std::string, long long>> cleared;
    bool file_storage_removed = false;
    std::string file_storage_error;
};
void to_json(Json& json, const FactoryResetResult& result);

struct LiveWritePlan;

// The venue server's store: one SQLite database with a connection per thread.
class KavroDatabase
{
public:
    // files_root: the event-file store; without one, "files" beside the database file.
    // sealer: seals the secrets of the shared billing settings (from the venue key); without one a
    // billing package that carries a secret is refused rather than stored in clear.
    explicit KavroDatabase(std::filesystem::path path, std::optional<std::filesystem::path> files_root = {},
                           const common::Clock& clock = common::SystemClock::instance(),
                           std::shared_ptr<const SecretSealer> sealer = nullptr);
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
    // The outcome of a write of this database that the API answered: the failure's text when the
    // database refused it (a full disk, a read-only file), none when it was kept. The status names the
    // last refusal until a write succeeds again.
    void note_store_write(const std::optional<std::string>& failure);
    // Notified after every commit that queued replication operations, on the committing thread.
    OutboxSignal& outbox_signal() { return *m_outbox_signal; }

    // Whether a claim still holds its item at now: committed always, reserved until expires_at.
    static bool claim_active(const PaymentItemClaim* row, common::UtcTime now);
    static bool claim_active(const PaymentItemClaim* row);

    // Store operations. A write runs as one BEGIN IMMEDIATE transaction with its audit entries and outbox
    // rows. Failures pass on and leave nothing behind: SqliteError for the database (what() is SQLite's
    // text, "database is locked" after the 10 s busy wait), std::invalid_argument or std::runtime_error
    // for a malformed value deep inside a document. Malformed top-level items are skipped instead.

    // Item reservations, settlement commits and cloud commands. Missing ids fail with vyx::UserError.
    PaymentItemReservation reserve_payment_items(const std::string& event_id, const Json& reservation_id,
                                                 const Json& item_ids, const std::string& client_id,
                                                 const Json& expires_at = {}, const Json& metadata = {});
    SettlementCommitResult commit_accounting_settlement(const std::string& event_id, const Json& settlement,
                                                        const std::string& client_id,
                                                        const Json& reservation_id = {});
    // Applies a command once: its effect and the record of its outcome commit together, so a repeat
    // (or a pass after a crash) answers the recorded outcome. Only database failures around the
    // record pass on; every other failure is the recorded "rejected" outcome.
    CloudCommandOutcome apply_cloud_command(const Json& command);

    // Shared billing settings and operator profiles.
    SharedBillingSettings billing_settings();
    BillingSettingsWriteResult put_billing_settings(const Json& settings, const Json& base_version,
                                                    const std::string& client_id);
    std::vector<OperatorProfile> operator_profiles();
    // Both answer the profiles after the change; an empty name fails with vyx::UserError.
    std::vector<OperatorProfile> save_operator_profile(const std::string& name, const std::string& client_id);
    std::vector<OperatorProfile> delete_operator_profile(const std::string& name);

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
    // The payload of the active live state as parsed once per stored row (an empty object when none).
    std::shared_ptr<const Json> active_live_payload();
    // get_live (an event id) or get_active_live (none) with the payload written by write as form
    // (below LIVE_ANSWER_FORMS; one writer per form).
    LiveAnswer live_answer(const std::optional<std::string>& event_id, std::size_t form, LiveWriter write);
    // Whether the event's form (none: the newest event's) is kept and some read has seen its row since
    // the last write of this process (live_answer still looks for other commits).
    bool live_form_kept(const std::optional<std::string>& event_id, std::size_t form);
    // How many events' parsed rows are kept now (at most KEPT_LIVE_EVENTS).
    std::size_t kept_live_events();
    // How often one event's live row was read from the file so far (its kept copy was not trusted).
    std::uint64_t live_row_reads() const { return m_live_row_reads.load(std::memory_order_relaxed); }
    // Keeps text, written elsewhere from payload, as that payload's form, while the event's kept row is
    // still that payload (a writer's answer serving the reads after it).
    void keep_live_form(const std::string& event_id, const std::shared_ptr<const Json>& payload,
                        std::size_t form, std::shared_ptr<const std::string> text);
    LiveRefreshResult refresh_active_live(const std::string& event_id, const std::string& competition_id,
                                          const std::string& client_id);
    // Writers that arrive while a commit is under way share the next one: each answers only after the
    // commit that holds its write, and every write still merges against the one before it.
    // The merge is planned on the payload itself; payload_again gives it anew for the rare write whose
    // row changed before its turn came (without it, the payload is copied to keep it for that case).
    LiveWriteResult put_live(const std::string& event_id, Json payload, const std::string& client_id,
                             LiveAnswerCopy copy = LiveAnswerCopy::into_state,
                             const std::function<Json()>& payload_again = {});
    // Lets go of a large document on a thread of its own rather than on a request's path.
    void release_later(std::shared_ptr<const void> item) { m_released.release(std::move(item)); }

    // Event wipe; an event id outside valid_event_id fails with vyx::UserError.
    FactoryResetResult factory_reset_event(const std::string& event_id, const std::string& client_id);

    // Event-file store. The callers have checked area, event id and path (is_file_area, valid_event_id,
    // valid_relative_path); file_target refuses a path that is not safe with std::invalid_argument.
    static EventFileMetadata file_metadata(const Statement& row);
    // Drops (and forgets) every record whose file is not a regular file on disk.
    std::vector<EventFileMetadata> file_manifest(const std::string& event_id);
    std::optional<EventFileMetadata> file_record(const std::string& event_id, const std::string& area,
                                                 const std::string& relative_path);
    std::filesystem::path file_target(const std::string& event_id, const std::string& area,
                                      const std::string& relative_path) const;
    FileWriteResult put_file(const std::string& event_id, const std::string& area,
                             const std::string& relative_path, const Blob& content, const Json& base_version,
                             const std::string& client_id);
    // The same for bytes in a file (a spilled upload), read in chunks: the file is never held whole.
    FileWriteResult put_file(const std::string& event_id, const std::string& area,
                             const std::string& relative_path, const std::filesystem::path& source,
                             const Json& base_version, const std::string& client_id);

private:
    // Puts the bytes beside the target under a temporary name, synced, and answers their digest and size.
    using FileStager = std::function<std::pair<std::string, long long>(const std::filesystem::path&)>;
    FileWriteResult store_file(const std::string& event_id, const std::string& area,
                               const std::string& relative_path, const FileStager& stage,
                               const Json& base_version, const std::string& client_id);
    void initialize();
    std::shared_ptr<SqliteConnection> thread_connection();
    // The connection kept in slot, opened (and held by m_connections) when there is none or it closed.
    std::shared_ptr<SqliteConnection> connection_in(std::weak_ptr<SqliteConnection>& slot);
    std::shared_ptr<SqliteConnection> open_connection() const;

    struct LiveStamp
    {
        long long version = 0;
        std::string updated_at;
        std::string updated_by;
    };
    // A live row with its stored text (joined with its protocol members) and that text parsed. dumped: the
    // text is what common::dumps writes for the payload (this process wrote it), and compact: it is its
    // compact text as well.
    struct LiveRow
    {
        LiveStamp stamp;
        std::string text;
        std::shared_ptr<const Json> payload;
        bool dumped = false;
        bool compact = false;
        // The protocol members stored apart (live_state_protocol), which text holds joined in, and
        // then the live row's payload without them.
        std::optional<std::string> members{};
        std::string own{};
        // As in ParsedLive.
        std::uint64_t rows_id = 0;
    };
    // A live row as stored, not yet joined nor read.
    struct LiveParts
    {
        LiveStamp stamp;
        std::string payload;
        std::optional<std::string> members;
    };
    // The stored state a write merges against; text as in LiveRow, when dumped.
    struct LiveBase
    {
        const Json* payload = nullptr;
        long long version = 0;
        const std::string* text = nullptr;
        bool compact = false;
    };
    static LiveBase live_base(const LiveRow& row);
    // A read's word that the row still was this text: nothing was committed to the file since the mark
    // (m_commit_watch) nor written by this process (m_live_writes) since it read the row.
    struct LiveCheck
    {
        CommitMark mark;
        LiveStamp stamp;
    };
    // Which event a read found newest (none: no rows), trusted like a LiveCheck.
    struct NewestCheck
    {
        CommitMark mark;
        std::optional<std::string> event_id;
    };
    // How a row with its protocol members apart is stored: the payload column and those members.
    struct LiveStored
    {
        std::string own;
        std::optional<std::string> members;
    };
    struct ParsedLive
    {
        long long version = 0;
        std::string text;
        std::shared_ptr<const Json> payload;
        // As in LiveRow.
        bool dumped = false;
        bool compact = false;
        // The answer forms written so far of this version.
        std::array<std::shared_ptr<const std::string>, LIVE_ANSWER_FORMS> forms{};
        // Checks made at process write count `checked_writes`; older ones are dropped.
        std::uint64_t checked_writes = 0;
        std::vector<LiveCheck> checks{};
        // The live tables' write count (live_state_writes) read before a read found the row to be this
        // entry, with that row's stamps: while the count stands, the row is still this.
        std::optional<long long> counted{};
        LiveStamp counted_stamp{};
        // Found again by it without joining the parts (members empty: text is the row itself).
        LiveStored stored{};
        // Two payloads of one id have the same protocol rows (or both none): a write that keeps its
        // base's rows keeps its id, so comparing them costs nothing. 0: unknown.
        std::uint64_t rows_id = 0;
        // When the entry was last written or found (m_live_cache_uses): the least recent goes first.
        std::uint64_t used = 0;
    };
    // One queued put_live; it lives on its writer's stack until done.
    struct LiveWriteJob
    {
        const std::string& event_id;
        Json payload;
        const std::string& client_id;
        // Gives the payload again when it was moved into the plan (empty: payload holds it).
        const std::function<Json()>& payload_again;
        // The writer's plan and the row it was made against.
        std::unique_ptr<LiveWritePlan> plan{};
        bool base_exists = false;
        long long base_version = 0;
        std::string base_own{};
        std::optional<std::string> base_members{};
        std::shared_ptr<const Json> base_payload{};
        std::uint64_t base_rows_id = 0;
        // The live tables' write count read before that row: while it stands, the row is the base.
        std::optional<long long> base_count{};
        LiveWriteResult result{}; // its payload is left to the writer
        std::shared_ptr<const Json> stored{};
        std::exception_ptr error{};
        bool done = false;
        ~LiveWriteJob();
    };
    std::unique_ptr<LiveWritePlan> make_live_plan(Json incoming, const LiveBase& stored,
                                                  const std::string& event_id,
                                                  const std::string& client_id) const;
    void write_live_batch(const std::vector<LiveWriteJob*>& batch);
    // The connection the group commits write on (held, like the threads' own, by m_connections).
    std::shared_ptr<SqliteConnection> live_connection();
    // remember_live for a committed write whose payload lacks the kept members of source, the cached
    // payload it replaces: they are moved out of it when nothing but the cache and holds has it
    // (true, text and payload taken); false leaves everything as it was.
    bool remember_taking_kept(const std::string& event_id, long long version, std::string& text,
                              std::shared_ptr<Json>& payload, bool compact,
                              const std::vector<const char*>& kept, const std::shared_ptr<const Json>& source,
                              const std::vector<std::shared_ptr<const Json>>& holds, LiveStored& stored,
                              std::uint64_t rows_id);
    static LiveParts live_parts(const Statement& statement);
    LiveRow live_row(const std::string& event_id, LiveParts parts);
    std::optional<LiveParts> load_live_parts(SqliteConnection& connection, const std::string& event_id);
    std::optional<LiveRow> load_live(SqliteConnection& connection, const std::string& event_id);
    // The most recently written event's row, its id in event_id.
    std::optional<LiveRow> load_newest_live(SqliteConnection& connection, std::string& event_id);
    std::shared_ptr<const Json> parsed_live(const std::string& event_id, long long version,
                                            const std::string& text, bool* dumped = nullptr,
                                            bool* compact = nullptr, std::uint64_t* rows_id = nullptr);
    // read: a row a reader parsed, which never replaces the entry of a later version.
    void remember_live(const std::string& event_id, long long version, std::string text,
                       std::shared_ptr<const Json> payload, bool dumped, bool compact, LiveStored stored,
                       std::uint64_t rows_id, bool read);
    // Fills in a row read as stored parts (own, members) from the entry remembered for those very
    // parts, when there is one, without joining them again.
    bool remembered_parts(const std::string& event_id, LiveRow& row);
    LiveStateEnvelope read_live(SqliteConnection& connection, const std::string& event_id);
    // The form of a row just read; with a check, the entry remembers that the connection saw this row,
    // and with a count (read before the row), the live tables' count it was read at.
    std::shared_ptr<const std::string> live_form(const std::string& event_id, const LiveRow& row,
                                                 std::size_t form, LiveWriter write, const LiveCheck* check,
                                                 std::uint64_t writes, std::optional<long long> count);
    void remember_check_locked(ParsedLive& cached, const LiveCheck& check, std::uint64_t writes);
    // The kept row of an event found at this count, as load_live would read it.
    std::optional<LiveRow> counted_live_row(const std::string& event_id, long long count);
    // The live tables' write count now (none: the file has no counter).
    static std::optional<long long> live_tables_writes(SqliteConnection& connection);
    // Fills the answer from the kept row (its form written when there is none yet) when the entry was
    // found at this count, and remembers a check at this mark for the polls after it.
    bool counted_live_form(const std::string& event_id, const CommitMark& mark, std::uint64_t writes,
                           long long count, std::size_t form, LiveWriter write, LiveAnswer& answer);
    // Fills the answer from the kept form when a check at this mark still holds.
    bool checked_live_form(const std::string& event_id, const CommitMark& mark, std::uint64_t writes,
                           std::size_t form, LiveAnswer& answer);
    bool checked_live_form_locked(const std::string& event_id, const CommitMark& mark, std::uint64_t writes,
                                  std::size_t form, LiveAnswer& answer);
    // The same for the newest event, when a word at this mark on which one it is still holds too.
    bool checked_newest_form(const CommitMark& mark, std::uint64_t writes, std::size_t form,
                             LiveAnswer& answer);
    void remember_newest(NewestCheck check, std::uint64_t writes);
    // Under m_live_cache_lock: marks the entry as just used, and takes out the least recently used
    // entries past KEPT_LIVE_EVENTS (never keep), to be let go of outside the lock.
    void used_locked(ParsedLive& entry) { entry.used = ++m_live_cache_uses; }
    std::vector<ParsedLive> evict_live_locked(const std::string& keep);
    void release_evicted(std::vector<ParsedLive> evicted);
    // Under m_live_cache_lock: whether the event's form is kept and checked at writes.
    bool form_checked_locked(const std::string& event_id, std::size_t form, std::uint64_t writes) const;
    // Counts a write of live rows when it goes, whether it committed or failed.
    class LiveWriteMark
    {
    public:
        explicit LiveWriteMark(KavroDatabase& database) : m_database(database) {}
        ~LiveWriteMark() { m_database.live_written(); }
        LiveWriteMark(const LiveWriteMark&) = delete;
        LiveWriteMark& operator=(const LiveWriteMark&) = delete;

    private:
        KavroDatabase& m_database;
    };
    SharedBillingSettings read_billing_settings(SqliteConnection& connection);
    CloudCommandOutcome apply_command_kind(const std::string& command_id, const Json& command);
    PaymentRows read_payment_rows(SqliteConnection& connection, const std::string& event_id);

    std::filesystem::path m_path;
    std::filesystem::path m_files_root;
    std::string m_source_id;
    const common::Clock& m_clock;
    std::shared_ptr<const SecretSealer> m_sealer;
    std::uint64_t m_serial;
    std::vector<std::shared_ptr<SqliteConnection>> m_connections;
    std::mutex m_connections_lock;
    // Shared by this database's connections: in-process writers take turns without SQLite's busy polling.
    std::shared_ptr<std::timed_mutex> m_write_gate = std::make_shared<std::timed_mutex>();
    std::shared_ptr<OutboxSignal> m_outbox_signal = std::make_shared<OutboxSignal>();
    // Copies the write-ahead log into the database file beside the writers instead of inside a commit.
    WalCheckpointer m_checkpointer{m_path};
    // The last parsed live payload of each event with the exact text it was parsed from: polls and the
    // next write compare the row's text instead of parsing it again, so the answer is always the row's.
    std::map<std::string, ParsedLive, std::less<>> m_live_cache;
    std::uint64_t m_live_cache_uses = 0;
    // The newest event as connections found it at process write count m_newest_writes (display polls
    // ask for it without an event id); under m_live_cache_lock as well.
    std::uint64_t m_newest_writes = 0;
    std::vector<NewestCheck> m_newest_checks;
    // The newest event (none: no rows) as a read found it at this live tables' count; under
    // m_live_cache_lock as well.
    std::optional<long long> m_newest_counted;
    std::optional<std::string> m_newest_counted_event;
    std::mutex m_live_cache_lock;
    // Counts this process's writes of live rows (moved after each, committed or not), so a poll
    // on a connection that saw no other commit since its last read of a row can answer its forms
    // without reading the row again.
    std::atomic<std::uint64_t> m_live_writes{0};
    std::atomic<std::uint64_t> m_live_row_reads{0};
    // Tells the polls whether anything was committed to the file since a check, by any connection.
    std::unique_ptr<CommitWatch> m_commit_watch;
    void live_written() { m_live_writes.fetch_add(1, std::memory_order_acq_rel); }
    std::atomic<std::uint64_t> m_rows_ids{0};
    std::uint64_t new_rows_id() { return m_rows_ids.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Live writes waiting for the next group commit, and whether a writer is committing a group now.
    std::vector<LiveWriteJob*> m_live_queue;
    bool m_live_committing = false;
    std::mutex m_live_queue_lock;
    std::condition_variable m_live_queue_changed;
    // The connection the group commits write on (live_connection).
    std::weak_ptr<SqliteConnection> m_live_connection;
    // Parsed payloads that a write replaced are freed here, off the writers' answers.
    BackgroundRelease m_released;
    // The last refused write's text and time (note_store_write); kept in memory, as a full disk
    // could not keep it.
    std::mutex m_store_failure_lock;
    std::string m_store_failure;
    std::string m_store_failure_at;
    std::atomic<bool> m_store_failing{false};
};

} // namespace vyx::net::venue
