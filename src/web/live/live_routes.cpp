/*
 * Takes in live results from the desktop program and serves them to public pages over HTTP. Two
 * PUT routes store a live state and publish a message, after which open pages read /api/live
 * again. That GET is answered from a short cache where possible and otherwise built by
 * public_live_uncached from a WarmApp snapshot, a recent in-memory desktop entry or the newest
 * stored state. The event, active-event and directory routes query the database on each request.
 * Intake and reading meet in the live memory and the response cache reached through the app, so an
 * intake has to store first, then drop cached answers, then publish.
 */
#include "web/live/live_routes.h"

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/championship/lookups.h"
#include "web/championship/standings.h"
#include "web/platform/event_models.h"
#include "web/live/after_answer.h"
#include "web/live/live_contexts.h"
#include "web/live/live_intake.h"
#include "web/live/live_memory.h"
#include "web/operations/indexnow.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::live
{

namespace http = vyx::http;

namespace
{

// Seconds a cached /api/live answer may be given again. The answer with standings takes more work
// to build and is kept longer, 2.0 against 0.75 seconds.
constexpr double LIVE_CACHE_SECONDS = 2.0;
constexpr double LIVE_CACHE_SECONDS_WITHOUT_CHAMPIONSHIP = 0.75;
constexpr std::size_t DIRECTORY_LIMIT = 200;

// A missing time is written as JSON null, so the member itself stays in the answer.
Json json_time(const std::optional<common::UtcTime>& time)
{
    return time ? Json(live_time_text(*time)) : Json(nullptr);
}

// The text is trimmed and lower-cased first, so " TRUE " and "on" both give true. A missing
// parameter gives the fallback, but one that is present and fits neither list throws instead of
// quietly falling back.
bool query_flag(const http::Request& request, const char* name, bool fallback)
{
    const auto value = request.query_param(name);
    if (!value)
        return fallback;
    const auto folded = common::ascii_lower(common::trim(*value));
    if (folded == "true" || folded == "1" || folded == "yes" || folded == "on")
        return true;
    if (folded == "false" || folded == "0" || folded == "no" || folded == "off")
        return false;
    // The error is a list of items with type, loc, msg and input, the same shape the
    // competition_id check further down builds.
    Json item = Json::object();
    item["type"] = "bool_parsing";
    item["loc"] = Json::array({"query", name});
    item["msg"] = "Igen vagy nem értéket kell megadni.";
    item["input"] = *value;
    throw RequestValidationError(Json::array({item}));
}

// The cache key and lifetime of a live request; HTTP 422 for an unreadable include_championship.
std::pair<CacheKey, double> live_cache_key(const http::Request& request)
{
    const bool include = query_flag(request, "include_championship", true);
    // A missing event id becomes "" in the key, so requests without one share a single entry for
    // each value of the flag.
    return {CacheKey::live(request.query_param("event_id").value_or(""), include),
            include ? LIVE_CACHE_SECONDS : LIVE_CACHE_SECONDS_WITHOUT_CHAMPIONSHIP};
}

// What the io-thread check found for the request it is about to hand to the handler on the same
// thread; worker threads never see a value here.
thread_local std::pair<CacheKey, CachedValuePtr> t_fresh_live;

// The age tests and the server_time of an answer are taken from this one clock, the database's, so
// they agree with each other.
common::UtcTime now_of(App& app)
{
    return app.database().clock().now_utc();
}

// The championship standings of the live competition's championship, when it shows on the web.
std::optional<Json> live_championship(Session& session, const std::string& event_id,
                                      const std::optional<Record>& competition,
                                      const championship::LiveResults* live_results)
{
    // external_id is filled exactly when competition is, which is why the category step below may
    // dereference it after testing only competition.
    const auto external_id =
        competition ? std::optional<std::string>(competition->text("external_id")) : std::nullopt;
    const auto found = championship::for_event(session, event_id, external_id);
    if (!found)
        return std::nullopt;
    // live_results may be null. The WarmApp branch of public_live_uncached passes the rows of its
    // snapshot; the other two branches pass null.
    auto document = championship::standings(session, *found, live_results);
    // Only an explicit false hides the standings. A document without a display object, or with a
    // display that lacks show_on_web, is still shown.
    if (document.contains("display") && document["display"].is_object() &&
        document["display"].value("show_on_web", true) == false)
        return std::nullopt;
    // The list is written even without a competition, so a reader gets an empty array and not a
    // missing member.
    Json categories = Json::array();
    if (competition) {
        for (const auto& mapping : championship::competition_category_map(*found, event_id, *external_id))
            categories.push_back(Json(championship::to_json(mapping)));
    }
    document["active_competition_categories"] = std::move(categories);
    return document;
}

// Shared by the event list and the single-event route, so both give the same members. It does not
// look at is_public to decide anything; both callers filter on it beforehand.
Json public_event_payload(Session& session, const Record& event)
{
    Json out = Json::object();
    out["id"] = event.text("id");
    out["name"] = event.text("name");
    out["venue"] = event.text("venue");
    out["starts_at"] = json_time(event.optional_time("starts_at"));
    out["information"] = event.text("information");
    out["is_public"] = event.boolean("is_public");
    out["event_source"] = event.text("event_source");
    out["logo_url"] = event_logo_url(event.text("id"), event.text("logo_filename"));
    // An event without a server, and one whose server row no longer exists, both get "" as
    // server_name. Each event with a server id costs one more lookup.
    const auto server_id = event.optional_text("server_id").value_or("");
    out["server_id"] = server_id;
    std::string server_name;
    if (!server_id.empty()) {
        if (const auto node = find(session, "kavro_server_nodes", Value{server_id}))
            server_name = node->text("display_name");
    }
    out["server_name"] = server_name;
    out["online_payments_enabled"] = event.boolean("online_payments_enabled");
    out["championship_final"] = event.boolean("championship_final");
    return out;
}

// The source is compared in folded form. An empty source gets the same label as "dijugratas", and
// an unknown one gets the last label, so the directory column is never blank.
std::string event_type(const std::string& source)
{
    const auto folded = common::fold_text(source);
    if (folded.empty() || folded == "dijugratas")
        return "Díjugratás";
    if (folded == "utanpotlas")
        return "Utánpótlás";
    return "Egyéb";
}

Json event_directory(Session& session, const LiveMemory& memory, common::UtcTime now)
{
    // emplace keeps the first context if an event id comes twice. The key is copied before the
    // context is moved from, because the map's pair builds its first member before its second.
    std::map<std::string, LiveContext> contexts;
    for (auto& context : active_event_contexts(session, memory, now))
        contexts.emplace(context.event_id, std::move(context));
    const auto today = common::budapest_date(now);
    const auto events =
        select(session, "events", {{"is_public", Value{true}}},
               {{"online_from", true}, {"starts_at", true}, {"created_at", true}}, DIRECTORY_LIMIT);
    // First and last scheduled time by event id, read with one grouped query instead of one query
    // for each listed event. Events without a scheduled competition have no entry here.
    std::map<std::string, std::pair<common::UtcTime, common::UtcTime>> spans;
    for (const auto& row :
         session.query("SELECT event_id, MIN(scheduled_at), MAX(scheduled_at) FROM competitions "
                       "WHERE scheduled_at IS NOT NULL GROUP BY event_id",
                       {}, {ColumnKind::text, ColumnKind::timestamp, ColumnKind::timestamp})) {
        // The columns are variants, and get_if gives a null pointer when a column holds no time.
        // Such a row is skipped, and its event falls back to starts_at below.
        const auto* first = std::get_if<common::UtcTime>(&row[1]);
        const auto* last = std::get_if<common::UtcTime>(&row[2]);
        if (first && last)
            spans[std::get<std::string>(row[0])] = {*first, *last};
    }
    Json out = Json::array();
    for (const auto& event : events) {
        const auto id = event.text("id");
        const auto span = spans.find(id);
        const auto starts = event.optional_time("starts_at");
        // Scheduled times win over starts_at. With classes on Friday 09:00 and Sunday 14:00 the
        // event runs from Friday to Sunday, even if starts_at says Thursday. Without any scheduled
        // class starts_at serves as both ends, and both stay empty when it is missing too.
        std::optional<common::UtcTime> from =
            span != spans.end() ? std::optional(span->second.first) : starts;
        std::optional<common::UtcTime> until =
            span != spans.end() ? std::optional(span->second.second) : starts;
        const auto context = contexts.find(id);
        const bool has_context = context != contexts.end();
        bool current = true;
        // Budapest calendar days are compared, not instants: an event whose last class was set for
        // 10:00 is still current at 18:00 and stops being so after midnight. With no date at all,
        // a live context or an open payment window decides.
        if (until)
            current = !(common::budapest_date(*until) < today);
        else
            current = has_context || payment_event_window_open(event, now);
        // False whenever there is no context, so the live test below stops at online and does not
        // dereference the end iterator.
        const bool online = has_context && context->second.server_online;
        Json row = Json::object();
        row["event_id"] = id;
        row["event_name"] = event.text("name");
        row["event_venue"] = event.text("venue");
        row["event_type"] = event_type(event.text("event_source"));
        row["logo_url"] = event_logo_url(id, event.text("logo_filename"));
        row["online_from"] = json_time(event.optional_time("online_from"));
        row["online_until"] = json_time(event.optional_time("online_until"));
        row["event_date_from"] = json_time(from);
        row["event_date_until"] = json_time(until);
        row["current"] = current;
        row["server_online"] = online;
        row["live"] = online && context->second.protocol_session_active;
        row["live_source"] = event_live_source(event);
        // This depends on an open protocol session but not on the server being online, so a
        // competition name can stand in a row whose live is false.
        row["competition"] = has_context && context->second.protocol_session_active
                                 ? context->second.competition
                                 : std::string();
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace

// The path is built from the id alone; the file name only tells whether there is a logo. Encoding
// keeps an id with reserved characters from changing the shape of the path.
std::string event_logo_url(const std::string& event_id, const std::string& logo_filename)
{
    if (logo_filename.empty())
        return {};
    return "/api/events/" + http::percent_encode(event_id) + "/logo";
}

// The sources are tried in a fixed order and the first usable one answers. When none is usable it
// throws 503 or 404 instead of returning an empty document, so callers need no test for emptiness.
Json public_live_uncached(App& app, Session& session, const std::optional<std::string>& event_id,
                          bool include_championship)
{
    auto& memory = live_memory(app);
    const auto now = now_of(app);
    const auto context = selected_active_context(session, memory, event_id, now);
    const auto event = find(session, "events", Value{context.event_id});
    // The event row may be missing. The flag is then false, the WarmApp and stored-state branches
    // are passed over, and only a recent desktop entry can still give an answer.
    const bool championship_final = event && event->boolean("championship_final");

    // WarmApp-fed: the snapshot, already decorated when it was built.
    if (event && event_live_source(*event) == "warmapp") {
        // A missing snapshot ends the request with 503. It does not fall through, so a WarmApp
        // event is never answered from a desktop entry or an older stored state.
        auto snapshot = memory.warmapp_live_snapshot(context.event_id);
        if (!snapshot)
            throw HttpError(503, "A WarmApp élő adata vagy a hivatalos startlista még nem érhető el");
        (*snapshot)["server_time"] = live_time_text(now);
        (*snapshot)["championship_final"] = championship_final;
        if (include_championship) {
            // The id is used only when the snapshot holds it as an integer. If it is missing, null
            // or names no row, competition stays empty and the answer goes out without standings.
            std::optional<Record> competition;
            if (const auto id = snapshot->find("competition_id");
                id != snapshot->end() && id->is_number_integer())
                competition = find(session, "competitions", Value{id->get<std::int64_t>()});
            if (competition) {
                // Hands the snapshot's own results to the standings. The list for this competition
                // is created before the payload is looked at, so a payload without a results array
                // leaves an empty list under the id and not a missing one.
                championship::LiveResults live_results;
                const auto& payload = (*snapshot)["payload"];
                auto& rows = live_results[competition->integer("id")];
                if (payload.is_object() && payload.contains("results") && payload["results"].is_array())
                    for (const auto& row : payload["results"])
                        rows.push_back(row);
                if (auto standings = live_championship(session, context.event_id, competition, &live_results))
                    (*snapshot)["championship"] = std::move(*standings);
            }
        }
        return *snapshot;
    }

    // The desktop's entry while it is recent.
    if (const auto entry = memory.desktop_entry(context.event_id);
        entry && public_live_data_available(entry->updated_at, now)) {
        const auto competition = find(session, "competitions", Value{entry->competition_id});
        Json answer = Json::object();
        answer["event_id"] = entry->event_id;
        answer["event_name"] = entry->event_name;
        answer["competition_id"] = entry->competition_id;
        answer["competition"] = entry->competition;
        answer["updated_at"] = live_time_text(entry->updated_at);
        answer["server_time"] = live_time_text(now);
        // Two separate tests look at the same time: public_live_data_available above decides
        // whether this entry may answer at all, while fresh_live_update only fills this flag.
        answer["server_online"] = fresh_live_update(entry->updated_at, now);
        answer["championship_final"] = championship_final;
        // A deep copy into the sorted JSON type. The entry's payload is shared with other readers
        // and must not change, while the copy can be moved on and altered. If the competition row
        // is gone, the copy goes out as it is.
        Json payload = entry->payload ? Json(*entry->payload) : Json::object();
        answer["payload"] = competition ? authoritative_live_payload(session, competition, std::move(payload))
                                        : std::move(payload);
        if (include_championship) {
            if (auto standings = live_championship(session, context.event_id, competition, nullptr))
                answer["championship"] = std::move(*standings);
        }
        decorate_live_availability(session, answer, now);
        return answer;
    }

    // The newest stored live state of a public, live-enabled event.
    std::optional<Record> state;
    std::optional<Record> competition;
    // state and competition are filled only in here. A filled state therefore also proves that
    // event is filled, and the code after the 404 test relies on that when it dereferences event.
    if (event && event->boolean("is_public") && event->boolean("live_enabled")) {
        const auto rows = session.query(
            "SELECT s.competition_id FROM live_states s JOIN competitions c ON c.id = s.competition_id "
            "WHERE c.event_id = :p0 ORDER BY s.updated_at DESC",
            {Value{context.event_id}}, {ColumnKind::integer});
        // The first row belongs to the newest state. live_states is looked up by competition id,
        // so this one value finds both the state and its competition.
        if (!rows.empty()) {
            state = find(session, "live_states", rows.front()[0]);
            competition = find(session, "competitions", rows.front()[0]);
        }
    }
    // One 404 covers every reason: the event is unknown, not public or not live-enabled, nothing
    // is stored for it, or the newest state is too old.
    if (!state || !competition || !public_live_data_available(state->optional_time("updated_at"), now))
        throw HttpError(404, "Nincs megnyitott verseny a szerverprogramban");
    Json answer = Json::object();
    answer["event_id"] = event->text("id");
    answer["event_name"] = event->text("name");
    answer["competition_id"] = competition->integer("id");
    answer["competition"] = competition->text("name");
    answer["updated_at"] = live_time_text(state->time("updated_at"));
    answer["server_time"] = live_time_text(now);
    answer["server_online"] = fresh_live_update(state->optional_time("updated_at"), now);
    answer["championship_final"] = championship_final;
    answer["payload"] =
        authoritative_live_payload(session, competition, Json(saved_live_payload(*state, *competition)));
    if (include_championship) {
        if (auto standings = live_championship(session, context.event_id, competition, nullptr))
            answer["championship"] = std::move(*standings);
    }
    decorate_live_availability(session, answer, now);
    return answer;
}

// The handlers keep the app by reference, so it must outlive the routes. Each handler that needs
// the database opens its own session, and none is shared between requests.
void register_live_routes(App& app)
{
    app.put(
           "/api/admin/sync/events/{event_id}/live",
           [&app](const http::Request& request) {
               const auto event_id = request.param("event_id");
               auto session = app.database().request_session();
               // Runs before the body is parsed, so a request that is turned away here costs no
               // JSON parsing. The identity it returns goes on to the store.
               const auto identity = sync_access(app, request, session);
               const auto body = DesktopLiveRequest::parse(request.body_text());
               auto result =
                   store_desktop_live(session, event_id, body, identity, [&app](const auto& stored) {
                       // Replaced after the commit, so no reader sees a payload whose rows are not stored;
                       // the entry it replaces is let go only after the publish.
                       auto replaced = live_memory(app).desktop_entry(stored.event_id);
                       live_memory(app).put_desktop(stored.entry);
                       // Must come before the publish: pages read /api/live again as soon as the
                       // message arrives and could otherwise get the old cached answer. When the
                       // change is not meaningful, the cached answer is left to run out, which
                       // takes at most 2 seconds.
                       if (stored.meaningful)
                           app.invalidate_public_response_cache(stored.event_id);
                       // Only queued on every listener; the answer never waits for a browser.
                       app.hub().publish(stored.event_id,
                                         RealtimeMessage::live(stored.competition_id, stored.version));
                   });
               session.close();
               if (result.meaningful && app.settings().indexnow_enabled) {
                   // The event id is copied into the task because result is gone once the handler
                   // returns. The app is held by reference and has to be alive when the task runs.
                   run_after_answer(app,
                                    [&app, id = result.event_id] { notify_indexnow_for_event(app, id); });
               }
               // The ordered type keeps the members in the sequence they are added here; the plain
               // Json type would sort them by name.
               OrderedJson answer;
               answer["event_id"] = result.event_id;
               answer["competition_id"] = result.competition_id;
               answer["version"] = result.version;
               return http::json_text_response(common::dumps(answer));
           },
           [] {
               http::RouteOptions options;
               // A whole start list with its payload; the event information alone may be 100,000 characters.
               options.max_body_bytes = 8 * 1024 * 1024;
               return options;
           }())
        .summary("Sync Desktop Live")
        .body(DesktopLiveSync::model());

    app.put("/api/admin/competitions/{competition_id}/live",
            [&app](const http::Request& request) {
                const auto id_text = request.param("competition_id");
                const auto competition_id = common::number_from_text(id_text);
                // The text is read as a double, then compared with its own integer part. "12"
                // passes, while "12.5" becomes 12, differs from 12.5 and gets the validation
                // error, as does text that is no number.
                if (!competition_id ||
                    *competition_id != static_cast<double>(static_cast<std::int64_t>(*competition_id))) {
                    Json item = Json::object();
                    item["type"] = "int_parsing";
                    item["loc"] = Json::array({"path", "competition_id"});
                    item["msg"] = "Egész számot kell megadni.";
                    item["input"] = id_text;
                    throw RequestValidationError(Json::array({item}));
                }
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto body = parse_body<LiveIn>(request.body_text());
                const auto [event_id, version] =
                    store_plain_live(session, static_cast<std::int64_t>(*competition_id), body, identity);
                session.close();
                // The cache is dropped on every call here, with no test for a meaningful change as
                // in the desktop route. It still has to happen before the publish.
                app.invalidate_public_response_cache(event_id);
                const auto message =
                    RealtimeMessage::live(static_cast<std::int64_t>(*competition_id), version);
                app.hub().publish(event_id, message);
                // The sender gets the same text as the listeners of the event.
                return http::json_text_response(message.text());
            })
        .summary("Put Live")
        .body(LiveIn::model());

    app.get("/api/active-events",
            [&app](const http::Request&) {
                auto session = app.database().request_session();
                Json out = Json::array();
                for (const auto& context : active_event_contexts(session, live_memory(app), now_of(app)))
                    out.push_back(context.to_json());
                return http::json_response(out);
            })
        .summary("Active Events");

    app.get("/api/active",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                return http::json_response(selected_active_context(session, live_memory(app),
                                                                   request.query_param("event_id"),
                                                                   now_of(app))
                                               .to_json());
            })
        .summary("Active Event");

    // Every open page reads the live answer after each live message: a fresh cached answer is given
    // on the io thread at once, only a build goes to the worker pool.
    http::RouteOptions live_options;
    live_options.blocks = [&app](const http::Request& request) {
        // Emptied first, because the thread goes on to serve other requests: a value left over
        // from an earlier check must not be taken for this one.
        t_fresh_live = {};
        try {
            const auto key = live_cache_key(request);
            // On a hit the value is parked and false is returned, so the handler runs on this same
            // thread and finds it. On a miss the function returns true and the handler runs in the
            // worker pool, where it has to build or wait for the answer.
            if (auto value = app.response_cache().peek(key.first, key.second)) {
                t_fresh_live = {key.first, std::move(value)};
                return false;
            }
        } catch (const RequestValidationError&) {
            // Refused by the handler, which needs no database for it.
            return false;
        }
        return true;
    };
    app.get(
           "/api/live",
           [&app](const http::Request& request) {
               // Derived again, since nothing but the parked value passes from the check to the
               // handler. An unreadable flag throws here, before a session is opened.
               const auto [key, ttl] = live_cache_key(request);
               // Taking the value out also empties the slot, so the thread does not hold on to an
               // old answer. The key comparison below makes sure the value belongs to this very
               // request.
               auto fresh = std::exchange(t_fresh_live, {});
               if (fresh.second && fresh.first == key)
                   return cached_json_response(fresh.second);
               const auto event_id = request.query_param("event_id");
               // The key stores the flag in its own form, so it is compared with the flag of a key
               // made with true.
               const bool include = key.flag == CacheKey::live("", true).flag;
               // The session is opened inside the builder, so a request that finds a cached answer
               // at this point uses no database session.
               const auto value = app.short_public_response_cache(key, ttl, [&] {
                   auto session = app.database().request_session();
                   return public_live_uncached(app, session, event_id, include);
               });
               return cached_json_response(value);
           },
           live_options)
        .summary("Public Live");

    app.get("/api/event-directory",
            [&app](const http::Request&) {
                auto session = app.database().request_session();
                return http::json_response(event_directory(session, live_memory(app), now_of(app)));
            })
        .summary("Event Directory");

    app.get("/api/events",
            [&app](const http::Request&) {
                auto session = app.database().request_session();
                Json out = Json::array();
                // Unlike the directory, this list has no row limit.
                for (const auto& event :
                     select(session, "events", {{"is_public", Value{true}}}, {{"starts_at", true}}))
                    out.push_back(public_event_payload(session, event));
                return http::json_response(out);
            })
        .summary("Public Events");

    app.get("/api/events/{event_id}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto event = find(session, "events", Value{request.param("event_id")});
                // A non-public event gives the same answer as an unknown id, so the reply does not
                // reveal that it exists.
                if (!event || !event->boolean("is_public"))
                    throw HttpError(404, "A verseny nem található");
                return http::json_response(public_event_payload(session, *event));
            })
        .summary("Public Event");
}

} // namespace vyx::web::live
