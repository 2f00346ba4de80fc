/*
 * Merges a desktop's queue of finance operations into the central records of one event and answers
 * with the event's full state. The route checks access and parses the body, sync_finance works
 * through the queue in order, and merge_finance_payload picks the merge rule of the record's
 * collection. An applied operation leaves a row in finance_operations; that row's revision becomes
 * the record's revision, and its operation_id shows on a resend that the work is done. The batch
 * is committed after its last operation. Refused writes come back under conflicts, beside the
 * records that now hold.
 */
#include "web/replication/finance_sync.h"

#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/platform/admin_models.h"
#include "web/events_admin/finance_access.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/web_app.h"

namespace vyx::web::replication
{

namespace http = vyx::http;

namespace
{

// Measured in bytes on the payload as serialised again here, not on the text the client sent.
constexpr std::size_t MAX_PAYLOAD_BYTES = 512000;
constexpr const char* PAYLOAD_TOO_LARGE = "Egy pénzügyi rekord legfeljebb 512 kB lehet.";
constexpr const char* BOOKED_HISTORY = "A könyvelt pénzügyi előzmény nem törölhető.";

// Needs a real JSON true: a missing key, null, 1 and "true" all read as false.
bool truthy(const Json& map, const char* key)
{
    const auto found = map.find(key);
    return found != map.end() && found->is_boolean() && found->get<bool>();
}

// The payment cycle of a settlement: 0 when absent, nothing when unreadable.
std::optional<std::int64_t> payment_cycle(const Json& map)
{
    const auto found = map.find("payment_cycle");
    if (found == map.end() || found->is_null())
        return 0;
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    // Whole numbers pass in float form too: 2.0 reads as 2, while 2.5 falls through to nullopt.
    if (found->is_number_float() &&
        found->get<double>() == static_cast<double>(static_cast<std::int64_t>(*found)))
        return static_cast<std::int64_t>(found->get<double>());
    if (found->is_string()) {
        const auto number = common::number_from_text(found->get<std::string>());
        if (number && *number == static_cast<double>(static_cast<std::int64_t>(*number)))
            return static_cast<std::int64_t>(*number);
    }
    // An unreadable cycle switches off the cycle comparisons in merge_settlement, so it can
    // neither outdate a reversal nor undo a stored payment.
    return std::nullopt;
}

// Stored ids keep their place and new ones are appended: ["a","b"] with ["b","c"] gives
// ["a","b","c"]. An incoming list can add ids but not take any away.
Json united_item_ids(const Json& previous, const Json& incoming)
{
    Json ids = previous.contains("item_ids") && previous["item_ids"].is_array() ? previous["item_ids"]
                                                                                : Json::array();
    if (incoming.contains("item_ids") && incoming["item_ids"].is_array())
        for (const auto& id : incoming["item_ids"])
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
    return ids;
}

// Incoming keys win at first, then the paid state is settled from both sides, and last a stored
// payment is shielded from an incoming record that is not paid. A missing payment_cycle counts as
// 0 on either side.
Json merge_settlement(const Json& previous, const Json& incoming)
{
    Json result = previous;
    result.update(incoming);
    if (previous.contains("item_ids") || incoming.contains("item_ids"))
        result["item_ids"] = united_item_ids(previous, incoming);
    const bool previous_paid = truthy(previous, "paid");
    const bool incoming_paid = truthy(incoming, "paid");
    const bool previous_reversed = truthy(previous, "payment_reversed");
    const bool incoming_reversed = truthy(incoming, "payment_reversed");
    const auto previous_cycle = payment_cycle(previous);
    const auto incoming_cycle = payment_cycle(incoming);
    const bool cycles = previous_cycle && incoming_cycle;
    // Only a higher cycle pays a reversed settlement again. With cycle 1 stored as reversed, an
    // incoming payment of cycle 2 makes it paid; a late copy of the cycle 1 payment falls to the
    // next branch and stays reversed.
    if (incoming_paid && cycles && *incoming_cycle > *previous_cycle) {
        result["paid"] = true;
        result["payment_reversed"] = false;
    } else if (previous_reversed || incoming_reversed) {
        result["paid"] = false;
        result["payment_reversed"] = true;
    } else if (previous_paid || incoming_paid) {
        result["paid"] = true;
    }
    if (previous_paid && !incoming_paid) {
        // A reversal of the stored payment's own cycle (or a later one) is never lost: the stored
        // keys stay, the reversal's own keys come in, and the result is reversed and unpaid.
        const bool reversal = incoming_reversed && cycles && *incoming_cycle >= *previous_cycle;
        Json kept = result;
        for (const auto& [key, value] : previous.items())
            kept[key] = value;
        // The loop above put the stored item_ids back over the united list, so the union is
        // restored here. The default would add an empty list where neither side had one, hence the
        // erase.
        kept["item_ids"] = result.value("item_ids", Json::array());
        if (!previous.contains("item_ids") && !incoming.contains("item_ids"))
            kept.erase("item_ids");
        if (reversal) {
            kept["paid"] = false;
            kept["payment_reversed"] = true;
            // The stored keys have just overwritten these two as well; the reversal needs its own
            // time and cycle, because later merges compare against that cycle.
            for (const char* key : {"payment_reversed_at", "payment_cycle"})
                if (incoming.contains(key))
                    kept[key] = incoming[key];
        }
        return kept;
    }
    return result;
}

// A stored cash entry is frozen: of an incoming version nothing but the two reversal links is
// taken, and changes to other fields are dropped. A link that is missing, null or empty does not
// erase a stored one.
Json merge_cash_entry(const Json& previous, const Json& incoming)
{
    if (previous.empty())
        return incoming;
    Json result = previous;
    for (const char* key : {"reversal_of", "reversed_by"}) {
        auto pick = [&](const Json& side) -> std::optional<Json> {
            const auto found = side.find(key);
            if (found == side.end() || found->is_null() ||
                (found->is_string() && found->get<std::string>().empty()))
                return std::nullopt;
            return *found;
        };
        if (auto value = pick(incoming))
            result[key] = *value;
        else if (auto stored = pick(previous))
            result[key] = *stored;
    }
    return result;
}

Json merge_meta(const Json& previous, const Json& incoming)
{
    Json result = previous;
    result.update(incoming);
    // The plain update above would replace these two maps whole, so they are merged key by key:
    // stored notes {"a":"x"} with incoming {"b":"y"} keep both. For a key on both sides the
    // incoming value wins.
    for (const char* key : {"item_transfers", "item_notes"}) {
        Json merged = previous.contains(key) && previous[key].is_object() ? previous[key] : Json::object();
        if (incoming.contains(key) && incoming[key].is_object())
            merged.update(incoming[key]);
        if (previous.contains(key) || incoming.contains(key))
            result[key] = merged;
    }
    return result;
}

// While the stored row is unpaid, the incoming one replaces it entirely, including keys it leaves
// out. Once it is paid the two are merged, and an incoming row that is not paid cannot change the
// stored payment and billing document keys.
Json merge_payment_row(const Json& previous, const Json& incoming)
{
    if (!truthy(previous, "paid"))
        return incoming;
    Json result = previous;
    result.update(incoming);
    if (!truthy(incoming, "paid")) {
        for (const char* key :
             {"paid", "paid_at", "payment_method", "payment_note", "billing_document_type",
              "billing_document_number", "billing_document_url", "billing_document_issued_at"})
            if (previous.contains(key))
                result[key] = previous[key];
    }
    return result;
}

// Parses without exceptions: broken text and JSON of another kind both give an empty object, which
// the merges treat as nothing stored.
Json parsed_object(const std::string& text)
{
    auto value = Json::parse(text, nullptr, false);
    return value.is_object() ? value : Json::object();
}

Json sync_finance(Session& session, const SyncIdentity& identity, const std::string& event_id,
                  const FinanceSyncIn& body)
{
    // The lock must come before any revision is read. Otherwise two desktops syncing the same
    // event could both compare with the same stored revision, and the later write would cover the
    // earlier one.
    if (session.dialect() == Dialect::postgresql) {
        session.query("SELECT id FROM events WHERE id = :p0 FOR UPDATE", {Value{event_id}},
                      {ColumnKind::text});
    } else {
        session.take_sqlite_write_lock();
    }
    auto event = find(session, "events", Value{event_id});
    if (!event)
        throw HttpError(404, "A verseny nem található");
    require_event_owner(session, event, identity, UnownedEvent::claim);
    // The first name that is not empty goes into updated_by, cut to 180 bytes.
    std::string actor = common::trim(identity.machine_code);
    if (actor.empty())
        actor = identity.source;
    if (actor.empty())
        actor = body.client_id;
    actor = actor.substr(0, 180);

    // The whole queue is measured before the first operation is applied, so one oversized payload
    // rejects the batch before any record changes.
    for (const auto& op : body.operations)
        if (common::dumps(op.payload).size() > MAX_PAYLOAD_BYTES)
            throw HttpError(413, PAYLOAD_TOO_LARGE);

    Json accepted = Json::array();
    Json conflicts = Json::array();
    for (const auto& op : body.operations) {
        // A desktop that missed the answer sends its queue again; an operation already in the
        // trail is confirmed without being merged twice. The same id repeated within one batch is
        // caught here too.
        if (!select(session, "finance_operations", {{"operation_id", Value{op.operation_id}}}, {}, 1)
                 .empty()) {
            accepted.push_back(op.operation_id);
            continue;
        }
        const std::vector<Filter> key = {{"event_id", Value{event_id}},
                                         {"collection", Value{op.collection}},
                                         {"record_id", Value{op.record_id}}};
        if (session.dialect() == Dialect::postgresql)
            session.query("SELECT id FROM finance_records WHERE event_id = :p0 AND collection = :p1 AND "
                          "record_id = :p2 FOR UPDATE",
                          {Value{event_id}, Value{op.collection}, Value{op.record_id}},
                          {ColumnKind::integer});
        auto rows = select(session, "finance_records", key, {}, 1);
        std::optional<Record> record;
        if (!rows.empty())
            record = std::move(rows.front());
        const Json previous = record ? parsed_object(record->text("payload_json")) : Json::object();
        const std::int64_t revision = record ? record->integer("revision") : 0;
        bool revision_conflict = false;
        // Only these two collections compare revisions. Settlements and cash entries go to their
        // merge rules whatever base the client had.
        if (record && (op.collection == "payment_rows" || op.collection == "settlement_meta") &&
            op.base_revision != revision) {
            revision_conflict = true;
            conflicts.push_back(Json{{"operation_id", op.operation_id},
                                     {"collection", op.collection},
                                     {"record_id", op.record_id},
                                     {"server_revision", revision}});
            if (op.collection == "payment_rows") {
                // A payment row written since by another client stays as that client left it: the
                // desktop drops this write and takes the returned row. Its own later writes go on.
                const auto others = session.query(
                    "SELECT COUNT(*) FROM finance_operations WHERE event_id = :p0 AND collection = :p1 AND "
                    "record_id = :p2 AND revision > :p3 AND client_id <> :p4",
                    {Value{event_id}, Value{op.collection}, Value{op.record_id}, Value{op.base_revision},
                     Value{body.client_id}},
                    {ColumnKind::integer});
                // Say the client's base is 5 and the record stands at 9. If another client wrote
                // revision 7, this write is dropped, listed as a conflict and still accepted; it
                // leaves no trail row, so a resend is judged afresh. If 7 and 9 are both this
                // client's, the conflict entry pushed above is taken back and the write goes on.
                if (std::get<std::int64_t>(others.at(0).at(0)) > 0) {
                    accepted.push_back(op.operation_id);
                    continue;
                }
                conflicts.erase(conflicts.size() - 1);
                revision_conflict = false;
            }
        }
        // The test looks at the stored payload, not the incoming one, so a client cannot get round
        // it by sending the settlement as unpaid. The operation is also accepted, and the reason
        // travels with the conflict.
        if (op.deleted && (op.collection == "cash_entries" ||
                           (op.collection == "settlements" && truthy(previous, "paid")))) {
            conflicts.push_back(Json{{"operation_id", op.operation_id},
                                     {"collection", op.collection},
                                     {"record_id", op.record_id},
                                     {"server_revision", revision},
                                     {"reason", BOOKED_HISTORY}});
            accepted.push_back(op.operation_id);
            continue;
        }
        Record trail("finance_operations");
        trail.set("operation_id", op.operation_id)
            .set("event_id", event_id)
            .set("collection", op.collection)
            .set("record_id", op.record_id)
            .set("action", op.deleted ? "delete" : "upsert")
            .set("client_id", body.client_id);
        // The revision is not set above but read from the inserted row, which is why the trail
        // goes in before the record that carries its number.
        const auto new_revision = insert(session, std::move(trail)).integer("revision");
        Json payload;
        // On a matching revision the incoming payload replaces the stored one whole, which is how
        // a desktop can remove a transfer or a note. After a conflict the two are merged, so the
        // other writer's entries survive.
        if (op.collection == "settlement_meta")
            payload = revision_conflict ? merge_meta(previous, op.payload) : op.payload;
        else
            payload = merge_finance_payload(op.collection, previous, op.payload);
        Record row("finance_records");
        if (record)
            row.set("id", record->value("id"));
        else
            row.set("event_id", event_id).set("collection", op.collection).set("record_id", op.record_id);
        // A deletion is a flag on a row that stays, so other desktops learn of it from the records
        // in their answer.
        row.set("payload_json", common::dumps(payload))
            .set("deleted", Value{op.deleted})
            .set("revision", new_revision)
            .set("updated_by", actor)
            .set("updated_at", Value{session.clock().now_utc()});
        if (record)
            update(session, row);
        else
            insert(session, std::move(row));
        accepted.push_back(op.operation_id);
    }
    session.commit();

    const auto cursor_rows =
        session.query("SELECT MAX(revision) FROM finance_operations WHERE event_id = :p0", {Value{event_id}},
                      {ColumnKind::integer});
    // MAX over no rows is null, so an event without operations keeps cursor 0.
    std::int64_t cursor = 0;
    if (!cursor_rows.empty() && std::holds_alternative<std::int64_t>(cursor_rows[0][0]))
        cursor = std::get<std::int64_t>(cursor_rows[0][0]);
    Json records = Json::array();
    // All records of the event go back, deleted ones included, in the order of their last change.
    for (const auto& row :
         select(session, "finance_records", {{"event_id", Value{event_id}}}, {{"revision"}})) {
        const auto updated = row.optional_time("updated_at");
        records.push_back(Json{{"collection", row.text("collection")},
                               {"record_id", row.text("record_id")},
                               {"payload", parsed_object(row.text("payload_json"))},
                               {"deleted", row.boolean("deleted")},
                               {"revision", row.integer("revision")},
                               {"updated_at", updated ? common::utc_iso(*updated) : std::string()},
                               {"updated_by", row.text("updated_by")}});
    }
    return Json{{"event_id", event_id},
                {"cursor", cursor},
                {"accepted_operation_ids", accepted},
                {"conflicts", conflicts},
                {"records", records}};
}

} // namespace

// Any collection name other than these three gets the payment row rule.
Json merge_finance_payload(const std::string& collection, const Json& previous, const Json& incoming)
{
    if (collection == "settlements")
        return merge_settlement(previous, incoming);
    if (collection == "cash_entries")
        return merge_cash_entry(previous, incoming);
    if (collection == "settlement_meta")
        return merge_meta(previous, incoming);
    return merge_payment_row(previous, incoming);
}

void register_finance_sync_routes(App& app)
{
    // 500 times 512,000 is 256,000,000 bytes; the limit of 314,572,800 leaves room for the fields
    // around the payloads.
    http::RouteOptions options;
    // 500 records of at most 512,000 bytes each.
    options.max_body_bytes = 300ULL * 1024 * 1024;
    app.post(
           "/api/admin/sync/events/{event_id}/finance",
           [&app](const http::Request& request) {
               auto session = app.database().request_session();
               const auto identity = sync_access(app, request, session);
               const auto body = parse_body<FinanceSyncIn>(request.body_text());
               return http::json_response(sync_finance(session, identity, request.param("event_id"), body));
           },
           options)
        .summary("Sync Event Finance")
        .body(FinanceSyncIn::model());
}

} // namespace vyx::web::replication
