#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/machine_code.h"
#include "net/venue/sqlite_connection.h"

namespace vyx::net::venue
{

using Json = nlohmann::json;

class KavroDatabase;

// Entity types the venue server queues, and the event ids of its venue-wide documents.
namespace entity
{
inline constexpr const char* LIVE_STATE = "live_state";
inline constexpr const char* PAYMENT_ROW = "payment_row";
inline constexpr const char* EVENT_RESET = "event_reset";
inline constexpr const char* PAYMENT_RESERVATION = "payment_reservation";
inline constexpr const char* ACCOUNTING_SETTLEMENT = "accounting_settlement";
inline constexpr const char* EVENT_FILE = "event_file";
inline constexpr const char* BILLING_SETTINGS = "billing_settings";
inline constexpr const char* LED_WALL = "led_wall";
inline constexpr const char* SETTINGS_EVENT = "_settings";
inline constexpr const char* LED_WALL_EVENT = "_led-wall";
} // namespace entity

// This venue server's replication source id: SHA-256 hex of "vyx-local-first:" and the machine code.
std::string local_server_id();
// The machine code behind it (common/machine_code.h).
using common::machine_code;

// Creates cloud_outbox, cloud_conflicts, cloud_sync_meta, applied_cloud_commands and their index.
void ensure_schema(SqliteConnection& connection);

// The content-derived id by which the public web recognises a repeated operation.
std::string operation_id(const std::string& source_id, const std::string& event_id,
                         const std::string& entity_type, const std::string& entity_key, long long version,
                         const Json& payload, const std::optional<Blob>& content = std::nullopt);

// The same id from the payload's text as dumps writes it with blanks after separators and sorted keys.
std::string operation_id_from_text(const std::string& source_id, const std::string& event_id,
                                   const std::string& entity_type, const std::string& entity_key,
                                   long long version, std::string_view spaced_payload_text,
                                   const std::optional<Blob>& content = std::nullopt);
// The two steps of that id: the digest of the payload's text (and content), which no version enters,
// and the id of one version from it, so a payload written again as the next version is not digested again.
std::string operation_payload_digest(std::string_view spaced_payload_text,
                                     const std::optional<Blob>& content = std::nullopt);
std::string operation_id_from_digest(const std::string& source_id, const std::string& event_id,
                                     const std::string& entity_type, const std::string& entity_key,
                                     long long version, const std::string& payload_digest);

// Turns compact JSON text (separators "," and ":") into the form with a blank after each separator,
// which is what dumps writes with spaced set; strings are copied unchanged.
std::string spaced_json_text(std::string_view compact);

// Queues an operation whose id and compact payload text the caller has made already (see
// enqueue_operation), inside the caller's open transaction.
void insert_operation(SqliteConnection& connection, const std::string& source_id, const std::string& event_id,
                      const std::string& entity_type, const std::string& entity_key, long long version,
                      const std::string& operation_id, const std::string& payload_text,
                      const std::optional<Blob>& content = std::nullopt,
                      const common::Clock& clock = common::SystemClock::instance());

// The payload text of a live state's operation: none of its own. It refers to the live row of its event
// at its entity version, which the worker reads as it sends (rows queued before carry their payload).
inline constexpr const char* LIVE_ROW_REFERENCE = "";

// A live state's operation payload {"payload", "updated_at", "updated_by"}, in that (sorted) key order,
// with the state's text as it is.
std::string live_outbox_text(std::string_view state, const std::string& updated_at,
                             const std::string& updated_by);

// The operation payload digest of that payload: operation_payload_digest(spaced_json_text(
// live_outbox_text(...))) for a state as dumps writes it, without writing either text out.
std::string live_outbox_digest(std::string_view state, const std::string& updated_at,
                               const std::string& updated_by);

// A live state as text: the live row's payload joined with the protocol members stored apart. As
// dumps would write it where both are dumps' own texts; otherwise both are read, the payload's members
// standing over the others'.
std::string whole_live_text(const std::string& payload, const std::string& members);

// Inside the caller's transaction, before the event's live row changes other than by a write of the
// same entity key (a state of another key, new stamps): the event's waiting live operations that refer
// to the row, of keys other than except_key, take its state as their own payload.
void keep_referred_live_states(SqliteConnection& connection, const std::string& source_id,
                               const std::string& event_id,
                               const std::optional<std::string>& except_key = std::nullopt);

// Queues an operation inside the caller's open transaction, superseding the entity's undelivered and
// delivered rows (all rows of the event for "event_reset"); returns its id.
std::string enqueue_operation(SqliteConnection& connection, const std::string& source_id,
                              const std::string& event_id, const std::string& entity_type,
                              const std::string& entity_key, long long version, const Json& payload,
                              const std::optional<Blob>& content = std::nullopt,
                              const common::Clock& clock = common::SystemClock::instance());

// Queues a stored event file's operation inside the caller's transaction: its id covers the content,
// but the row keeps none of it. It refers to the event file at its version, which the worker reads as it
// sends; a row whose version the store no longer holds is superseded (a newer row carries the file).
std::string enqueue_stored_file(SqliteConnection& connection, const std::string& source_id,
                                const std::string& event_id, const std::string& entity_key, long long version,
                                const Json& payload, const Blob& content,
                                const common::Clock& clock = common::SystemClock::instance());

// The public web takes files of at most this size; larger ones are taken out of replication.
inline constexpr long long WEB_MAX_CONTENT_BYTES = 64LL * 1024 * 1024;
// The reason kept on a file's row taken out of replication for its size.
inline constexpr const char* TOO_LARGE_FOR_WEB =
    "A fájl nagyobb, mint amit a webes szolgáltatás fogad (64 MiB), ezért nem replikálható.";

// The share of a pass, in percent, that goes to the most recently written live states; the oldest take
// the rest.
inline constexpr long long RECENT_LIVE_SHARE_PERCENT = 50;

// A live state whose text and writer equal those of the state last delivered of its entity goes again
// only this long after that delivery: at rest the desktop writes its unchanged state every few seconds
// to keep its lease, and each copy would cost a whole document's push for nothing new. Until then it
// stands aside as "unchanged"; a changed state goes at once. The web's copy so stays at most this old,
// and the venue keeps pushing well inside the three minutes the web counts it available, with room for
// a slow link.
inline constexpr double UNCHANGED_LIVE_RESEND_SECONDS = 30.0;

// Seconds to wait after the given number of failed deliveries: 2, 4, ... 256, at most 300.
double retry_delay_seconds(long long attempts);
// No row is held longer than this from now: one waiting beyond it (the clock was stepped back) is due.
inline constexpr double LONGEST_RETRY_DELAY = 256.0;

// Seconds since the Unix epoch.
double epoch_seconds(common::UtcTime time);

// An entity whose operation the web refused alone (it failed on it while it took the others): it waits
// on its back-off, which a newer state of it keeps, until the web takes it.
struct HeldEntity
{
    std::string event_id;
    std::string entity_type;
    std::string entity_key;
    long long attempts = 0;
    double next_attempt_at = 0; // epoch seconds
    std::string error;
    std::string held_since;
};
// The most held entities the status names.
inline constexpr long long HELD_IN_STATUS = 20;

// The replication status shown in the health answer and on the desktop's cloud badge.
struct ReplicationStatus
{
    std::string state; // "disabled", "syncing", "synced" or "offline"
    long long pending = 0;
    long long sent = 0;
    long long conflicts = 0;
    std::string last_success_at;
    std::string last_error;
    std::string last_command_id;
    std::optional<std::string> server_id; // only in the database's cloud_sync_status
    std::vector<HeldEntity> held;         // "held" in JSON, only when there is one
    // The web's HTTP status behind last_error: 0 when it could not be reached, -1 for a failure of
    // the venue's own; none when the failure is older than this key.
    std::optional<int> last_error_status;
    // Seconds since the oldest write not yet on the web was made (held entities aside); none when
    // nothing waits.
    std::optional<double> oldest_waiting_seconds;
    // That age in words, once it passes SLOW_WEB_AFTER_SECONDS while the web answers.
    std::string slow;
    // The venue's own database refused its last write (a full disk, a read-only file): why and when,
    // until a write succeeds again; only in the database's cloud_sync_status.
    std::string store_error;
    std::string store_error_at;
};

// A write waiting longer than this for a web that answers makes the status call the web slow.
inline constexpr double SLOW_WEB_AFTER_SECONDS = 10.0;

// Adds the fixed keys mode, authority and cloud_role.
void to_json(Json& json, const ReplicationStatus& status);

// The outbox as the replication worker sees it, on the calling thread's connection of the database.
class LocalFirstQueue
{
public:
    explicit LocalFirstQueue(KavroDatabase& database);

    // Due pending rows, oldest first; limit held between 1 and 100; now in epoch seconds. A row whose
    // next attempt lies further ahead than the longest delay counts as due. A live state equal to the
    // one last delivered of its entity is set aside instead (UNCHANGED_LIVE_RESEND_SECONDS).
    std::vector<Json> pending(long long limit = 20, std::optional<double> now = std::nullopt);
    // The same, split by content: rows with at most bytes of content (or none), live states first (the
    // most recently written for a share of the limit, then the oldest), or rows with more. A row of a
    // held entity carries "held": true.
    std::vector<Json> pending_up_to(long long bytes, long long limit);
    std::vector<Json> pending_over(long long bytes, long long limit);
    // The web took these operations: they are sent, and a live state among them is the one the next
    // states of its entity are compared with.
    void acknowledge(const std::vector<std::string>& operation_ids);
    // A failure counts against the operation's entity: its waiting row, whichever write that holds now.
    void fail(const std::string& operation_id, const std::string& error);
    // One failure counted against each of the rows, in one transaction.
    void fail(const std::vector<std::string>& operation_ids, const std::string& error);
    // The same for operations as pending() gave them, whose rows a newer write may have replaced since.
    void fail(const std::vector<const Json*>& operations, const std::string& error);
    // Makes every pending row that waits on its back-off due now, but those of held entities; answers
    // how many there were.
    long long release_waiting();
    // The web failed on each of these operations alone: one failure counted against each, and its
    // entity held with that back-off until the web takes a state of it.
    void hold(const std::vector<std::string>& operation_ids, const std::string& error);
    void hold(const std::vector<const Json*>& operations, const std::string& error);
    // The web took these operations of held entities: their holds end, and a newer state of one that
    // replaced the taken one while it travelled goes out at once instead of on the hold's back-off.
    void taken(const std::vector<const Json*>& operations);
    // Takes a row out of replication for good (state "not_replicable"), keeping the reason.
    void not_replicable(const std::string& operation_id, const std::string& reason);
    // operation: a row as pending() gives it (operation_id, event_id, entity_type, entity_key,
    // entity_version).
    void conflict(const Json& operation, long long remote_version, const std::string& detail);
    std::string meta(const std::string& name, const std::string& fallback = {});
    void set_meta(const std::string& name, const std::string& value);
    // A "synced" state reads "syncing" while any pending row is due.
    ReplicationStatus status();

private:
    // A file row's content from the store, when the store still holds the row's version.
    std::optional<std::string> stored_file_content(const Json& row);
    // order: oldest first unless told (a row's rowid grows with each write, as a write inserts it anew).
    // read, when given, counts the rows the query found, superseded ones included.
    std::vector<Json> select_pending(long long limit, std::optional<double> now, std::string_view size_rule,
                                     long long bytes, std::string_view order = "o.created_at, o.rowid",
                                     long long* read = nullptr);
    struct OutboxEntity
    {
        std::string source_id;
        std::string event_id;
        std::string entity_type;
        std::string entity_key;
    };
    std::optional<OutboxEntity> entity_of(const std::string& operation_id);
    static OutboxEntity entity_of(const Json& operation);
    void count_failure(const OutboxEntity& entity, const std::string& error, common::UtcTime now);
    bool any_held();
    // The hold of the operation's entity ends (the web took or refused it for good).
    void release_hold(const std::string& operation_id);

    // Live states set aside as unchanged whose time has come are pending again.
    void release_unchanged();

    KavroDatabase& m_database;
    // Per live entity (source, event, key): the digest of the state last delivered and when (epoch
    // seconds); and the states handed out for a push, by operation id, until the web takes them (an
    // event's reset with no digest: once taken, nothing delivered of the event counts).
    struct Delivered
    {
        std::string digest;
        double at = 0;
    };
    struct Handed
    {
        std::string entity;
        std::string digest;
    };
    std::mutex m_delivered_lock;
    std::map<std::string, Delivered> m_delivered;
    std::map<std::string, Handed> m_handed;
};

} // namespace vyx::net::venue
