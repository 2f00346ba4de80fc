/*
 * Keeps an outbox in SQLite of changes on their way from the venue's local database to the public
 * web. A write enters through enqueue_operation or enqueue_stored_file, gets an id hashed from its
 * content, and insert_operation lets it replace the row still waiting for the same entity.
 * LocalFirstQueue then hands due rows out as JSON, and the sender reports back through
 * acknowledge, fail, hold, taken, conflict or not_replicable, which set the row's state and next
 * attempt. A live state may be queued as a mere reference to its live_state row, which is resolved
 * when the row is read. What was handed out and delivered is remembered in memory under
 * m_delivered_lock, so an unchanged live state can be set aside for a while. ensure_schema has to
 * run before the rest.
 */
#include "net/venue/cloud_outbox.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>

#include <openssl/evp.h>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{
namespace
{

// The code below moves a row's state between pending, sent, unchanged, conflict and
// not_replicable. Column order in cloud_outbox matters, because insert_operation inserts by
// position: written_at stands last, where ALTER TABLE also puts it in an older table. A hold is
// keyed by the entity and not by an operation, so it outlives the refused row.
constexpr const char* OUTBOX_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS cloud_outbox (
    operation_id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    event_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    entity_version INTEGER NOT NULL,
    payload TEXT NOT NULL,
    content BLOB,
    state TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    next_attempt_at REAL NOT NULL DEFAULT 0,
    last_error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    written_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ix_cloud_outbox_ready ON cloud_outbox(state, next_attempt_at, created_at);
CREATE INDEX IF NOT EXISTS ix_cloud_outbox_order ON cloud_outbox(state, created_at);
CREATE INDEX IF NOT EXISTS ix_cloud_outbox_files ON cloud_outbox(state, created_at) WHERE content IS NOT NULL;
CREATE INDEX IF NOT EXISTS ix_cloud_outbox_entity ON cloud_outbox(event_id, entity_type, entity_key);
CREATE INDEX IF NOT EXISTS ix_cloud_outbox_live ON cloud_outbox(state, created_at) WHERE entity_type = 'live_state';
CREATE INDEX IF NOT EXISTS ix_cloud_outbox_live_written ON cloud_outbox(state) WHERE entity_type = 'live_state';
CREATE TABLE IF NOT EXISTS cloud_held (
    source_id TEXT NOT NULL,
    event_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    attempts INTEGER NOT NULL,
    next_attempt_at REAL NOT NULL,
    last_error TEXT NOT NULL,
    held_at TEXT NOT NULL,
    PRIMARY KEY (source_id, event_id, entity_type, entity_key)
);
CREATE TABLE IF NOT EXISTS cloud_conflicts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL,
    event_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    local_version INTEGER NOT NULL,
    remote_version INTEGER NOT NULL,
    detail TEXT NOT NULL,
    detected_at TEXT NOT NULL,
    resolved_at TEXT
);
CREATE TABLE IF NOT EXISTS cloud_sync_meta (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS applied_cloud_commands (
    command_id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    result TEXT NOT NULL,
    applied_at TEXT NOT NULL
);
)sql";

// The size of a row's content: its own, or the stored file's it refers to.
constexpr const char* CONTENT_SIZE = "coalesce(length(o.content), CASE WHEN o.entity_type = 'event_file' "
                                     "THEN CAST(json_extract(o.payload, '$.size') AS INTEGER) END, 0)";

// The key of a live entity in the queue's record of what was delivered; an event's keys share its prefix.
std::string event_prefix(const std::string& source_id, const std::string& event_id)
{
    // The closing separator keeps event "1" from being a prefix of event "12"; without it, a reset
    // of the first would also forget what was delivered for the second.
    return source_id + '\x1f' + event_id + '\x1f';
}

// The statement has to name its number n. An answer without a row counts as 0.
long long count_rows(SqliteConnection& connection, const char* sql)
{
    auto statement = connection.prepare(sql);
    return statement.step() ? statement.integer("n") : 0;
}

} // namespace

// The id stays the same for as long as machine_code() gives the same text. The fixed prefix makes
// it differ from a plain hash of that code.
std::string local_server_id()
{
    return common::sha256_hex("vyx-local-first:" + machine_code());
}

// May run at each start: the CREATE statements skip what exists, and the column is added only to a
// table that lacks it.
void ensure_schema(SqliteConnection& connection)
{
    connection.exec(OUTBOX_SCHEMA);
    // The time of the write a row holds, which a replacing write renews while created_at stays; rows of
    // an older outbox read their created_at for it.
    bool written_at = false;
    // SQLite has no "add column if missing", so the columns are looked through first; adding
    // written_at a second time would be an error.
    auto columns = connection.prepare("PRAGMA table_info(cloud_outbox)");
    while (columns.step())
        written_at = written_at || columns.text("name") == "written_at";
    // Ends the read, so that no open statement is left while the table is altered.
    columns.reset();
    if (!written_at)
        connection.exec("ALTER TABLE cloud_outbox ADD COLUMN written_at TEXT NOT NULL DEFAULT ''");
}

namespace
{

// Hands the spaced form of compact JSON text to sink, a run at a time: up to each separator that takes
// a blank, and a string at a time (a live payload is 50 KB or more, most of it inside strings).
template <class Sink>
void spaced_runs(std::string_view compact, Sink&& sink)
{
    const char* at = compact.data();
    const char* const end = at + compact.size();
    // run is where the text not yet handed on begins, at is the character being looked at. For
    // {"a":1,"b":2} the sink gets {"a": then a blank, 1, with its comma, a blank, "b": then a
    // blank, and last 2}.
    const char* run = at;
    while (at < end) {
        const char c = *at;
        if (c == '"') {
            // Commas and colons inside a string are data and get no blank, so the whole string is
            // stepped over. When no end of the string is found, the rest of the text is taken as
            // it stands.
            const std::size_t past = past_json_string(compact, static_cast<std::size_t>(at - compact.data()));
            at = past == std::string_view::npos ? end : compact.data() + past;
            continue;
        }
        if (c == ',' || c == ':') {
            sink(std::string_view(run, static_cast<std::size_t>(at + 1 - run)));
            sink(std::string_view(" ", 1));
            run = at + 1;
        }
        ++at;
    }
    // The tail after the last separator. A text without separators comes out here in one piece.
    sink(std::string_view(run, static_cast<std::size_t>(end - run)));
}

} // namespace

// The input must be compact already: a blank that follows a separator would be doubled, and ids
// hashed from the text would change. {"a":1} becomes {"a": 1}.
std::string spaced_json_text(std::string_view compact)
{
    std::string spaced;
    // An eighth more is an allowance for the blanks, 900 bytes for a text of 800; the string grows
    // by itself if that is too little.
    spaced.reserve(compact.size() + compact.size() / 8);
    spaced_runs(compact, [&](std::string_view run) { spaced.append(run); });
    return spaced;
}

// Hashes the same text that spacing live_outbox_text would give, without building that text in
// memory. The members, their order and their escaping must stay equal in both functions, or one
// state would get two different digests. state has to be compact JSON.
std::string live_outbox_digest(std::string_view state, const std::string& updated_at,
                               const std::string& updated_by)
{
    // The smart pointer frees the context on the early throw as well as at the end.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    // Gathered into a small buffer: most runs are a few bytes long.
    std::string buffer;
    buffer.reserve(64 * 1024);
    const auto add = [&](std::string_view run) {
        // Emptied before an append would make the buffer grow. With a capacity of 65,536, 65,000
        // bytes held and a run of 1,000, the 65,000 are hashed first and the buffer then holds the
        // 1,000.
        if (buffer.size() + run.size() > buffer.capacity()) {
            EVP_DigestUpdate(hash.get(), buffer.data(), buffer.size());
            buffer.clear();
        }
        // A run longer than the whole buffer is hashed directly. The bytes keep their order,
        // because such a run has just forced out whatever was buffered before it.
        if (run.size() > buffer.capacity())
            EVP_DigestUpdate(hash.get(), run.data(), run.size());
        else
            buffer.append(run);
    };
    // The spaced form of live_outbox_text: each member's text is whole JSON, so spacing the pieces
    // one after another spaces the whole.
    add("{\"payload\": ");
    spaced_runs(state, add);
    add(", \"updated_at\": ");
    // Written out as JSON first, so quotes and escapes match those in live_outbox_text.
    spaced_runs(common::dumps(Json(updated_at)), add);
    add(", \"updated_by\": ");
    spaced_runs(common::dumps(Json(updated_by)), add);
    add("}");
    // What is still buffered has to go in before the digest is closed, or the end of the text
    // would be missing from it.
    EVP_DigestUpdate(hash.get(), buffer.data(), buffer.size());
    // The buffer has room for the longest digest OpenSSL knows. SHA-256 fills 32 bytes, and
    // cutting the buffer to that length keeps the unused rest out of the hex text.
    common::Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest.data(), &length);
    digest.resize(length);
    return common::to_hex(digest);
}

// Expects the spaced form of the payload, as spaced_json_text makes it. The compact form of the
// same payload would give another id.
std::string operation_id_from_text(const std::string& source_id, const std::string& event_id,
                                   const std::string& entity_type, const std::string& entity_key,
                                   long long version, std::string_view spaced_payload_text,
                                   const std::optional<Blob>& content)
{
    return operation_id_from_digest(source_id, event_id, entity_type, entity_key, version,
                                    operation_payload_digest(spaced_payload_text, content));
}

// The content's bytes follow the payload text directly in the hashed input, so a changed file
// under an unchanged payload still gets a new digest. Absent content and empty content give the
// same one.
std::string operation_payload_digest(std::string_view spaced_payload_text, const std::optional<Blob>& content)
{
    if (!content)
        return common::sha256_hex(spaced_payload_text);
    std::string digest_input(spaced_payload_text);
    digest_input.append(content->begin(), content->end());
    return common::sha256_hex(digest_input);
}

// Hashes the fields joined by bars, such as "srv|ev|guest|7|3|" and the payload digest for version
// 3 of key 7. Queuing the same version with the same payload again therefore gives the same id,
// which insert_operation relies on to recognise a repeat.
std::string operation_id_from_digest(const std::string& source_id, const std::string& event_id,
                                     const std::string& entity_type, const std::string& entity_key,
                                     long long version, const std::string& payload_digest)
{
    const std::string joined = source_id + "|" + event_id + "|" + entity_type + "|" + entity_key + "|" +
                               std::to_string(version) + "|" + payload_digest;
    return common::sha256_hex(joined);
}

// Sorts the keys before hashing, so the order in which members were added to the payload does not
// alter the id. Text outside ASCII is hashed as it is and not as escapes.
std::string operation_id(const std::string& source_id, const std::string& event_id,
                         const std::string& entity_type, const std::string& entity_key, long long version,
                         const Json& payload, const std::optional<Blob>& content)
{
    return operation_id_from_text(
        source_id, event_id, entity_type, entity_key, version,
        common::dumps(payload, {.spaced = true, .sort_keys = true, .ensure_ascii = false}), content);
}

// Works in a fixed order: read what the entity's waiting row or hold carries, delete the replaced
// rows, insert the new one. Deleting first would lose the place in the queue and the back-off. It
// opens no transaction, so a caller that needs these steps to succeed or fail together has to hold
// one.
void insert_operation(SqliteConnection& connection, const std::string& source_id, const std::string& event_id,
                      const std::string& entity_type, const std::string& entity_key, long long version,
                      const std::string& operation_id, const std::string& payload_text,
                      const std::optional<Blob>& content, const common::Clock& clock)
{
    const std::string now = common::utc_now(clock);
    // A newer state takes the place of the one it replaces while that one still waits, so an entity
    // written again and again is not pushed behind every row queued since; and it keeps that row's
    // failures and back-off (an entity the web keeps refusing, its hold's), so a new write does not
    // make it due at once.
    std::string created_at = now;
    // The values of an entity without a past: no failures, and a next attempt at time 0, which is
    // due at once.
    long long attempts = 0;
    double next_attempt_at = 0;
    std::string last_error;
    bool waited = false;
    {
        auto waiting = connection.prepare(
            "SELECT created_at, attempts, next_attempt_at, last_error FROM cloud_outbox WHERE event_id = ? "
            "AND entity_type = ? AND entity_key = ? AND source_id = ? AND state = 'pending' "
            "ORDER BY created_at LIMIT 1");
        waiting.bind_all(event_id, entity_type, entity_key, source_id);
        if (waiting.step()) {
            created_at = waiting.text("created_at");
            attempts = waiting.integer("attempts");
            next_attempt_at = waiting.real("next_attempt_at");
            last_error = waiting.text("last_error");
            waited = true;
        }
    }
    // The hold is asked only when no row waits, for instance after the refused row was deleted. A
    // waiting row already carries the count and the time, since failures are counted there first
    // and then copied to the hold.
    if (!waited) {
        auto held = connection.prepare("SELECT attempts, next_attempt_at, last_error FROM cloud_held WHERE "
                                       "source_id = ? AND event_id = ? "
                                       "AND entity_type = ? AND entity_key = ?");
        held.bind_all(source_id, event_id, entity_type, entity_key);
        if (held.step()) {
            attempts = held.integer("attempts");
            next_attempt_at = held.real("next_attempt_at");
            last_error = held.text("last_error");
        }
    }
    // Rows in conflict stay: they are the record of what the public web refused.
    if (entity_type == entity::EVENT_RESET) {
        // A reset makes the event's queued changes pointless, so it clears them for the whole
        // event and not just for its own key. Rows marked not_replicable stay too.
        connection
            .prepare("DELETE FROM cloud_outbox WHERE source_id = ? AND event_id = ? "
                     "AND state IN ('pending', 'sent', 'unchanged')")
            .bind_all(source_id, event_id)
            .run();
        // The reset replaces every state of the event, the refused ones too.
        connection.prepare("DELETE FROM cloud_held WHERE source_id = ? AND event_id = ? AND entity_type <> ?")
            .bind_all(source_id, event_id, entity::EVENT_RESET)
            .run();
    } else {
        // Leaves at most the new row in these three states for the entity. Any hold stays in place
        // until the web takes the entity or the row is settled in another way.
        connection
            .prepare("DELETE FROM cloud_outbox WHERE source_id = ? AND event_id = ? AND entity_type = ? "
                     "AND entity_key = ? AND state IN ('pending', 'sent', 'unchanged')")
            .bind_all(source_id, event_id, entity_type, entity_key)
            .run();
    }
    // After the deletes, a row with this id can only be one kept as conflict or not_replicable.
    // The insert then does nothing, so the very write that was settled that way is not queued
    // again, while a new version or payload has a new id and goes in.
    auto insert = connection.prepare(
        "INSERT INTO cloud_outbox VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(operation_id) DO NOTHING");
    // Fills parameters 1 to 7; the rest are bound by number. The state is a literal without a
    // parameter, so from there on the numbers lag the columns by one: attempts is the tenth column
    // and parameter 9.
    insert.bind_all(operation_id, source_id, event_id, entity_type, entity_key, version, payload_text);
    insert.bind(8, content);
    insert.bind(9, attempts).bind(10, next_attempt_at).bind(11, last_error);
    // created_at may come from the replaced row, the other two are the present time. A row queued
    // at 10:00 and replaced at 10:05 keeps its place from 10:00, while status() measures its age
    // from 10:05.
    insert.bind(12, created_at).bind(13, now).bind(14, now);
    insert.run();
    connection.note_outbox_write();
}

// state is pasted in unread, so it must be one complete JSON value; the other two are escaped
// here. The result is compact, as the stored payloads are.
std::string live_outbox_text(std::string_view state, const std::string& updated_at,
                             const std::string& updated_by)
{
    std::string text;
    // The fixed parts take 11, 14, 14 and 1 characters and the quotes around the two texts 4 more,
    // 44 in all, so 48 is enough unless a text needs escapes.
    text.reserve(state.size() + updated_at.size() + updated_by.size() + 48);
    text.append("{\"payload\":").append(state);
    text.append(",\"updated_at\":").append(common::dumps(Json(updated_at)));
    text.append(",\"updated_by\":").append(common::dumps(Json(updated_by)));
    text.push_back('}');
    return text;
}

// Puts a live state together from its payload and the members stored apart from it. The texts are
// joined directly where possible, and an empty answer from that leads to the slower way through
// parsed documents.
std::string whole_live_text(const std::string& payload, const std::string& members)
{
    std::string joined = joined_object_text(payload, members);
    if (!joined.empty())
        return joined;
    // A payload that cannot be read takes its members with it: the state reads as empty, as a whole
    // row that cannot be read does.
    std::optional<Json> own = stored_object(payload);
    if (!own)
        return "{}";
    // Members that cannot be read count as none. The payload's own members are written over them,
    // so it wins on a shared key: members {"a":1,"b":2} with payload {"b":3} give a as 1 and b as
    // 3.
    Json whole = stored_object(members).value_or(Json::object());
    for (auto& [key, value] : own->items())
        whole[key] = std::move(value);
    return common::dumps(whole);
}

// Replaces references to the live row by the full text of its state. It has to run while the row
// still holds that state: once the version has moved on, a reference no longer matches and
// select_pending drops it. except_key leaves one entity key as it is, and without a value none is
// left out.
void keep_referred_live_states(SqliteConnection& connection, const std::string& source_id,
                               const std::string& event_id, const std::optional<std::string>& except_key)
{
    // Only what waits on the row at its version refers to it.
    auto live = connection.prepare(
        "SELECT l.payload AS payload, l.version AS version, l.updated_at AS updated_at, "
        "l.updated_by AS updated_by, p.members AS members "
        "FROM live_state AS l LEFT JOIN live_state_protocol AS p ON p.event_id = l.event_id "
        "WHERE l.event_id = ?1 AND EXISTS (SELECT 1 FROM cloud_outbox AS o WHERE o.source_id = ?2 "
        "AND o.event_id = ?1 AND o.entity_type = ?3 AND (?4 IS NULL OR o.entity_key <> ?4) "
        "AND o.payload = ?5 AND o.state = 'pending' AND o.entity_version = l.version)");
    live.bind_all(event_id, source_id, entity::LIVE_STATE, except_key, LIVE_ROW_REFERENCE);
    // Nothing waits on the row in its present version, so there is nothing to write.
    if (!live.step())
        return;
    std::string state = live.text("payload");
    // The members are null when the event has no live_state_protocol row; the payload is then the
    // whole state.
    if (!live.is_null("members"))
        state = whole_live_text(state, live.text("members"));
    // The payload as the write queued it before.
    const std::string text = live_outbox_text(state, live.text("updated_at"), live.text("updated_by"));
    // Read before the reset, which ends the row the values come from.
    const long long version = live.integer("version");
    live.reset();
    // The version is tested again, so a reference queued for another version is not filled with
    // this state. The row keeps its operation_id, and an answer for it still finds it.
    connection
        .prepare("UPDATE cloud_outbox SET payload = ?6 WHERE source_id = ?1 AND event_id = ?2 "
                 "AND entity_type = ?3 AND (?4 IS NULL OR entity_key <> ?4) AND payload = ?5 "
                 "AND state = 'pending' AND entity_version = ?7")
        .bind_all(source_id, event_id, entity::LIVE_STATE, except_key, LIVE_ROW_REFERENCE, text, version)
        .run();
}

// Queues one change and returns its id. A null payload is stored as {}, while an array, text or
// number throws before anything is written.
std::string enqueue_operation(SqliteConnection& connection, const std::string& source_id,
                              const std::string& event_id, const std::string& entity_type,
                              const std::string& entity_key, long long version, const Json& payload,
                              const std::optional<Blob>& content, const common::Clock& clock)
{
    if (!payload.is_null() && !payload.is_object())
        throw std::invalid_argument("replication payload must be an object");
    const Json body = payload.is_object() ? payload : Json::object();
    // One compact text serves the stored row and, with blanks added, the id's digest.
    const std::string text = common::dumps(body);
    const std::string id = operation_id_from_text(source_id, event_id, entity_type, entity_key, version,
                                                  spaced_json_text(text), content);
    insert_operation(connection, source_id, event_id, entity_type, entity_key, version, id, text, content,
                     clock);
    return id;
}

// The bytes of content go into the id but not into the row, whose content stays null, so the
// outbox holds no second copy of the file. select_pending reads the file later by the payload's
// area, path and sha256, and its size member stands for the length when rows are chosen by size.
std::string enqueue_stored_file(SqliteConnection& connection, const std::string& source_id,
                                const std::string& event_id, const std::string& entity_key, long long version,
                                const Json& payload, const Blob& content, const common::Clock& clock)
{
    const std::string text = common::dumps(payload);
    const std::string id = operation_id_from_text(source_id, event_id, entity::EVENT_FILE, entity_key,
                                                  version, spaced_json_text(text), content);
    insert_operation(connection, source_id, event_id, entity::EVENT_FILE, entity_key, version, id, text,
                     std::nullopt, clock);
    return id;
}

// Doubles with the count of failures: 2 seconds after the first, 8 after the third, 256 from the
// eighth on. A negative count is taken as 0 and gives 1 second.
double retry_delay_seconds(long long attempts)
{
    const long long exponent = std::clamp<long long>(attempts, 0, 8);
    return std::min(300.0, std::pow(2.0, static_cast<double>(exponent)));
}

// Seconds with their fraction, the unit in which next_attempt_at is stored and compared.
double epoch_seconds(common::UtcTime time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Members that depend on the situation are left out when they do not apply, so a reader has to
// test for them and not expect null.
void to_json(Json& json, const ReplicationStatus& status)
{
    json = Json{{"mode", "local-first"},
                {"authority", "tower-local"},
                {"cloud_role", "secondary-replica"},
                {"state", status.state},
                {"pending", status.pending},
                {"sent", status.sent},
                {"conflicts", status.conflicts},
                {"last_success_at", status.last_success_at},
                {"last_error", status.last_error},
                {"last_command_id", status.last_command_id}};
    if (status.server_id)
        json["server_id"] = *status.server_id;
    if (status.last_error_status)
        json["last_error_status"] = *status.last_error_status;
    // Cut to whole seconds: 12.9 is reported as 12.
    if (status.oldest_waiting_seconds)
        json["oldest_waiting_seconds"] = std::floor(*status.oldest_waiting_seconds);
    if (!status.slow.empty())
        json["slow"] = status.slow;
    if (!status.store_error.empty()) {
        json["store_error"] = status.store_error;
        json["store_error_at"] = status.store_error_at;
    }
    // Only while the web refuses something: what it refuses and why.
    if (!status.held.empty()) {
        Json held = Json::array();
        for (const HeldEntity& entity : status.held) {
            // The stored time is a floating number of seconds and has to be cast to the clock's
            // own unit before it can be written as an ISO text.
            const common::UtcTime next(std::chrono::duration_cast<common::UtcTime::duration>(
                std::chrono::duration<double>(entity.next_attempt_at)));
            held.push_back(Json{{"event_id", entity.event_id},
                                {"entity_type", entity.entity_type},
                                {"entity_key", entity.entity_key},
                                {"attempts", entity.attempts},
                                {"next_attempt_at", common::utc_iso(next)},
                                {"error", entity.error},
                                {"held_since", entity.held_since}});
        }
        json["held"] = std::move(held);
    }
}

LocalFirstQueue::LocalFirstQueue(KavroDatabase& database) : m_database(database) {}

// Returns the file's bytes only if they are still the ones the row was queued for. std::nullopt
// tells select_pending that the row is out of date and can go.
std::optional<std::string> LocalFirstQueue::stored_file_content(const Json& row)
{
    const Json& payload = row["payload"];
    const std::string area = json_text(member_or_null(payload, "area"));
    const std::string path = json_text(member_or_null(payload, "path"));
    const std::string sha256 = json_text(member_or_null(payload, "sha256"));
    try {
        // Version and hash both have to match. For a row queued at version 3 when the store is at
        // 4, the file on disk is already the newer one and must not go out under the old version.
        const auto record = m_database.file_record(json_text(member_or_null(row, "event_id")), area, path);
        if (!record || record->version != row.value("entity_version", 0LL) || record->sha256 != sha256)
            return std::nullopt;
        std::ifstream in(m_database.file_target(row["event_id"].get<std::string>(), area, path),
                         std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The bytes themselves are hashed, because the file may have been replaced after its
        // record was read. A file that could not be opened reads as empty and fails here too,
        // unless the row stands for an empty file.
        if (in.bad() || common::sha256_hex(content) != sha256)
            return std::nullopt;
        return content;
    } catch (const std::invalid_argument&) {
        // An argument the store rejects is treated like a file it no longer has. Other exceptions
        // go on to the caller.
        return std::nullopt;
    }
}

std::vector<Json> LocalFirstQueue::pending(long long limit, std::optional<double> now)
{
    // The rule is true for the bound 0, so rows of every size qualify while parameter 3 stays in
    // use.
    return select_pending(limit, now, "?3 >= 0", 0);
}

// Fills one pass in three steps: the most recent live states, the oldest live states, then other
// rows whose content is at most bytes long. pending_over takes the larger ones.
std::vector<Json> LocalFirstQueue::pending_up_to(long long bytes, long long limit)
{
    // Live states first: however long the backlog, a state written now goes out in the next pass. Of
    // them the most recently written fill part of the pass, so a state written on and on never waits
    // for stale states of other events, and the oldest the rest, so a backlog of them drains at the
    // pass's pace. The rest keep their order. The literal type lets the live rows' own indexes find them.
    const long long pass = std::clamp<long long>(limit, 1, 100);
    // Has to come before the selects: it empties m_handed, which they fill for this pass, and
    // makes live states due again whose time aside is over.
    release_unchanged();
    constexpr const char* LIVE_RULE = "o.entity_type = 'live_state' AND coalesce(length(o.content), 0) <= ?3";
    // At least one place, even where the percentage of a small pass rounds down to 0.
    const long long recent_share = std::max<long long>(1, pass * RECENT_LIVE_SHARE_PERCENT / 100);
    // Counts the rows the query gave, including those dropped as superseded or unchanged.
    // rows.size() could be below the share for that reason alone and would wrongly look like the
    // end of the live states.
    long long recent_read = 0;
    // A replacing write deletes the row and inserts a new one, so the highest rowid is the latest
    // write. created_at would not show that, since it is carried over from the replaced row.
    std::vector<Json> rows =
        select_pending(recent_share, std::nullopt, LIVE_RULE, bytes, "o.rowid DESC", &recent_read);
    // Fewer than the share found: every pending live state is in hand, and the oldest would only be
    // read and parsed a second time.
    if (recent_read >= recent_share && static_cast<long long>(rows.size()) < pass) {
        // The second select starts from the oldest and may meet rows taken by the first; their ids
        // keep an operation from going out twice in one pass.
        std::set<std::string> taken;
        for (const Json& row : rows)
            taken.insert(row["operation_id"].get<std::string>());
        // Asks for a full pass and not just the free places, since some of the rows it finds may
        // be in hand already. With 100 places and 30 taken, up to 30 of its 100 can be repeats and
        // 70 still remain.
        for (Json& row : select_pending(pass, std::nullopt, LIVE_RULE, bytes)) {
            if (static_cast<long long>(rows.size()) >= pass)
                break;
            if (!taken.count(row["operation_id"].get<std::string>()))
                rows.push_back(std::move(row));
        }
    }
    const auto left = pass - static_cast<long long>(rows.size());
    if (left <= 0)
        return rows;
    std::vector<Json> others =
        select_pending(left, std::nullopt,
                       "o.entity_type <> 'live_state' AND " + std::string(CONTENT_SIZE) + " <= ?3", bytes);
    rows.insert(rows.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return rows;
}

// Takes what pending_up_to leaves out for its size. Content of exactly the given number of bytes
// belongs to pending_up_to.
std::vector<Json> LocalFirstQueue::pending_over(long long bytes, long long limit)
{
    // Only rows with content, or referring to a stored file, can be over.
    return select_pending(limit, std::nullopt,
                          "(o.content IS NOT NULL OR o.entity_type = 'event_file') AND " +
                              std::string(CONTENT_SIZE) + " > ?3",
                          bytes);
}

// Reads the due rows, turns them into JSON operations and afterwards tidies up those that need not
// go. size_rule and order become part of the SQL text itself, so they must be fixed SQL from the
// code; the size limit is bound as parameter 3. read, when given, is raised by the number of rows
// the query returned.
std::vector<Json> LocalFirstQueue::select_pending(long long limit, std::optional<double> now,
                                                  std::string_view size_rule, long long bytes,
                                                  std::string_view order, long long* read)
{
    const double due = now.value_or(epoch_seconds(m_database.clock().now_utc()));
    auto& connection = m_database.connection();
    // A live state's row is read together with the live row it refers to, in one snapshot.
    auto statement = connection.prepare(
        "SELECT o.*, l.payload AS live_payload, l.version AS live_version, l.updated_at AS live_updated_at, "
        "l.updated_by AS live_updated_by, p.members AS live_members, h.attempts AS held_attempts "
        "FROM cloud_outbox AS o LEFT JOIN "
        "live_state AS l ON o.entity_type = ?5 AND o.payload = ?6 AND l.event_id = o.event_id "
        "LEFT JOIN live_state_protocol AS p ON p.event_id = l.event_id "
        "LEFT JOIN cloud_held AS h ON h.source_id = o.source_id AND h.event_id = o.event_id "
        "AND h.entity_type = o.entity_type AND h.entity_key = o.entity_key "
        "WHERE o.state = 'pending' AND (o.next_attempt_at <= ?1 OR o.next_attempt_at > ?2) AND " +
        std::string(size_rule) + " ORDER BY " + std::string(order) + " LIMIT ?4");
    // A next attempt further ahead than the longest delay cannot come from a back-off on the
    // present clock. It means the clock was set back, and such a row counts as due instead of
    // waiting until the clock catches up.
    statement.bind_all(due, due + LONGEST_RETRY_DELAY, bytes, std::clamp<long long>(limit, 1, 100),
                       entity::LIVE_STATE, LIVE_ROW_REFERENCE);
    std::vector<Json> rows;
    // Rows to delete or change are only noted during the read and dealt with after it, so the
    // select does not run over a table that is being changed under it.
    std::vector<std::string> superseded;
    std::vector<std::string> superseded_files;
    std::vector<std::pair<std::string, double>> unchanged;
    while (statement.step()) {
        if (read)
            ++*read;
        const std::string payload_text = statement.text("payload");
        const std::string entity_type = statement.text("entity_type");
        const long long version = statement.integer("entity_version");
        Json payload = Json::object();
        if (entity_type == entity::LIVE_STATE && payload_text == LIVE_ROW_REFERENCE) {
            // The live row moved past the state this row stood for (written by hand, or by a build
            // that did not keep it): a newer row carries what is there now.
            if (statement.is_null("live_version") || statement.integer("live_version") != version) {
                superseded.push_back(statement.text("operation_id"));
                continue;
            }
            std::string live_text = statement.text("live_payload");
            if (!statement.is_null("live_members"))
                live_text = whole_live_text(live_text, statement.text("live_members"));
            // Compared by a digest of its text and writer, before the text is read as a document.
            const std::string updated_by = statement.text("live_updated_by");
            std::string entity = event_prefix(statement.text("source_id"), statement.text("event_id")) +
                                 statement.text("entity_key");
            // The text is hashed first, so the outer input has a fixed length after the writer.
            // updated_at is left out on purpose of the comparison: the same state written again by
            // the same writer at a later time counts as unchanged.
            std::string digest = common::sha256_hex(updated_by + '\n' + common::sha256_hex(live_text));
            {
                std::lock_guard lock(m_delivered_lock);
                const auto found = m_delivered.find(entity);
                // An unchanged state still goes out again once the resend time since its delivery
                // is over, so the web hears of it from time to time.
                if (found != m_delivered.end() && found->second.digest == digest &&
                    due < found->second.at + UNCHANGED_LIVE_RESEND_SECONDS) {
                    unchanged.emplace_back(statement.text("operation_id"),
                                           found->second.at + UNCHANGED_LIVE_RESEND_SECONDS);
                    continue;
                }
                // Noted as handed out, not as delivered. acknowledge moves the digest to
                // m_delivered when the web has taken the row; after a failed push the older digest
                // stays, and the state is tried again.
                m_handed[statement.text("operation_id")] = Handed{std::move(entity), std::move(digest)};
            }
            // A text that cannot be read, or is no object, goes out as an empty state.
            Json live = common::parse_json(live_text).value_or(Json::object());
            payload = Json{{"payload", live.is_object() ? std::move(live) : Json::object()},
                           {"updated_at", statement.text("live_updated_at")},
                           {"updated_by", statement.text("live_updated_by")}};
        } else if (!payload_text.empty()) {
            payload = common::parse_json(payload_text).value_or(Json::object());
        }
        // The empty digest is the mark by which acknowledge recognises a reset, and the prefix
        // covers the live states of the whole event.
        if (entity_type == entity::EVENT_RESET) {
            std::lock_guard lock(m_delivered_lock);
            m_handed[statement.text("operation_id")] =
                Handed{event_prefix(statement.text("source_id"), statement.text("event_id")), {}};
        }
        Json row{{"operation_id", statement.text("operation_id")},
                 {"source_id", statement.text("source_id")},
                 {"event_id", statement.text("event_id")},
                 {"entity_type", entity_type},
                 {"entity_key", statement.text("entity_key")},
                 {"entity_version", version},
                 {"payload", std::move(payload)},
                 {"state", statement.text("state")},
                 {"attempts", statement.integer("attempts")},
                 {"next_attempt_at", statement.real("next_attempt_at")},
                 {"last_error", statement.text("last_error")},
                 {"created_at", statement.text("created_at")},
                 {"updated_at", statement.text("updated_at")}};
        // An entity the web refused alone travels alone, so that it never takes a healthy push down.
        if (!statement.is_null("held_attempts"))
            row["held"] = true;
        // Binary content travels as base64, since JSON cannot hold raw bytes. A file row without
        // content of its own is just marked here, and its file is read after the statement is
        // closed.
        if (auto content = statement.blob("content")) {
            const std::string bytes(content->begin(), content->end());
            row["content_base64"] = common::base64_encode(std::string_view(bytes));
        } else if (entity_type == entity::EVENT_FILE && row["payload"].contains("sha256")) {
            row["stored_file"] = true;
        }
        rows.push_back(std::move(row));
    }
    statement.reset();
    // A file row reads the stored file it refers to; one whose version the store no longer holds has a
    // newer row.
    for (auto it = rows.begin(); it != rows.end();) {
        Json& row = *it;
        if (!row.value("stored_file", false)) {
            ++it;
            continue;
        }
        // The mark is for this function alone and must not reach the sender.
        row.erase("stored_file");
        std::optional<std::string> content = stored_file_content(row);
        if (!content) {
            superseded_files.push_back(row["operation_id"].get<std::string>());
            it = rows.erase(it);
            continue;
        }
        row["content_base64"] = common::base64_encode(std::string_view(*content));
        ++it;
    }
    // The conditions are tested again, because the row may have changed since it was read. A newer
    // write of the file has another id and is not touched.
    for (const auto& id : superseded_files) {
        connection
            .prepare(
                "DELETE FROM cloud_outbox WHERE operation_id = ? AND state = 'pending' AND content IS NULL")
            .bind_all(id)
            .run();
    }
    // The payload is tested as well: a row that has been given its full text in the meantime no
    // longer depends on the live row and has to stay.
    for (const auto& id : superseded) {
        connection
            .prepare("DELETE FROM cloud_outbox WHERE operation_id = ? AND state = 'pending' AND payload = ?")
            .bind_all(id, LIVE_ROW_REFERENCE)
            .run();
    }
    // Without anything to set aside, no write transaction is opened.
    if (!unchanged.empty()) {
        WriteTransaction transaction(connection);
        for (const auto& [id, at] : unchanged) {
            // Here next_attempt_at holds the time at which release_unchanged brings the row back.
            // Until then it is neither selected nor counted as pending.
            connection
                .prepare(
                    "UPDATE cloud_outbox SET state = 'unchanged', next_attempt_at = ? WHERE operation_id = ? "
                    "AND state = 'pending'")
                .bind_all(at, id)
                .run();
        }
        transaction.commit();
    }
    return rows;
}

// Starts a pass: forgets what earlier passes handed out and returns live states to pending when
// their time aside is over.
void LocalFirstQueue::release_unchanged()
{
    auto& connection = m_database.connection();
    const double now = epoch_seconds(m_database.clock().now_utc());
    {
        // An entry still here belongs to an operation that was not acknowledged. If its row still
        // waits, it is noted afresh when it is selected.
        std::lock_guard lock(m_delivered_lock);
        m_handed.clear();
    }
    // A time further ahead than the set-aside's own means the clock was stepped back: due as well.
    constexpr const char* DUE =
        "state = 'unchanged' AND (next_attempt_at <= ?1 OR next_attempt_at > ?1 + ?2)";
    {
        // Looked for first: a pass at rest finds none and writes nothing.
        auto any = connection.prepare(std::string("SELECT EXISTS (SELECT 1 FROM cloud_outbox WHERE ") + DUE +
                                      ") AS n");
        // The second bound is the set-aside time itself. If that were 60 seconds, a row due 90
        // seconds from now could not have been set aside on the present clock and would be
        // released.
        any.bind_all(now, UNCHANGED_LIVE_RESEND_SECONDS);
        if (!any.step() || any.integer("n") == 0)
            return;
    }
    WriteTransaction transaction(connection);
    connection
        .prepare(std::string("UPDATE cloud_outbox SET state = 'pending', next_attempt_at = 0 WHERE ") + DUE)
        .bind_all(now, UNCHANGED_LIVE_RESEND_SECONDS)
        .run();
    transaction.commit();
}

// Marks the operations as sent and lifts their holds in one transaction, then records in memory
// which live states the web now has.
void LocalFirstQueue::acknowledge(const std::vector<std::string>& operation_ids)
{
    auto& connection = m_database.connection();
    // One transaction for the whole answer: one commit instead of one per operation.
    WriteTransaction transaction(connection);
    {
        // Goes by the id. If a newer write has replaced the row since it was handed out, nothing
        // matches and the newer row stays pending.
        auto statement = connection.prepare(
            "UPDATE cloud_outbox SET state = 'sent', last_error = '', updated_at = ? WHERE operation_id = ?");
        for (const auto& id : operation_ids) {
            // One prepared statement serves the whole list, and it has to be reset before it is
            // bound again.
            statement.reset();
            statement.bind_all(m_database.utc_now(), id).run();
        }
    }
    // Asked once, so that the usual case without holds spares a delete for each id.
    if (any_held())
        for (const auto& id : operation_ids)
            release_hold(id);
    transaction.commit();
    // Memory follows after the commit: if that throws, m_delivered does not claim a delivery the
    // table knows nothing of.
    const double now = epoch_seconds(m_database.clock().now_utc());
    std::lock_guard lock(m_delivered_lock);
    for (const auto& id : operation_ids) {
        // Just live states sent by reference and resets are noted in m_handed; for other
        // operations there is nothing to remember.
        const auto handed = m_handed.find(id);
        if (handed == m_handed.end())
            continue;
        const std::string& entity = handed->second.entity;
        if (handed->second.digest.empty()) {
            // A reset: the web forgot the event's states, so the next one goes whatever it holds.
            for (auto it = m_delivered.lower_bound(entity);
                 it != m_delivered.end() && it->first.starts_with(entity);)
                it = m_delivered.erase(it);
        } else {
            m_delivered[entity] = Delivered{std::move(handed->second.digest), now};
        }
        // Comes last, since entity above refers into this entry.
        m_handed.erase(handed);
    }
}

// An id whose row is gone is passed over without an error.
void LocalFirstQueue::fail(const std::string& operation_id, const std::string& error)
{
    if (auto entity = entity_of(operation_id))
        count_failure(*entity, error, m_database.clock().now_utc());
}

// One transaction and one time for the list, so operations with the same count of failures become
// due together.
void LocalFirstQueue::fail(const std::vector<std::string>& operation_ids, const std::string& error)
{
    WriteTransaction transaction(m_database.connection());
    const auto now = m_database.clock().now_utc();
    for (const auto& id : operation_ids)
        if (auto entity = entity_of(id))
            count_failure(*entity, error, now);
    transaction.commit();
}

// Takes the entity from the operation itself and not from its row, so the failure also counts when
// a newer write has replaced that row and its id can no longer be found.
void LocalFirstQueue::fail(const std::vector<const Json*>& operations, const std::string& error)
{
    WriteTransaction transaction(m_database.connection());
    const auto now = m_database.clock().now_utc();
    for (const Json* operation : operations)
        count_failure(entity_of(*operation), error, now);
    transaction.commit();
}

// Makes rows in back-off due at once and returns how many there were. Their count of failures
// stays: a row with 4 that fails again goes to 5 and waits 32 seconds.
long long LocalFirstQueue::release_waiting()
{
    auto& connection = m_database.connection();
    // What the web refused alone keeps waiting: its return does not make that entity acceptable.
    connection
        .prepare(
            "UPDATE cloud_outbox SET next_attempt_at = 0 WHERE state = 'pending' AND next_attempt_at > ? "
            "AND NOT EXISTS (SELECT 1 FROM cloud_held AS h WHERE h.source_id = cloud_outbox.source_id "
            "AND h.event_id = cloud_outbox.event_id AND h.entity_type = cloud_outbox.entity_type "
            "AND h.entity_key = cloud_outbox.entity_key)")
        .bind_all(epoch_seconds(m_database.clock().now_utc()))
        .run();
    return connection.changes();
}

// Looks up the entities and passes them on to the other hold. Ids without a row are left out.
void LocalFirstQueue::hold(const std::vector<std::string>& operation_ids, const std::string& error)
{
    std::vector<Json> rows;
    for (const auto& id : operation_ids)
        if (auto entity = entity_of(id))
            rows.push_back(Json{{"source_id", entity->source_id},
                                {"event_id", entity->event_id},
                                {"entity_type", entity->entity_type},
                                {"entity_key", entity->entity_key}});
    // The pointers are taken when rows is complete; while it still grew, its elements could move
    // and leave them dangling.
    std::vector<const Json*> operations;
    for (const Json& row : rows)
        operations.push_back(&row);
    hold(operations, error);
}

// Sets entities apart that the web refused by themselves. select_pending marks their rows as held,
// and release_waiting leaves them in their back-off.
void LocalFirstQueue::hold(const std::vector<const Json*>& operations, const std::string& error)
{
    auto& connection = m_database.connection();
    WriteTransaction transaction(connection);
    const auto now = m_database.clock().now_utc();
    for (const Json* operation : operations) {
        const OutboxEntity entity = entity_of(*operation);
        // Counted first, because the statement below copies the row's attempts, next time and
        // error into the hold. An entity with no waiting row gets no hold. On a repeated refusal
        // held_at is not updated, so it keeps the time of the first.
        count_failure(entity, error, now);
        // The entity's row as it stands now: a newer write of it may have replaced the refused one.
        connection
            .prepare("INSERT INTO cloud_held SELECT source_id, event_id, entity_type, entity_key, attempts, "
                     "next_attempt_at, last_error, ? FROM cloud_outbox WHERE source_id = ? AND event_id = ? "
                     "AND entity_type = ? AND entity_key = ? AND state = 'pending' "
                     "ON CONFLICT(source_id, event_id, entity_type, entity_key) DO UPDATE SET attempts = "
                     "excluded.attempts, "
                     "next_attempt_at = excluded.next_attempt_at, last_error = excluded.last_error")
            .bind_all(common::utc_iso(now), entity.source_id, entity.event_id, entity.entity_type,
                      entity.entity_key)
            .run();
    }
    transaction.commit();
}

// Lifts holds by entity, whereas acknowledge finds them through the operation's row and misses one
// whose row has been replaced.
void LocalFirstQueue::taken(const std::vector<const Json*>& operations)
{
    auto& connection = m_database.connection();
    WriteTransaction transaction(connection);
    for (const Json* operation : operations) {
        const OutboxEntity entity = entity_of(*operation);
        connection
            .prepare("DELETE FROM cloud_held WHERE source_id = ? AND event_id = ? AND entity_type = ? "
                     "AND entity_key = ?")
            .bind_all(entity.source_id, entity.event_id, entity.entity_type, entity.entity_key)
            .run();
        // A newer write that waits took over the back-off of the refused one. With the refusal
        // gone, it may go at once.
        connection
            .prepare("UPDATE cloud_outbox SET next_attempt_at = 0 WHERE source_id = ? AND event_id = ? "
                     "AND entity_type = ? AND entity_key = ? AND state = 'pending'")
            .bind_all(entity.source_id, entity.event_id, entity.entity_type, entity.entity_key)
            .run();
    }
    transaction.commit();
}

bool LocalFirstQueue::any_held()
{
    return count_rows(m_database.connection(), "SELECT EXISTS (SELECT 1 FROM cloud_held) AS n") > 0;
}

// Finds the entity through its outbox row, so it has to be called while that row exists; otherwise
// it deletes nothing.
void LocalFirstQueue::release_hold(const std::string& operation_id)
{
    m_database.connection()
        .prepare(
            "DELETE FROM cloud_held WHERE (source_id, event_id, entity_type, entity_key) IN "
            "(SELECT source_id, event_id, entity_type, entity_key FROM cloud_outbox WHERE operation_id = ?)")
        .bind_all(operation_id)
        .run();
}

// Answers std::nullopt when the id has no row, for example because a newer write replaced it.
std::optional<LocalFirstQueue::OutboxEntity> LocalFirstQueue::entity_of(const std::string& operation_id)
{
    auto statement = m_database.connection().prepare(
        "SELECT source_id, event_id, entity_type, entity_key FROM cloud_outbox WHERE operation_id = ?");
    statement.bind_all(operation_id);
    if (!statement.step())
        return std::nullopt;
    return OutboxEntity{statement.text("source_id"), statement.text("event_id"),
                        statement.text("entity_type"), statement.text("entity_key")};
}

// Reads the operation's own members and asks no table, so it also works for an operation whose row
// is gone.
LocalFirstQueue::OutboxEntity LocalFirstQueue::entity_of(const Json& operation)
{
    const auto text = [&](const char* key) { return json_text(member_or_null(operation, key)); };
    return OutboxEntity{text("source_id"), text("event_id"), text("entity_type"), text("entity_key")};
}

// Raises the failure count by one and sets the next attempt from it: a row with 2 failures goes to
// 3 and is due 8 seconds after now. Without a waiting row the update changes nothing.
void LocalFirstQueue::count_failure(const OutboxEntity& entity, const std::string& error, common::UtcTime now)
{
    // Counted against the entity's waiting row, whichever write it holds now: a newer state that
    // replaced the failed one keeps the count and the back-off.
    auto& connection = m_database.connection();
    long long attempts = 1;
    {
        auto select =
            connection.prepare("SELECT attempts FROM cloud_outbox WHERE source_id = ? AND "
                               "event_id = ? AND entity_type = ? AND entity_key = ? AND state = 'pending'");
        select.bind_all(entity.source_id, entity.event_id, entity.entity_type, entity.entity_key);
        if (select.step())
            attempts = select.integer("attempts") + 1;
    }
    // The error text is cut to 2000 so that a long answer from the web does not swell the row.
    connection
        .prepare("UPDATE cloud_outbox SET attempts = ?, next_attempt_at = ?, last_error = ?, updated_at = ? "
                 "WHERE source_id = ? AND event_id = ? AND entity_type = ? AND entity_key = ? "
                 "AND state = 'pending'")
        .bind_all(attempts, epoch_seconds(now) + retry_delay_seconds(attempts), utf8_prefix(error, 2000),
                  common::utc_iso(now), entity.source_id, entity.event_id, entity.entity_type,
                  entity.entity_key)
        .run();
}

// Takes a row out of the queue for good and keeps it with the reason. Since insert_operation
// leaves such rows in place, queuing the identical write again has no effect.
void LocalFirstQueue::not_replicable(const std::string& operation_id, const std::string& reason)
{
    release_hold(operation_id);
    m_database.connection()
        .prepare("UPDATE cloud_outbox SET state = 'not_replicable', last_error = ?, updated_at = ? "
                 "WHERE operation_id = ? AND state = 'pending'")
        .bind_all(utf8_prefix(reason, 2000), m_database.utc_now(), operation_id)
        .run();
}

// Ends the operation's attempts, records both versions in cloud_conflicts and keeps the refused
// row. It reads the details from the operation, so the record is written even when the row has
// been replaced.
void LocalFirstQueue::conflict(const Json& operation, long long remote_version, const std::string& detail)
{
    auto& connection = m_database.connection();
    const std::string id = json_text(member_or_null(operation, "operation_id"));
    const std::string now = m_database.utc_now();
    release_hold(id);
    // The first NULL lets SQLite number the record; the last is resolved_at, and while it is empty
    // status() counts the conflict as open.
    connection.prepare("INSERT INTO cloud_conflicts VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, NULL)")
        .bind_all(id, json_text(member_or_null(operation, "event_id")),
                  json_text(member_or_null(operation, "entity_type")),
                  json_text(member_or_null(operation, "entity_key")),
                  whole_member(operation, "entity_version"), remote_version, utf8_prefix(detail, 5000), now)
        .run();
    connection
        .prepare("UPDATE cloud_outbox SET state = 'conflict', last_error = ?, updated_at = ? "
                 "WHERE operation_id = ?")
        .bind_all(utf8_prefix(detail, 2000), now, id)
        .run();
}

// The fallback stands in for a name that was not stored. A value stored as empty comes back empty.
std::string LocalFirstQueue::meta(const std::string& name, const std::string& fallback)
{
    auto statement = m_database.connection().prepare("SELECT value FROM cloud_sync_meta WHERE name = ?");
    statement.bind_all(name);
    return statement.step() ? statement.text("value") : fallback;
}

void LocalFirstQueue::set_meta(const std::string& name, const std::string& value)
{
    // In line with the other writers at the write gate: a lone statement would wait in SQLite's busy
    // handler, whose sleeps lose the lock to every writer queued at the gate, and the pass that marks
    // its start here would wait behind seconds of the venue's own commits before it reads a row.
    auto& connection = m_database.connection();
    WriteTransaction transaction(connection);
    connection
        .prepare("INSERT INTO cloud_sync_meta VALUES (?, ?, ?) "
                 "ON CONFLICT(name) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at")
        .bind_all(name, value, m_database.utc_now())
        .run();
    transaction.commit();
}

// Puts the report together from the stored state, counts over the tables and the times of the
// waiting rows. It changes nothing in the database; "syncing" and the slow notice are worked out
// here for this answer alone.
ReplicationStatus LocalFirstQueue::status()
{
    auto& connection = m_database.connection();
    ReplicationStatus status;
    status.state = meta("state", "disabled");
    status.pending = count_rows(connection, "SELECT COUNT(*) AS n FROM cloud_outbox WHERE state = 'pending'");
    if (status.state == "synced" && status.pending > 0) {
        // The last pass went well, but what is due now has not reached the web yet.
        const double now = epoch_seconds(m_database.clock().now_utc());
        // Rows still in back-off do not count, so a queue where nothing but those is left keeps
        // the state "synced". The second bound is the clock test that select_pending uses.
        auto due = connection.prepare("SELECT EXISTS (SELECT 1 FROM cloud_outbox WHERE state = 'pending' AND "
                                      "(next_attempt_at <= ? OR next_attempt_at > ?)) AS n");
        due.bind_all(now, now + LONGEST_RETRY_DELAY);
        if (due.step() && due.integer("n") > 0)
            status.state = "syncing";
    }
    // The oldest write not yet on the web, of what is not held for a refusal: the write each row holds
    // (a replacing write renews it, unlike created_at).
    {
        // The times are compared as text, which gives their true order as long as they are written
        // in one ISO form. Rows from before written_at existed have it empty and use created_at.
        auto oldest = connection.prepare(
            "SELECT MIN(CASE WHEN o.written_at <> '' THEN o.written_at ELSE o.created_at END) AS at "
            "FROM cloud_outbox AS o WHERE o.state = 'pending' AND NOT EXISTS (SELECT 1 FROM cloud_held AS h "
            "WHERE h.source_id = o.source_id AND h.event_id = o.event_id AND h.entity_type = o.entity_type "
            "AND h.entity_key = o.entity_key)");
        // MIN over no rows still returns one row, with null in it. A time that cannot be read
        // leaves the age out as well.
        if (oldest.step() && !oldest.is_null("at")) {
            if (const auto at = common::parse_iso(oldest.text("at"))) {
                // Held at 0 or above, for a write stamped before the clock was set back would
                // otherwise have a negative age.
                const double age =
                    std::max(0.0, epoch_seconds(m_database.clock().now_utc()) - epoch_seconds(*at));
                status.oldest_waiting_seconds = age;
                // No notice while offline or disabled, where waiting is expected and does not mean
                // that the web is slow.
                if (age > SLOW_WEB_AFTER_SECONDS && status.state != "offline" && status.state != "disabled")
                    status.slow =
                        "A webes szolgaltatas lassan veszi at a valtozasokat: a legregebbi meg at nem "
                        "vett valtozas " +
                        std::to_string(static_cast<long long>(age)) + " masodperce var.";
            }
        }
    }
    status.sent = count_rows(connection, "SELECT COUNT(*) AS n FROM cloud_outbox WHERE state = 'sent'");
    status.conflicts =
        count_rows(connection,
                   "SELECT COUNT(*) AS n FROM cloud_conflicts WHERE resolved_at IS NULL OR resolved_at = ''");
    status.last_success_at = meta("last_success_at");
    status.last_error = meta("last_error");
    // The status code is reported only beside an error text, so a code left over from an earlier
    // failure does not show after the error was cleared.
    if (!status.last_error.empty()) {
        const std::string code = meta("last_error_status");
        if (!code.empty())
            status.last_error_status = std::atoi(code.c_str());
    }
    status.last_command_id = meta("last_command_id", "0");
    // The longest-held entities come first, and the limit keeps the report short when many are
    // refused.
    auto held = connection.prepare("SELECT event_id, entity_type, entity_key, attempts, next_attempt_at, "
                                   "last_error, held_at FROM cloud_held ORDER BY held_at, event_id LIMIT ?");
    held.bind_all(HELD_IN_STATUS);
    while (held.step()) {
        status.held.push_back(HeldEntity{held.text("event_id"), held.text("entity_type"),
                                         held.text("entity_key"), held.integer("attempts"),
                                         held.real("next_attempt_at"), held.text("last_error"),
                                         held.text("held_at")});
    }
    return status;
}

} // namespace vyx::net::venue
