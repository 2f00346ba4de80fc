/*
 * Turns the status record that WarmApp keeps for an event into the live response of the system,
 * and writes its results into the start list entries on the way. warmapp_event_live_result is the
 * centre: it loads the status, finds the competition, then passes one payload through ranking, the
 * upcoming list, the championship rounds and the writing of results. Each step reads what earlier
 * ones left in that payload, so their order matters. The last two functions run this chain for one
 * event and keep the live memory and the public response cache in step with its outcome. The
 * carried point markers are kept between calls in a process-wide cache.
 */
#include "web/warmapp/warmapp_results.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/championship/lookups.h"
#include "web/live/adjudication.h"
#include "web/live/live_contexts.h"
#include "web/live/live_memory.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::warmapp
{
namespace
{

using common::Json;

// A missing key, a null and a non-object all read as empty text. Other values are printed as JSON,
// so a numeric id 12 becomes "12" and can be compared with a text column.
template <typename J>
std::string text_in(const J& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    const auto& value = object[key];
    if (value.is_string())
        return value.template get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

// Rebuilding the value as Json lets the same reader serve the ordered documents of the markers as
// well as the payload.
template <typename J>
std::optional<double> number_in(const J& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return warmapp_number(Json(object[key]));
}

// Rethrows the stored exception to get at its message, which lets a catch-all handler log failures
// of any type.
std::string what_of(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Expects text that is already folded. It counts dns as ended, whereas persist_warmapp_results
// does not accept that status for writing.
bool terminal(const std::string& folded)
{
    static const std::set<std::string> statuses = {"el", "vk", "wd", "dns", "ret", "finished"};
    return statuses.count(folded) > 0;
}

// Finds the start list entry behind a WarmApp row. Both maps hold positions in entries rather than
// copies, so a caller can change an entry in place and save it from there. The maps are built once
// and do not follow later changes of names or start orders.
struct EntryIndex
{
    std::vector<Record> entries;
    std::map<std::int64_t, std::size_t> by_order;
    // Keeps every position of a pair, so match can tell a unique pair from one that starts more
    // than once.
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> by_identity;

    explicit EntryIndex(std::vector<Record> all) : entries(std::move(all))
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // emplace does not overwrite: of two entries with the same start order, the first one
            // stays in the map.
            by_order.emplace(entries[i].integer("start_order"), i);
            auto rider = live::normalized_rider_name(entries[i].text("rider_name"));
            auto horse = live::normalized_rider_name(entries[i].text("horse_name"));
            // An entry without a rider or a horse name gets no identity key and can be found by
            // its start order alone.
            if (!rider.empty() && !horse.empty())
                by_identity[{rider, horse}].push_back(i);
        }
    }

    // The only entry of the pair, else the entry at the start order.
    std::optional<std::size_t> match(const std::string& rider, const std::string& horse,
                                     std::optional<long long> order) const
    {
        const auto key =
            std::make_pair(live::normalized_rider_name(rider), live::normalized_rider_name(horse));
        // A pair entered twice is ambiguous and falls through to the start order. With the same
        // rider and horse at 4 and 19, a row with order 19 finds the entry at 19.
        if (!key.first.empty() && !key.second.empty()) {
            const auto found = by_identity.find(key);
            if (found != by_identity.end() && found->second.size() == 1)
                return found->second.front();
        }
        // Zero and negative orders mean that no order is known; the carried points step passes 0
        // for a missing one.
        if (order && *order > 0) {
            const auto found = by_order.find(*order);
            if (found != by_order.end())
                return found->second;
        }
        return std::nullopt;
    }
};

template <typename J>
std::optional<long long> order_of(const J& row, const char* key)
{
    if (!row.is_object() || !row.contains(key))
        return std::nullopt;
    return warmapp_integer(Json(row[key]));
}

// A missing or unreadable number becomes an empty Value, so persisting replaces an older figure in
// that column instead of keeping it.
Value real_value(const Json& row, const char* key)
{
    const auto number = number_in(row, key);
    return number ? Value{*number} : Value{};
}

} // namespace

// The external id is tried on the whole list before any name is, so a competition with the right
// id wins over an earlier one with the same name. When several match in one pass, the first is
// taken. A payload with neither id nor name finds nothing.
std::optional<Record> warmapp_competition(Session& session, const std::string& event_id, const Json& payload)
{
    const auto competitions = event_competitions(session, event_id);
    const auto external = common::trim(text_in(payload, "competition_external_id"));
    if (!external.empty()) {
        for (const auto& competition : competitions)
            if (common::trim(competition.text("external_id")) == external)
                return competition;
    }
    const auto name = live::normalized_rider_name(text_in(payload, "competition"));
    if (!name.empty()) {
        for (const auto& competition : competitions)
            if (live::normalized_rider_name(competition.text("name")) == name)
                return competition;
    }
    return std::nullopt;
}

void warmapp_upcoming(Session& session, const Record& competition, Json& payload)
{
    // Sorted before any pointer or position is taken, because current_entry points into this
    // vector and position counts in start order.
    auto entries = competition_entries(session, competition.integer("id"));
    std::stable_sort(entries.begin(), entries.end(), [](const Record& a, const Record& b) {
        return a.integer("start_order") < b.integer("start_order");
    });
    const auto current = order_of(payload, "current_start_order");
    std::set<std::string> categories;
    const Record* current_entry = nullptr;
    std::optional<std::size_t> position;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto category = common::fold_text(entries[i].text("category"));
        if (!category.empty())
            categories.insert(category);
        // The position counts from 1 over the whole list, ended starts included: with orders 3, 5
        // and 9 and a current start of 5 it is 2, although 5 heads the upcoming list.
        if (current && entries[i].integer("start_order") == *current) {
            current_entry = &entries[i];
            position = i + 1;
        }
    }
    // What WarmApp itself sent wins; only blank fields are taken from the start list. The horse
    // details are the exception and are replaced whenever the current entry is found.
    if (current_entry) {
        const std::pair<const char*, const char*> fills[] = {{"current_rider", "rider_name"},
                                                             {"current_horse", "horse_name"},
                                                             {"current_club", "club"},
                                                             {"current_category", "category"}};
        for (const auto& [key, column] : fills)
            if (common::trim(text_in(payload, key)).empty())
                payload[key] = current_entry->text(column);
        payload["current_horse_details"] = current_entry->text("horse_details");
    }
    // The category is shown only where it tells starts apart. Blank categories are not counted, so
    // one named category beside blanks leaves the column empty.
    const bool show_category = categories.size() > 1;
    Json upcoming = Json::array();
    static const char* const labels[] = {"Versenyzik", "Felkészül", "Kapuban"};
    for (const auto& entry : entries) {
        // An ended start is left out even if it is the current one; the next open start then takes
        // the first place and its label.
        if (terminal(common::fold_text(entry.text("status"))))
            continue;
        // Without a current start order nothing is dropped here, and the list holds all starts
        // that have not ended.
        if (current && entry.integer("start_order") < *current)
            continue;
        // Counts the rows already listed, not the difference of start orders, so withdrawn starts
        // and gaps in the numbering do not add to the wait.
        const auto ahead = static_cast<long long>(upcoming.size());
        const bool is_current = current_entry && entry.integer("id") == current_entry->integer("id");
        Json row = Json::object();
        row["order"] = entry.integer("start_order");
        // The current row repeats the names in the payload, which the fills above have completed,
        // so the list and the current start show the same text.
        row["rider"] = is_current ? text_in(payload, "current_rider") : entry.text("rider_name");
        row["horse"] = is_current ? text_in(payload, "current_horse") : entry.text("horse_name");
        row["category"] = show_category ? entry.text("category") : std::string();
        row["status"] = ahead < 3 ? labels[ahead] : "Várakozik";
        row["starts_ahead"] = ahead;
        // Two minutes are reckoned for each start ahead, from the fourth row on: 3 ahead gives 6
        // and 5 ahead gives 10. The first three rows have a label of their own and a null
        // estimate.
        row["estimated_minutes"] = ahead >= 3 ? Json(2 * ahead) : Json();
        upcoming.push_back(std::move(row));
    }
    payload["upcoming"] = std::move(upcoming);
    // Null when the current start order is missing or is not in the start list.
    payload["start_position"] = position ? Json(static_cast<long long>(*position)) : Json();
    // An empty start list leaves a start_total that the payload already has.
    if (!entries.empty())
        payload["start_total"] = static_cast<long long>(entries.size());
}

// Matches each row to an entry, compares it column by column and saves just the entries that
// differ. Rows without a match, with an official entry or with a status outside the writable set
// are passed over, and the rest are still written.
int persist_warmapp_results(Session& session, const Record& competition, const Json& payload)
{
    // In a payload marked this way, faults and time can be those of the jump-off, as
    // warmapp_embedded_jump_off sets them. Writing them would overwrite the figures of the round
    // itself.
    if ((payload.contains("championship_jump_off_active") &&
         payload["championship_jump_off_active"] == true) ||
        !payload.contains("results") || !payload["results"].is_array() || payload["results"].empty())
        return 0;
    EntryIndex index(competition_entries(session, competition.integer("id")));
    static const std::set<std::string> writable = {"el", "vk", "wd", "ret", "finished"};
    // A set of positions, so two rows that match the same entry lead to one update and count once.
    std::set<std::size_t> changed;
    for (const auto& row : payload["results"]) {
        if (!row.is_object())
            continue;
        const auto at =
            index.match(text_in(row, "rider"), text_in(row, "horse"), order_of(row, "start_order"));
        if (!at)
            continue;
        auto& entry = index.entries[*at];
        if (common::fold_text(entry.text("result_source")) == "official")
            continue;
        // A row without a status counts as finished.
        auto status = common::fold_text(text_in(row, "status"));
        if (status.empty())
            status = "finished";
        if (!writable.count(status))
            continue;
        std::vector<std::pair<const char*, Value>> values = {
            {"status", Value{status}},
            {"time_seconds", real_value(row, "time")},
            {"faults", real_value(row, "faults")},
            {"jump_off_faults", real_value(row, "jump_off_faults")},
            {"jump_off_time", real_value(row, "jump_off_time")},
            {"style_score", real_value(row, "style_score")},
            {"style_total", real_value(row, "style_total")},
            {"result_source", Value{std::string("warmapp")}},
        };
        // The rank is treated differently from the columns above: a row without one leaves the
        // stored rank as it is.
        if (const auto rank = order_of(row, "rank"))
            values.emplace_back("rank", Value{static_cast<std::int64_t>(*rank)});
        bool differs = false;
        for (auto& [column, value] : values) {
            // Comparing first keeps a repeated poll with the same figures from writing or
            // committing. The source column takes part, so taking over an entry from another
            // source counts as a change even if its figures agree.
            if (entry.value(column) != value) {
                entry.set(column, value);
                differs = true;
            }
        }
        if (differs)
            changed.insert(*at);
    }
    for (const auto at : changed)
        update(session, index.entries[at]);
    if (!changed.empty())
        session.commit();
    return static_cast<int>(changed.size());
}

// Answers from the cache while the entry is less than 2 seconds old and computes the markers again
// otherwise. The lock is held during the computation, so a second thread that asks meanwhile waits
// and then finds the new entry.
const std::vector<nlohmann::ordered_json>& MarkerCache::markers(Session& session, const Record& competition,
                                                                const void* engine)
{
    std::lock_guard lock(m_lock);
    // The engine is part of the key so that equal ids in two databases do not share markers.
    const Key key{engine, competition.text("event_id"), competition.integer("id")};
    // Taken before the computation, so the time spent computing counts towards the 2 seconds.
    const auto now = session.clock().monotonic();
    auto found = m_entries.find(key);
    if (found != m_entries.end() && common::seconds_between(found->second.first, now) < 2.0)
        return found->second.second;
    auto computed = championship::competition_entrant_markers(session, competition);
    // Only a new key can empty the cache; refreshing an existing one at 128 entries leaves the
    // others in place.
    if (found == m_entries.end() && m_entries.size() >= 128)
        m_entries.clear();
    auto& slot = m_entries[key];
    slot.first = now;
    slot.second = std::move(computed);
    return slot.second;
}

MarkerCache& MarkerCache::process()
{
    static MarkerCache cache;
    return cache;
}

// Counts expired entries too, since age alone does not remove them.
std::size_t MarkerCache::size() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

const std::vector<nlohmann::ordered_json>&
warmapp_carried_markers(Session& session, const Record& competition, const void* engine)
{
    return MarkerCache::process().markers(session, competition, engine);
}

// Splits a running total into the carried points and the faults of the current course, for each
// result row and for the current start. It expects faults that still hold the running total and
// does not look at the flag it sets. It has to run before the results are persisted, as the
// entries take their faults from these rows.
void normalize_warmapp_championship_carried_points(Session& session, const Settings& settings,
                                                   const Record& competition, Json& payload,
                                                   const void* engine)
{
    if (!settings.warmapp_adds_championship_carried_points)
        return;
    std::map<std::int64_t, const nlohmann::ordered_json*> by_entry;
    for (const auto& marker : warmapp_carried_markers(session, competition, engine)) {
        if (marker.value("championship_final", false) != true)
            continue;
        const auto scoring = text_in(marker, "scoring");
        // Rows of a final with any other scoring keep their faults as WarmApp sent them.
        if (scoring != "faults_sum" && scoring != "time_penalty_217")
            continue;
        if (const auto id = order_of(marker, "entry_id"))
            by_entry[*id] = &marker;
    }
    if (by_entry.empty())
        return;
    EntryIndex index(competition_entries(session, competition.integer("id")));
    // Converts one row in place and answers whether it did. A row without an entry, a marker or
    // usable faults is left untouched.
    auto convert = [&](Json& row, const char* order_key) {
        auto order = order_of(row, order_key);
        const auto at = index.match(text_in(row, "rider"), text_in(row, "horse"),
                                    order ? order : std::optional<long long>(0));
        if (!at)
            return false;
        const auto marker = by_entry.find(index.entries[*at].integer("id"));
        if (marker == by_entry.end() || !row.contains("faults") || row["faults"].is_null())
            return false;
        const auto total = warmapp_number(row["faults"]);
        const Json carried_value =
            marker->second->contains("carried_points") ? Json((*marker->second)["carried_points"]) : Json();
        // Absent, null and empty carried points count as 0. Any other value that cannot be read
        // gives no number, and the row is then skipped rather than converted with a guess.
        const auto carried =
            carried_value.is_null() || (carried_value.is_string() && carried_value.get<std::string>().empty())
                ? std::optional<double>(0.0)
                : warmapp_number(carried_value);
        // Boolean faults are refused separately, whatever number warmapp_number may have read from
        // them.
        if (!total || !carried || row["faults"].is_boolean())
            return false;
        // If the course part of a total of 12 with 4 carried is 8, the row gets faults 8, carried
        // points 4 and a championship total of 12. Without an answer the day counts as 0 and the
        // total equals the carried points.
        const auto day = championship::warmapp_current_course_faults(*total, *carried).value_or(0.0);
        row["warmapp_championship_total"] = *carried + day;
        row["championship_carried_points"] = *carried;
        row["warmapp_faults_include_championship_base_points"] = true;
        row["faults"] = day;
        // Recomputed from the new faults, since the old sum may still contain the carried points.
        // Faults of 8 and jump-off faults of 4 give 12.
        if (row.contains("combined_faults"))
            row["combined_faults"] = day + number_in(row, "jump_off_faults").value_or(0.0);
        return true;
    };
    if (payload.contains("results") && payload["results"].is_array())
        for (auto& row : payload["results"])
            if (row.is_object())
                convert(row, "start_order");
    // The current start has its fields under other keys, so it is put into a temporary row that
    // convert can handle. Its start order falls back to current_order when current_start_order is
    // absent or blank.
    Json current = {{"rider", text_in(payload, "current_rider")},
                    {"horse", text_in(payload, "current_horse")},
                    {"start_order", payload.contains("current_start_order") &&
                                            !text_in(payload, "current_start_order").empty()
                                        ? payload["current_start_order"]
                                        : payload.value("current_order", Json())},
                    {"faults", payload.value("faults", Json())}};
    // The payload is touched only after a conversion; otherwise its own faults stay.
    if (convert(current, "start_order")) {
        for (const char* key : {"faults", "warmapp_championship_total", "championship_carried_points",
                                "warmapp_faults_include_championship_base_points"})
            payload[key] = current[key];
    }
}

Json warmapp_embedded_jump_off(const Json& payload, const Json& source_faults)
{
    std::vector<Json> rows;
    if (payload.contains("results") && payload["results"].is_array()) {
        for (const auto& row : payload["results"]) {
            // A jump-off time is what makes a row part of the jump-off; jump-off faults alone are
            // not enough.
            if (!row.is_object() || !row.contains("jump_off_time") || row["jump_off_time"].is_null())
                continue;
            Json copy = row;
            copy["faults"] = row.value("jump_off_faults", Json());
            copy["time"] = row["jump_off_time"];
            rows.push_back(std::move(copy));
        }
    }
    // Before anyone has a jump-off time the payload goes back unchanged, still showing the round.
    if (rows.empty())
        return payload;
    auto finished = [](const Json& row) { return common::fold_text(text_in(row, "status")) == "finished"; };
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
        // false sorts before true, so finished rows come first, then fewer faults, then the
        // shorter time. Finished with 0 faults in 38.2 goes before finished with 4 in 35.0, and
        // both before an eliminated row whose missing numbers count as 0.
        const auto ka = std::make_tuple(!finished(a), number_in(a, "faults").value_or(0.0),
                                        number_in(a, "time").value_or(0.0));
        const auto kb = std::make_tuple(!finished(b), number_in(b, "faults").value_or(0.0),
                                        number_in(b, "time").value_or(0.0));
        return ka < kb;
    });
    Json current_rank;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Finished rows lead the list, so their ranks run from 1 without gaps; the others get a
        // null rank.
        rows[i]["rank"] = finished(rows[i]) ? Json(static_cast<long long>(i) + 1) : Json();
        if (current_rank.is_null() && text_in(rows[i], "rider") == text_in(payload, "current_rider") &&
            text_in(rows[i], "horse") == text_in(payload, "current_horse"))
            current_rank = rows[i]["rank"];
    }
    Json out = payload;
    out["championship_jump_off_active"] = true;
    out["second_round_active"] = false;
    out["result_mode"] = "faults_time";
    out["competition"] = text_in(payload, "competition") + " – Összevetés";
    // The caller took this value before the round and carried point steps, so the current start
    // shows the faults as the live payload first had them.
    out["faults"] = source_faults;
    out["results"] = Json(rows);
    out["current_rank"] = current_rank;
    return out;
}

// Checks the event, loads the status, completes the payload and wraps it in the response. The
// early returns come before anything is written. Round states and entries are then changed under
// the round lock, and the display-only steps follow after it is released.
std::optional<Json> warmapp_event_live_result(Session& session, const std::string& event_id,
                                              common::UtcTime now, const WarmAppContext& context)
{
    // Checked before the download, so an event that is not public, has another live source or is
    // outside its live window causes no request.
    const auto event = find(session, "events", Value{event_id});
    if (!event || live::event_live_source(*event) != "warmapp" || !event->boolean("is_public") ||
        !live::live_event_window_open(event, now))
        return std::nullopt;
    WarmAppStatusSnapshot snapshot;
    try {
        // A copy, because the context is const; the session's clock fills in when the caller gave
        // none.
        auto load = context.load;
        if (!load.clock)
            load.clock = &session.clock();
        // Seconds become whole milliseconds, so a setting of 2.5 gives 2500.
        snapshot = load_warmapp_status(event_id, context.settings.warmapp_firebase_url,
                                       std::chrono::milliseconds(static_cast<long long>(
                                           context.settings.warmapp_timeout_seconds * 1000.0)),
                                       load);
    } catch (...) {
        context.log(fmt::format("A WarmApp élő állapota nem tölthető le: {}: {}", event_id,
                                what_of(std::current_exception())));
        return std::nullopt;
    }
    const auto& raw = snapshot.status;
    // A record that names another event is refused before any of its results can reach this
    // event's entries.
    if (!warmapp_status_matches_event(raw, event_id)) {
        const auto& competition_object = raw.value("Competition", Json::object());
        context.log(fmt::format("WarmApp eseményazonosító-eltérés, az élő adat elutasítva: VYX={} WarmApp={}",
                                event_id, common::trim(text_in(competition_object, "EventId"))));
        return std::nullopt;
    }
    auto payload = warmapp_live_payload(raw, now);
    // Copied now because the steps below may replace the faults in the payload; the embedded
    // jump-off needs the earlier value.
    const Json source_faults = payload["faults"];
    auto competition = warmapp_competition(session, event_id, payload);
    if (!competition) {
        context.log(fmt::format("A WarmApp aktuális versenyszáma nincs a hivatalos startlistában: {} / {}",
                                event_id, text_in(payload, "competition_external_id")));
        return std::nullopt;
    }
    // The start list's name replaces WarmApp's only now, after warmapp_competition has used the
    // latter for its search.
    payload["competition"] = competition->text("name");
    auto result_mode = competition->text("result_mode");
    if (result_mode.empty())
        result_mode = "faults_time";
    payload["result_mode"] = result_mode;
    // The adjudication known to the system goes first; WarmApp's own text is used when that is
    // empty.
    auto adjudication = live::competition_adjudication(session, *competition);
    if (adjudication.empty())
        adjudication = common::trim(text_in(payload, "adjudication"));
    payload["adjudication"] = adjudication;
    // Ranks are set before the results are persisted, so the entries receive them.
    rank_provisional_warmapp_results(payload, result_mode);
    // Also fills in a blank current rider and horse, by which the carried points and the jump-off
    // steps find the current start.
    warmapp_upcoming(session, *competition, payload);

    // Declared outside the block because the jump-off check below still needs it after the lock is
    // released.
    std::optional<championship::Json> state;
    {
        championship::RoundLock lock(session);
        championship::observe_warmapp_competition(session, *competition);
        championship::RoundLock::rejoin(session);
        state = championship::round_state(session, *competition);
        championship::RoundLock::rejoin(session);
        // Remembers whether a round was applied before the results were written; the second look
        // at the state depends on it.
        const bool had_state = state.has_value();
        // A competition with a round state gets its figures from that round; the carried points
        // are subtracted here only when there is none.
        if (state)
            payload = championship::apply_warmapp_round(session, *competition, payload, raw, state);
        else
            normalize_warmapp_championship_carried_points(session, context.settings, *competition, payload,
                                                          context.engine);
        persist_warmapp_results(session, *competition, payload);
        // persist_warmapp_results may have committed the session, so the lock is rejoined before
        // the round state is read again.
        championship::RoundLock::rejoin(session);
        // The results just written can bring a round state into being. It is applied in the same
        // call then, and a state that was there before is not applied a second time.
        if (!had_state) {
            state = championship::round_state(session, *competition);
            if (state)
                payload = championship::apply_warmapp_round(session, *competition, payload, raw, state);
        }
        session.commit();
    }
    const auto& raw_competition = raw.value("Competition", Json::object());
    const auto mode = raw_competition.contains("ElbiralasMod") ? raw_competition["ElbiralasMod"] : Json();
    // The mode must be a JSON number; a text "5" does not count. An existing round state rules
    // this display out.
    if (!state && mode.is_number() && mode.get<double>() == 5.0) {
        const auto& markers = warmapp_carried_markers(session, *competition, context.engine);
        const bool final_day =
            std::any_of(markers.begin(), markers.end(), [](const nlohmann::ordered_json& marker) {
                return marker.value("championship_final", false) == true;
            });
        if (final_day)
            payload = warmapp_embedded_jump_off(payload, source_faults);
    }
    payload = live::authoritative_live_payload(session, competition, std::move(payload));
    // After a failed download the snapshot is an older cached copy; it is still shown, but marked
    // as offline.
    const bool online = !snapshot.fetch_failed;
    // A clock may run only in an active session of a fresh status; on an old copy it would go on
    // counting with nothing to stop it.
    if (payload.value("protocol_session_active", false) != true || !online) {
        payload["timer_running"] = false;
        payload["protocol_session_active"] = false;
    }
    Json response = Json::object();
    response["event_id"] = event_id;
    response["event_name"] = event->text("name");
    response["event_venue"] = event->text("venue");
    response["competition_id"] = competition->integer("id");
    response["competition"] = competition->text("name");
    // A snapshot without a fetch time is dated with the current time.
    response["updated_at"] =
        common::utc_iso(snapshot.fetched_at == common::UtcTime{} ? now : snapshot.fetched_at);
    response["server_time"] = common::utc_iso(now);
    response["server_online"] = online;
    response["live_source"] = "warmapp";
    response["payload"] = std::move(payload);
    live::decorate_live_availability(session, response, now);
    return response;
}

// If building the result throws, the stored snapshot and the cached answers both stay as they
// were.
std::optional<Json> refresh_warmapp_live_snapshot(App& app, Session& session, const std::string& event_id,
                                                  const WarmAppContext& context)
{
    auto result = warmapp_event_live_result(session, event_id, session.clock().now_utc(), context);
    auto& memory = live::live_memory(app);
    if (result)
        memory.put_warmapp(event_id, *result);
    else
        memory.remove_warmapp(event_id);
    // Dropped in both cases and after the memory has changed, so an answer built from now on sees
    // the new state and not the old snapshot.
    app.invalidate_public_response_cache(event_id);
    return result;
}

// Opens its own session. For an event that no longer exists it clears the snapshot and the cached
// answers instead of loading anything.
int persist_configured_warmapp_event(App& app, const std::string& event_id, const WarmAppContext& context)
{
    auto session = app.database().session();
    if (!find(session, "events", Value{event_id})) {
        live::live_memory(app).remove_warmapp(event_id);
        app.invalidate_public_response_cache(event_id);
        return 0;
    }
    const auto result = refresh_warmapp_live_snapshot(app, session, event_id, context);
    // Commits also when there is no live result.
    session.commit();
    if (!result || !result->contains("payload"))
        return 0;
    const auto& payload = (*result)["payload"];
    // This counts the rows shown in the payload, not the entries that were changed.
    return payload.contains("results") && payload["results"].is_array()
               ? static_cast<int>(payload["results"].size())
               : 0;
}

} // namespace vyx::web::warmapp
