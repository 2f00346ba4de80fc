#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "common/text.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/championship/lookups.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web::championship
{
namespace
{

using Plain = common::Json;

Json ordered(const Plain& value)
{
    return Json::parse(value.dump());
}

Plain plain(const Json& value)
{
    return Plain::parse(value.dump());
}

std::optional<double> number(const Plain& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || found->is_boolean())
        return std::nullopt;
    if (found->is_number())
        return found->get<double>();
    if (found->is_string()) {
        try {
            std::size_t used = 0;
            const auto text = common::trim(found->get<std::string>());
            const double value = std::stod(text, &used);
            if (used == text.size() && std::isfinite(value))
                return value;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<double> number(const Json& object, const char* key)
{
    return number(plain(object), key);
}

std::string text(const Plain& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

Plain optional_number(std::optional<double> value)
{
    return value ? Plain(*value) : Plain(nullptr);
}

bool contains(const std::string& folded, const char* marker)
{
    return folded.find(marker) != std::string::npos;
}

bool second_round_category(const std::string& category)
{
    const auto folded = identity_fold(category);
    return contains(folded, "masodik start") || contains(folded, "masodik fordulo");
}

// The clock runs, or the running result carries a start.
bool clock_active(const Plain& payload, const Plain& raw)
{
    if (payload.is_object() && payload.value("timer_running", Plain(false)) == true)
        return true;
    if (!raw.is_object() || !raw.contains("Result") || !raw["Result"].is_object())
        return false;
    const auto& start = raw["Result"].value("Start", Plain(nullptr));
    if (start.is_number())
        return start.get<double>() != 0;
    return start.is_string() && !common::trim(start.get<std::string>()).empty() && start != "0";
}

// The one championship category this competition feeds on a final day, with its championship.
std::optional<std::pair<Record, std::string>> final_category(Session& session, const Record& competition)
{
    const auto championship =
        for_event(session, competition.text("event_id"), competition.text("external_id"));
    if (!championship)
        return std::nullopt;
    std::set<std::string> names;
    std::string name;
    for (const auto& mapping : competition_category_map(*championship, competition.text("event_id"),
                                                        competition.text("external_id"))) {
        if (!mapping.final || mapping.championship_category.empty())
            continue;
        if (names.insert(fold_case(mapping.championship_category)).second)
            name = mapping.championship_category;
    }
    if (names.size() != 1)
        return std::nullopt;
    return std::make_pair(*championship, name);
}

std::optional<Record> tie_break_of(Session& session, const std::string& championship_id,
                                   const std::string& category)
{
    const auto rows =
        session.query("SELECT \"id\" FROM \"championship_tie_breaks\" WHERE \"championship_id\" = :p0 "
                      "AND lower(\"category\") = lower(:p1) ORDER BY \"id\"",
                      {Value{championship_id}, Value{category}}, {ColumnKind::integer});
    if (rows.empty())
        return std::nullopt;
    return find(session, tables::CHAMPIONSHIP_TIE_BREAKS, rows.front().front());
}

} // namespace

std::vector<Json> ordered_jump_off_candidates(Session& session, const Record& competition, const Json& state,
                                              const Record& championship, const std::string& category)
{
    (void)competition;
    auto candidates = tie_break_candidates(session, championship, category);
    const Json view = public_round(state);
    std::map<std::pair<std::string, std::string>, std::pair<std::optional<double>, std::optional<double>>>
        results;
    for (const Json& row : view["rows"])
        results[identity(text_or(row, "rider_name"), text_or(row, "horse_name"))] = {
            number(row, "jump_off_faults"), number(row, "jump_off_time")};
    constexpr double LOW = -std::numeric_limits<double>::infinity();
    struct Keyed
    {
        Json row;
        bool has_faults;
        double faults;
        double time;
        std::size_t position;
    };
    std::vector<Keyed> keyed;
    bool any_complete = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto found =
            results.find(identity(text_or(candidates[i], "rider"), text_or(candidates[i], "horse")));
        std::optional<double> faults, time;
        if (found != results.end())
            std::tie(faults, time) = found->second;
        any_complete = any_complete || (faults && time);
        keyed.push_back({candidates[i], faults.has_value(), faults.value_or(LOW), time.value_or(LOW), i});
    }
    if (!any_complete)
        return candidates;
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::make_tuple(a.has_faults, a.faults, a.time, -static_cast<double>(a.position)) >
               std::make_tuple(b.has_faults, b.faults, b.time, -static_cast<double>(b.position));
    });
    std::vector<Json> out;
    for (Keyed& item : keyed)
        out.push_back(std::move(item.row));
    return out;
}

Plain apply_championship_jump_off(Session& session, const Record& competition, Plain payload, Json& state)
{
    const auto target = final_category(session, competition);
    if (!target)
        return payload;
    const auto& [championship, category] = *target;
    const Json view = public_round(state);
    const Json course = view["jump_off_course"];
    auto record = tie_break_of(session, championship.text("id"), category);
    if (!record) {
        const auto candidates =
            ordered_jump_off_candidates(session, competition, state, championship, category);
        if (candidates.size() < 2)
            return payload;
        Record created(tables::CHAMPIONSHIP_TIE_BREAKS);
        created.set("championship_id", championship.text("id"))
            .set("category", category)
            .set("title", category + " összevetés")
            .set("status", "running")
            .set("course_json", course.dump());
        record = insert(session, created);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Record entry(tables::CHAMPIONSHIP_TIE_BREAK_ENTRIES);
            entry.set("session_id", record->integer("id"))
                .set("entrant_key", text_or(candidates[i], "key"))
                .set("start_order", static_cast<std::int64_t>(i + 1))
                .set("rider_name", text_or(candidates[i], "rider"))
                .set("horse_name", text_or(candidates[i], "horse"))
                .set("club", text_or(candidates[i], "club"))
                .set("status", "not_started");
            insert(session, entry);
        }
    }
    auto entries = tie_break_entries(session, record->integer("id"));
    if (record->text("status") != "official") {
        if (payload.contains("results") && payload["results"].is_array()) {
            for (const Plain& row : payload["results"]) {
                const auto status = common::ascii_lower(common::trim(text(row, "status")));
                if (!contains(identity_fold(text(row, "category")), "osszevetes") || !terminal_status(status))
                    continue;
                const auto key = identity(text(row, "rider"), text(row, "horse"));
                for (Record& entry : entries) {
                    if (identity(entry.text("rider_name"), entry.text("horse_name")) != key)
                        continue;
                    const auto faults = number(row, "faults");
                    const auto time = number(row, "time");
                    entry.set("faults", faults ? Value{*faults} : Value{})
                        .set("time_seconds", time ? Value{*time} : Value{})
                        .set("status", status);
                    update(session, entry);
                }
            }
        }
        const bool all_terminal = std::all_of(entries.begin(), entries.end(), [](const Record& entry) {
            return terminal_status(entry.text("status"));
        });
        record->set("status", all_terminal ? "finished" : "running");
        update(session, *record);
        session.commit();
        RoundLock::rejoin(session);
    }
    std::vector<const Record*> finished;
    for (const Record& entry : entries) {
        if (terminal_status(entry.text("status")))
            finished.push_back(&entry);
    }
    std::stable_sort(finished.begin(), finished.end(), [](const Record* a, const Record* b) {
        const auto key = [](const Record* e) {
            return std::make_tuple(common::trim(fold_case(e->text("status"))) != "finished",
                                   e->optional_real("faults").value_or(0.0),
                                   e->optional_real("time_seconds").value_or(0.0));
        };
        return key(a) < key(b);
    });
    payload["championship_jump_off_active"] = true;
    payload["second_round_active"] = false;
    payload["competition"] = competition.text("name") + " – Összevetés";
    payload["result_mode"] = "faults_time";
    const Json* obstacles = member(course, "obstacles");
    payload["jump_off_obstacles"] = obstacles && obstacles->is_array() ? plain(*obstacles) : Plain::array();
    payload["second_round_jump_off_course"] = plain(course);
    Plain results = Plain::array();
    std::int64_t place = 0;
    for (const Record* entry : finished) {
        const auto status = common::trim(fold_case(entry->text("status")));
        ++place;
        results.push_back({{"rider", entry->text("rider_name")},
                           {"horse", entry->text("horse_name")},
                           {"club", entry->text("club")},
                           {"faults", optional_number(entry->optional_real("faults"))},
                           {"time", optional_number(entry->optional_real("time_seconds"))},
                           {"status", status},
                           {"rank", status == "finished" ? Plain(place) : Plain(nullptr)}});
    }
    Plain upcoming = Plain::array();
    for (const Record& entry : entries) {
        if (!terminal_status(entry.text("status")))
            upcoming.push_back({{"rider", entry.text("rider_name")},
                                {"horse", entry.text("horse_name")},
                                {"order", entry.integer("start_order")},
                                {"status", "Várakozik"}});
    }
    payload["results"] = results;
    payload["upcoming"] = upcoming;
    payload["start_total"] = entries.size();
    const auto current = identity(text(payload, "current_rider"), text(payload, "current_horse"));
    payload["current_rank"] = nullptr;
    for (const Plain& row : results) {
        if (identity(text(row, "rider"), text(row, "horse")) == current)
            payload["current_rank"] = row["rank"];
    }
    for (const Record& entry : entries) {
        if (identity(entry.text("rider_name"), entry.text("horse_name")) != current)
            continue;
        payload["start_position"] = finished.size() + (terminal_status(entry.text("status")) ? 0 : 1);
        std::string details;
        for (const Json& row : state["rows"]) {
            if (identity(text_or(row, "rider_name"), text_or(row, "horse_name")) == current)
                details = text_or(row, "horse_details");
        }
        payload["current_horse_details"] = details;
    }
    return payload;
}

Plain apply_warmapp_round(Session& session, const Record& competition, Plain payload, const Plain& raw,
                          std::optional<Json>& given)
{
    if (!given)
        return payload;
    Json& state = *given;
    const Json first_view = public_round(state);
    const auto current_category = text(payload, "current_category");
    if (flag(first_view, "completed", false) &&
        (contains(identity_fold(current_category), "osszevetes") || flag(state, "jump_off_started", false))) {
        state["jump_off_started"] = true;
        save_state(session, competition, state);
        return apply_championship_jump_off(session, competition, std::move(payload), state);
    }
    std::map<std::string, const Json*> rows_by_id;
    for (const Json& row : state["rows"])
        rows_by_id[std::to_string(row.value("id", std::int64_t{0}))] = &row;
    if (text_or(state, "faults_basis") != "championship_total_v1") {
        if (!state.contains("second_results") || !state["second_results"].is_object())
            state["second_results"] = Json::object();
        for (auto& [id, result] : state["second_results"].items()) {
            if (!result.is_object())
                continue;
            const auto total = number(result, "jump_off_faults");
            const auto found = rows_by_id.find(id);
            const auto faults =
                second_round_faults(total, found != rows_by_id.end() ? *found->second : Json::object());
            result["warmapp_championship_total"] = total ? Json(*total) : Json(nullptr);
            result["jump_off_faults"] = faults ? Json(*faults) : Json(nullptr);
            result["combined_faults"] = number(result, "faults").value_or(0.0) + faults.value_or(0.0);
        }
        state["faults_basis"] = "championship_total_v1";
    }
    std::map<std::pair<std::string, std::string>, Json*> active;
    for (Json& row : state["rows"]) {
        if (!terminal_status(text_or(row, "status")))
            active[identity(text_or(row, "rider_name"), text_or(row, "horse_name"))] = &row;
    }
    const auto current_key = identity(text(payload, "current_rider"), text(payload, "current_horse"));
    Json* current = active.count(current_key) ? active[current_key] : nullptr;
    const auto repeat = [](const Plain& row, const Json& state_row) {
        if (number(row, "jump_off_time"))
            return false;
        const auto faults = number(row, "faults");
        const auto time = number(row, "time");
        const auto first_time = number(state_row, "first_round_time");
        if (!faults || !time || !first_time)
            return false;
        const auto near = [](std::optional<double> a, double b) {
            return a && std::fabs(*a - b) <= 0.000001;
        };
        return (near(number(state_row, "first_round_faults"), *faults) ||
                near(number(state_row, "championship_start_total"), *faults)) &&
               near(first_time, *time);
    };
    const Plain rows =
        payload.contains("results") && payload["results"].is_array() ? payload["results"] : Plain::array();
    const bool running = clock_active(payload, raw);
    bool started = flag(state, "started", false);
    if (current != nullptr) {
        bool genuine = false;
        for (const Plain& row : rows) {
            const auto found = active.find(identity(text(row, "rider"), text(row, "horse")));
            genuine = genuine || (found != active.end() && !repeat(row, *found->second));
        }
        if ((second_round_category(current_category) && running) ||
            (flag(state, "source_switched_away", false) && running) || genuine)
            started = true;
    }
    state["started"] = started;
    if (started) {
        for (const Plain& row : rows) {
            const auto found = active.find(identity(text(row, "rider"), text(row, "horse")));
            if (found == active.end())
                continue;
            const Json& state_row = *found->second;
            if (repeat(row, state_row) && !second_round_category(text(row, "category")))
                continue;
            Plain result = row;
            result["start_order"] = plain(state_row.value("start_order", Json(nullptr)));
            result["category"] = text_or(state_row, "category");
            const auto first_faults = number(state_row, "first_round_faults");
            result["faults"] = optional_number(first_faults);
            result["time"] = optional_number(number(state_row, "first_round_time"));
            auto faults = number(row, "jump_off_faults");
            if (!faults)
                faults = second_round_faults(number(row, "faults"), state_row);
            auto time = number(row, "jump_off_time");
            if (!time)
                time = number(row, "time");
            result["jump_off_faults"] = optional_number(faults);
            result["jump_off_time"] = optional_number(time);
            result["combined_faults"] = first_faults.value_or(0.0) + faults.value_or(0.0);
            result["warmapp_championship_total"] =
                number(state_row, "championship_start_total").value_or(0.0) + faults.value_or(0.0);
            state["second_results"][std::to_string(state_row.value("id", std::int64_t{0}))] = ordered(result);
        }
    }
    save_state(session, competition, state);
    const Json view = public_round(state);

    payload["second_round_ready"] = true;
    payload["second_round_active"] = true;
    payload["second_round_started"] = started;
    const Json* settings = nullptr;
    const Json& all_settings = view["categories"];
    if (current != nullptr) {
        for (const Json& category : all_settings) {
            if (category["name"] == text_or(*current, "category"))
                settings = &category;
        }
    } else if (all_settings.size() == 1) {
        settings = &all_settings[0];
    }
    auto start_time = settings ? text_or(*settings, "start_time") : std::string();
    if (start_time.empty())
        start_time = text_or(state, "start_time");
    payload["second_round_start_time"] = start_time;
    payload["second_round_course"] =
        settings ? plain(settings->value("course", Json::object())) : Plain::object();
    payload["second_round_jump_off_course"] =
        settings ? plain(settings->value("jump_off_course", Json::object())) : Plain::object();
    Plain categories = Plain::array();
    for (const Json& category : all_settings)
        categories.push_back(plain(category));
    payload["second_round_categories"] = categories;
    payload["result_mode"] = "two_round";
    payload["competition"] = competition.text("name") + " – 2. forduló";
    payload["startlist"] = plain(view["rows"]);
    Plain results = Plain::array();
    for (const auto& [id, result] : state["second_results"].items())
        results.push_back(plain(result));
    payload["results"] = results;

    std::vector<Json> waiting;
    std::string waiting_category;
    if (started && current != nullptr) {
        payload["current_category"] = text_or(*current, "category");
        payload["current_club"] = text_or(*current, "club");
        payload["current_horse_details"] = text_or(*current, "horse_details");
        payload["current_order"] = plain(current->value("second_round_order", Json(nullptr)));
        payload["current_start_order"] = plain(current->value("start_order", Json(nullptr)));
        payload["current_jump_off_faults"] =
            running ? Plain(number(payload, "faults").value_or(0.0)) : Plain(nullptr);
        payload["current_jump_off_time"] = payload.value("time_seconds", Plain(nullptr));
        payload["faults"] = plain(current->value("first_round_faults", Json(nullptr)));
        payload["start_position"] = plain(current->value("second_round_order", Json(nullptr)));
    } else {
        std::string waiting_text = "A 2. forduló kezdésére várunk";
        const bool completed = flag(view, "completed", false);
        if (completed) {
            std::vector<double> totals;
            for (const Json& row : view["rows"]) {
                if (text_or(row, "status") == "finished")
                    totals.push_back(number(row, "championship_start_total").value_or(0.0) +
                                     number(row, "jump_off_faults").value_or(0.0));
            }
            std::sort(totals.begin(), totals.end());
            bool tied = false;
            for (std::size_t i = 0; i < totals.size() && i < 3; ++i)
                tied = tied || std::count(totals.begin(), totals.end(), totals[i]) > 1;
            payload["championship_jump_off_waiting"] = tied;
            if (tied) {
                payload["competition"] = competition.text("name") + " – Összevetés";
                if (const auto target = final_category(session, competition)) {
                    waiting = ordered_jump_off_candidates(session, competition, state, target->first,
                                                          target->second);
                    waiting_category = target->second;
                }
            }
            waiting_text = tied ? "Az összevetés kezdésére várunk" : "A 2. forduló befejeződött";
        }
        for (const char* key :
             {"current_rider", "current_horse", "current_category", "current_club", "current_horse_details"})
            payload[key] = "";
        payload["current_order"] = nullptr;
        payload["timer_running"] = false;
        payload["time_seconds"] = 0;
        payload["timer_status"] = waiting_text;
        payload["start_position"] = completed ? view["rows"].size() : 0;
    }
    Plain upcoming = Plain::array();
    if (!waiting.empty()) {
        std::int64_t order = 0;
        for (const Json& candidate : waiting)
            upcoming.push_back({{"order", ++order},
                                {"rider", text_or(candidate, "rider")},
                                {"horse", text_or(candidate, "horse")},
                                {"category", waiting_category},
                                {"status", "Várakozik"}});
        payload["start_total"] = waiting.size();
        payload["start_position"] = 0;
    } else {
        for (const Json& row : view["rows"]) {
            if (terminal_status(text_or(row, "status")))
                continue;
            const bool on_course = started && current != nullptr &&
                                   row.value("id", std::int64_t{0}) == current->value("id", std::int64_t{-1});
            upcoming.push_back({{"order", plain(row.value("second_round_order", Json(nullptr)))},
                                {"rider", text_or(row, "rider_name")},
                                {"horse", text_or(row, "horse_name")},
                                {"category", text_or(row, "category")},
                                {"status", on_course ? "Versenyzik" : "Várakozik"}});
        }
        payload["start_total"] = view["rows"].size();
    }
    payload["upcoming"] = upcoming;
    return payload;
}

} // namespace vyx::web::championship
