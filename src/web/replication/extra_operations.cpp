/*
 * Hands the office desktop an event's operator extras and takes back its receipt for them. The GET
 * route lists the rows whose desktop_applied is still false; the POST route sets that flag for the
 * ids the desktop names, which takes them off the next list. An extra is therefore handed out
 * again on each read until it is acknowledged, and operation_id is what tells a repeat from a new
 * one. Both routes settle access first and the event's owner rule second, before they touch the
 * extras.
 */
#include "web/replication/extra_operations.h"

#include <set>

#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/events_admin/finance_access.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/web_app.h"

namespace vyx::web::replication
{

namespace http = vyx::http;

namespace
{

using Json = nlohmann::json;

// The owner rule for an event that exists; an unknown event has no extras to guard. The list is a read
// and passes on an event without owner; the acknowledgement writes and claims it.
void require_owner_if_known(Session& session, const std::string& event_id, const SyncIdentity& identity,
                            UnownedEvent unowned)
{
    auto event = find(session, "events", Value{event_id});
    require_event_owner(session, event, identity, unowned);
}

// Oldest first; operation_id breaks ties between equal creation times, so repeated reads give the
// same order.
std::vector<Record> pending(Session& session, const std::string& event_id)
{
    return select(session, "operator_extra_operations",
                  {{"event_id", Value{event_id}}, {"desktop_applied", Value{false}}},
                  {{"created_at"}, {"operation_id"}});
}

} // namespace

// The target is the horse when one is named, otherwise the rider: horse "Csillag" with rider
// "Anna" gives target_name "Csillag" and target_type "horse", an empty horse gives "Anna" and
// "rider".
Json pending_extra_operation_payload(const Record& operation)
{
    const auto horse = operation.text("horse_name");
    const auto rider = operation.text("rider_name");
    return Json{{"operation_id", operation.text("operation_id")},
                {"row_key", operation.text("row_key")},
                {"label", operation.text("label")},
                {"delta", operation.real("delta_huf")},
                {"operator", operation.text("operator_name")},
                {"rider_name", rider},
                {"horse_name", horse},
                {"target_name", horse.empty() ? rider : horse},
                {"target_type", horse.empty() ? "rider" : "horse"},
                {"quantity", operation.integer("quantity")},
                {"vat_rate", operation.text("vat_rate")},
                {"note", operation.text("note")}};
}

void register_extra_operation_routes(App& app)
{
    app.get("/api/admin/events/{event_id}/extra-operations",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto event_id = request.param("event_id");
                require_owner_if_known(session, event_id, identity, UnownedEvent::pass);
                // Starts as an array so that an event without pending extras answers [] and not
                // null.
                Json operations = Json::array();
                for (const auto& operation : pending(session, event_id))
                    operations.push_back(pending_extra_operation_payload(operation));
                return http::json_response(Json{{"operations", operations}});
            })
        .summary("Pending Extra Operations");

    app.post("/api/admin/events/{event_id}/extra-operations/ack",
             [&app](const http::Request& request) {
                 auto session = app.database().request_session();
                 const auto identity = sync_access(app, request, session);
                 const auto event_id = request.param("event_id");
                 auto body = parse_body_json(request.body_text());
                 if (!body || !body->is_object())
                     throw RequestValidationError(json_decode_errors(request.body_text()));
                 // A set of trimmed ids, so "a1" and " a1 " count once. Blank texts and items that
                 // are no text are passed over, and a missing or null list means no ids at all.
                 std::set<std::string> ids;
                 const auto list = body->find("operation_ids");
                 if (list != body->end() && !list->is_null()) {
                     if (!list->is_array())
                         throw RequestValidationError(
                             Json::array({Json{{"type", "list_type"},
                                               {"loc", Json::array({"body", "operation_ids"})},
                                               {"msg", "Listát kell megadni."},
                                               {"input", *list}}}));
                     for (const auto& item : *list)
                         if (item.is_string() && !common::trim(item.get<std::string>()).empty())
                             ids.insert(common::trim(item.get<std::string>()));
                 }
                 // Comes after the body checks, so a malformed request is turned down before it
                 // can claim an event without owner.
                 require_owner_if_known(session, event_id, identity, UnownedEvent::claim);
                 // The event_id condition keeps an id of another event from being marked through
                 // this one. Sending an id again sets the same value and does no harm.
                 for (const auto& id : ids)
                     session.execute("UPDATE operator_extra_operations SET desktop_applied = :p0 WHERE "
                                     "operation_id = :p1 AND event_id = :p2",
                                     {Value{true}, Value{id}, Value{event_id}});
                 if (!ids.empty())
                     session.commit();
                 // Counts the distinct ids received, not the rows changed: an id that matches no
                 // row is counted too.
                 return http::json_response(Json{{"acknowledged", ids.size()}});
             })
        .summary("Acknowledge Extra Operations");
}

} // namespace vyx::web::replication
