/*
 * Works out which event and competition the live pages show and whether their data counts as live.
 * Data comes from three places: WarmApp snapshots in memory, desktop entries in memory and the
 * stored live states, and each is turned into a LiveContext after its own checks of visibility,
 * time window and age. The caller passes in the current time, so the checks of one call agree on
 * the same moment. Other functions here put official results into a payload and add the activity
 * state and the next competition to a response.
 */
#include "web/live/live_contexts.h"

#include <algorithm>
#include <map>
#include <regex>
#include <tuple>

#include "common/json.h"
#include "common/text.h"
#include "web/live/live_payload.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::live
{

namespace
{

// Returns "" for a missing key, a null or a value that is no object, so callers can chain lookups
// without checks. Numbers and other values come back as their JSON text.
std::string text_in(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : common::dumps(*found);
}

// Accepts the forms in which a flag may arrive: true, a non-zero number, or "1", "true", "yes" or
// "on" in any case. A missing key and other values count as false.
bool true_in(const Json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto found = object.find(key);
    if (found == object.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string()) {
        const auto folded = common::fold_text(found->get_ref<const std::string&>());
        return folded == "1" || folded == "true" || folded == "yes" || folded == "on";
    }
    return false;
}

// Booleans are turned away before the lenient conversion, so a flag under a time key cannot pass
// for a number.
std::optional<double> number_in(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null() || found->is_boolean())
        return std::nullopt;
    return common::lenient_number(*found);
}

// Keeps the key in the answer with null, so that no value and zero stay apart.
Json optional_number(const std::optional<double>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json optional_integer(const std::optional<std::int64_t>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// The limit itself still counts: with a limit of 60 s an age of 60 s passes and 61 s fails. A time
// after now has a negative age and fails as well, as does a missing time.
bool within(const std::optional<common::UtcTime>& time, common::UtcTime now, std::chrono::seconds limit)
{
    if (!time)
        return false;
    const auto age = now - *time;
    return age >= std::chrono::seconds(0) && age <= limit;
}

std::optional<common::UtcTime> response_time(const Json& response, const char* key)
{
    const auto found = response.find(key);
    if (found == response.end() || !found->is_string())
        return std::nullopt;
    return utc_datetime(found->get_ref<const std::string&>());
}

// 0 ordinary start, 1 a rider's second start, 2 out of competition.
int display_group(const Record& entry)
{
    // The out-of-competition test comes first, so a "2. start" entry with the status "vk" lands in
    // group 2 and not in group 1.
    const auto category = common::fold_text(entry.text("category"));
    if (category == "vk" || common::fold_text(entry.text("status")) == "vk")
        return 2;
    // Matches a category that begins with "2. start", "2.start" or "2 start"; the word boundary
    // keeps "2. starter" out.
    static const std::regex second_start(R"(^2\.?\s*start\b)");
    if (std::regex_search(category, second_start))
        return 1;
    return 0;
}

// Expects the status in lower case, as the caller folds it. The null pointer means that the row
// gets no status text, as for "finished".
const char* result_status_text(const std::string& status)
{
    if (status == "el")
        return "Kizárva";
    if (status == "ret")
        return "Feladta";
    if (status == "wd")
        return "Visszalépett";
    if (status == "dns")
        return "Nem indult";
    if (status == "vk")
        return "VK";
    return nullptr;
}

Json real_or_null(const Record& entry, const char* column)
{
    return optional_number(entry.optional_real(column));
}

std::vector<Record> newest_live_states(Session& session, const std::optional<std::string>& event_id)
{
    // Public, live-enabled events only, newest first, filtered in the query.
    std::string query =
        "SELECT s.competition_id FROM live_states s JOIN competitions c ON c.id = s.competition_id "
        "JOIN events e ON e.id = c.event_id WHERE e.is_public = :p0 AND e.live_enabled = :p1";
    std::vector<Value> params{Value{true}, Value{true}};
    if (event_id) {
        // The placeholder number follows from the two parameters already in the list, so a
        // condition added before this one would have to renumber it.
        query += " AND c.event_id = :p2";
        params.emplace_back(*event_id);
    }
    query += " ORDER BY s.updated_at DESC";
    std::vector<Record> out;
    // The query fetches ids alone and each full record is loaded by find, in the same order; a
    // state that find no longer returns is left out.
    for (const auto& row : session.query(query, params, {ColumnKind::integer})) {
        if (auto state = find(session, "live_states", row[0]))
            out.push_back(std::move(*state));
    }
    return out;
}

} // namespace

Json LiveContext::to_json() const
{
    Json out = Json::object();
    out["event_id"] = event_id;
    out["event_name"] = event_name;
    out["event_venue"] = event_venue;
    out["competition_id"] = optional_integer(competition_id);
    out["competition_external_id"] = competition_external_id;
    out["competition"] = competition;
    out["updated_at"] = live_time_text(updated_at);
    out["server_online"] = server_online;
    out["protocol_session_active"] = protocol_session_active;
    out["current_rider"] = current_rider;
    out["current_horse"] = current_horse;
    out["timer_running"] = timer_running;
    out["live_source"] = live_source;
    return out;
}

// This shorter question, whether the server is online, has its own limit, apart from the one for
// showing data to the public.
bool fresh_live_update(const std::optional<common::UtcTime>& time, common::UtcTime now)
{
    return within(time, now, SERVER_ONLINE_MAX_AGE);
}

bool public_live_data_available(const std::optional<common::UtcTime>& time, common::UtcTime now)
{
    return within(time, now, PUBLIC_DATA_MAX_AGE);
}

// A missing bound leaves that side open, and both bounds belong to the window: at exactly
// online_until the event is still open. No event at all means closed.
bool event_access_window_open(const std::optional<Record>& event, common::UtcTime now)
{
    if (!event)
        return false;
    const auto from = event->optional_time("online_from");
    const auto until = event->optional_time("online_until");
    if (from && now < *from)
        return false;
    if (until && now > *until)
        return false;
    return true;
}

bool live_event_window_open(const std::optional<Record>& event, common::UtcTime now)
{
    return event && event->boolean("live_enabled") && event_access_window_open(event, now);
}

// A public event with live switched off, no window and no owner licence is open for payment. With
// any of these set, the live rule decides. So an event that has an owner licence but live switched
// off is closed, because the live rule asks for live_enabled.
bool payment_event_window_open(const std::optional<Record>& event, common::UtcTime now)
{
    if (!event || !event->boolean("is_public"))
        return false;
    if (!event->boolean("live_enabled") && !event->optional_time("online_from") &&
        !event->optional_time("online_until") &&
        event->optional_text("owner_license_id").value_or("").empty())
        return true;
    return live_event_window_open(event, now);
}

// An empty source counts as "desktop", so comparisons with "warmapp" need no case for events
// without one.
std::string event_live_source(const Record& event)
{
    const auto source = common::trim(event.text("live_source"));
    return source.empty() ? "desktop" : source;
}

// Replaces the results of a payload with the official ones stored on the entries. The payload is
// taken by value, so the caller's object changes only if it assigns the result.
Json authoritative_live_payload(Session& session, const std::optional<Record>& competition, Json payload)
{
    // During an active protocol session or a championship jump-off the payload's own results
    // stand, so it goes back as it came.
    if (!payload.is_object() || true_in(payload, "championship_jump_off_active") || !competition ||
        true_in(payload, "protocol_session_active"))
        return payload;
    // One official entry is enough to replace the whole result list; entries with another source
    // are then left out of it.
    auto official = competition_entries(session, competition->integer("id"));
    official.erase(std::remove_if(official.begin(), official.end(),
                                  [](const Record& entry) {
                                      return common::fold_text(entry.text("result_source")) != "official";
                                  }),
                   official.end());
    // Without this the payload's results would be replaced by an empty list.
    if (official.empty())
        return payload;
    // Sorts by group, then ranked before unranked, then rank, then start order. An ordinary entry
    // ranked 2 has the key (0, 0, 2, ...), one without rank (0, 1, 0, ...) and an
    // out-of-competition entry ranked 1 (2, 0, 1, ...), so they appear in that order.
    std::stable_sort(official.begin(), official.end(), [](const Record& a, const Record& b) {
        const auto key = [](const Record& entry) {
            const auto rank = entry.optional_integer("rank");
            return std::make_tuple(display_group(entry), rank ? 0 : 1, rank.value_or(0),
                                   entry.integer("start_order"));
        };
        return key(a) < key(b);
    });
    Json results = Json::array();
    for (const auto& entry : official) {
        const auto status = common::fold_text(entry.text("status"));
        Json row = Json::object();
        row["rank"] = optional_integer(entry.optional_integer("rank"));
        row["rider"] = entry.text("rider_name");
        row["horse"] = entry.text("horse_name");
        row["club"] = entry.text("club");
        row["trainer"] = entry.text("trainer");
        row["category"] = entry.text("category");
        row["faults"] = real_or_null(entry, "faults");
        row["time"] = real_or_null(entry, "time_seconds");
        row["status"] = common::to_upper(status);
        row["jump_off_faults"] = real_or_null(entry, "jump_off_faults");
        row["jump_off_time"] = real_or_null(entry, "jump_off_time");
        const auto jump_off_faults = entry.optional_real("jump_off_faults");
        // With 4 faults and 8 in the jump-off the sum is 12. Missing faults count as 0 once there
        // is a jump-off; without one, missing faults stay null.
        if (jump_off_faults)
            row["combined_faults"] = entry.optional_real("faults").value_or(0.0) + *jump_off_faults;
        else
            row["combined_faults"] = real_or_null(entry, "faults");
        for (const char* column : {"style_score", "style_deduction", "style_total", "adjusted_time",
                                   "ideal_delta", "qualification_points"})
            row[column] = real_or_null(entry, column);
        row["result_source"] = "official";
        if (!entry.text("exam_result").empty())
            row["exam_result"] = entry.text("exam_result");
        // Rows whose status has no text lack these two keys altogether.
        if (const char* text = result_status_text(status)) {
            row["result_status"] = text;
            row["result_status_key"] = "faults";
        }
        results.push_back(std::move(row));
    }
    payload["results"] = std::move(results);
    // The competition's own mode goes before the payload's, and "faults_time" is the last resort.
    auto mode = competition->text("result_mode");
    if (mode.empty())
        mode = text_in(payload, "result_mode");
    payload["result_mode"] = mode.empty() ? "faults_time" : mode;
    payload["result_source"] = "official";
    auto source = text_in(payload, "live_source");
    // The list of coming starters is emptied for other sources than WarmApp.
    // live_competition_completed reads a non-empty list as a competition still going on.
    if (source != "warmapp")
        payload["upcoming"] = Json::array();
    const auto rider = normalized_rider_name(text_in(payload, "current_rider"));
    const auto horse = normalized_rider_name(text_in(payload, "current_horse"));
    // Rider and horse must both match, since one rider can start with several horses. The first
    // match in result order wins, and without a match the current rider's values in the payload
    // stay.
    for (const auto& entry : official) {
        if (normalized_rider_name(entry.text("rider_name")) == rider &&
            normalized_rider_name(entry.text("horse_name")) == horse) {
            payload["current_rank"] = optional_integer(entry.optional_integer("rank"));
            payload["current_exam_result"] = entry.text("exam_result");
            payload["faults"] = real_or_null(entry, "faults");
            payload["time_seconds"] = real_or_null(entry, "time_seconds");
            break;
        }
    }
    return payload;
}

// Combines the clock time of a planned start with the competition's day. Without a clock time it
// falls back to scheduled_at, and it gives nothing when neither names a time of day.
std::optional<common::UtcTime> competition_planned_start(const Record& competition,
                                                         const std::string& planned_time, common::UtcTime now)
{
    // The time must stand at the beginning or after white space: "9:30" and "2024-05-03 09:30:00"
    // both give 9 and 30.
    static const std::regex clock(R"((?:^|\s)(\d{1,2}):(\d{2})(?::\d{2})?)");
    const auto scheduled = competition.optional_time("scheduled_at");
    std::smatch match;
    if (std::regex_search(planned_time, match, clock)) {
        // The day is taken in Budapest time because planned times are local. A scheduled_at of
        // midnight UTC falls on the same date there, as Budapest is ahead of UTC. Without a
        // schedule the planned time is taken as today's.
        const auto day = common::budapest_date(scheduled.value_or(now));
        const int hour = std::stoi(match[1].str());
        const int minute = std::stoi(match[2].str());
        // An hour past 23 or minutes past 59 name no clock time.
        if (hour > 23 || minute > 59)
            return std::nullopt;
        // Pads both parts to two digits, so 9 and 5 become "09:05".
        const std::string text = (hour < 10 ? "0" : "") + std::to_string(hour) + ":" +
                                 (minute < 10 ? "0" : "") + std::to_string(minute);
        return common::budapest_to_utc(day, text);
    }
    if (!scheduled)
        return std::nullopt;
    const auto since_midnight = scheduled->time_since_epoch() % std::chrono::hours(24);
    // Midnight UTC marks a day without a clock time, as day_start stores it, and must not be shown
    // as a start at that hour.
    if (since_midnight == std::chrono::system_clock::duration::zero())
        return std::nullopt;
    return scheduled;
}

// Looks for two candidates in one pass: the earliest competition still to come, and a competition
// of today that is past its planned time but has not begun. The delayed one wins, because it is
// due before those planned later.
NextCompetition next_competition_context(Session& session, const std::string& event_id, common::UtcTime now,
                                         std::optional<std::int64_t> current_competition_id)
{
    // Stays empty when there is no current competition or its name has no number; delayed
    // competitions are then not considered, since there is nothing to compare their numbers with.
    std::optional<std::int64_t> current_number;
    if (current_competition_id) {
        if (const auto current = find(session, "competitions", Value{*current_competition_id}))
            current_number = competition_number(current->text("name"));
    }
    const auto today = common::budapest_date(now);
    const auto competitions = event_competitions(session, event_id);
    // The first planned time of every competition: the lowest start order with a time.
    std::map<std::int64_t, std::string> first_planned;
    const auto rows = session.query(
        "SELECT e.competition_id, e.planned_start_time FROM entries e JOIN competitions c ON c.id = "
        "e.competition_id "
        "WHERE c.event_id = :p0 AND e.planned_start_time <> '' ORDER BY e.competition_id, e.start_order",
        {Value{event_id}}, {ColumnKind::integer, ColumnKind::text});
    // emplace keeps the first row of a competition and ignores later ones, so the ORDER BY of the
    // query decides which time stands.
    for (const auto& row : rows)
        first_planned.emplace(std::get<std::int64_t>(row[0]), std::get<std::string>(row[1]));

    using Candidate = std::tuple<common::UtcTime, std::int64_t, std::string>;
    using Delayed = std::tuple<std::int64_t, common::UtcTime, std::int64_t, std::string>;
    std::optional<Candidate> best;
    std::optional<Delayed> best_delayed;
    for (const auto& competition : competitions) {
        const auto id = competition.integer("id");
        const auto planned = first_planned.find(id);
        // A competition none of whose entries has a planned time is passed over, even if it has a
        // scheduled_at.
        if (planned == first_planned.end())
            continue;
        const auto start = competition_planned_start(competition, planned->second, now);
        if (!start)
            continue;
        const auto name = competition.text("name");
        if (*start >= now) {
            // Tuples compare from the left, so the earliest start wins and the lower id decides
            // between equal starts.
            Candidate candidate{*start, id, name};
            if (!best || candidate < *best)
                best = candidate;
            continue;
        }
        // Say competition 3 is current at 11:00. Number 4, planned for 10:30 today, is a delayed
        // candidate, while number 2 is not, as it comes before the current one.
        const auto number = competition_number(name);
        if (common::budapest_date(*start) != today || !current_number || !number ||
            *number <= *current_number)
            continue;
        // A single entry with a final status shows that the competition has begun, so it is no
        // longer a next one. The query comes after the cheaper tests, so it runs for few
        // competitions.
        const auto done = session.query("SELECT COUNT(*) FROM entries WHERE competition_id = :p0 AND status "
                                        "IN ('finished','el','ret','wd','vk')",
                                        {Value{id}}, {ColumnKind::integer});
        if (!done.empty() && std::get<std::int64_t>(done[0][0]) > 0)
            continue;
        // The number stands first in the tuple, so number 4 goes before number 5 even if 5 had the
        // earlier planned time.
        Delayed candidate{*number, *start, id, name};
        if (!best_delayed || candidate < *best_delayed)
            best_delayed = candidate;
    }
    NextCompetition out;
    if (best_delayed) {
        out.start = std::get<1>(*best_delayed);
        out.name = std::get<3>(*best_delayed);
        out.delayed = true;
    } else if (best) {
        out.start = std::get<0>(*best);
        out.name = std::get<2>(*best);
    }
    return out;
}

// Asks the cheap sources first: the running timer, then the times in the payload, and the database
// last.
bool live_timing_data_available(Session& session, const Json& response)
{
    const auto& payload = response.contains("payload") ? response["payload"] : Json::object();
    if (true_in(payload, "timer_running"))
        return true;
    // The current time counts above zero, whereas a time in a result row below counts from zero
    // on.
    if (const auto time = number_in(payload, "time_seconds"); time && *time > 0)
        return true;
    if (payload.is_object() && payload.contains("results") && payload["results"].is_array()) {
        for (const auto& row : payload["results"]) {
            if (!row.is_object())
                continue;
            for (const char* key : {"time", "time_seconds", "adjusted_time", "jump_off_time",
                                    "first_round_time", "second_round_time"}) {
                if (const auto value = number_in(row, key); value && *value >= 0)
                    return true;
            }
        }
    }
    // Stored entries can show timing that the payload lacks. This needs an integer competition_id;
    // without one the answer is no.
    const auto id = response.find("competition_id");
    if (id != response.end() && id->is_number_integer()) {
        const auto rows = session.query("SELECT COUNT(*) FROM entries WHERE competition_id = :p0 AND "
                                        "(time_seconds IS NOT NULL OR jump_off_time IS NOT NULL OR "
                                        "adjusted_time IS NOT NULL)",
                                        {Value{id->get<std::int64_t>()}}, {ColumnKind::integer});
        return !rows.empty() && std::get<std::int64_t>(rows[0][0]) > 0;
    }
    return false;
}

// Each sign that something is still to come ends the check with false; the stored entries are
// asked last, and all of them must have a final status.
bool live_competition_completed(Session& session, const Json& response)
{
    const auto& payload = response.contains("payload") ? response["payload"] : Json::object();
    if (true_in(payload, "timer_running"))
        return false;
    // In an active second round the payload's own start list must be finished too, whatever the
    // stored entries say.
    if (true_in(payload, "second_round_active") && payload.contains("startlist") &&
        payload["startlist"].is_array()) {
        for (const auto& row : payload["startlist"]) {
            if (row.is_object() && !terminal_status(text_in(row, "status")))
                return false;
        }
    }
    if (payload.is_object() && payload.contains("upcoming") && payload["upcoming"].is_array() &&
        !payload["upcoming"].empty())
        return false;
    const auto id = response.find("competition_id");
    if (id == response.end() || !id->is_number_integer())
        return false;
    const auto entries = competition_entries(session, id->get<std::int64_t>());
    // all_of is true for an empty list, so a competition without entries would otherwise count as
    // completed.
    if (entries.empty())
        return false;
    return std::all_of(entries.begin(), entries.end(), [](const Record& entry) {
        return terminal_status(common::to_lower(entry.text("status")));
    });
}

// Adds the activity state, the reason for inactivity and the next competition to a response. It
// reads payload, updated_at, competition_id and event_id, so these must be set before the call.
void decorate_live_availability(Session& session, Json& response, common::UtcTime now)
{
    // The conditional yields a copy of the payload, whose life the reference extends; the keys set
    // on the response below do not affect it.
    const auto& payload = response.contains("payload") ? response["payload"] : Json::object();
    // The payload's own activity stamp goes before updated_at, which serves when the stamp is
    // missing or cannot be read.
    const auto activity = [&]() -> std::optional<common::UtcTime> {
        if (payload.is_object()) {
            if (const auto found = payload.find("_activity_at"); found != payload.end() && found->is_string())
                if (auto stamp = utc_datetime(found->get_ref<const std::string&>()))
                    return stamp;
        }
        return response_time(response, "updated_at");
    }();
    // Here the limit itself is already too old, unlike in within, and a stamp after now is not
    // recent either.
    const bool recent =
        activity && now - *activity >= std::chrono::seconds(0) && now - *activity < LIVE_INACTIVITY_LIMIT;
    const bool protocol = true_in(payload, "protocol_session_active");
    const bool timing = live_timing_data_available(session, response);
    const bool completed = live_competition_completed(session, response);
    const bool active = protocol && recent && timing && !completed;
    response["live_active"] = active;
    response["live_activity_at"] = activity ? Json(live_time_text(*activity)) : Json(nullptr);
    // The tests mirror the conditions of active, and the first that fails names the reason: a
    // closed protocol hides a stale stamp. The text stays empty exactly when the response is
    // active.
    std::string reason;
    if (!protocol)
        reason = "protocol_closed";
    else if (!recent)
        reason = "inactive";
    else if (!timing)
        reason = "waiting_timing";
    else if (completed)
        reason = "completed";
    response["inactive_reason"] = reason;
    // The three keys are set in this case too, so a reader finds them in both. The early return
    // also saves the queries of the next-competition search.
    if (active) {
        response["next_competition_start"] = nullptr;
        response["next_competition"] = "";
        response["next_competition_delayed"] = false;
        return;
    }
    // Without an integer id the search still finds coming competitions, but no delayed ones.
    std::optional<std::int64_t> current;
    if (const auto id = response.find("competition_id"); id != response.end() && id->is_number_integer())
        current = id->get<std::int64_t>();
    const auto next = next_competition_context(session, text_in(response, "event_id"), now, current);
    response["next_competition_start"] = next.start ? Json(live_time_text(*next.start)) : Json(nullptr);
    response["next_competition"] = next.name;
    response["next_competition_delayed"] = next.delayed;
}

// Shared by the desktop, stored and offline paths. It checks nothing about visibility or time
// windows, so callers do that first. Without a competition the related fields keep their defaults.
LiveContext live_context(const Record& event, const std::optional<Record>& competition,
                         common::UtcTime updated_at, const Json& payload, common::UtcTime now)
{
    LiveContext context;
    context.event_id = event.text("id");
    context.event_name = event.text("name");
    context.event_venue = event.text("venue");
    if (competition) {
        context.competition_id = competition->integer("id");
        context.competition_external_id = competition->text("external_id");
        context.competition = competition->text("name");
    }
    context.updated_at = updated_at;
    // Derived from the age of the update alone; callers that know better overwrite it afterwards.
    context.server_online = fresh_live_update(updated_at, now);
    context.protocol_session_active = true_in(payload, "protocol_session_active");
    context.current_rider = text_in(payload, "current_rider");
    context.current_horse = text_in(payload, "current_horse");
    context.timer_running = true_in(payload, "timer_running");
    context.live_source = event_live_source(event);
    return context;
}

// Describes an event without live data by its competition nearest to now, before or after. At
// 12:00 one scheduled for 13:00 goes before one of 10:00, being one hour away and not two.
LiveContext offline_event_context(Session& session, const Record& event, common::UtcTime now)
{
    std::optional<Record> nearest;
    std::chrono::system_clock::duration best{};
    for (const auto& competition : event_competitions(session, event.text("id"))) {
        // A competition without a schedule counts as being now, at distance zero. The strict
        // comparison below keeps the first of equally near ones.
        const auto when = competition.optional_time("scheduled_at").value_or(now);
        const auto distance = when > now ? when - now : now - when;
        if (!nearest || distance < best) {
            nearest = competition;
            best = distance;
        }
    }
    auto context = live_context(event, nearest, event.time("created_at"), Json::object(), now);
    // The creation time serves as the update time above, so an event created moments ago would
    // otherwise appear online.
    context.server_online = false;
    return context;
}

// Builds the context from the snapshot in memory. The event record serves for the checks alone:
// source, visibility and time window. No snapshot gives no context, and the caller decides what to
// show instead.
std::optional<LiveContext> warmapp_event_context(const LiveMemory& memory, const std::optional<Record>& event,
                                                 common::UtcTime now)
{
    if (!event || event_live_source(*event) != "warmapp" || !event->boolean("is_public") ||
        !live_event_window_open(event, now))
        return std::nullopt;
    const auto snapshot = memory.warmapp_live_snapshot(event->text("id"));
    if (!snapshot)
        return std::nullopt;
    LiveContext context;
    context.event_id = text_in(*snapshot, "event_id");
    context.event_name = text_in(*snapshot, "event_name");
    context.event_venue = text_in(*snapshot, "event_venue");
    if (const auto id = snapshot->find("competition_id"); id != snapshot->end() && id->is_number_integer())
        context.competition_id = id->get<std::int64_t>();
    context.competition = text_in(*snapshot, "competition");
    // A missing or unreadable time becomes the epoch, so the context sorts behind those with a
    // real time.
    context.updated_at = response_time(*snapshot, "updated_at").value_or(common::UtcTime{});
    // Taken as the snapshot states it, not worked out from updated_at as live_context does.
    context.server_online = true_in(*snapshot, "server_online");
    const auto& payload = snapshot->contains("payload") ? (*snapshot)["payload"] : Json::object();
    context.competition_external_id = text_in(payload, "competition_external_id");
    context.protocol_session_active = true_in(payload, "protocol_session_active");
    context.current_rider = text_in(payload, "current_rider");
    context.current_horse = text_in(payload, "current_horse");
    context.timer_running = true_in(payload, "timer_running");
    context.live_source = "warmapp";
    return context;
}

std::optional<LiveContext> desktop_event_context(Session& session, const std::string& event_id,
                                                 const DesktopLiveEntry& entry, common::UtcTime now)
{
    // The age is tested first, so a stale entry costs no database read.
    if (!public_live_data_available(entry.updated_at, now))
        return std::nullopt;
    const auto event = find(session, "events", Value{event_id});
    // An event switched to WarmApp no longer uses a desktop entry still in memory.
    if (!event || event_live_source(*event) == "warmapp" || !event->boolean("is_public") ||
        !live_event_window_open(event, now))
        return std::nullopt;
    const auto competition = find(session, "competitions", Value{entry.competition_id});
    // The entry's competition must belong to the event it is filed under; otherwise one event
    // would show another's competition.
    if (!competition || competition->text("event_id") != event_id)
        return std::nullopt;
    // An entry without a payload is treated as an empty object, so its flags read as false and its
    // texts as "".
    const Json payload = entry.payload ? Json(*entry.payload) : Json::object();
    return live_context(*event, competition, entry.updated_at, payload, now);
}

// Collects at most one context per event, in order of preference: WarmApp snapshots, desktop
// entries, then stored live states. The newest update comes first in the result.
std::vector<LiveContext> active_event_contexts(Session& session, const LiveMemory& memory,
                                               common::UtcTime now)
{
    std::map<std::string, LiveContext> contexts;
    for (const auto& event : select(session, "events",
                                    {{"is_public", Value{true}},
                                     {"live_enabled", Value{true}},
                                     {"live_source", Value{std::string("warmapp")}}})) {
        if (auto context = warmapp_event_context(memory, event, now))
            contexts.insert_or_assign(event.text("id"), std::move(*context));
    }
    for (const auto& [event_id, entry] : memory.desktop_live_snapshot()) {
        if (auto context = desktop_event_context(session, event_id, entry, now))
            contexts.insert_or_assign(event_id, std::move(*context));
    }
    // States arrive newest first, so the first one that passes the checks stands for its event and
    // older ones are skipped.
    for (const auto& state : newest_live_states(session, std::nullopt)) {
        const auto competition = find(session, "competitions", state.value("competition_id"));
        if (!competition)
            continue;
        const auto event_id = competition->text("event_id");
        if (contexts.count(event_id))
            continue;
        const auto event = find(session, "events", Value{event_id});
        // WarmApp events are left out here, so an old stored state cannot take the place of a
        // missing snapshot. Visibility needs no test, because the query returns public events
        // alone.
        if (!event || event_live_source(*event) == "warmapp" || !live_event_window_open(event, now) ||
            !public_live_data_available(state.optional_time("updated_at"), now))
            continue;
        const Json payload = Json(saved_live_payload(state, *competition));
        contexts.emplace(event_id, live_context(*event, competition, state.time("updated_at"), payload, now));
    }
    std::vector<LiveContext> out;
    for (auto& [id, context] : contexts)
        out.push_back(std::move(context));
    // The map yields the contexts by event id, and the stable sort keeps that order between equal
    // times, so repeated calls agree.
    std::stable_sort(out.begin(), out.end(),
                     [](const LiveContext& a, const LiveContext& b) { return a.updated_at > b.updated_at; });
    return out;
}

// With an event named, tries its live sources in turn and then its offline view. With none named,
// takes the most recently updated active event, then an open event without live data. Failing
// that, it throws a 404.
LiveContext selected_active_context(Session& session, const LiveMemory& memory,
                                    const std::optional<std::string>& requested, common::UtcTime now)
{
    // A request of nothing but white space counts as no request.
    const auto event_id = requested ? common::trim(*requested) : std::string();
    if (!event_id.empty()) {
        const auto event = find(session, "events", Value{event_id});
        // A WarmApp event is settled within this block: it ends in a snapshot, an offline view or
        // a 404 and does not reach the desktop or stored sources below.
        if (event && event_live_source(*event) == "warmapp") {
            if (auto context = warmapp_event_context(memory, event, now))
                return *context;
            if (event->boolean("is_public")) {
                auto context = offline_event_context(session, *event, now);
                // Replaces the false set by the offline view: without a snapshot, the event shows
                // as online as long as its payment window is open.
                context.server_online = payment_event_window_open(event, now);
                return context;
            }
            throw HttpError(404, "A kiválasztott WarmApp-verseny online időablaka nem aktív");
        }
        // An entry that is stale or fails its checks does not end the search; the stored state
        // below is tried next.
        if (const auto entry = memory.desktop_entry(event_id)) {
            if (auto context = desktop_event_context(session, event_id, *entry, now))
                return *context;
        }
        if (event && event->boolean("is_public") && event->boolean("live_enabled")) {
            const auto states = newest_live_states(session, event_id);
            // Testing the newest state is enough for the age, since the others are older still.
            if (!states.empty() && live_event_window_open(event, now) &&
                public_live_data_available(states.front().optional_time("updated_at"), now)) {
                const auto competition =
                    find(session, "competitions", states.front().value("competition_id"));
                if (competition)
                    return live_context(*event, competition, states.front().time("updated_at"),
                                        Json(saved_live_payload(states.front(), *competition)), now);
            }
        }
        // A public event is shown even when its window is closed or its data too old, so the 404
        // below is left for unknown and non-public events.
        if (event && event->boolean("is_public"))
            return offline_event_context(session, *event, now);
        throw HttpError(404, "A kiválasztott verseny online időablaka nem aktív");
    }
    auto contexts = active_event_contexts(session, memory, now);
    // The list is sorted, so the first context is the one updated last.
    if (!contexts.empty())
        return contexts.front();
    for (const auto& event :
         select(session, "events", {{"is_public", Value{true}}, {"live_enabled", Value{true}}},
                {{"online_from", true}, {"created_at", true}})) {
        // The query returns public events with live switched on, and for those the payment rule
        // comes down to the time window.
        if (payment_event_window_open(event, now))
            return offline_event_context(session, event, now);
    }
    throw HttpError(404, "Nincs aktív online verseny");
}

} // namespace vyx::web::live
