/*
 * Two PUT endpoints that store an event's startlists and its riders' birth years as sent by a sync
 * client. Both handlers follow one order: access check, body check, write lock, event lookup,
 * owner check, store, commit, close, and then the public cache is dropped. The startlist route
 * hands its rows to upsert_event_startlists and also announces the change. The demographics route
 * uses the local store_demographics, which matches rows to entries and invoices by license or
 * name.
 */
#include "web/competitions/startlist_routes.h"

#include <chrono>
#include <map>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "http/response.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/live/after_answer.h"
#include "web/competitions/startlist_upsert.h"
#include "web/events_admin/finance_access.h"
#include "web/live/live_intake.h"
#include "web/live/names.h"
#include "web/operations/indexnow.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"

namespace vyx::web
{

namespace http = vyx::http;
using nlohmann::json;

namespace
{

constexpr const char* EVENT_NOT_FOUND = "A verseny nem található";

// A body that is a list of objects, else the framework's 422.
json list_of_objects(std::string_view body_text)
{
    auto body = parse_body_json(body_text);
    if (!body)
        throw RequestValidationError(json_decode_errors(body_text));
    // Errors are gathered in the shape of a 422 answer, with "loc" giving the path to the bad
    // value.
    json errors = json::array();
    if (!body->is_array()) {
        errors.push_back({{"type", "list_type"},
                          {"loc", json::array({"body"})},
                          {"msg", "Listát kell megadni."},
                          {"input", *body}});
        throw RequestValidationError(std::move(errors));
    }
    // Bad elements are reported together, not just the first: [{}, 5, "x"] gives two errors, at
    // body/1 and body/2.
    for (std::size_t i = 0; i < body->size(); ++i) {
        if (!(*body)[i].is_object())
            errors.push_back({{"type", "model_type"},
                              {"loc", json::array({"body", i})},
                              {"msg", "A kérés törzsének JSON objektumnak kell lennie."},
                              {"input", (*body)[i]}});
    }
    if (!errors.empty())
        throw RequestValidationError(std::move(errors));
    return std::move(*body);
}

Record event_or_404(Session& session, const std::string& event_id)
{
    auto event = find(session, "events", Value{event_id});
    if (!event)
        throw HttpError(404, EVENT_NOT_FOUND);
    return *event;
}

// A number is accepted where text is expected: 1234 becomes "1234". Missing and null both become
// the empty string.
std::string text_of(const json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

struct DemographicsResult
{
    std::int64_t riders = 0;
    std::int64_t updated_entries = 0;
    std::int64_t updated_invoices = 0;
};

// Reads the rows into two lookups, by license and by name, and then writes the years found there
// to the event's entries and invoices. The commit is left to the caller.
DemographicsResult store_demographics(Session& session, const std::string& event_id, const json& rows)
{
    const auto today =
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(session.clock().now_utc()));
    // The latest birth year accepted, five years before the current UTC year: with a clock in 2030
    // it is 2025.
    const int last_year = static_cast<int>(today.year()) - 5;
    std::map<std::string, std::int64_t> by_license;
    std::map<std::string, std::int64_t> by_name;
    for (const auto& row : rows) {
        const auto found = row.find("birth_year");
        if (found == row.end() || found->is_boolean())
            continue;
        const auto number = common::lenient_number(*found);
        // The round trip through an integer drops fractions, so 2001.0 passes and 2001.5 skips the
        // row.
        if (!number || *number != static_cast<double>(static_cast<std::int64_t>(*number)))
            continue;
        const auto year = static_cast<std::int64_t>(*number);
        if (year < 1900 || year > last_year)
            continue;
        // A row can feed both lookups. When two rows share a key, the later one wins.
        if (auto key = live::normalized_license(text_of(row, "license_no")); !key.empty())
            by_license[key] = year;
        if (auto key = live::normalized_rider_name(text_of(row, "rider_name")); !key.empty())
            by_name[key] = year;
    }
    // License first, name as the fallback. No value means that no usable row names this person,
    // and the record is left as it is.
    const auto year_for = [&](const Record& record,
                              const char* license_column) -> std::optional<std::int64_t> {
        if (const auto found = by_license.find(live::normalized_license(record.text(license_column)));
            found != by_license.end() && !found->first.empty())
            return found->second;
        if (const auto found = by_name.find(live::normalized_rider_name(record.text("rider_name")));
            found != by_name.end() && !found->first.empty())
            return found->second;
        return std::nullopt;
    };
    DemographicsResult result;
    // Distinct licenses, or distinct names when no row had a license; the two are not added,
    // because one rider can be in both.
    result.riders = static_cast<std::int64_t>(by_license.empty() ? by_name.size() : by_license.size());
    for (const auto& competition : event_competitions(session, event_id)) {
        for (auto& entry : competition_entries(session, competition.integer("id"))) {
            const auto year = year_for(entry, "license_no");
            // A record without a stored year differs from the year found, so it is filled in. An
            // equal year is neither rewritten nor counted.
            if (!year || entry.optional_integer("birth_year") == year)
                continue;
            entry.set("birth_year", *year);
            update(session, entry);
            ++result.updated_entries;
        }
    }
    // Invoices hold their own copy of the year, which the weekend statistics fall back on when an
    // entry has none.
    for (auto& invoice : select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        const auto year = year_for(invoice, "license_no");
        if (!year || invoice.optional_integer("birth_year") == year)
            continue;
        invoice.set("birth_year", *year);
        update(session, invoice);
        ++result.updated_invoices;
    }
    return result;
}

} // namespace

void register_startlist_routes(App& app)
{
    // 16 MiB, passed to the startlist route alone; the demographics route is registered without
    // these options.
    http::RouteOptions large;
    // Every competition of an event with its start rows and results.
    large.max_body_bytes = 16 * 1024 * 1024;

    app.put(
           "/api/admin/events/{event_id}/startlists",
           [&app](const http::Request& request) {
               const auto event_id = request.param("event_id");
               auto session = app.database().request_session();
               const auto identity = sync_access(app, request, session);
               const auto body = list_of_objects(request.body_text());
               // Round lock first, then SQLite's write lock or the row locks: the order every writer keeps.
               std::optional<championship::RoundLock> round_lock;
               if (startlists_may_freeze_round(body))
                   round_lock.emplace(session);
               live::lock_for_live_write(session, std::nullopt);
               auto event = event_or_404(session, event_id);
               require_event_owner(session, event, identity, UnownedEvent::claim);
               const int applied = upsert_event_startlists(session, event_id, body);
               // The commit comes before the round lock is released, so the next holder of that
               // lock finds the finished lists.
               session.commit();
               round_lock.reset();
               session.close();
               // Dropped after the commit: earlier, a request in between could fill the cache
               // again with the old lists.
               app.invalidate_public_response_cache(event_id);
               app.hub().publish(event_id, RealtimeMessage::startlists(applied));
               // The task runs after this handler has returned, so event_id is captured by copy;
               // app is captured by reference and has to outlive the task.
               if (app.settings().indexnow_enabled)
                   run_after_answer(app, [&app, event_id] { notify_indexnow_for_event(app, event_id); });
               OrderedJson answer;
               answer["startlists"] = applied;
               return http::json_text_response(common::dumps(answer));
           },
           large)
        .summary("Sync Startlists");

    app.put("/api/admin/events/{event_id}/rider-demographics",
            [&app](const http::Request& request) {
                const auto event_id = request.param("event_id");
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto body = list_of_objects(request.body_text());
                // No round lock here, since this route changes birth years and no results.
                live::lock_for_live_write(session, std::nullopt);
                auto event = event_or_404(session, event_id);
                require_event_owner(session, event, identity, UnownedEvent::claim);
                const auto result = store_demographics(session, event_id, body);
                session.commit();
                session.close();
                app.invalidate_public_response_cache(event_id);
                OrderedJson answer;
                answer["riders"] = result.riders;
                answer["updated_entries"] = result.updated_entries;
                answer["updated_invoices"] = result.updated_invoices;
                return http::json_text_response(common::dumps(answer));
            })
        .summary("Sync Rider Demographics");
}

} // namespace vyx::web
