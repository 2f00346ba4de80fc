/*
 * Serves the routes through which riders and the public ask for entry changes or claim a rider
 * profile, and through which the office decides on them. A writing handler parses the body, takes
 * the write lock, runs its checks, stores the row, commits and only then sends notifications.
 * Requests and claims start as "pending", and a decision stamps status, note and time on the same
 * row. The payload builders turn stored rows into the JSON that the portal handlers here and the
 * dashboard both send. Checks throw HttpError, which ends a handler before its commit.
 */
#include "web/portal/change_requests.h"

#include <map>

#include "common/json.h"
#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/accounts/user_accounts.h"
#include "web/portal/portal_http.h"
#include "web/portal/portal_models.h"
#include "web/portal/portal_state.h"
#include "web/portal/rider_candidates.h"
#include "web/portal/web_push.h"
#include "web/rider/open_route_limit.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web::portal
{

namespace http = vyx::http;

namespace
{

// Keys are the action codes stored in a request, values the Hungarian labels shown to users. An
// action missing here still works but gets an empty label from action_label.
const std::map<std::string, std::string>& action_labels()
{
    // Built once, on the first call. Callers share the same map, so action_label may safely
    // compare iterators taken from two separate calls.
    static const std::map<std::string, std::string> labels{
        {"move_class", "Áthelyezés másik versenyszámba"},
        {"change_horse", "Lócsere"},
        {"withdraw", "Nevezés kihúzása"},
        {"swap_order", "Két ló indulási sorrendjének felcserélése"},
        {"change_start_order", "Másik startsorszám kérése"},
        {"add_entry", "Új ló nevezése"},
        {"other", "Egyéb módosítás"},
    };
    return labels;
}

// Picks the JSON type from the column's declared kind, so numbers and booleans do not go out as
// strings.
OJson column_json(const Record& record, const ColumnDef& column)
{
    const auto& value = record.value(column.name);
    // Null is tested before the kind, so an unset column becomes JSON null and never reaches a
    // typed getter.
    if (is_null(value))
        return nullptr;
    switch (column.kind) {
    case ColumnKind::integer:
        return record.integer(column.name);
    case ColumnKind::real:
        return record.real(column.name);
    case ColumnKind::boolean:
        return record.boolean(column.name);
    case ColumnKind::timestamp:
        return time_json(record.time(column.name));
    case ColumnKind::date:
        return date_json(record.date(column.name));
    // A kind without its own case is read as text.
    default:
        return record.text(column.name);
    }
}

// Falls back to the id when the event row does not exist, so a request about a removed event can
// still be listed.
std::string event_name_of(Session& session, const std::string& event_id)
{
    const auto event = find(session, "events", Value{event_id});
    return event ? event->text("name") : event_id;
}

// A change request whose event the caller's organiser may see.
bool organiser_may_see(Session& session, const SyncIdentity& identity, const std::string& event_id)
{
    // Only identities whose source is "organiser" are restricted; for others the event is not even
    // looked up.
    if (identity.source != "organiser")
        return true;
    const auto event = find(session, "events", Value{event_id});
    // An organiser does not see requests whose event row is gone, because its owner cannot be
    // established.
    if (!event)
        return false;
    // An event without an owner is open to every organiser. With owner "L1" only the organiser
    // whose license_id is "L1" passes; with a null or empty owner they all do.
    const auto owner = event->optional_text("owner_license_id").value_or("");
    return owner.empty() || owner == identity.license_id;
}

// Proves that the account may act for a rider. A missing id, an unknown id, another account's link
// and an inactive link all give the same 403, so the answer does not reveal which one it was.
Record require_link(Session& session, const Record& account, const std::optional<std::int64_t>& link_id)
{
    // A missing id becomes an empty optional, so it falls into the same refusal as an unknown one.
    // The emptiness test must stay first in the condition below, since the later tests dereference
    // the link.
    const auto link = link_id ? find(session, "account_rider_links", Value{*link_id}) : std::nullopt;
    if (!link || link->integer("account_id") != account.integer("id") || link->text("status") != "active")
        throw HttpError(403, "Ehhez a lovashoz nincs jogosultságod.");
    return *link;
}

// Fetches an entry only if it matches a link that require_link has already accepted. The portal
// route uses it for the entry to change and again for the swap partner, so both must belong to the
// same linked rider.
Record require_owned_entry(Session& session, const Record& link, const std::optional<std::int64_t>& entry_id)
{
    const auto entry = entry_id ? find(session, "entries", Value{*entry_id}) : std::nullopt;
    if (!entry || !entry_matches_link(*entry, link))
        throw HttpError(400, "A kiválasztott nevezés nem tartozik a kapcsolt lovashoz.");
    return *entry;
}

// Both branches are wrapped in OJson because the conditional operator needs one common type for a
// number and a null.
OJson int_or_null(const std::optional<std::int64_t>& value)
{
    return value ? OJson(*value) : OJson(nullptr);
}

} // namespace

// Gives an empty string rather than failing, which request_payload uses as the signal to show the
// request type instead.
std::string action_label(const std::string& action)
{
    const auto it = action_labels().find(action);
    return it == action_labels().end() ? std::string() : it->second;
}

// Serves both kinds of request. The public form stores no action, so when that field reads as
// empty, request_type stands in for the action and also for the label. A portal request for
// "withdraw" gets the label "Nevezés kihúzása"; a public one of type "withdraw" shows "withdraw"
// in both fields.
OJson request_payload(Session& session, const Record& request)
{
    const auto action = request.text("action");
    const auto type = request.text("request_type");
    const auto label = action_label(action);
    OJson out;
    out["id"] = request.integer("id");
    out["event_id"] = request.text("event_id");
    out["event_name"] = event_name_of(session, request.text("event_id"));
    out["entry_id"] = int_or_null(request.optional_integer("entry_id"));
    out["requester_name"] = request.text("requester_name");
    out["requester_email"] = request.text("requester_email");
    out["action"] = action.empty() ? type : action;
    out["action_label"] = label.empty() ? type : label;
    out["details"] = request.text("details");
    out["status"] = request.text("status");
    out["admin_note"] = text_or_empty(request, "admin_note");
    out["created_at"] = time_json(request.optional_time("created_at"));
    out["decided_at"] = time_json(request.optional_time("decided_at"));
    // Parsing runs with exceptions off, so empty or broken text gives a discarded value instead of
    // throwing. That value, and valid JSON that is not an object, both end up as an empty object,
    // so clients can read payload fields without a type check.
    auto payload = OJson::parse(text_or_empty(request, "payload_json"), nullptr, false);
    out["payload"] = payload.is_object() ? payload : OJson::object();
    return out;
}

// Account and decider names are looked up at the time of the call, so they follow later renames,
// while the rider's name, licence and club are the copies stored in the claim.
OJson profile_claim_payload(Session& session, const Record& claim)
{
    const auto account = find(session, "user_accounts", Value{claim.integer("account_id")});
    const auto decider_id = claim.optional_integer("decided_by_account_id");
    // An undecided claim has no decider id; it and a decider whose account is gone both show an
    // empty decided_by.
    const auto decider = decider_id ? find(session, "user_accounts", Value{*decider_id}) : std::nullopt;
    OJson out;
    out["id"] = claim.integer("id");
    out["account_id"] = claim.integer("account_id");
    // A claim outlives its account here: the name becomes a fixed text and the email stays empty.
    out["account_name"] = account ? account->text("display_name") : std::string("Törölt felhasználó");
    out["account_email"] = account ? account->text("email") : std::string();
    out["requested_name"] = claim.text("requested_name");
    out["rider_key"] = claim.text("rider_key");
    out["rider_name"] = claim.text("rider_name");
    out["license_no"] = claim.text("license_no");
    out["club"] = text_or_empty(claim, "club");
    out["status"] = claim.text("status");
    out["admin_note"] = text_or_empty(claim, "admin_note");
    out["decided_by"] = decider ? decider->text("display_name") : std::string();
    out["created_at"] = time_json(claim.optional_time("created_at"));
    out["decided_at"] = time_json(claim.optional_time("decided_at"));
    return out;
}

// Only inserts: the caller must commit, and must first rule out a duplicate claim or an existing
// link, as the claim route below does.
Record file_profile_claim(Session& session, const Record& account, const std::string& rider_key,
                          const std::string& requested_name, const std::string& rider_name,
                          const std::string& license_no, const std::string& club)
{
    // Only the requested name is trimmed, as it is what the user typed; the other values are
    // stored exactly as the caller passes them.
    Record claim("rider_profile_claims");
    claim.set("account_id", account.integer("id"))
        .set("rider_key", rider_key)
        .set("requested_name", common::trim(requested_name))
        .set("rider_name", rider_name)
        .set("license_no", license_no)
        .set("club", club)
        .set("status", "pending");
    return insert(session, std::move(claim));
}

// The handlers keep a reference to app, so it has to outlive the routes registered on it.
void register_change_request_routes(App& app)
{
    app.post("/api/events/{event_id}/change-requests",
             [&app](const http::Request& request) {
                 // Anyone may file one without signing in: the open routes' limit keeps floods out.
                 rider::count_open_request(app, "change-request", request);
                 // The request has already been counted against the limit at this point, so a
                 // submission whose body fails to parse uses up the allowance too.
                 const auto body = parse_body<ChangeRequestIn>(request.body_text());
                 const auto event_id = request.param("event_id");
                 auto session = app.database().request_session();
                 // Taken before the setting, the event and the entry are read, so that no other
                 // writer can change them between the checks and the insert.
                 session.take_sqlite_write_lock();
                 // The form counts as enabled while the setting has never been stored.
                 if (!setting_bool(session, "change_requests_enabled", true))
                     throw HttpError(403, "A nevezésmódosítási kérelmek jelenleg ki vannak kapcsolva.");
                 const auto event = find(session, "events", Value{event_id});
                 if (!event)
                     throw HttpError(404, "A verseny nem található");
                 if (body.entry_id && !find(session, "entries", Value{*body.entry_id}))
                     throw HttpError(400, "A nevezés nem található");
                 Record row("entry_change_requests");
                 row.set("event_id", event_id)
                     .set("requester_name", body.requester_name)
                     .set("requester_email", body.requester_email)
                     .set("request_type", body.request_type)
                     .set("details", body.details)
                     .set("status", "pending");
                 // Without an entry the column stays unset, and request_payload then reports a
                 // null entry_id.
                 if (body.entry_id)
                     row.set("entry_id", *body.entry_id);
                 const auto stored = insert(session, std::move(row));
                 // The commit comes before the publish and the office notice, so whoever reacts to
                 // them finds the row, and a failed commit announces nothing.
                 session.commit();
                 const auto id = stored.integer("id");
                 app.hub().publish(event_id, RealtimeMessage::change_request(id));
                 notify_office_change_request(app, id, event->text("name"), body.requester_name);
                 return json_answer(OJson{{"id", id}, {"status", "pending"}}, 201);
             })
        .summary("Create Change Request")
        .body(ChangeRequestIn::model());

    app.get("/api/admin/change-requests",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // The identity decides below which events' requests are listed; it comes from the
                // access check and not from a query parameter.
                const auto identity = sync_access(app, request, session);
                // Without the parameter the list holds open requests; other values are compared as
                // given, so decided ones are fetched by their own status.
                const auto status = request.query_param("status").value_or("pending");
                std::vector<Filter> filters{{"status", Value{status}}};
                if (const auto event_id = request.query_param("event_id"))
                    filters.push_back({"event_id", Value{*event_id}});
                // The answer is built from the table's column definitions, so a column added to
                // the table shows up in this list without a change here.
                const auto& table = tables::get("entry_change_requests");
                auto out = OJson::array();
                // Remembers the decision for each event id, so 40 requests spread over 2 events
                // cost 2 checks instead of 40.
                std::map<std::string, bool> visible;
                for (const auto& row :
                     select(session, "entry_change_requests", filters, {{"created_at"}, {"id"}})) {
                    const auto event_id = row.text("event_id");
                    // Inserts false if the event is new and reports that in fresh; only then is
                    // the real answer worked out and written over the placeholder.
                    auto [it, fresh] = visible.try_emplace(event_id, false);
                    if (fresh)
                        it->second = organiser_may_see(session, identity, event_id);
                    if (!it->second)
                        continue;
                    OJson item;
                    for (const auto& column : table.columns)
                        item[column.name] = column_json(row, column);
                    out.push_back(std::move(item));
                }
                return json_answer(out);
            })
        .summary("List Change Requests");

    app.patch("/api/admin/change-requests/{request_id}",
              [&app](const http::Request& request) {
                  const auto id = path_id(request, "request_id");
                  const auto body = parse_body<ChangeDecision>(request.body_text());
                  require_admin(app, request);
                  auto session = app.database().request_session();
                  session.take_sqlite_write_lock();
                  auto row = find(session, "entry_change_requests", Value{id});
                  if (!row)
                      throw HttpError(404, "A kérelem nem található");
                  // Writes over whatever status, note and time the row holds, whereas the portal's
                  // decision route accepts pending requests only.
                  row->set("status", body.status)
                      .set("admin_note", body.admin_note)
                      .set("decided_at", Value{portal_now(session)});
                  update(session, *row);
                  session.commit();
                  return json_answer(OJson{{"id", id}, {"status", body.status}});
              })
        .summary("Decide Change Request")
        .body(ChangeDecision::model());

    app.add(RouteGroup::portal, "POST", "/api/app/change-requests",
            [&app](const http::Request& request) {
                const auto body = parse_body<PortalChangeRequestIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                // Ownership is proved in two steps: the account owns the link, and the link
                // matches the entry. The second step relies on the first, so the order must stay.
                const auto link = require_link(session, account, body.rider_link_id);
                const auto entry = require_owned_entry(session, link, body.entry_id);
                // The event is derived from the entry's own competition instead of being taken
                // from the body, so the request is always filed under the event where the rider
                // starts.
                const auto source = find(session, "competitions", Value{entry.integer("competition_id")});
                if (!source)
                    throw HttpError(404, "A verseny nem található.");
                // Looked up for whatever action is sent, but only move_class insists on finding
                // it; with other actions an unknown id simply leaves the target empty.
                const auto target = body.target_competition_id
                                        ? find(session, "competitions", Value{*body.target_competition_id})
                                        : std::nullopt;
                // A move stays inside one event, because the request is filed under the source's
                // event and decided there.
                if (body.action == "move_class" &&
                    (!target || target->text("event_id") != source->text("event_id")))
                    throw HttpError(400, "Az új versenyszámot ugyanebből a versenyből válaszd ki.");
                // Trimmed before the checks, so a name or note made of spaces counts as missing.
                const auto horse_name = common::trim(body.horse_name);
                const auto note = common::trim(body.note);
                if (body.action == "change_horse" && horse_name.empty())
                    throw HttpError(400, "Add meg az új ló nevét.");
                // A new start position needs both the number and a reason; the other actions
                // accept an empty note.
                if (body.action == "change_start_order") {
                    if (!body.desired_start_order)
                        throw HttpError(400, "Add meg, hanyadik helyen szeretnél indulni.");
                    if (note.empty())
                        throw HttpError(400, "Írd le a startsorszám-módosítás okát.");
                }
                // Filled only for swap_order. A swap_entry_id sent with another action is ignored,
                // and the payload then carries null for it.
                std::optional<Record> swap;
                if (body.action == "swap_order") {
                    swap = require_owned_entry(session, link, body.swap_entry_id);
                    // Both entries must be in the same competition, since a start order has
                    // meaning only within one. The id test refuses swapping an entry with itself.
                    if (swap->integer("competition_id") != entry.integer("competition_id") ||
                        swap->integer("id") == entry.integer("id"))
                        throw HttpError(
                            400, "A két különböző nevezésnek ugyanabban a versenyszámban kell lennie.");
                }
                const auto event = find(session, "events", Value{source->text("event_id")});
                if (!event)
                    throw HttpError(404, "A verseny nem található.");
                // A closed event answers 409 even though the request itself is well formed.
                if (event_is_closed(session, *event))
                    throw HttpError(409, "A lezárt verseny nevezései már nem módosíthatók.");

                // Names of the horse, rider and competitions are copied as they are at filing
                // time, so a later rename does not alter what was asked for. request_payload hands
                // this object back under "payload".
                OJson payload;
                payload["action"] = body.action;
                payload["rider_name"] = link.text("rider_name");
                payload["license_no"] = link.text("license_no");
                payload["source_competition_id"] = source->integer("id");
                payload["source_competition"] = source->text("name");
                // Absent ids are written as null and absent names as empty strings, so the keys
                // are present whatever the action.
                payload["target_competition_id"] = target ? OJson(target->integer("id")) : OJson(nullptr);
                payload["target_competition"] = target ? target->text("name") : std::string();
                payload["current_horse_no"] = entry.text("horse_no");
                payload["current_horse_name"] = entry.text("horse_name");
                payload["new_horse_no"] = common::trim(body.horse_no);
                payload["new_horse_name"] = horse_name;
                payload["swap_entry_id"] = swap ? OJson(swap->integer("id")) : OJson(nullptr);
                payload["swap_horse_name"] = swap ? swap->text("horse_name") : std::string();
                payload["desired_start_order"] = int_or_null(body.desired_start_order);
                payload["note"] = note;

                // The same request as one readable line for lists, with optional parts added only
                // when present. A horse change for rider R in class C1 to horse H gives "Lócsere |
                // R | C1 | H".
                std::vector<std::string> parts{action_label(body.action), link.text("rider_name"),
                                               source->text("name")};
                if (target)
                    parts.push_back("→ " + target->text("name"));
                if (!horse_name.empty())
                    parts.push_back(horse_name);
                if (swap)
                    parts.push_back("↔ " + swap->text("horse_name"));
                if (body.desired_start_order)
                    parts.push_back("kért startsorszám: " + std::to_string(*body.desired_start_order));
                if (!note.empty())
                    parts.push_back(note);
                std::string details;
                // The separator is added only once details has text, so the line never starts with
                // a bar, even if the action had no label.
                for (const auto& part : parts)
                    details += (details.empty() ? "" : " | ") + part;

                Record row("entry_change_requests");
                // The action goes into both request_type and action, so code reading either column
                // finds it. Name and email come from the signed-in account, not from the body.
                row.set("event_id", event->text("id"))
                    .set("entry_id", entry.integer("id"))
                    .set("requester_name", account.text("display_name"))
                    .set("requester_email", account.text("email"))
                    .set("request_type", body.action)
                    .set("action", body.action)
                    .set("details", details)
                    .set("status", "pending")
                    .set("account_id", account.integer("id"))
                    .set("rider_link_id", link.integer("id"))
                    .set("payload_json", common::dumps(payload));
                const auto stored = insert(session, std::move(row));
                session.commit();
                notify_office_change_request(app, stored.integer("id"), event->text("name"),
                                             account.text("display_name"));
                // Built from the stored row, so it carries the generated id; the session is still
                // used after the commit to look up the event name.
                return json_answer(request_payload(session, stored), 201);
            })
        .summary("Create Portal Change Request")
        .body(PortalChangeRequestIn::model());

    app.add(RouteGroup::portal, "PATCH", "/api/app/change-requests/{request_id}",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "request_id");
                const auto body = parse_body<ChangeDecision>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                // Being signed in is not enough here: the account must also belong to the office.
                if (!is_office(account))
                    throw HttpError(403, "Csak a versenyiroda dolgozhatja fel a kérelmeket.");
                auto row = find(session, "entry_change_requests", Value{id});
                if (!row)
                    throw HttpError(404, "A kérelem nem található.");
                // Read under the write lock, so if two office users decide at once, the second one
                // sees the changed status and gets 409 instead of overwriting the first.
                if (row->text("status") != "pending")
                    throw HttpError(409, "Ezt a kérelmet már feldolgozták.");
                row->set("status", body.status)
                    .set("admin_note", body.admin_note)
                    .set("decided_at", Value{portal_now(session)});
                update(session, *row);
                session.commit();
                // The record in memory already holds the new values, so it is not read again.
                return json_answer(request_payload(session, *row));
            })
        .summary("Decide Portal Change Request")
        .body(ChangeDecision::model());

    app.add(RouteGroup::portal, "GET", "/api/app/competitions/{event_id}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // Called only for its refusal of requests without a valid account; the account
                // itself is not needed, as the list is the same for everyone.
                require_account(request, session);
                auto out = OJson::array();
                for (const auto& competition :
                     select(session, "competitions", {{"event_id", Value{request.param("event_id")}}},
                            {{"scheduled_at"}, {"external_id"}}))
                    out.push_back({{"id", competition.integer("id")},
                                   {"external_id", competition.text("external_id")},
                                   {"name", competition.text("name")},
                                   {"scheduled_at", time_json(competition.optional_time("scheduled_at"))},
                                   {"status", competition.text("status")}});
                return json_answer(out);
            })
        .summary("Portal Event Competitions");

    app.add(RouteGroup::portal, "POST", "/api/app/rider-profile-claims",
            [&app](const http::Request& request) {
                const auto body = parse_body<RiderProfileClaimIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                if (is_office(account))
                    throw HttpError(400, "Versenyirodai fiókhoz nem igényelhető lovasprofil.");
                // The body supplies only a key and the wished name. The rider's name, licence and
                // club come from this freshly built list, so a client cannot put its own values
                // into a claim.
                const auto candidates = all_rider_candidates(session);
                const auto it = candidates.by_key.find(body.rider_key);
                if (it == candidates.by_key.end())
                    throw HttpError(404, "A kiválasztott lovas már nem található.");
                // A reference into candidates, which therefore has to stay alive until the
                // notification below has used it.
                const auto& candidate = it->second;
                // The common part of two checks; each copy adds its own status. An active link or
                // a pending claim blocks a new claim, while an earlier rejected claim or an
                // inactive link does not.
                const std::vector<Filter> mine{{"account_id", Value{account.integer("id")}},
                                               {"rider_key", Value{candidate.rider_key}}};
                auto active = mine;
                active.push_back({"status", Value{std::string("active")}});
                if (count(session, "account_rider_links", active) > 0)
                    throw HttpError(409, "Ez a lovas már a profilodhoz van kapcsolva.");
                auto pending = mine;
                pending.push_back({"status", Value{std::string("pending")}});
                if (count(session, "rider_profile_claims", pending) > 0)
                    throw HttpError(409, "Ehhez a lovashoz már van függő igénylésed.");
                const auto claim =
                    file_profile_claim(session, account, candidate.rider_key, body.requested_name,
                                       candidate.rider_name, candidate.license_no, candidate.club);
                session.commit();
                notify_office_profile_claim(app, claim.integer("id"), account.text("display_name"),
                                            candidate.rider_name, candidate.license_no);
                return json_answer(profile_claim_payload(session, claim), 201);
            })
        .summary("Create Rider Profile Claim")
        .body(RiderProfileClaimIn::model());

    app.add(RouteGroup::portal, "PATCH", "/api/app/rider-profile-claims/{claim_id}",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "claim_id");
                const auto body = parse_body<RiderProfileClaimDecision>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                if (!is_office(account))
                    throw HttpError(403, "Csak a versenyiroda vagy admin bírálhatja el az igénylést.");
                auto claim = find(session, "rider_profile_claims", Value{id});
                if (!claim)
                    throw HttpError(404, "A lovasprofil-igénylés nem található.");
                // Checked under the lock, so a claim is decided once and its link is not written a
                // second time.
                if (claim->text("status") != "pending")
                    throw HttpError(409, "Ezt az igénylést már feldolgozták.");
                // Read once, so the link's updated_at and the claim's decided_at carry the same
                // moment.
                const auto now = portal_now(session);
                // Only an approval touches the links; with another status just the claim row
                // changes.
                if (body.status == "approved") {
                    // Searches without regard to status, so an inactive link for the same rider is
                    // revived by the approval instead of getting a twin.
                    auto links = select(session, "account_rider_links",
                                        {{"account_id", Value{claim->integer("account_id")}},
                                         {"rider_key", Value{claim->text("rider_key")}}},
                                        {}, 1);
                    Record link = links.empty() ? Record("account_rider_links") : links.front();
                    // A revived link also takes over the claim's name and licence, and the
                    // normalized name is recomputed with it so that the two stay in step.
                    link.set("license_no", claim->text("license_no"))
                        .set("rider_name", claim->text("rider_name"))
                        .set("normalized_name", portal_name_key(claim->text("rider_name")))
                        .set("status", "active")
                        .set("source", "approved_profile_claim");
                    if (links.empty()) {
                        // Only a new link needs these two keys; an existing one was selected by
                        // exactly these values.
                        link.set("account_id", claim->integer("account_id"))
                            .set("rider_key", claim->text("rider_key"));
                        insert(session, std::move(link));
                    } else {
                        link.set("updated_at", Value{now});
                        update(session, link);
                    }
                }
                claim->set("status", body.status)
                    .set("admin_note", common::trim(body.admin_note))
                    .set("decided_by_account_id", account.integer("id"))
                    .set("decided_at", Value{now});
                update(session, *claim);
                // The link and the claim are committed together, so an approved claim cannot be
                // stored without its link.
                session.commit();
                notify_profile_claim_decision(app, claim->integer("account_id"), id,
                                              claim->text("rider_name"), body.status);
                return json_answer(profile_claim_payload(session, *claim));
            })
        .summary("Decide Rider Profile Claim")
        .body(RiderProfileClaimDecision::model());
}

} // namespace vyx::web::portal
