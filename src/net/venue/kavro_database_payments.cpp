// Payment rows and extra items of KavroDatabase.
#include <cmath>

#include "common/json.h"
#include "common/text.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{
namespace
{

// Stores the payment rows of an event in SQLite and merges changes that several machines send.
// Both row-writing methods work alike: inside one WriteTransaction they read the stored row, work
// out the new document, then write the row, an audit_log entry and a cloud queue entry that carry
// the same version and time. The audit log is more than history: sync_payments replays its
// extra-item entries through durable_extra_amounts, so their shape matters. clear_payments writes
// the marker that ends this replay. Settlements are read here as well, as part of the sync answer.
constexpr const char* SETTLEMENT_NOTE_PREFIX = "Elszámolás:";
constexpr const char* RESET_MARKER = "__factory_reset__";

// One payment_rows line in parsed form. When it comes from read_row, document is a JSON object, so
// callers look up members without checking its type again.
struct StoredRow
{
    Json document;
    long long version = 0;
    std::string updated_at;
    std::string updated_by;

    PaymentRowRecord record() const { return {document, version, updated_at, updated_by}; }
};

// Returns nullopt when the row does not exist, but throws when its payload cannot be parsed as an
// object. The difference matters: callers treat nullopt as a new row with version 0 and would
// overwrite an unreadable row if it were reported the same way.
std::optional<StoredRow> read_row(SqliteConnection& connection, const std::string& event_id,
                                  const std::string& row_key)
{
    auto statement = connection.prepare("SELECT payload, version, updated_at, updated_by FROM payment_rows "
                                        "WHERE event_id = ? AND row_key = ?");
    statement.bind_all(event_id, row_key);
    if (!statement.step())
        return std::nullopt;
    auto document = common::parse_json(statement.text("payload"));
    if (!document || !document->is_object())
        throw std::runtime_error("A tarolt fizetesi sor nem olvashato: " + row_key);
    return StoredRow{std::move(*document), statement.integer("version"), statement.text("updated_at"),
                     statement.text("updated_by")};
}

// Inserts or replaces the row without comparing versions, so the caller must have read the row and
// settled its version within the same transaction. The values are bound by position and must
// follow the column order of the table.
void write_row(SqliteConnection& connection, const std::string& event_id, const std::string& row_key,
               const Json& document, long long version, const std::string& now, const std::string& writer)
{
    connection
        .prepare(
            "INSERT INTO payment_rows VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(event_id, row_key) DO UPDATE SET "
            "payload = excluded.payload, version = excluded.version, updated_at = excluded.updated_at, "
            "updated_by = excluded.updated_by")
        .bind_all(event_id, row_key, common::dumps(document), version, now, writer)
        .run();
}

// NULL goes in for the id, the column by which durable_extra_amounts and audit_entries order the
// log. Call it in the transaction of the change it describes, so that neither is stored without
// the other.
void append_audit(SqliteConnection& connection, const std::string& event_id, const std::string& area,
                  const std::string& item_key, long long version, const std::string& payload,
                  const std::string& now, const std::string& writer)
{
    connection.prepare("INSERT INTO audit_log VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(event_id, area, item_key, version, payload, now, writer)
        .run();
}

// Applying an operation and replaying the log both go through this function. A change to it would
// make replayed labels miss the keys already stored in the extras of a row.
std::string normalize_label(const Json& value)
{
    return utf8_prefix(common::collapse_spaces(json_text(value)), 200);
}

// The amount of an extra item; a value that is no number fails the whole batch.
double extra_amount(const Json& extras, const std::string& label)
{
    auto found = extras.find(label);
    if (found == extras.end() || found->is_null())
        return 0.0;
    if (found->is_string() && common::trim(found->get<std::string>()).empty())
        return 0.0;
    // Booleans are ruled out explicitly, so true ends in the exception below whatever
    // decimal_number makes of it.
    if (auto number = decimal_number(*found); number && !found->is_boolean())
        return *number;
    throw std::invalid_argument("A(z) \"" + label + "\" extra tetel osszege nem szam.");
}

// A copy of the document's extras; missing or null is empty, anything else but an object fails.
Json extras_of(const Json& document)
{
    Json extras = member_or_null(document, "extras");
    if (extras.is_null())
        return Json::object();
    if (!extras.is_object())
        throw std::invalid_argument("Az extra tetelek nem objektumkent erkeztek.");
    return extras;
}

// The amounts that extra operations produced for a row, later entries replacing earlier ones. Entries
// before the event's latest reset marker belong to data that the reset discarded.
std::map<std::string, double> durable_extra_amounts(SqliteConnection& connection, const std::string& event_id,
                                                    const std::string& row_key)
{
    // Without a marker the COALESCE yields 0 and every entry with a positive id counts. With a
    // marker at id 40, the replay starts at the first entry above 40.
    long long after_id = 0;
    {
        auto marker = connection.prepare(
            "SELECT COALESCE(MAX(id), 0) AS id FROM audit_log WHERE event_id = ? AND item_key = ?");
        marker.bind_all(event_id, RESET_MARKER);
        if (marker.step())
            after_id = marker.integer("id");
    }
    auto statement = connection.prepare("SELECT payload FROM audit_log WHERE event_id = ? AND area = "
                                        "'extra_items' AND item_key = ? AND id > ? "
                                        "ORDER BY id");
    statement.bind_all(event_id, row_key, after_id);
    std::map<std::string, double> amounts;
    // Replays the entries in id order, so the last amount for a label wins: after values of 500,
    // 800 and 0 leave 0. The label stays in the map with 0 on purpose, because sync_payments needs
    // it there to remove the item from an incoming row.
    while (statement.step()) {
        auto payload = common::parse_json(statement.text("payload"));
        if (!payload || !payload->is_object())
            continue;
        // The replay counts entries with an operation id, which apply_extra_operations requires of
        // each operation it logs.
        if (common::trim(json_text(member_or_null(*payload, "operation_id"))).empty())
            continue;
        const std::string label = normalize_label(member_or_null(*payload, "label"));
        if (label.empty())
            continue;
        // A missing "after" counts as a removed item, while one that is present but no number
        // leaves the earlier amount in place.
        const auto after = payload->find("after");
        if (after == payload->end())
            amounts[label] = 0.0;
        else if (after->is_number())
            amounts[label] = after->get<double>();
    }
    return amounts;
}

// apply_extra_operations inserts the id in the same transaction as the row change. The lookup runs
// on that connection too, so an id repeated within one batch is also found.
bool operation_applied(SqliteConnection& connection, const std::string& event_id,
                       const std::string& operation_id)
{
    auto statement = connection.prepare(
        "SELECT 1 AS found FROM applied_extra_operations WHERE event_id = ? AND operation_id = ?");
    statement.bind_all(event_id, operation_id);
    return statement.step();
}

Json row_outbox_payload(const Json& document, const std::string& now, const std::string& writer)
{
    return Json{{"payload", document}, {"updated_at", now}, {"updated_by", writer}};
}

} // namespace

// Works on the caller's connection. Unlike read_row it tolerates a payload that does not parse and
// hands it back as a JSON string, so one damaged row does not block the listing.
PaymentRows KavroDatabase::read_payment_rows(SqliteConnection& connection, const std::string& event_id)
{
    auto statement = connection.prepare(
        "SELECT row_key, payload, version, updated_at, updated_by FROM payment_rows WHERE event_id = ? "
        "ORDER BY row_key");
    statement.bind_all(event_id);
    PaymentRows rows;
    while (statement.step()) {
        const std::string text = statement.text("payload");
        rows[statement.text("row_key")] =
            PaymentRowRecord{common::parse_json(text).value_or(Json(text)), statement.integer("version"),
                             statement.text("updated_at"), statement.text("updated_by")};
    }
    return rows;
}

PaymentRows KavroDatabase::payment_rows(const std::string& event_id)
{
    auto connection = thread_connection();
    return read_payment_rows(*connection, event_id);
}

// Payloads that are not objects are left out of the list. The tower_ members are set on the
// returned copy from the database state, replacing members of the same name in the stored
// document.
Json KavroDatabase::accounting_settlements(const std::string& event_id)
{
    auto connection = thread_connection();
    auto statement = connection->prepare(
        "SELECT settlement_id, payload, version FROM accounting_settlements WHERE event_id = ? "
        "ORDER BY updated_at, settlement_id");
    statement.bind_all(event_id);
    Json settlements = Json::array();
    while (statement.step()) {
        auto settlement = common::parse_json(statement.text("payload"));
        if (!settlement || !settlement->is_object())
            continue;
        // The column value stands in when the document has no id, a null one or an empty text, so
        // each listed settlement can be referred to.
        const Json id = member_or_null(*settlement, "id");
        if (id.is_null() || (id.is_string() && id.get<std::string>().empty()))
            (*settlement)["id"] = statement.text("settlement_id");
        (*settlement)["tower_status"] = "committed";
        (*settlement)["tower_version"] = statement.integer("version");
        settlements.push_back(std::move(*settlement));
    }
    return settlements;
}

// Returns the newest entries first; an empty area means all areas. A limit of -5 becomes 1 and
// 50,000 becomes 10,000.
std::vector<AuditEntry> KavroDatabase::audit_entries(const std::string& event_id, const std::string& area,
                                                     std::optional<long long> limit)
{
    // The documented default (2,000) stands for 0 or no limit; any other value is held in 1..10,000.
    const long long count = (!limit || *limit == 0) ? 2000 : std::clamp<long long>(*limit, 1, 10000);
    auto connection = thread_connection();
    auto statement =
        area.empty()
            ? connection->prepare("SELECT * FROM audit_log WHERE event_id = ? ORDER BY id DESC LIMIT ?")
            : connection->prepare(
                  "SELECT * FROM audit_log WHERE event_id = ? AND area = ? ORDER BY id DESC LIMIT ?");
    if (area.empty())
        statement.bind_all(event_id, count);
    else
        statement.bind_all(event_id, area, count);
    std::vector<AuditEntry> entries;
    while (statement.step()) {
        const std::string text = statement.text("payload");
        entries.push_back(AuditEntry{statement.integer("id"), statement.text("event_id"),
                                     statement.text("area"), statement.text("item_key"),
                                     statement.integer("version"),
                                     common::parse_json(text).value_or(Json(text)),
                                     statement.text("changed_at"), statement.text("changed_by")});
    }
    return entries;
}

// Each row is accepted or refused by its own version check, so one conflict does not stop the
// others. An exception, by contrast, leaves before commit() and takes the whole batch with it. The
// answer carries the current rows and settlements even when changes is empty, which lets a client
// use the call just to refresh.
PaymentSyncResult KavroDatabase::sync_payments(const std::string& event_id, const Json& changes,
                                               const std::string& client_id)
{
    auto connection = thread_connection();
    PaymentSyncResult result;
    if (changes.is_array() && !changes.empty()) {
        WriteTransaction transaction(*connection);
        bool wrote = false;
        for (const Json& change : changes) {
            if (!change.is_object())
                continue;
            const std::string row_key = common::trim(json_text(member_or_null(change, "row_key")));
            const Json payload = member_or_null(change, "payload");
            if (row_key.empty() || !payload.is_object())
                continue;
            const long long base_version = whole_member(change, "base_version", 0);
            // Read anew for each change, so a second change to the same row meets the result of
            // the first. With version 3 stored and two different changes based on 3, the first
            // writes version 4 and the second becomes a conflict.
            const std::optional<StoredRow> stored = read_row(*connection, event_id, row_key);
            Json incoming = payload;

            // A payment recorded by a settlement is undone only by the settlement, never by a row write.
            if (stored && truthy(member_or_null(stored->document, "paid")) &&
                json_text(member_or_null(stored->document, "payment_note"))
                    .starts_with(SETTLEMENT_NOTE_PREFIX) &&
                !truthy(member_or_null(incoming, "paid"))) {
                // These four members return to their stored values, or to null where the stored
                // row lacks them. The rest of the change still goes through.
                for (const char* key : {"paid", "payment_method", "payment_note", "paid_at"})
                    incoming[key] = member_or_null(stored->document, key);
            }

            // Amounts that extra operations produced survive a write from a machine that has not seen them.
            const auto durable = durable_extra_amounts(*connection, event_id, row_key);
            // Logged amounts override what the client sent for the same label; labels that the log
            // does not mention stay as sent. Without logged amounts the incoming extras are not
            // even checked for being an object.
            if (!durable.empty()) {
                Json extras = extras_of(incoming);
                for (const auto& [label, amount] : durable) {
                    if (std::fabs(amount) < 0.01)
                        extras.erase(label);
                    else
                        extras[label] = amount;
                }
                incoming["extras"] = std::move(extras);
            }

            // A missing row counts as version 0, so a new row needs base_version 0 and is stored
            // as version 1.
            const long long stored_version = stored ? stored->version : 0;
            // Compared after the settlement and extras corrections, since that corrected document
            // is what would be stored. Equal content is accepted even with an outdated
            // base_version: a client that missed the answer and sends the same row again gets the
            // stored version instead of a conflict.
            const bool unchanged = stored && stored->document == incoming;
            if (stored_version != base_version && !unchanged) {
                // The client receives the stored record to merge with. An empty record tells it
                // that the row it based its change on is gone, for example after clear_payments.
                result.conflicts[row_key] = stored ? stored->record() : PaymentRowRecord{};
                continue;
            }
            if (unchanged) {
                // Nothing is written here, so the version, the audit log and the cloud queue stay
                // as they are.
                result.accepted[row_key] = stored->record();
                continue;
            }
            const long long version = stored_version + 1;
            const std::string now = utc_now();
            write_row(*connection, event_id, row_key, incoming, version, now, client_id);
            append_audit(*connection, event_id, "payments", row_key, version, common::dumps(incoming), now,
                         client_id);
            enqueue_cloud(*connection, event_id, entity::PAYMENT_ROW, row_key, version,
                          row_outbox_payload(incoming, now, client_id));
            result.accepted[row_key] = PaymentRowRecord{incoming, version, now, client_id};
            wrote = true;
        }
        if (wrote)
            transaction.commit();
        else
            transaction.rollback();
    }
    // Read after the transaction has ended, so the answer shows the committed state rather than
    // the rows as requested.
    result.rows = read_payment_rows(*connection, event_id);
    result.settlements = accounting_settlements(event_id);
    return result;
}

// Adds deltas to the stored amounts instead of replacing them, so two machines can change the same
// item without a version check. The operation id makes a repeat harmless. Incomplete operations
// are skipped, while an amount that is no number, or extras that are no object, throws and drops
// the whole batch.
ExtraOperationsResult KavroDatabase::apply_extra_operations(const std::string& event_id,
                                                            const Json& operations,
                                                            const std::string& client_id)
{
    auto connection = thread_connection();
    ExtraOperationsResult result;
    WriteTransaction transaction(*connection);
    bool wrote = false;
    const Json batch = operations.is_array() ? operations : Json::array();
    for (const Json& operation : batch) {
        if (!operation.is_object())
            continue;
        // Cut before both the lookup and the insert, so a long id is compared in the form in which
        // it was stored.
        const std::string operation_id =
            utf8_prefix(common::trim(json_text(member_or_null(operation, "operation_id"))), 100);
        const std::string row_key = common::trim(json_text(member_or_null(operation, "row_key")));
        const std::string label = normalize_label(member_or_null(operation, "label"));
        const Json delta_value = member_or_null(operation, "delta");
        // A null delta becomes 0 and is then dropped by the size test below; a boolean gives no
        // value and is dropped as well.
        const std::optional<double> delta =
            delta_value.is_null() ? std::optional<double>(0.0)
                                  : (delta_value.is_boolean() ? std::nullopt : decimal_number(delta_value));
        if (!delta || operation_id.empty() || row_key.empty() || label.empty() || std::fabs(*delta) < 0.005)
            continue;

        std::optional<StoredRow> stored = read_row(*connection, event_id, row_key);
        // A repeated operation changes nothing but still returns the current row, so the sender
        // can catch up.
        if (operation_applied(*connection, event_id, operation_id)) {
            if (stored)
                result.rows[row_key] = stored->record();
            continue;
        }

        Json document;
        long long version = 0;
        if (stored) {
            document = std::move(stored->document);
            version = stored->version;
        } else {
            // The client's copy is the starting point just for a row that does not exist yet. For
            // a stored row base_payload is ignored, since it may be older.
            document = member_or_null(operation, "base_payload");
            if (document.is_null())
                document = Json::object();
            if (!document.is_object())
                throw std::invalid_argument("Az extra muvelet base_payload erteke nem objektum.");
        }
        Json extras = extras_of(document);
        const double before = extra_amount(extras, label);
        double after = before + *delta;
        // Removes what is left by rounding: 0.30000000000000004 with a delta of -0.3 leaves about
        // 5.6e-17, which is no amount. Setting after to 0 makes the audit entry record the removal
        // for later replays.
        if (std::fabs(after) < 0.01) {
            extras.erase(label);
            after = 0.0;
        } else {
            extras[label] = after;
        }
        document["extras"] = std::move(extras);

        const long long new_version = version + 1;
        const std::string now = utc_now();
        write_row(*connection, event_id, row_key, document, new_version, now, client_id);

        // The copy keeps operation_id and label, which durable_extra_amounts reads back together
        // with after. The computed values replace any that the client sent under these names.
        Json audit = operation;
        audit.erase("base_payload");
        audit["before"] = before;
        audit["after"] = after;
        audit["delta"] = *delta;
        std::string writer = common::trim(json_text(member_or_null(operation, "operator")));
        // The operator named in the operation appears in the audit entry alone; the row and the
        // cloud entry carry client_id.
        writer = utf8_prefix(writer.empty() ? client_id : writer, 120);
        append_audit(*connection, event_id, "extra_items", row_key, new_version, common::dumps(audit), now,
                     writer);
        // Belongs to the same transaction as the row: stored without it, the delta would be added
        // again on a repeat.
        connection->prepare("INSERT INTO applied_extra_operations VALUES (?, ?, ?)")
            .bind_all(event_id, operation_id, now)
            .run();
        enqueue_cloud(*connection, event_id, entity::PAYMENT_ROW, row_key, new_version,
                      row_outbox_payload(document, now, client_id));
        result.rows[row_key] = PaymentRowRecord{document, new_version, now, client_id};
        wrote = true;
    }
    if (wrote)
        transaction.commit();
    else
        transaction.rollback();
    result.server_time = utc_now();
    return result;
}

// Deletes the payment rows of the event but leaves applied_extra_operations alone, so an operation
// from before the clearing still counts as applied when it is sent again. Settlements are not
// touched either.
ClearPaymentsResult KavroDatabase::clear_payments(const std::string& event_id, const std::string& client_id)
{
    auto connection = thread_connection();
    ClearPaymentsResult result;
    WriteTransaction transaction(*connection);
    {
        // Counted before the delete, because the answer reports how many rows were removed.
        auto count = connection->prepare("SELECT COUNT(*) AS n FROM payment_rows WHERE event_id = ?");
        count.bind_all(event_id);
        if (count.step())
            result.cleared = count.integer("n");
    }
    connection->prepare("DELETE FROM payment_rows WHERE event_id = ?").bind_all(event_id).run();
    const std::string now = utc_now();
    // Without this marker durable_extra_amounts would keep replaying older entries, and the next
    // sync of a row would bring the cleared extras back. It is written even when there were no
    // rows.
    append_audit(*connection, event_id, "payments", RESET_MARKER, 0, "{}", now, client_id);
    enqueue_cloud(*connection, event_id, entity::EVENT_RESET, "payments", 0,
                  Json{{"scope", "payments"}, {"updated_by", client_id}});
    transaction.commit();
    return result;
}

} // namespace vyx::net::venue
