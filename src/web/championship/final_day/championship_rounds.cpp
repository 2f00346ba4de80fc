/*
 * Keeps the second round of a championship final as one JSON state per competition, held as text
 * in the system settings. round_state loads that state or freezes a new one from the finished
 * first round, then repairs first-round results in the entries and merges official second-round
 * results into the state. update_manual_state applies an operator's edit on top, and public_round
 * turns a state into the view for readers without storing anything. Loading and changing run under
 * RoundLock, whose database part ends with each commit, so code that commits and carries on has to
 * call rejoin.
 */
#include "web/championship/final_day/championship_rounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/rounding.h"
#include "common/text.h"
#include "web/championship/lookups.h"
#include "web/championship/standings.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web::championship
{
namespace
{

// terminal_status looks these up after trimming and case folding, so a status added here must be
// in its folded form or it will not match.
const std::set<std::string> TERMINAL = {"el", "vk", "wd", "dns", "ret", "finished"};
const char* const DEFAULT_CATEGORY = "Bajnokság";

// The public entry fields, in answer order.
const std::vector<const char*> ENTRY_FIELDS = {"id",
                                               "competition_id",
                                               "result_source",
                                               "start_order",
                                               "license_no",
                                               "rider_name",
                                               "horse_no",
                                               "horse_name",
                                               "horse_details",
                                               "club",
                                               "category",
                                               "status",
                                               "prize_huf",
                                               "time_seconds",
                                               "faults",
                                               "jump_off_faults",
                                               "jump_off_time",
                                               "rank",
                                               "exam_result",
                                               "adjusted_time",
                                               "style_score",
                                               "style_deduction",
                                               "style_total",
                                               "ideal_delta",
                                               "planned_start_time",
                                               "qualification_points",
                                               "trainer",
                                               "gender",
                                               "birth_year"};

// An alternative other than these four, such as an empty value, becomes JSON null, so callers get
// a key with null rather than a missing key.
Json value_json(const Value& value)
{
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    if (const auto* truth = std::get_if<bool>(&value))
        return *truth;
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return nullptr;
}

// Writes a key for each listed field, also when the entry holds no value for it. Frozen rows and
// first_results are both built from this, so a name added to ENTRY_FIELDS also lands in newly
// stored states.
Json entry_document(const Record& entry)
{
    Json out = Json::object();
    for (const char* field : ENTRY_FIELDS)
        out[field] = value_json(entry.value(field));
    return out;
}

// Reads a number or numeric text. Text must be numeric to its end: "12.5" gives 12.5, while "12 s"
// stops after two characters and gives nothing. Infinity, NaN, booleans and a missing key also
// give nothing.
std::optional<double> number_of(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr || value->is_boolean())
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        try {
            std::size_t used = 0;
            const auto text = common::trim(value->get<std::string>());
            const double parsed = std::stod(text, &used);
            if (used == text.size() && std::isfinite(parsed))
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

Json optional_number(std::optional<double> value)
{
    return value ? Json(*value) : Json(nullptr);
}

std::string lower_status(const Json& object, std::string_view key)
{
    return common::trim(fold_case(text_or(object, key)));
}

// Gives the group key used wherever rows are sorted into categories. A blank category falls back
// to the default name, so grouping by the raw field instead would split such rows off.
std::string row_category(const Json& row)
{
    const auto name = common::trim(text_or(row, "category"));
    return name.empty() ? DEFAULT_CATEGORY : name;
}

std::vector<Record> ordered_entries(Session& session, std::int64_t competition_id)
{
    return select(session, tables::ENTRIES, {{"competition_id", Value{competition_id}}},
                  {{"start_order"}, {"id"}});
}

// Tells a missing row (nullopt) from a row whose value is not text (empty string). save_state
// compares against this result, so a missing key never equals the new text and gets written.
std::optional<std::string> stored_text(Session& session, const std::string& key)
{
    const auto rows = session.query("SELECT \"value\" FROM \"system_settings\" WHERE \"key\" = :p0",
                                    {Value{key}}, {ColumnKind::text});
    if (rows.empty())
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&rows.front().front()))
        return *text;
    return std::string();
}

std::optional<Json> parse_state(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    try {
        auto state = Json::parse(*text);
        if (state.is_object())
            return state;
    } catch (const std::exception&) {
    }
    // A stored value that is no state document counts as no state; freezing writes a sound one.
    return std::nullopt;
}

// Category state: groups, order and missing settings (renumbering only the new categories).
void complete_categories(Json& state)
{
    // Non-const operator[] inserts null for a missing key, so this one test covers both a missing
    // and a malformed list.
    if (!state["rows"].is_array())
        state["rows"] = Json::array();
    // Set and vector work together: the set spots repeats, the vector keeps the order in which
    // categories first appear in the rows.
    std::vector<std::string> appearance;
    std::set<std::string> names;
    for (const Json& row : state["rows"]) {
        const auto name = row_category(row);
        if (names.insert(name).second)
            appearance.push_back(name);
    }
    // The stored order comes first, without duplicates and without names that no longer have rows;
    // new names follow by appearance. With stored order B, X, B and rows in A, B, A the result is
    // B, A.
    std::vector<std::string> order;
    std::set<std::string> placed;
    if (const Json* stored = member(state, "category_order"); stored && stored->is_array()) {
        for (const Json& name : *stored) {
            if (name.is_string() && names.count(name.get<std::string>()) && placed.insert(name).second)
                order.push_back(name.get<std::string>());
        }
    }
    for (const auto& name : appearance) {
        if (placed.insert(name).second)
            order.push_back(name);
    }
    if (!state["category_settings"].is_object())
        state["category_settings"] = Json::object();
    // Settings of a category that has lost its rows stay in this object; just the order list drops
    // the name.
    Json& settings = state["category_settings"];
    for (const auto& name : order) {
        // Missing settings mark a category as new. It inherits the start time and course of the
        // whole round, but starts with an empty jump-off course.
        if (!settings.contains(name) || !settings[name].is_object()) {
            Json created = Json::object();
            created["start_time"] = text_or(state, "start_time");
            const Json* course = member(state, "course");
            created["course"] = course && course->is_object() ? *course : Json::object();
            created["jump_off_course"] = Json::object();
            settings[name] = std::move(created);
            // Numbers the rows of the new category from 1 in their present order. Categories that
            // already have settings keep their numbers, which may have been set by hand.
            std::int64_t number = 0;
            for (Json& row : state["rows"]) {
                if (row_category(row) == name)
                    row["second_round_order"] = ++number;
            }
        } else if (!settings[name].contains("jump_off_course") ||
                   !settings[name]["jump_off_course"].is_object()) {
            settings[name]["jump_off_course"] = Json::object();
        }
    }
    Json list = Json::array();
    for (const auto& name : order)
        list.push_back(name);
    state["category_order"] = std::move(list);
}

// Fills in missing or wrongly typed top-level fields. Run it before complete_categories, which
// copies start_time and course into new categories, and before merge_official_results, which
// writes into second_results.
void apply_defaults(Json& state)
{
    if (!state.contains("version") || !state["version"].is_number_integer())
        state["version"] = 1;
    if (!state.contains("manual_authoritative"))
        state["manual_authoritative"] = false;
    if (!state.contains("start_time") || !state["start_time"].is_string())
        state["start_time"] = "";
    if (!state.contains("course") || !state["course"].is_object())
        state["course"] = Json::object();
    if (!state.contains("second_results") || !state["second_results"].is_object())
        state["second_results"] = Json::object();
    if (state["rows"].is_array()) {
        for (Json& row : state["rows"]) {
            if (!row.contains("status") || text_or(row, "status").empty())
                row["status"] = "not_started";
        }
    }
}

// Gives the first-round results as they stood at freezing. A stored first_results list is used
// even when empty; without one, the results are rebuilt from the rows.
std::vector<Json> frozen_first_results(const Json& state)
{
    std::vector<Json> out;
    if (const Json* list = member(state, "first_results"); list && list->is_array()) {
        for (const Json& item : *list) {
            if (item.is_object())
                out.push_back(item);
        }
        return out;
    }
    if (const Json* rows = member(state, "rows"); rows && rows->is_array()) {
        for (const Json& row : *rows) {
            // A row's plain status belongs to the second round, so the copy takes its status,
            // faults and time from the first_round_ fields. An absent first-round status is read
            // as finished.
            Json result = row;
            const auto status = text_or(row, "first_round_status");
            result["status"] = status.empty() ? "finished" : status;
            result["faults"] = row.value("first_round_faults", Json(nullptr));
            result["time_seconds"] = row.value("first_round_time", Json(nullptr));
            result["rank"] =
                row.contains("first_round_rank") ? row["first_round_rank"] : row.value("rank", Json(nullptr));
            // The copy stands for the first round alone, so second-round values carried by the row
            // must not remain in it.
            result["jump_off_faults"] = nullptr;
            result["jump_off_time"] = nullptr;
            out.push_back(std::move(result));
        }
    }
    return out;
}

// With integer set, a number loses its fraction, so 3.0 is stored as 3. Booleans, arrays and
// objects become an empty value.
Value json_value(const Json& value, bool integer)
{
    if (value.is_null())
        return Value{};
    if (value.is_string())
        return Value{value.get<std::string>()};
    if (integer && value.is_number())
        return Value{static_cast<std::int64_t>(value.get<double>())};
    if (value.is_number())
        return Value{value.get<double>()};
    return Value{};
}

// A federation start-list refresh may rewrite frozen pairs without their round-one result.
void restore_first_results(Session& session, const Json& state, std::vector<Record>& entries)
{
    bool repaired = false;
    for (const Json& frozen : frozen_first_results(state)) {
        // Pairs are matched by folded rider and horse names instead of by id, so differences in
        // accents do not separate a frozen pair from its entry.
        const auto key = identity(text_or(frozen, "rider_name"), text_or(frozen, "horse_name"));
        Record* entry = nullptr;
        for (Record& candidate : entries) {
            if (identity(candidate.text("rider_name"), candidate.text("horse_name")) == key) {
                entry = &candidate;
                break;
            }
        }
        // An official result outranks the frozen copy and is never overwritten here.
        if (entry == nullptr || common::trim(entry->text("result_source")) == "official")
            continue;
        // A time or a fault count is enough to count as a result. An entry that has one together
        // with a terminal status is intact and left alone.
        const bool has_result = entry->optional_real("time_seconds") || entry->optional_real("faults");
        if (terminal_status(entry->text("status")) && has_result)
            continue;
        auto status = lower_status(frozen, "status");
        if (status.empty())
            status = "finished";
        // A frozen status that is not terminal is no finished result, so there is nothing to put
        // back.
        if (!terminal_status(status))
            continue;
        for (const char* field : {"time_seconds", "faults", "adjusted_time", "style_score", "style_deduction",
                                  "style_total", "ideal_delta", "qualification_points"}) {
            // Null in the frozen copy means unknown, so the entry's present value stays. Copying
            // it would erase data that the refresh had delivered.
            if (const Json* value = member(frozen, field); value && !value->is_null())
                entry->set(field, json_value(*value, false));
        }
        // Rank is written as an integer, unlike the values above, hence the separate step.
        if (const Json* value = member(frozen, "rank"); value && !value->is_null())
            entry->set("rank", json_value(*value, true));
        entry->set("status", status);
        const auto source = text_or(frozen, "result_source");
        entry->set("result_source", source.empty() ? std::string("warmapp") : source);
        update(session, *entry);
        repaired = true;
    }
    // One commit covers all repaired entries. It also ends the transaction that holds the
    // PostgreSQL lock, which is why round_state calls rejoin right after this function.
    if (repaired)
        session.commit();
}

// Official second-round results of the start list, into the state; true when anything changed.
bool merge_official_results(Json& state, const std::vector<Record>& entries)
{
    bool changed = false;
    // The reference points into the state, so results written through it need no copying back.
    // apply_defaults has made sure that it is an object.
    Json& results = state["second_results"];
    for (const Json& row : state["rows"]) {
        const auto key = identity(text_or(row, "rider_name"), text_or(row, "horse_name"));
        const Record* entry = nullptr;
        for (const Record& candidate : entries) {
            if (identity(candidate.text("rider_name"), candidate.text("horse_name")) == key)
                entry = &candidate;
        }
        if (entry == nullptr || common::trim(entry->text("result_source")) != "official")
            continue;
        const auto status = common::trim(fold_case(entry->text("status")));
        const auto second_faults = entry->optional_real("jump_off_faults");
        const auto second_time = entry->optional_real("jump_off_time");
        // An official entry without second-round faults or time has not ridden yet and is skipped,
        // unless its status is one of the invalid ones, which is an outcome without numbers.
        if (!second_faults && !second_time && !INVALID_CHAMPIONSHIP_STATUSES.count(status))
            continue;
        Json result = Json::object();
        result["rider"] = entry->text("rider_name");
        result["horse"] = entry->text("horse_name");
        result["club"] = entry->text("club");
        const auto category = common::trim(text_or(row, "category"));
        result["category"] = category.empty() ? entry->text("category") : category;
        result["status"] = status.empty() ? std::string("finished") : status;
        result["start_order"] = row.value("start_order", Json(nullptr));
        const auto first_faults = number_of(row, "first_round_faults");
        result["faults"] = optional_number(first_faults);
        result["time"] = optional_number(number_of(row, "first_round_time"));
        result["jump_off_faults"] = optional_number(second_faults);
        result["jump_off_time"] = optional_number(second_time);
        // The total needs second-round faults; a missing first-round value counts as 0. First 4
        // and second 8 give 12, while first 4 and no second value give null.
        result["combined_faults"] =
            second_faults ? Json(first_faults.value_or(0.0) + *second_faults) : Json(nullptr);
        result["result_source"] = "official";
        // JSON object keys are strings, so the numeric row id is turned into text. public_round
        // looks results up with the same conversion.
        const auto id = std::to_string(row.value("id", std::int64_t{0}));
        // Comparing the whole result keeps repeated reads from reporting a change, and so from
        // saving, when the official data is the same as before.
        if (!results.contains(id) || results[id] != result) {
            results[id] = std::move(result);
            changed = true;
        }
    }
    if (changed)
        state["started"] = true;
    return changed;
}

std::optional<Record> championship_of(Session& session, const Record& competition)
{
    return for_event(session, competition.text("event_id"), competition.text("external_id"));
}

// Builds and saves the first state of the round, or returns nothing while the first round is still
// open. All entries must have a terminal status or be withdrawn in the standings, and at least one
// must be eligible.
std::optional<Json> freeze(Session& session, const Record& competition, const std::vector<Record>& entries)
{
    if (entries.empty())
        return std::nullopt;
    // A single stored jump-off time stops the freeze, since the start list is built from entries
    // that have not yet ridden the second round.
    for (const Record& entry : entries) {
        if (entry.optional_real("jump_off_time"))
            return std::nullopt;
    }
    const auto championship = championship_of(session, competition);
    std::optional<Json> table;
    // Pairs withdrawn from the championship may still have an open status in this competition.
    // Collecting them keeps such an entry from blocking the freeze below.
    std::set<std::pair<std::string, std::string>> withdrawn;
    if (championship) {
        table = standings(session, *championship);
        for (const Json& category : (*table)["categories"]) {
            for (const Json& row : category["rows"]) {
                if (!flag(row, "team", false) && text_or(row, "championship_status") == "wd")
                    withdrawn.insert(identity(text_or(row, "rider"), text_or(row, "horse")));
            }
        }
    }
    for (const Record& entry : entries) {
        if (!terminal_status(entry.text("status")) &&
            !withdrawn.count(identity(entry.text("rider_name"), entry.text("horse_name"))))
            return std::nullopt;
    }
    // Indexes the championship markers by entry id. Markers outside the final or with another
    // scoring are ignored, and the first marker for an entry wins.
    std::map<std::int64_t, Json> markers;
    for (Json& marker : competition_entrant_markers(session, competition)) {
        const auto scoring = text_or(marker, "scoring");
        if (flag(marker, "championship_final", false) &&
            (scoring == SCORING_FAULTS_SUM || scoring == SCORING_TIME_PENALTY_217)) {
            // The id must be read before the marker is moved into the map.
            const auto id = whole_number(marker, "entry_id");
            if (id && !markers.count(*id))
                markers.emplace(*id, std::move(marker));
        }
    }
    std::map<std::pair<std::string, std::string>, std::int64_t> positions;
    if (table) {
        for (const Json& category : (*table)["categories"]) {
            // Positions restart at 0 in each category and follow the order of the standings rows.
            std::int64_t position = 0;
            for (const Json& row : category["rows"])
                positions[identity(text_or(row, "rider"), text_or(row, "horse"))] = position++;
        }
    }
    // Holds pointers into the entries vector and the markers map, so neither may be changed while
    // this list is in use.
    struct Eligible
    {
        const Record* entry;
        const Json* marker;
        std::int64_t sort_value;
    };
    std::vector<Eligible> eligible;
    for (const Record& entry : entries) {
        const auto marker = markers.find(entry.integer("id"));
        // To start in the second round an entry needs a marker, the status finished and a fault
        // count. Terminal statuses such as "el" or "ret" let the freeze go on but earn no start.
        if (marker == markers.end() || common::trim(fold_case(entry.text("status"))) != "finished" ||
            !entry.optional_real("faults"))
            continue;
        // The standings position is preferred, then the rank in the marker. A pair with neither
        // keeps this high value and, as the sort is descending, starts before the placed pairs.
        std::int64_t value = 999'999;
        const auto found = positions.find(identity(entry.text("rider_name"), entry.text("horse_name")));
        if (found != positions.end()) {
            value = found->second;
        } else if (const auto rank = whole_number(marker->second, "championship_rank")) {
            value = *rank;
        }
        eligible.push_back({&entry, &marker->second, value});
    }
    if (eligible.empty())
        return std::nullopt;
    // Sorts in reverse order of placing: positions 0, 1, 2 start as 2, 1, 0, so the pair listed
    // first in the standings rides last. Equal values fall back to the first-round start order.
    std::stable_sort(eligible.begin(), eligible.end(), [](const Eligible& a, const Eligible& b) {
        if (a.sort_value != b.sort_value)
            return a.sort_value > b.sort_value;
        return a.entry->integer("start_order") < b.entry->integer("start_order");
    });
    Json rows = Json::array();
    std::int64_t number = 0;
    for (const Eligible& start : eligible) {
        Json row = entry_document(*start.entry);
        // The marker's category may replace the entry's own in the row, so the original name is
        // kept under its own key.
        row["source_category"] = start.entry->text("category");
        auto category = common::trim(text_or(*start.marker, "category"));
        if (category.empty())
            category = common::trim(start.entry->text("category"));
        row["category"] = category.empty() ? std::string(DEFAULT_CATEGORY) : category;
        // This number runs across all categories and is provisional; complete_categories renumbers
        // within each category below.
        row["second_round_order"] = ++number;
        row["status"] = "not_started";
        row["planned_start_time"] = "";
        // The first-round result moves to fields of its own because the row's status now describes
        // the second round.
        row["first_round_faults"] = optional_number(start.entry->optional_real("faults"));
        row["first_round_time"] = optional_number(start.entry->optional_real("time_seconds"));
        // second_round_faults later subtracts this total to get the faults of the second course
        // alone.
        row["championship_start_total"] = start.marker->value("championship_total", Json(nullptr));
        row["championship_start_rank"] = start.marker->value("championship_rank", Json(nullptr));
        Json carried = Json::array();
        if (const Json* days = member(*start.marker, "carried_day_values"); days && days->is_array()) {
            for (const Json& day : *days)
                carried.push_back(day.value("value", Json(nullptr)));
        }
        Json brought = Json::object();
        brought["label"] = "Hozott";
        brought["scoring"] = text_or(*start.marker, "scoring");
        brought["values"] = std::move(carried);
        Json first = Json::object();
        first["label"] = "Vasárnap 1. forduló";
        first["scoring"] = SCORING_FAULTS_SUM;
        first["values"] = Json::array({row["first_round_faults"]});
        row["championship_round_results"] = Json::array({std::move(brought), std::move(first)});
        rows.push_back(std::move(row));
    }
    Json state = Json::object();
    state["ready"] = true;
    state["started"] = false;
    // All entry ids are stored, not just those of eligible pairs, so round_state can notice when
    // any entry of the frozen list has disappeared.
    Json ids = Json::array();
    Json first_results = Json::array();
    for (const Record& entry : entries) {
        ids.push_back(entry.integer("id"));
        if (terminal_status(entry.text("status")))
            first_results.push_back(entry_document(entry));
    }
    state["entry_ids"] = std::move(ids);
    state["rows"] = std::move(rows);
    state["first_results"] = std::move(first_results);
    state["second_results"] = Json::object();
    state["version"] = 1;
    state["manual_authoritative"] = false;
    state["start_time"] = "";
    state["course"] = Json::object();
    // No category has settings yet, so each counts as new and its rows are numbered from 1.
    // Overall numbers A1, B2, A3 become A1, A2 and B1. It must also run before the plans below,
    // which write into these settings.
    complete_categories(state);
    // The championship's plans for the final day: start time and jump-off course per category.
    if (championship) {
        const auto rules = category_rules(object_from_text(championship->text("config_json")));
        std::string date;
        // The plan holds just a time of day, so the date comes from the first ten characters of
        // the competition's ISO time. Without a scheduled time no start time is set.
        if (const auto scheduled = competition.optional_time("scheduled_at"))
            date = iso_time(*scheduled).substr(0, 10);
        for (const Json& name : state["category_order"]) {
            // Names are compared by their base, so a rule still matches when one side has the "ob"
            // or "ob csapat" ending.
            const auto base = category_base(name.get<std::string>());
            for (const CategoryRule& rule : rules) {
                if (category_base(rule.name) != base)
                    continue;
                Json& settings = state["category_settings"][name.get<std::string>()];
                const auto planned = common::trim(text_or(rule.rule, "second_round_start_time"));
                // Fills an empty start time only. Date 2030-06-02 and plan 13:30 give
                // 2030-06-02T13:30, the form that update_manual_state accepts.
                if (!planned.empty() && !date.empty() && text_or(settings, "start_time").empty())
                    settings["start_time"] = date + "T" + planned;
                const Json* course = member(rule.rule, "tie_break_course");
                if (course && course->is_object() && !course->empty() &&
                    (!settings["jump_off_course"].is_object() || settings["jump_off_course"].empty()))
                    settings["jump_off_course"] = *course;
                // The first rule with a matching base name decides; later ones are not looked at.
                break;
            }
        }
    }
    save_state(session, competition, state);
    return state;
}

// The mutex has to be recursive: update_manual_state holds a RoundLock while it calls round_state,
// which takes another on the same thread. A plain mutex would deadlock there.
std::recursive_mutex& process_round_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

bool terminal_status(std::string_view status)
{
    return TERMINAL.count(common::trim(fold_case(status))) != 0;
}

// Makes names comparable by dropping accents. Decomposition splits "á" into "a" and a combining
// mark, and the loop keeps just the "a".
std::string identity_fold(std::string_view text)
{
    const auto decomposed = common::nfd(text);
    std::string kept;
    kept.reserve(decomposed.size());
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(decomposed.size());
    while (offset < length) {
        // U8_NEXT moves the offset past one code point, so start and offset enclose the bytes to
        // copy. A malformed sequence gives a negative value and its bytes are kept unchanged.
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(decomposed.data(), offset, length, c);
        if (c >= 0 && u_charType(c) == U_NON_SPACING_MARK)
            continue;
        kept.append(decomposed, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
    }
    return common::collapse_spaces(common::fold_text(kept));
}

std::pair<std::string, std::string> identity(std::string_view rider, std::string_view horse)
{
    return {identity_fold(rider), identity_fold(horse)};
}

std::string category_base(std::string_view name)
{
    // Matches the already folded name, so the pattern needs neither accents nor capitals. A folded
    // "junior ob csapat" becomes "junior"; an "ob" elsewhere in the name stays.
    static const std::regex suffix(R"(\s+ob(?:\s+csapat)?$)");
    return common::trim(std::regex_replace(identity_fold(name), suffix, ""));
}

std::string setting_key(std::int64_t competition_id)
{
    return "championship_round2:" + std::to_string(competition_id);
}

std::string warmapp_source_key(const std::string& event_id)
{
    return "warmapp_current_competition:" + event_id;
}

// Takes the process mutex first and the database lock second. Threads of this process queue on the
// mutex, so one of them at a time asks for the database lock.
RoundLock::RoundLock(Session& session) : m_lock(process_round_mutex())
{
    rejoin(session);
}

// The advisory lock belongs to the transaction and PostgreSQL frees it at commit or rollback, so
// it must be taken again after a commit. Other dialects have the process mutex alone.
void RoundLock::rejoin(Session& session)
{
    if (session.dialect() == Dialect::postgresql) {
        // One fixed key serves all competitions, so their round changes run one after another. The
        // outer SELECT 1 gives the query an integer column to read, since the lock function
        // returns void.
        session.query(
            "SELECT 1 FROM (SELECT pg_advisory_xact_lock(hashtext('championship_round_lock'))) AS held", {},
            {ColumnKind::integer});
    }
}

bool has_second_round(Session& session, const Record& competition)
{
    if (competition.text("result_mode") == "two_round")
        return true;
    return configured_second_rounds(session).count(competition.integer("id")) != 0;
}

// Returns the up-to-date state, or nothing when there is no second round or it cannot be frozen
// yet. Reading may write: it can drop an outdated state, repair entries and save merged results.
std::optional<Json> round_state(Session& session, const Record& competition)
{
    if (!has_second_round(session, competition))
        return std::nullopt;
    RoundLock lock(session);
    // Entries are read after the lock is taken, so they are not older than the state they are
    // compared with.
    auto entries = ordered_entries(session, competition.integer("id"));
    const auto key = setting_key(competition.integer("id"));
    auto state = parse_state(stored_text(session, key));
    if (state) {
        std::set<std::int64_t> ids;
        bool any_time = false;
        for (const Record& entry : entries) {
            ids.insert(entry.integer("id"));
            any_time = any_time || entry.optional_real("time_seconds").has_value();
        }
        // Only a vanished id makes the state outdated. An entry added after the freeze leaves it
        // in force, and its pair does not join the frozen rows.
        bool gone = false;
        if (const Json* frozen = member(*state, "entry_ids"); frozen && frozen->is_array()) {
            for (const Json& id : *frozen) {
                if (id.is_number_integer() && !ids.count(id.get<std::int64_t>()))
                    gone = true;
            }
        }
        // A list without a single first-round time also voids the state, as the round it was built
        // from has no timed result left.
        if (gone || !any_time) {
            remove(session, tables::SYSTEM_SETTINGS, Value{key});
            session.commit();
            RoundLock::rejoin(session);
            state.reset();
        }
    }
    // Runs for a state that was never stored, could not be parsed or has just been removed.
    if (!state)
        return freeze(session, competition, entries);
    apply_defaults(*state);
    complete_categories(*state);
    // Repairs are made in the loaded entries as well as in the database, so the merge below sees
    // the restored values.
    restore_first_results(session, *state, entries);
    RoundLock::rejoin(session);
    // Defaults filled in above are stored only when an official result changed as well; otherwise
    // they are worked out again on the next read. The merge does not raise the version.
    if (merge_official_results(*state, entries))
        save_state(session, competition, *state);
    return state;
}

void save_state(Session& session, const Record& competition, const Json& state)
{
    const auto key = setting_key(competition.integer("id"));
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw and the save would fail.
    const auto text = state.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Identical text means no write and no commit, so the caller's transaction and its lock simply
    // go on.
    if (stored_text(session, key) == text)
        return;
    set_setting_text(session, key, text);
    session.commit();
    RoundLock::rejoin(session);
}

// Builds the view from a copy, so defaults and numbering filled in here do not reach the caller's
// state or the store.
Json public_round(const std::optional<Json>& given)
{
    Json view = Json::object();
    if (!given) {
        view["ready"] = false;
        view["started"] = false;
        view["rows"] = Json::array();
        view["start_time"] = "";
        view["course"] = Json::object();
        view["jump_off_course"] = Json::object();
        view["categories"] = Json::array();
        view["manual_authoritative"] = false;
        // Version 0 marks a round without state; a frozen state starts at 1.
        view["version"] = 0;
        return view;
    }
    Json state = *given;
    apply_defaults(state);
    complete_categories(state);
    const Json& results = state["second_results"];
    std::map<std::string, std::vector<Json>> by_category;
    for (const Json& row : state["rows"]) {
        Json out = row;
        const auto id = std::to_string(row.value("id", std::int64_t{0}));
        // A merged result decides status and second-round values. Without one the row's own status
        // is shown and both values are cleared, so numbers left in the row do not appear as a
        // result.
        if (results.contains(id) && results[id].is_object()) {
            const Json& result = results[id];
            const auto status = lower_status(result, "status");
            out["status"] = status.empty() ? std::string("finished") : status;
            out["jump_off_faults"] = result.value("jump_off_faults", Json(nullptr));
            out["jump_off_time"] = result.value("jump_off_time", Json(nullptr));
        } else {
            const auto status = lower_status(row, "status");
            out["status"] = status.empty() ? std::string("not_started") : status;
            out["jump_off_faults"] = nullptr;
            out["jump_off_time"] = nullptr;
        }
        by_category[row_category(row)].push_back(std::move(out));
    }
    Json rows = Json::array();
    Json categories = Json::array();
    bool completed = true;
    std::string start_time;
    for (const Json& name_json : state["category_order"]) {
        const auto name = name_json.get<std::string>();
        auto& list = by_category[name];
        // Rows are sorted by their second-round number, as their order in the stored list need not
        // follow it.
        std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
            return a.value("second_round_order", std::int64_t{0}) <
                   b.value("second_round_order", std::int64_t{0});
        });
        const Json& settings = state["category_settings"][name];
        Json category = Json::object();
        category["name"] = name;
        category["start_time"] = text_or(settings, "start_time");
        category["course"] = settings.value("course", Json::object());
        category["jump_off_course"] = settings.value("jump_off_course", Json::object());
        Json category_rows = Json::array();
        for (const Json& row : list) {
            // One row without a terminal status makes the whole round incomplete, across all
            // categories.
            completed = completed && terminal_status(text_or(row, "status"));
            category_rows.push_back(row);
            rows.push_back(row);
        }
        category["rows"] = std::move(category_rows);
        // The round's start time is the first non-empty one in category order, which need not be
        // the earliest.
        if (start_time.empty())
            start_time = text_or(settings, "start_time");
        categories.push_back(std::move(category));
    }
    view["ready"] = flag(state, "ready", false);
    view["started"] = flag(state, "started", false);
    view["rows"] = std::move(rows);
    view["completed"] = completed;
    view["start_time"] = start_time;
    // A course at the top level is meaningful when there is one category. With several, readers
    // take the course from each category, and the top-level fields stay empty objects.
    const bool single = categories.size() == 1;
    view["course"] = single ? categories[0]["course"] : Json::object();
    view["jump_off_course"] = single ? categories[0]["jump_off_course"] : Json::object();
    view["categories"] = std::move(categories);
    view["manual_authoritative"] = flag(state, "manual_authoritative", false);
    view["version"] = state["version"];
    return view;
}

// Remembers which competition of the event is the current one. When it changes, the prepared but
// not started round of the previous competition is flagged.
void observe_warmapp_competition(Session& session, const Record& competition)
{
    RoundLock lock(session);
    const auto event_id = competition.text("event_id");
    const auto key = warmapp_source_key(event_id);
    std::optional<std::int64_t> previous;
    try {
        const auto text = common::trim(setting_text(session, key, ""));
        std::size_t used = 0;
        if (!text.empty()) {
            // The stored text must be a number to its end. With "12x" just two of three characters
            // are used, so the value is ignored as if nothing had been stored.
            const auto value = std::stoll(text, &used);
            if (used == text.size())
                previous = value;
        }
    } catch (const std::exception&) {
    }
    const auto id = competition.integer("id");
    if (previous && *previous != id) {
        const auto other = find(session, tables::COMPETITIONS, Value{*previous});
        // The setting holds a bare id, so the competition is loaded to confirm that it still
        // exists and belongs to the same event before its state is touched.
        if (other && other->text("event_id") == event_id) {
            auto state = parse_state(stored_text(session, setting_key(*previous)));
            if (state && flag(*state, "ready", false) && !flag(*state, "started", false)) {
                (*state)["source_switched_away"] = true;
                save_state(session, *other, *state);
            }
        }
    }
    // Nothing has changed, so the write and the commit are skipped.
    if (previous && *previous == id)
        return;
    set_setting_text(session, key, std::to_string(id));
    session.commit();
    RoundLock::rejoin(session);
}

// Replaces the settings, start order and statuses of one category. All checks come before the
// first save of the edit, so a rejected request leaves no part of it in the store.
Json update_manual_state(Session& session, const Record& competition, std::int64_t version,
                         const std::string& category, const std::string& start_time, const Json& course,
                         const Json& jump_off_course, const std::vector<ManualEntry>& entries)
{
    // Held from reading the version to saving the new one. Without it two editors could both pass
    // the version check and one would overwrite the other.
    RoundLock lock(session);
    auto found = round_state(session, competition);
    if (!found)
        throw RoundValidationError("A második forduló még nem állítható össze");
    Json state = std::move(*found);
    const auto current = state.value("version", std::int64_t{1});
    // The caller must send the version it has read. If two editors both hold 3, the first save
    // makes it 4 and the second gets a conflict carrying 4.
    if (version != current)
        throw RoundVersionConflict(current);
    // regex_match has to cover the whole text, so a time with seconds or a zone is refused. An
    // empty start time is allowed and clears the setting.
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
    if (!start_time.empty() && !std::regex_match(start_time, stamp))
        throw RoundValidationError("A kezdési idő formátuma hibás");
    complete_categories(state);
    bool known = false;
    for (const Json& name : state["category_order"])
        known = known || name.get<std::string>() == category;
    if (!known)
        throw RoundValidationError("A kiválasztott kategória nem található");
    std::set<std::int64_t> category_ids;
    for (const Json& row : state["rows"]) {
        if (row_category(row) == category)
            category_ids.insert(row.value("id", std::int64_t{0}));
    }
    // Refuses ids from outside the category and ids named twice. The comparison after the loop
    // catches those left out, so the request must name exactly the frozen pairs.
    std::set<std::int64_t> named;
    for (const ManualEntry& entry : entries) {
        if (!category_ids.count(entry.id) || !named.insert(entry.id).second)
            throw RoundValidationError("A befagyasztott pároslista résztvevői nem módosíthatók");
    }
    if (named != category_ids)
        throw RoundValidationError("A befagyasztott pároslista résztvevői nem módosíthatók");
    // Three facts prove the numbers run from 1 without gaps: no duplicates, smallest 1, largest
    // equal to the count. For three entries 1, 2, 4 fails because 4 is not 3.
    std::set<std::int64_t> orders;
    for (const ManualEntry& entry : entries)
        orders.insert(entry.second_round_order);
    if (orders.size() != entries.size() ||
        (!orders.empty() &&
         (*orders.begin() != 1 || *orders.rbegin() != static_cast<std::int64_t>(entries.size()))))
        throw RoundValidationError("A startsorrendnek 1-től folyamatosnak kell lennie");
    std::map<std::string, std::vector<Json>> groups;
    for (Json& row : state["rows"]) {
        if (row_category(row) == category) {
            for (const ManualEntry& entry : entries) {
                if (entry.id == row.value("id", std::int64_t{0})) {
                    row["second_round_order"] = entry.second_round_order;
                    row["status"] = entry.status.empty() ? std::string("not_started") : entry.status;
                }
            }
        }
        // Rows are copied into the groups after their changes, so the copies carry the new order
        // and status.
        groups[row_category(row)].push_back(row);
    }
    auto& changed = groups[category];
    std::stable_sort(changed.begin(), changed.end(), [](const Json& a, const Json& b) {
        return a.value("second_round_order", std::int64_t{0}) <
               b.value("second_round_order", std::int64_t{0});
    });
    // Rebuilds the list by category order with the edited category sorted; the other categories
    // keep their row order.
    Json rows = Json::array();
    for (const Json& name : state["category_order"]) {
        for (Json& row : groups[name.get<std::string>()])
            rows.push_back(std::move(row));
    }
    state["rows"] = std::move(rows);
    // The settings are replaced as a whole, so a course that is not an object becomes empty
    // instead of keeping its earlier value.
    Json settings = Json::object();
    settings["start_time"] = start_time;
    settings["course"] = course.is_object() ? course : Json::object();
    settings["jump_off_course"] = jump_off_course.is_object() ? jump_off_course : Json::object();
    state["category_settings"][category] = std::move(settings);
    // The round's own start time follows the first category that has one, the same choice
    // public_round makes.
    std::string first;
    for (const Json& name : state["category_order"]) {
        first = text_or(state["category_settings"][name.get<std::string>()], "start_time");
        if (!first.empty())
            break;
    }
    state["start_time"] = first;
    state["manual_authoritative"] = true;
    state["version"] = current + 1;
    save_state(session, competition, state);
    return state;
}

std::optional<double> warmapp_current_course_faults(std::optional<double> total,
                                                    std::optional<double> carried)
{
    if (!total)
        return std::nullopt;
    // Gives the faults of the current course from a running total. A missing carried value counts
    // as 0, and a total below the carried value gives 0 instead of a negative result.
    const double difference = std::max(0.0, *total - carried.value_or(0.0));
    // A difference a rounding error short of a whole number is that number before rounding half up.
    const double nearest = std::round(difference);
    if (std::fabs(difference - nearest) < 1e-9)
        return nearest;
    // Total 20 with 12.5 carried leaves 7.5, which rounds to 8.
    return common::round_half_up(difference, 0);
}

// The carried value is the championship total stored in the row at freezing, so later changes in
// the standings do not shift the second-round faults.
std::optional<double> second_round_faults(std::optional<double> total, const Json& row)
{
    return warmapp_current_course_faults(total, number_of(row, "championship_start_total"));
}

} // namespace vyx::web::championship
