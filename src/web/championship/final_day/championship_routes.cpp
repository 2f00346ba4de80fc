/*
 * Serves championships and their tie-break sessions over HTTP: public reads, administration, and a
 * parallel set of routes for the desktops. A handler opens a database session, checks access where
 * the route needs it, parses the body, and passes the stored championship to a helper that
 * validates, writes, audits and commits. Handlers that change something drop the public response
 * cache only after that commit, so a reader cannot refill it from rows about to be replaced.
 * Standings can be overlaid with results held in live memory. Failures leave the helpers as
 * HttpError or RequestValidationError, before the commit.
 */
#include "web/championship/final_day/championship_routes.h"

#include <algorithm>
#include <regex>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/platform/audit_log.h"
#include "web/championship/championship_reads.h"
#include "web/championship/lookups.h"
#include "web/platform/event_models.h"
#include "web/live/live_memory.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web::championship
{
namespace http = vyx::http;

namespace
{

// Serialises through json_text, the same writer that fills the stored JSON columns, so answers and
// stored text share one form.
http::Response json_answer(const Json& document, int status = 200)
{
    return http::json_text_response(json_text(document), status);
}

// The id breaks ties between rows with the same updated_at, which keeps the list order repeatable.
std::vector<Record> championships_newest_first(Session& session)
{
    return select(session, tables::CHAMPIONSHIPS, {}, {{"updated_at", true}, {"id"}});
}

// include_config is handed on to public_data for every row; the administration and desktop lists
// pass true, while the public routes call public_data themselves with false.
Json championship_list(Session& session, bool include_config)
{
    Json out = Json::array();
    for (const Record& row : championships_newest_first(session))
        out.push_back(public_data(row, include_config));
    return out;
}

// Sessions are grouped by category for display. The sort is stable, so sessions with equal
// category text stay in the order load_tie_breaks gave them.
Json tie_break_list(Session& session, const std::string& championship_id)
{
    auto sessions = load_tie_breaks(session, championship_id);
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const TieBreakSession& a, const TieBreakSession& b) {
                         return a.session.text("category") < b.session.text("category");
                     });
    Json out = Json::array();
    for (const TieBreakSession& tie_break : sessions)
        out.push_back(tie_break_payload(tie_break, true));
    return out;
}

// An organiser desktop changes a championship only when every event it references is unowned or
// its own: championships are host-wide, but their events belong to organisers.
void require_organiser_scope(Session& session, const SyncIdentity& identity, const Record& championship)
{
    // Only the organiser source is restricted; any other identity, including the default one the
    // administration routes pass, returns here without a look at the events.
    if (identity.source != "organiser")
        return;
    // A set, because the same event is often named by a day and again by its competition
    // references; each owner is then looked up once.
    std::set<std::string> events;
    // Both places that can name an event count: the day itself and every competition reference in
    // it. Blank ids are left out, so a day without an event restricts nothing.
    for (const Day& day : parse_days(object_from_text(championship.text("config_json")))) {
        if (!common::trim(day.event_id).empty())
            events.insert(common::trim(day.event_id));
        for (const CompetitionRef& ref : day.refs) {
            if (!ref.event_id.empty())
                events.insert(ref.event_id);
        }
    }
    for (const auto& event_id : events) {
        // A reference to an event that is no longer stored has no owner to protect and does not
        // block the change.
        const auto event = find(session, tables::EVENTS, Value{event_id});
        if (!event)
            continue;
        // A null owner and a blank one both become the empty string, which means unowned. With
        // events owned by "", "A" and "B", an organiser with licence "A" passes the first two and
        // gets 403 at the third.
        const auto owner = common::trim(event->optional_text("owner_license_id").value_or(""));
        if (!owner.empty() && owner != identity.license_id)
            throw HttpError(403, "A bajnokság más szervező eseményére hivatkozik");
    }
}

// With live false the standings rest on stored data alone, as the desktops' standings route asks;
// the public and administration routes pass true. The overrides are a local handed over by
// pointer, so standings must be finished with them when it returns.
Json standings_answer(App& app, Session& session, const Record& championship, bool live)
{
    if (!live)
        return standings(session, championship);
    const auto overrides = championship_live_result_overrides(app, session, championship);
    return standings(session, championship, &overrides);
}

// A sortable view of one finished entry. The pointer leads into the caller's vector, which must
// not grow, shrink or be reordered while these exist; the sort moves only the views, so the
// entries keep their own order.
struct RankedEntry
{
    Record* entry;
    double faults;
    double time;
};

// Finished entries by faults (more style points first in style mode), then time; equal results share
// the better place.
void rank_entries(std::vector<Record>& entries, bool style)
{
    std::vector<RankedEntry> finished;
    for (Record& entry : entries) {
        // Every entry loses its old rank first, so one whose status has gone back from finished
        // does not keep a place from an earlier save. Missing faults or time count as 0 for a
        // finished entry.
        entry.set_null("rank");
        if (common::trim(entry.text("status")) == "finished")
            finished.push_back({&entry, entry.optional_real("faults").value_or(0.0),
                                entry.optional_real("time_seconds").value_or(0.0)});
    }
    std::stable_sort(finished.begin(), finished.end(), [style](const RankedEntry& a, const RankedEntry& b) {
        // Faults decide first and only the direction depends on style: 8 beats 4 in style mode, 4
        // beats 8 otherwise. Time is reached only on equal faults, and less time wins in both
        // modes.
        if (a.faults != b.faults)
            return style ? a.faults > b.faults : a.faults < b.faults;
        return a.time < b.time;
    });
    // Shared places leave a gap behind them. Outside style mode, faults/time of 0/31.0, 4/29.5,
    // 4/29.5 and 8/28.0 get ranks 1, 2, 2 and 4.
    for (std::size_t i = 0; i < finished.size(); ++i) {
        std::size_t place = i + 1;
        // Copies the rank already written to the previous entry instead of using i, so three or
        // more equal results in a row all take the first one's place. This relies on ranks being
        // set in sorted order.
        if (i > 0 && finished[i].faults == finished[i - 1].faults && finished[i].time == finished[i - 1].time)
            place = static_cast<std::size_t>(finished[i - 1].entry->integer("rank"));
        finished[i].entry->set("rank", static_cast<std::int64_t>(place));
    }
}

// Creates a draft tie-break for the pairs level on a championship place. Every check that can
// refuse the request comes before the first insert, so a refused request has written nothing.
Json create_tie_break(Session& session, const std::string& championship_id,
                      const ChampionshipTieBreakCreateIn& body, const std::string& actor)
{
    const Record championship = championship_or_404(session, championship_id);
    const auto category = common::trim(body.category);
    const auto folded = fold_case(category);
    // One tie-break per category and championship. Names are compared trimmed and case-folded, so
    // " Junior " collides with "junior".
    for (const TieBreakSession& existing : load_tie_breaks(session, championship_id)) {
        if (fold_case(common::trim(existing.session.text("category"))) == folded)
            throw HttpError(409, "Ehhez a kategóriához már tartozik összevetés");
    }
    auto candidates = tie_break_candidates(session, championship, category);
    // The keys in the body can only narrow the computed candidates, never add to them; an unknown
    // key is ignored. With A, B and C level, the keys A and X leave A alone, and the size check
    // below then refuses the request. No keys means all candidates.
    if (!body.entrant_keys.empty()) {
        const std::set<std::string> wanted(body.entrant_keys.begin(), body.entrant_keys.end());
        std::erase_if(candidates, [&](const Json& row) { return !wanted.count(text_or(row, "key")); });
    }
    if (candidates.size() < 2)
        throw HttpError(400, "Az összevetéshez legalább két, azonos bajnoki helyen álló páros szükséges");
    // Stays an empty object when the category has no rule, so the lookups below fall back to their
    // defaults. If several rules share the folded name, the last one wins.
    Json rule = Json::object();
    for (const CategoryRule& candidate : category_rules(object_from_text(championship.text("config_json")))) {
        if (fold_case(candidate.name) == folded)
            rule = candidate.rule;
    }
    // The course is built in layers: the rule's own course, then the body's values, then defaults
    // for keys still absent. The overlay works on top-level keys, so a nested object in the body
    // replaces the rule's whole object rather than merging with it.
    Json course = Json::object();
    if (const Json* base = member(rule, "tie_break_course"); base && base->is_object())
        course = *base;
    // The body's own key order (its validated values keep it).
    for (const auto& [key, value] : body.values["course"].items())
        course[key] = value;
    // Stored in the course because update_tie_break reads the mode from there when it ranks. A
    // mode given by the rule's course or the body is kept; the rule's tie_break value only fills
    // the gap.
    if (!course.contains("ranking_mode"))
        course["ranking_mode"] = text_or(rule, "tie_break") == "jump_off_style" ? "style" : "faults_time";
    const bool team = truthy(rule.value("team_competition", Json(false)));
    // Parallel to candidates: pairs[i] holds the rider and horse for candidates[i]. Both branches
    // below add exactly one pair per candidate or throw, and the entry loop depends on that when
    // it indexes the two together.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (team) {
        if (!course.contains("obstacles"))
            course["obstacles"] = Json::array({"1", "2", "3", "4", "5", "6"});
        if (!course.contains("team_riders_per_team"))
            course["team_riders_per_team"] = 1;
        if (!course.contains("podium_tie_order"))
            course["podium_tie_order"] = Json::array({3, 2, 1});
        // Points into course, which the loop below only reads; keep changes to course ahead of
        // this line. The representatives are looked up by the candidate's key, not by team name.
        const Json* representatives = member(course, "team_representatives");
        for (const Json& row : candidates) {
            auto team_name = text_or(row, "team_name");
            if (team_name.empty())
                team_name = "Csapat";
            // A team cannot ride as a whole, so a team without a chosen representative object
            // refuses the creation instead of falling back to some member.
            const Json* chosen = representatives ? member(*representatives, text_or(row, "key")) : nullptr;
            if (chosen == nullptr || !chosen->is_object())
                throw HttpError(400, team_name + ": válaszd ki az összevető lovast");
            // Either key spelling is accepted, and the _name form wins when it is not blank. The
            // horse is read the same way.
            auto rider = common::trim(text_or(*chosen, "rider_name"));
            if (rider.empty())
                rider = common::trim(text_or(*chosen, "rider"));
            auto horse = common::trim(text_or(*chosen, "horse_name"));
            if (horse.empty())
                horse = common::trim(text_or(*chosen, "horse"));
            // Rider and horse must match on the same member. If the team has rider P with horse Q
            // and rider R with horse S, then P with S is refused although both names occur in the
            // team.
            bool member_found = false;
            if (const Json* members = member(row, "members"); members && members->is_array()) {
                for (const Json& m : *members) {
                    member_found =
                        member_found || (fold_case(common::trim(text_or(m, "rider"))) == fold_case(rider) &&
                                         fold_case(common::trim(text_or(m, "horse"))) == fold_case(horse));
                }
            }
            // The blank-rider test is separate because a member without a rider name would
            // otherwise match a representative without one.
            if (!member_found || rider.empty())
                throw HttpError(400, team_name + ": az összevetőnek csapattagnak kell lennie");
            pairs.emplace_back(rider, horse);
        }
    } else {
        for (const Json& row : candidates)
            pairs.emplace_back(text_or(row, "rider"), text_or(row, "horse"));
    }
    const auto title = common::trim(body.title);
    Record record(tables::CHAMPIONSHIP_TIE_BREAKS);
    record.set("championship_id", championship_id)
        .set("category", category)
        .set("title", title.empty() ? category + " bajnoki összevetés" : title)
        .set("status", "draft")
        .set("version", std::int64_t{1})
        .set("course_json", json_text(course));
    // The returned record replaces the local one because the id read on the next line is needed to
    // tie the entries to this session.
    record = insert(session, record);
    const auto session_id = record.integer("id");
    // Start order begins as the candidates' order, counted from 1; update_tie_break can change it
    // later. The entrant_key saved here is fixed from then on, since updates match entries by it.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Record entry(tables::CHAMPIONSHIP_TIE_BREAK_ENTRIES);
        entry.set("session_id", session_id)
            .set("entrant_key", text_or(candidates[i], "key"))
            .set("start_order", static_cast<std::int64_t>(i + 1))
            .set("license_no", "")
            .set("horse_no", "")
            .set("rider_name", pairs[i].first)
            .set("horse_name", pairs[i].second)
            .set("club", text_or(candidates[i], "club"))
            .set("status", "not_started")
            .set("protocol_json", "{}");
        insert(session, entry);
    }
    common::Json detail = {{"session_id", session_id}, {"category", category}, {"actor", actor}};
    audit_event(session, "championship.tie_break_created", "championship", championship_id, detail);
    session.commit();
    // Read again after the commit, so the answer shows what was stored rather than the local
    // records.
    return tie_break_payload(tie_break_or_404(session, championship_id, session_id), true);
}

// Saves the whole tie-break: course, status, start order and results together, then ranks the
// entries. The checks on version, entrants and order all run before the first write.
Json update_tie_break(Session& session, const std::string& championship_id, std::int64_t session_id,
                      const ChampionshipTieBreakUpdateIn& body, const std::string& actor)
{
    auto tie_break = tie_break_or_404(session, championship_id, session_id);
    const auto stored_version = tie_break.session.integer("version");
    // The caller must send the version it last read. If it sends 3 while 4 is stored, someone else
    // has saved in between, and the 409 names 4; a matching 4 is saved as 5.
    if (body.version != stored_version)
        throw HttpError(409, "Az összevetés közben megváltozott (aktuális verzió: " +
                                 std::to_string(stored_version) + ")");
    std::set<std::string> stored_keys;
    for (const Record& entry : tie_break.entries)
        stored_keys.insert(entry.text("entrant_key"));
    std::set<std::string> sent_keys;
    std::set<std::int64_t> orders;
    for (const auto& entry : body.entries) {
        sent_keys.insert(entry.entrant_key);
        orders.insert(entry.start_order);
    }
    // Equal sets alone would let a repeated key through. For stored a and b, sending a, b, b gives
    // equal sets, but 2 keys against 3 entries, so it is refused. Leaving out an entrant or adding
    // one fails the first comparison.
    if (sent_keys != stored_keys || sent_keys.size() != body.entries.size())
        throw HttpError(400, "Az összevetés rögzített résztvevőlistája nem módosítható");
    // Distinct orders are needed by the final writes below, which put the entries down one at a
    // time under the unique start order.
    if (orders.size() != body.entries.size())
        throw HttpError(400, "Az indulási sorrend nem tartalmazhat ismétlést");
    const bool style =
        text_or(object_from_text(tie_break.session.text("course_json")), "ranking_mode") == "style";
    // A reference, not a copy: changes made through record are changes to tie_break.session, and
    // the audit detail below reads the category from it.
    Record& record = tie_break.session;
    const auto title = common::trim(body.title);
    // A blank title means no change, so the title chosen at creation survives.
    if (!title.empty())
        record.set("title", title);
    record.set("status", body.status)
        .set("course_json", json_text(body.values["course"]))
        .set("version", stored_version + 1);
    update(session, record);
    // Out of the way first, so that the unique start order holds at every step.
    std::int64_t parked = 0;
    // Swapping 1 and 2 directly would put 2 on the first entry while the second still holds it.
    // Here the two go to -1 and -2 first, and then take 2 and 1.
    for (Record& entry : tie_break.entries) {
        entry.set("start_order", --parked);
        update(session, entry);
    }
    // Changes the records in memory only. Entries are matched by key, so the order of the entries
    // in the body does not matter. An absent faults or time value replaces the stored one with an
    // empty Value, and invalid UTF-8 in the protocol is substituted rather than making dump throw.
    for (Record& entry : tie_break.entries) {
        for (const auto& sent : body.entries) {
            if (sent.entrant_key != entry.text("entrant_key"))
                continue;
            entry.set("start_order", sent.start_order)
                .set("license_no", common::trim(sent.license_no))
                .set("rider_name", common::trim(sent.rider_name))
                .set("horse_no", common::trim(sent.horse_no))
                .set("horse_name", common::trim(sent.horse_name))
                .set("club", common::trim(sent.club))
                .set("status", sent.status)
                .set("faults", sent.faults ? Value{*sent.faults} : Value{})
                .set("time_seconds", sent.time_seconds ? Value{*sent.time_seconds} : Value{})
                .set("protocol_json",
                     sent.protocol.dump(-1, ' ', false, common::Json::error_handler_t::replace));
        }
    }
    // Must follow the copying above, since it ranks by the new status, faults and time, and
    // precede the writes below, which store the result and the rank in one update per entry.
    rank_entries(tie_break.entries, style);
    for (Record& entry : tie_break.entries)
        update(session, entry);
    common::Json detail = {{"session_id", session_id},
                           {"category", record.text("category")},
                           {"status", body.status},
                           {"version", stored_version + 1},
                           {"actor", actor}};
    audit_event(session, "championship.tie_break_updated", "championship", championship_id, detail);
    session.commit();
    return tie_break_payload(tie_break_or_404(session, championship_id, session_id), true);
}

Json delete_tie_break(Session& session, const std::string& championship_id, std::int64_t session_id,
                      const std::string& actor)
{
    // Loaded before the removal for two reasons: an id that does not belong to this championship
    // ends in 404, and the audit detail still needs the category once the row is gone.
    const auto tie_break = tie_break_or_404(session, championship_id, session_id);
    remove(session, tables::CHAMPIONSHIP_TIE_BREAKS, Value{session_id});
    common::Json detail = {
        {"session_id", session_id}, {"category", tie_break.session.text("category")}, {"actor", actor}};
    audit_event(session, "championship.tie_break_deleted", "championship", championship_id, detail);
    session.commit();
    Json out = Json::object();
    out["deleted"] = true;
    return out;
}

// Creates the championship or overwrites the one with that id; the id comes from the path, not
// from the body.
Json save_championship(Session& session, const std::string& raw_id, const ChampionshipIn& body)
{
    const auto id = common::trim(raw_id);
    static const std::regex allowed("[A-Za-z0-9_-]{2,64}");
    // regex_match covers the whole trimmed id, so a space, dot or slash anywhere inside refuses
    // it, as does a single character.
    if (!std::regex_match(id, allowed))
        throw HttpError(400, "Az azonosító 2–64 betűt, számot, kötőjelet vagy aláhúzást tartalmazhat.");
    auto existing = find(session, tables::CHAMPIONSHIPS, Value{id});
    const bool created = !existing;
    // An existing row is the starting point, so columns not set below keep their stored values.
    Record record = existing ? *existing : Record(tables::CHAMPIONSHIPS);
    Json display = body.values["display"];
    if (!display.is_object())
        display = Json::object();
    // Written last so that it overrides whatever the body's display says: show_on_web inside
    // display always mirrors the is_public column. set_activation keeps the same pair in step.
    display["show_on_web"] = body.is_public;
    record.set("id", id)
        .set("name", common::trim(body.name))
        .set("subtitle", common::trim(body.subtitle))
        .set("status", body.status)
        .set("is_public", Value{body.is_public})
        .set("config_json", json_text(body.values["config"]))
        .set("display_json", json_text(display));
    if (created) {
        record = insert(session, record);
    } else {
        update(session, record);
    }
    common::Json detail = {{"status", body.status}, {"is_public", body.is_public}};
    audit_event(session, created ? "championship.created" : "championship.updated", "championship", id,
                detail);
    session.commit();
    return public_data(championship_or_404(session, id), true);
}

// Switches public visibility and leaves the name and configuration alone.
Json set_activation(Session& session, const std::string& id, bool enabled)
{
    Record record = championship_or_404(session, id);
    record.set("is_public", Value{enabled});
    // Publishing a draft also makes it live; any other status is kept. Switching off does not undo
    // this: a draft that is enabled and then disabled ends up live but not public.
    if (enabled && record.text("status") == "draft")
        record.set("status", "live");
    Json display = object_from_text(record.text("display_json"));
    display["show_on_web"] = enabled;
    record.set("display_json", json_text(display));
    update(session, record);
    common::Json detail = {{"enabled", enabled}, {"source", "desktop"}};
    audit_event(session, "championship.activation_changed", "championship", id, detail);
    session.commit();
    return public_data(championship_or_404(session, id), true);
}

} // namespace

std::string json_text(const Json& document)
{
    return common::compact_ordered_json_text(document);
}

// Reads a whole number from the path, or throws a validation error that names the parameter and
// repeats the input. "-12" is accepted; "", "+5" and "1.5" are not.
std::int64_t path_integer(const http::Request& request, const std::string& name)
{
    const auto text = request.param(name);
    // Eighteen digits always fit in 64 bits, so stoll below can neither overflow nor meet text it
    // cannot read.
    static const std::regex digits("-?[0-9]{1,18}");
    if (!std::regex_match(text, digits)) {
        common::Json item = common::Json::object();
        item["type"] = "int_parsing";
        item["loc"] = common::Json::array({"path", name});
        item["msg"] = "Egész számot kell megadni.";
        item["input"] = text;
        throw RequestValidationError(common::Json::array({item}));
    }
    return std::stoll(text);
}

// Trims the id before the lookup. Handlers pass on the id from the returned record rather than the
// raw path text, so later comparisons and audit rows use the stored form.
Record championship_or_404(Session& session, const std::string& championship_id)
{
    auto found = find(session, tables::CHAMPIONSHIPS, Value{common::trim(championship_id)});
    if (!found)
        throw HttpError(404, "A bajnokság nem található");
    return *found;
}

// Searches only the sessions of the given championship, so a valid session id under the wrong
// championship is a 404 as well.
TieBreakSession tie_break_or_404(Session& session, const std::string& championship_id,
                                 std::int64_t session_id)
{
    for (TieBreakSession& tie_break : load_tie_breaks(session, championship_id)) {
        // The list is a temporary that ends with this function, so the match is moved out instead
        // of copied with all its entries.
        if (tie_break.session.integer("id") == session_id)
            return std::move(tie_break);
    }
    throw HttpError(404, "A bajnoki összevetés nem található");
}

// Collects the results WarmApp is delivering now, keyed by competition id, for standings to use.
// An event adds rows only if it is public, has live enabled, is referenced by the championship and
// has a usable snapshot; otherwise it is passed over without an error.
LiveResults championship_live_result_overrides(App& app, Session& session, const Record& championship)
{
    LiveResults out;
    auto& memory = live::live_memory(app);
    for (const Record& event :
         select(session, tables::EVENTS, {{"live_source", Value{std::string("warmapp")}}})) {
        if (!event.boolean("is_public") || !event.boolean("live_enabled") ||
            !references_event(championship, event.text("id")))
            continue;
        const auto snapshot = memory.warmapp_live_snapshot(event.text("id"));
        if (!snapshot || !snapshot->is_object())
            continue;
        const auto payload_at = snapshot->find("payload");
        if (payload_at == snapshot->end() || !payload_at->is_object())
            continue;
        const auto& payload = *payload_at;
        // While the championship jump-off is running, the event contributes no override, so its
        // jump-off payload does not enter the standings as competition results.
        if (payload.contains("championship_jump_off_active") &&
            payload["championship_jump_off_active"] == true)
            continue;
        const auto id = snapshot->find("competition_id");
        if (id == snapshot->end() || !id->is_number_integer())
            continue;
        // Tested before out is touched, because indexing out creates the key: a competition
        // without live rows must stay absent instead of appearing with an empty list.
        const auto results = payload.find("results");
        if (results == payload.end() || !results->is_array() || results->empty())
            continue;
        // Rows are appended, so two events whose snapshots name the same competition id end up in
        // one list.
        auto& rows = out[id->get<std::int64_t>()];
        for (const auto& row : *results)
            rows.push_back(row);
    }
    return out;
}

// Registers every route of this module on app. The handlers keep a reference to app, which
// therefore has to outlive them.
void register_championship_routes(App& app)
{
    app.get("/api/championships",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // The filter is optional: without event_id, or with a blank one, every public
                // championship is listed.
                const auto event_id = common::trim(request.query_param("event_id").value_or(""));
                Json out = Json::array();
                for (const Record& row : public_championships(session)) {
                    if (event_id.empty() || references_event(row, event_id))
                        out.push_back(public_data(row, false));
                }
                return json_answer(out);
            })
        .summary("List Championships");

    app.get("/api/championships/{championship_id}",
            [&app](const http::Request& request) {
                const auto id = common::trim(request.param("championship_id"));
                {
                    // Visibility is checked on every request, outside the cache, so a championship
                    // that was just hidden gives 404 even if an answer for it is still cached. The
                    // inner block closes this session before the loader below opens its own.
                    auto session = app.database().request_session();
                    const auto row = find(session, tables::CHAMPIONSHIPS, Value{id});
                    if (!row || !row->boolean("is_public"))
                        throw HttpError(404, "A bajnokság nem található");
                }
                const auto cached = app.short_public_response_cache(CacheKey::championship(id), 3.0, [&] {
                    auto session = app.database().request_session();
                    // Looked up again because the row may have been deleted since the visibility
                    // check.
                    const auto row = championship_or_404(session, id);
                    const std::string text = json_text(standings_answer(app, session, row, true));
                    // The standings are a Json while the cache holds a common::Json, so the
                    // document crosses over as text. The general parser takes over when the plain
                    // one returns nothing.
                    auto plain = common::try_parse_plain_json(text);
                    return plain ? std::move(*plain) : common::Json::parse(text);
                });
                return cached_json_response(cached);
            })
        .summary("Get Championship");

    // Administration.
    app.get("/api/admin/championships",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                auto session = app.database().request_session();
                return json_answer(championship_list(session, true));
            })
        .summary("Admin List Championships");

    app.get("/api/admin/championships/{championship_id}/standings",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                auto session = app.database().request_session();
                const auto row = championship_or_404(session, request.param("championship_id"));
                return json_answer(standings_answer(app, session, row, true));
            })
        .summary("Admin Championship Standings");

    app.put("/api/admin/championships/{championship_id}",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                const auto body = parse_body<ChampionshipIn>(request.body_text());
                auto session = app.database().request_session();
                auto answer = save_championship(session, request.param("championship_id"), body);
                // Comes after save_championship has committed; if the save throws, the cache is
                // left as it was.
                app.invalidate_public_response_cache();
                return json_answer(answer);
            })
        .summary("Admin Save Championship")
        .body(ChampionshipIn::model());

    app.del("/api/admin/championships/{championship_id}",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                auto session = app.database().request_session();
                const auto row = championship_or_404(session, request.param("championship_id"));
                // Uses the id of the row just found, so a missing championship ends in 404 before
                // anything is removed or audited.
                remove(session, tables::CHAMPIONSHIPS, Value{row.text("id")});
                audit_event(session, "championship.deleted", "championship", row.text("id"));
                session.commit();
                app.invalidate_public_response_cache();
                Json out = Json::object();
                out["deleted"] = true;
                return json_answer(out);
            })
        .summary("Admin Delete Championship");

    // The jump-off family, once for the administration and once for the desktops.
    struct Family
    {
        std::string prefix;
        bool sync;
    };
    // Both passes register the same four routes, so a change to one family reaches the other. They
    // differ in path prefix, access check, summary and the actor written to the audit log.
    for (const Family& family :
         {Family{"/api/admin/championships", false}, Family{"/api/admin/sync/championships", true}}) {
        const bool sync = family.sync;
        // The handlers capture sync and actor by value because both end with this pass of the
        // loop, long before a request arrives.
        const std::string actor = sync ? "desktop" : "admin";
        app.get(family.prefix + "/{championship_id}/tie-breaks",
                [&app, sync](const http::Request& request) {
                    // The session is opened before the access check because sync_access needs it.
                    auto session = app.database().request_session();
                    if (sync) {
                        sync_access(app, request, session);
                    } else {
                        championship_admin(app, request);
                    }
                    const auto row = championship_or_404(session, request.param("championship_id"));
                    return json_answer(tie_break_list(session, row.text("id")));
                })
            .summary(sync ? "Sync List Championship Tie Breaks" : "Admin List Championship Tie Breaks");

        app.post(family.prefix + "/{championship_id}/tie-breaks",
                 [&app, sync, actor](const http::Request& request) {
                     auto session = app.database().request_session();
                     // Filled only on the desktop path. For the administration it stays
                     // default-constructed and is passed to require_organiser_scope all the same.
                     SyncIdentity identity;
                     if (sync) {
                         identity = sync_access(app, request, session);
                     } else {
                         championship_admin(app, request);
                     }
                     const auto body = parse_body<ChampionshipTieBreakCreateIn>(request.body_text());
                     const auto row = championship_or_404(session, request.param("championship_id"));
                     // Runs after the lookup, since it needs the stored configuration, and before
                     // any write. The listing route above has no such check, so desktops can read
                     // tie-breaks that they may not change.
                     require_organiser_scope(session, identity, row);
                     auto answer = create_tie_break(session, row.text("id"), body, actor);
                     app.invalidate_public_response_cache();
                     return json_answer(answer);
                 })
            .summary(sync ? "Sync Create Championship Tie Break" : "Admin Create Championship Tie Break")
            .body(ChampionshipTieBreakCreateIn::model());

        app.put(family.prefix + "/{championship_id}/tie-breaks/{session_id}",
                [&app, sync, actor](const http::Request& request) {
                    const auto session_id = path_integer(request, "session_id");
                    auto session = app.database().request_session();
                    SyncIdentity identity;
                    if (sync) {
                        identity = sync_access(app, request, session);
                    } else {
                        championship_admin(app, request);
                    }
                    const auto body = parse_body<ChampionshipTieBreakUpdateIn>(request.body_text());
                    // Resolved before the update so that the scope check judges the championship
                    // in the path; update_tie_break then confirms that the session belongs to it.
                    const auto row = championship_or_404(session, request.param("championship_id"));
                    require_organiser_scope(session, identity, row);
                    auto answer = update_tie_break(session, row.text("id"), session_id, body, actor);
                    app.invalidate_public_response_cache();
                    return json_answer(answer);
                })
            .summary(sync ? "Sync Update Championship Tie Break" : "Admin Update Championship Tie Break")
            .body(ChampionshipTieBreakUpdateIn::model());

        app.del(family.prefix + "/{championship_id}/tie-breaks/{session_id}",
                [&app, sync, actor](const http::Request& request) {
                    const auto session_id = path_integer(request, "session_id");
                    auto session = app.database().request_session();
                    SyncIdentity identity;
                    if (sync) {
                        identity = sync_access(app, request, session);
                    } else {
                        championship_admin(app, request);
                    }
                    const auto row = championship_or_404(session, request.param("championship_id"));
                    // Deleting needs the same scope as creating and updating, so an organiser
                    // cannot remove a tie-break whose championship refers to another organiser's
                    // event.
                    require_organiser_scope(session, identity, row);
                    auto answer = delete_tie_break(session, row.text("id"), session_id, actor);
                    app.invalidate_public_response_cache();
                    return json_answer(answer);
                })
            .summary(sync ? "Sync Delete Championship Tie Break" : "Admin Delete Championship Tie Break");
    }

    // The desktops' family.
    app.get("/api/admin/sync/championships",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                sync_access(app, request, session);
                return json_answer(championship_list(session, true));
            })
        .summary("Sync List Championships");

    app.get("/api/admin/sync/championships/{championship_id}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                sync_access(app, request, session);
                const auto row = championship_or_404(session, request.param("championship_id"));
                // Live overrides are off here, so a desktop gets standings from stored results,
                // which can differ from the public page while a competition is running.
                return json_answer(standings_answer(app, session, row, false));
            })
        .summary("Sync Championship Standings");

    app.patch("/api/admin/sync/championships/{championship_id}/activation",
              [&app](const http::Request& request) {
                  auto session = app.database().request_session();
                  const auto identity = sync_access(app, request, session);
                  const auto body = parse_body_json(request.body_text());
                  // Covers both a body that does not parse and one that is valid JSON but not an
                  // object, such as a list; the key lookup below needs an object.
                  if (!body || !body->is_object()) {
                      common::Json item = common::Json::object();
                      item["type"] = "dict_type";
                      item["loc"] = common::Json::array({"body"});
                      item["msg"] = "Objektumot kell megadni.";
                      throw RequestValidationError(common::Json::array({item}));
                  }
                  // A body without enabled switches the championship off, so {} counts as a
                  // request to hide it. The value goes through text because truthy takes a Json
                  // and the body is a common::Json.
                  const bool enabled =
                      body->contains("enabled") && truthy(Json::parse((*body)["enabled"].dump()));
                  const auto row = championship_or_404(session, request.param("championship_id"));
                  require_organiser_scope(session, identity, row);
                  auto answer = set_activation(session, row.text("id"), enabled);
                  app.invalidate_public_response_cache();
                  return json_answer(answer);
              })
        .summary("Sync Championship Activation");
}

} // namespace vyx::web::championship
