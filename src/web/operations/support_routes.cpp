/*
 * Serves the support side of the web application over HTTP: the audit log, crash reports uploaded
 * by installations, and the message thread between an organiser and the administrator.
 * Administrator handlers pass require_admin before they open a session, while the installation
 * handlers open one first because sync_access uses it to work out the identity. That identity, not
 * the request body, decides which organiser an uploaded report or message belongs to. Lists are
 * read with a row limit, and the administrator's lists of reports and messages get their organiser
 * names from one extra query. Handlers that write end with an explicit commit.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/platform/admin_models.h"
#include "web/platform/audit_log.h"
#include "web/operations/support_routes.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

// Measured in bytes on the re-serialised payload, not on the raw request body. A report of exactly
// 2000000 bytes still passes.
constexpr std::size_t MAX_CRASH_REPORT_BYTES = 2000000;
constexpr std::size_t THREAD_MESSAGES = 500;

// A missing time becomes JSON null, so the key is present in the answer either way.
Json time_json(const std::optional<common::UtcTime>& time)
{
    return time ? Json(common::utc_iso(*time)) : Json(nullptr);
}

// The organiser names of the given identities, in one query.
std::map<std::string, std::string> organiser_names(Session& session, const std::set<std::string>& ids)
{
    std::map<std::string, std::string> names;
    // An empty set would produce "IN ()", which many databases reject as a syntax error, so no
    // query is sent.
    if (ids.empty())
        return names;
    std::string sql = "SELECT license_id, name FROM organiser_accounts WHERE license_id IN (";
    std::vector<Value> params;
    for (const auto& id : ids) {
        // The number comes from params.size() before the value is appended, so placeholder and
        // parameter stay in step. Two ids give ":p0, :p1" with the values in positions 0 and 1;
        // appending first would shift the names by one and put a comma before the first. The ids
        // themselves never enter the SQL text.
        sql += (params.empty() ? ":p" : ", :p") + std::to_string(params.size());
        params.emplace_back(id);
    }
    sql += ")";
    for (const auto& row : session.query(sql, params, {ColumnKind::text, ColumnKind::text})) {
        const auto* name = std::get_if<std::string>(&row[1]);
        // A NULL name is stored as an empty string. An id without an account gets no entry at all,
        // so callers must use find and supply their own fallback.
        names[std::get<std::string>(row[0])] = name ? *name : std::string();
    }
    return names;
}

// Single-id form of organiser_names; an unknown id gives an empty string, not an error.
std::string organiser_name(Session& session, const std::string& license_id)
{
    const auto names = organiser_names(session, {license_id});
    const auto it = names.find(license_id);
    return it == names.end() ? std::string() : it->second;
}

// Text that does not parse yields an empty object, so one bad row cannot break a whole list. Valid
// JSON of another kind, such as an array, is returned as it is, so callers must check is_object
// before they read keys.
Json parsed_payload(const Record& row)
{
    try {
        return Json::parse(row.text("payload_json"));
    } catch (const std::exception&) {
        return Json::object();
    }
}

// Builds one row of the report list, leaving out the full payload, which the single-report route
// returns. The names map must be filled beforehand for the whole list; an id missing from it gives
// an empty customer.
Json crash_summary(const Record& row, const std::map<std::string, std::string>& names)
{
    const auto payload = parsed_payload(row);
    // value() throws when called on anything but an object, hence the check before it.
    const auto environment =
        payload.is_object() ? payload.value("environment", Json::object()) : Json::object();
    std::string machine_name;
    // The order of the tests matters: operator[] on a const object must not be used with an absent
    // key, and get<std::string> throws on another type. If any test fails, the name stays empty.
    if (environment.is_object() && environment.contains("machine_name") &&
        environment["machine_name"].is_string())
        machine_name = environment["machine_name"].get<std::string>();
    // Reports whose payload has no textual severity are listed as "error".
    std::string severity = "error";
    if (payload.is_object() && payload.contains("severity") && payload["severity"].is_string())
        severity = payload["severity"].get<std::string>();
    const auto license_id = row.text("license_id");
    const auto name = names.find(license_id);
    return {{"report_id", row.text("report_id")},
            {"license_id", license_id},
            {"customer", name == names.end() ? std::string() : name->second},
            {"machine_code", row.text("machine_code")},
            {"machine_name", machine_name},
            {"app_version", row.text("app_version")},
            {"kind", row.text("kind")},
            {"severity", severity},
            {"summary", row.text("summary")},
            {"occurred_at", time_json(row.optional_time("occurred_at"))},
            {"received_at", time_json(row.optional_time("received_at"))}};
}

std::optional<Record> crash_report(Session& session, const std::string& report_id)
{
    return find(session, tables::CRASH_REPORTS, report_id);
}

const char* const REPORT_MISSING = "Az összeomlás-jelentés nem található.";
const char* const NO_ORGANISER = "A levelezéshez szervezői azonosító szükséges.";
const char* const EMPTY_MESSAGE = "Az üzenet nem lehet üres.";

// The set removes repeats: three reports from two organisers give two ids, and so two placeholders
// in the name query.
std::set<std::string> identities_of(const std::vector<Record>& rows)
{
    std::set<std::string> ids;
    for (const auto& row : rows)
        ids.insert(row.text("license_id"));
    return ids;
}

// Room for a report at its limit, sent with some white space.
http::RouteOptions crash_report_options()
{
    http::RouteOptions options;
    // Works out to 4065536 bytes. This bounds the raw body; the handler applies the exact limit
    // later to the serialised payload, so a body over 2000000 bytes can still be accepted if white
    // space makes up the excess.
    options.max_body_bytes = 2 * MAX_CRASH_REPORT_BYTES + 64 * 1024;
    return options;
}

} // namespace

// Reads the "limit" query parameter, using the fallback when it is absent. With a maximum of 500,
// "0" becomes 1 and "9999" becomes 500, while empty text, "abc" or a number too large for the type
// is answered with 422. The maximum must be at least 1, because std::clamp is undefined when its
// bounds are reversed.
std::int64_t clamped_limit(const http::Request& request, std::int64_t fallback, std::int64_t maximum)
{
    std::int64_t value = fallback;
    if (const auto text = request.query_param("limit")) {
        try {
            std::size_t used = 0;
            value = std::stoll(common::trim(*text), &used);
            // stoll stops at the first character it cannot use, so "12abc" would pass as 12. Here
            // used is 2 but the length is 5, and the throw lands in the catch below, giving the
            // same 422 as other bad input.
            if (used != common::trim(*text).size())
                throw std::invalid_argument("limit");
        } catch (const std::exception&) {
            throw HttpError(422, Json::array({{{"type", "int_parsing"},
                                               {"loc", Json::array({"query", "limit"})},
                                               {"msg", "Egész számot kell megadni."},
                                               {"input", *text}}}));
        }
    }
    // The fallback is clamped too, so it cannot exceed the maximum either.
    return std::clamp<std::int64_t>(value, 1, maximum);
}

// The common shape of a message for both the organiser's and the administrator's routes. The
// customer name is passed in, not looked up here, so a list can resolve its names once.
Json developer_message_payload(const Record& message, const std::string& customer)
{
    return {{"id", message.integer("id")},
            {"license_id", message.text("license_id")},
            {"customer", customer},
            {"machine_code", message.text("machine_code")},
            {"sender", message.text("sender")},
            {"message", message.text("message")},
            {"created_at", time_json(message.optional_time("created_at"))}};
}

// The handlers capture app by reference and run long after this function returns, so the App must
// outlive its registered routes.
void register_support_routes(App& app)
{
    app.get("/api/admin/audit-log",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto limit = clamped_limit(request, 100, 500);
                auto session = app.database().request_session();
                Json list = Json::array();
                // The id is the second sort key, so entries written at the same moment keep a
                // stable order.
                for (const auto& row :
                     select(session, tables::ADMIN_AUDIT_LOG, {}, {{"created_at", true}, {"id", true}},
                            static_cast<std::size_t>(limit))) {
                    Json detail = Json::object();
                    const auto text = row.text("detail_json");
                    if (!common::trim(text).empty()) {
                        // Detail that is blank or does not parse is shown as an empty object, and
                        // the rest of the log is still listed.
                        try {
                            detail = Json::parse(text);
                        } catch (const std::exception&) {
                        }
                    }
                    list.push_back({{"id", row.integer("id")},
                                    {"action", row.text("action")},
                                    {"entity_type", row.text("entity_type")},
                                    {"entity_id", row.text("entity_id")},
                                    {"detail", detail},
                                    {"created_at", time_json(row.optional_time("created_at"))}});
                }
                return http::json_response(list);
            })
        .summary("Audit log");

    app.post(
           "/api/admin/sync/crash-reports",
           [&app](const http::Request& request) {
               auto session = app.database().request_session();
               const auto identity = sync_access(app, request, session);
               const auto report = parse_body<CrashReportIn>(request.body_text());
               OrderedJson payload = report.values;
               // Replaces the time as sent with its UTC form, so the stored JSON and the
               // occurred_at column name the same moment.
               payload["occurred_at"] = common::utc_iso(report.occurred_at.utc);
               const auto serialised = payload.dump();
               // An explicit false in environment.frozen marks a developer run: it gets an
               // ordinary answer with accepted false, and nothing is stored. A missing or
               // non-boolean value counts as a normal report. The test comes before the size
               // check, so an oversized developer run is ignored, not refused with 413.
               if (report.environment.is_object() && report.environment.contains("frozen") &&
                   report.environment["frozen"].is_boolean() && !report.environment["frozen"].get<bool>())
                   return http::json_response({{"accepted", false},
                                               {"created", false},
                                               {"ignored", "developer_run"},
                                               {"report_id", report.report_id}});
               if (serialised.size() > MAX_CRASH_REPORT_BYTES)
                   throw HttpError(413, "Az összeomlás-jelentés túl nagy.");
               // The report id makes the upload repeatable: sending the same report again updates
               // its row and answers with created false, without adding a second one.
               auto existing = crash_report(session, report.report_id);
               // A report id already stored for another organiser is not theirs to overwrite.
               if (existing && existing->text("license_id") != identity.license_id)
                   throw HttpError(403, "Ez az összeomlás-jelentés más szervezőhöz tartozik.");
               const bool created = !existing;
               // Starting from the stored row carries over the columns not set below, such as
               // received_at.
               Record row = existing ? *existing : Record(tables::CRASH_REPORTS);
               row.set("report_id", report.report_id)
                   .set("license_id", identity.license_id)
                   .set("machine_code", identity.machine_code)
                   .set("app_version", report.app_version)
                   .set("kind", report.kind)
                   .set("summary", report.summary)
                   .set("payload_json", serialised)
                   .set("occurred_at", Value{report.occurred_at.utc});
               if (created)
                   insert(session, std::move(row));
               else
                   update(session, row);
               session.commit();
               return http::json_response(
                   {{"accepted", true}, {"created", created}, {"report_id", report.report_id}});
           },
           crash_report_options())
        .summary("Upload crash report")
        .body(CrashReportIn::model());

    app.get("/api/admin/crash-reports",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto limit = clamped_limit(request, 100, 500);
                auto session = app.database().request_session();
                const auto rows =
                    select(session, tables::CRASH_REPORTS, {}, {{"occurred_at", true}, {"received_at", true}},
                           static_cast<std::size_t>(limit));
                // Resolves the names for the whole list at once, sparing a query per report.
                const auto names = organiser_names(session, identities_of(rows));
                Json list = Json::array();
                for (const auto& row : rows)
                    list.push_back(crash_summary(row, names));
                return http::json_response(list);
            })
        .summary("Crash reports");

    app.get("/api/admin/crash-reports/{report_id}",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                const auto row = crash_report(session, request.param("report_id"));
                if (!row)
                    throw HttpError(404, REPORT_MISSING);
                return http::json_response({{"report_id", row->text("report_id")},
                                            {"license_id", row->text("license_id")},
                                            {"machine_code", row->text("machine_code")},
                                            {"app_version", row->text("app_version")},
                                            {"kind", row->text("kind")},
                                            {"summary", row->text("summary")},
                                            {"occurred_at", time_json(row->optional_time("occurred_at"))},
                                            {"received_at", time_json(row->optional_time("received_at"))},
                                            {"payload", parsed_payload(*row)}});
            })
        .summary("Crash report");

    app.del("/api/admin/crash-reports/{report_id}",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                const auto report_id = request.param("report_id");
                // Without this check an unknown id would be reported as deleted and leave an audit
                // entry for a report that never existed.
                if (!crash_report(session, report_id))
                    throw HttpError(404, REPORT_MISSING);
                remove(session, tables::CRASH_REPORTS, report_id);
                // Written before the commit in the same session, so the deletion and its audit
                // entry are committed together.
                audit_event(session, "crash_report.deleted", "crash_report", report_id, Json::object());
                session.commit();
                return http::json_response({{"deleted", true}, {"report_id", report_id}});
            })
        .summary("Delete crash report");

    app.del("/api/admin/crash-reports",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                const auto deleted = session.execute("DELETE FROM crash_reports");
                // The entity id is empty because the event concerns the whole table; the count
                // goes into the detail instead. The event is recorded even when there was nothing
                // to delete.
                audit_event(session, "crash_report.all_deleted", "crash_report", "",
                            Json{{"deleted", deleted}});
                session.commit();
                return http::json_response({{"deleted", deleted}});
            })
        .summary("Delete all crash reports");

    app.get("/api/support/messages",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                // A thread is keyed by license_id, so an identity without one has no thread to
                // read and is refused.
                if (identity.license_id.empty())
                    throw HttpError(403, NO_ORGANISER);
                auto rows = select(session, tables::DEVELOPER_MESSAGES, {{"license_id", identity.license_id}},
                                   {{"created_at", true}, {"id", true}}, THREAD_MESSAGES);
                // The query takes the newest messages first so that the limit drops the oldest;
                // reversing restores reading order. From 600 messages, numbers 101 to 600 are
                // returned, beginning with 101.
                std::reverse(rows.begin(), rows.end());
                Json messages = Json::array();
                for (const auto& row : rows)
                    messages.push_back(developer_message_payload(row));
                return http::json_response({{"license_id", identity.license_id},
                                            {"customer", organiser_name(session, identity.license_id)},
                                            {"messages", messages}});
            })
        .summary("Support thread");

    app.post("/api/support/messages",
             [&app](const http::Request& request) {
                 auto session = app.database().request_session();
                 const auto identity = sync_access(app, request, session);
                 if (identity.license_id.empty())
                     throw HttpError(403, NO_ORGANISER);
                 const auto body = parse_body<DeveloperMessageIn>(request.body_text());
                 // Trimming serves this test alone; the message is stored as it was sent, with any
                 // surrounding white space.
                 if (common::trim(body.message).empty())
                     throw HttpError(400, EMPTY_MESSAGE);
                 Record row(tables::DEVELOPER_MESSAGES);
                 // Organiser, machine and sender are set by the server, so a client cannot write
                 // into another thread or pose as the administrator through the body.
                 row.set("license_id", identity.license_id)
                     .set("machine_code", identity.machine_code)
                     .set("sender", "client")
                     .set("message", body.message)
                     .set("created_at", Value{session.clock().now_utc()});
                 // The answer is built from the record that insert returns, since it carries the
                 // id of the new row.
                 auto stored = insert(session, std::move(row));
                 session.commit();
                 return http::json_response(developer_message_payload(stored));
             })
        .summary("Send support message")
        .body(DeveloperMessageIn::model());

    app.get("/api/admin/support/messages",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto limit = clamped_limit(request, 1000, 5000);
                auto session = app.database().request_session();
                // The limit counts messages of all organisers together, so a busy thread can push
                // older messages of others out of the list.
                auto rows = select(session, tables::DEVELOPER_MESSAGES, {},
                                   {{"created_at", true}, {"id", true}}, static_cast<std::size_t>(limit));
                std::reverse(rows.begin(), rows.end());
                const auto names = organiser_names(session, identities_of(rows));
                Json list = Json::array();
                for (const auto& row : rows) {
                    const auto name = names.find(row.text("license_id"));
                    list.push_back(developer_message_payload(row, name == names.end() ? "" : name->second));
                }
                return http::json_response(list);
            })
        .summary("Support messages of all organisers");

    app.post("/api/admin/support/messages",
             [&app](const http::Request& request) {
                 require_admin(app, request);
                 const auto body = parse_body<DeveloperReplyIn>(request.body_text());
                 // Trimmed because the organiser's route selects its thread by license_id: a reply
                 // addressed to " A1 " must be stored under "A1" to appear there.
                 const auto license_id = common::trim(body.license_id);
                 if (common::trim(body.message).empty())
                     throw HttpError(400, EMPTY_MESSAGE);
                 auto session = app.database().request_session();
                 Record row(tables::DEVELOPER_MESSAGES);
                 row.set("license_id", license_id)
                     .set("machine_code", "")
                     .set("sender", "admin")
                     .set("message", body.message)
                     .set("created_at", Value{session.clock().now_utc()});
                 auto stored = insert(session, std::move(row));
                 // Has to follow the insert, which supplies the message id. The audit detail holds
                 // that id and not the message text.
                 audit_event(session, "support.message_sent", "organiser", license_id,
                             Json{{"message_id", stored.integer("id")}});
                 session.commit();
                 return http::json_response(developer_message_payload(stored));
             })
        .summary("Reply to an organiser")
        .body(DeveloperReplyIn::model());
}

} // namespace vyx::web
