/*
 * Serves the championship final day over HTTP: two reads without an admin check, one admin
 * overview of second rounds, tie-breaks and standings, and four admin saves. Each save handler
 * checks the admin, parses the body, opens a session and calls a helper that validates, writes,
 * audits and commits, after which the handler drops the public response cache. A tie-break course
 * is kept both in the championship's JSON configuration and on the tie-break record, so the two
 * course saves write both together. Second-round state is shared with the round functions and is
 * read or changed here under RoundLock. Categories, rounds and standings are linked by folded
 * names rather than ids.
 */
#include <algorithm>
#include <regex>
#include <set>

#include "common/text.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/platform/audit_log.h"
#include "web/championship/championship_reads.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/championship/final_day/championship_routes.h"
#include "web/championship/lookups.h"
#include "web/platform/event_models.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web::championship
{
namespace http = vyx::http;

namespace
{

// Tie-break modes that need a course of their own. A rule with another mode is left out of the
// tie-break category list and refused by both course saves.
const std::set<std::string> JUMP_OFF_MODES = {"jump_off_style", "jump_off_podium", "jump_off_faults_time"};

http::Response json_answer(const Json& document)
{
    return http::json_text_response(json_text(document));
}

// A category name as the final day's second rounds are titled: folded, without "ob" / "ob csapat".
std::string control_category_base(const std::string& name)
{
    // Anchored at the end and requiring white space before "ob", so folded "ifi ob csapat" and
    // "ifi ob" both become "ifi", while "ifi csapat" stays whole. The regex is static because this
    // runs inside loops and compiling it each time would be costly.
    static const std::regex suffix(R"(\s+ob(?:\s+csapat)?$)");
    return common::trim(std::regex_replace(live::normalized_rider_name(name), suffix, ""));
}

bool is_second_round(const Record& competition, const std::set<std::int64_t>& configured)
{
    // Either sign is enough: the competition's own result mode, or its id in the configured set.
    // Callers read that set once and pass it in, so a loop does not load it per competition.
    return competition.text("result_mode") == "two_round" || configured.count(competition.integer("id")) != 0;
}

Json round_view(Session& session, const Record& competition)
{
    // Taken before round_state, so the state is not read while another holder of the lock is
    // changing it.
    RoundLock lock(session);
    return public_round(round_state(session, competition));
}

// A rule without a "tie_break" text does not match a mode in the set and so counts as having no
// jump-off.
bool jump_off_rule(const Json& rule)
{
    return JUMP_OFF_MODES.count(text_or(rule, "tie_break")) != 0;
}

// Finds the tie-break of one championship and category in two steps: a query for ids that ignores
// case, then a load of the whole record. If several rows match, the lowest id wins, so repeated
// calls pick the same one. An empty result means no tie-break has been created yet, which callers
// treat as a normal case.
std::optional<Record> tie_break_record(Session& session, const std::string& championship_id,
                                       const std::string& category)
{
    const auto rows =
        session.query("SELECT \"id\" FROM \"championship_tie_breaks\" WHERE \"championship_id\" = :p0 "
                      "AND lower(\"category\") = lower(:p1) ORDER BY \"id\"",
                      {Value{championship_id}, Value{common::trim(category)}}, {ColumnKind::integer});
    if (rows.empty())
        return std::nullopt;
    return find(session, tables::CHAMPIONSHIP_TIE_BREAKS, rows.front().front());
}

std::vector<Record> second_round_competitions(Session& session)
{
    // Read once before the loop and used for each competition. The result keeps id order;
    // control_second_rounds sorts it again for display.
    const auto configured = configured_second_rounds(session);
    std::vector<Record> out;
    for (Record& competition : select(session, tables::COMPETITIONS, {}, {{"id"}})) {
        if (is_second_round(competition, configured))
            out.push_back(std::move(competition));
    }
    return out;
}

Json control_second_rounds(Session& session)
{
    auto competitions = second_round_competitions(session);
    // Latest scheduled time first, and the higher id first when times are equal. An empty optional
    // compares lower than a set one, so unscheduled competitions go last. The order matters beyond
    // display: championship_sunday_control takes the first round whose name fits a category.
    std::stable_sort(competitions.begin(), competitions.end(), [](const Record& a, const Record& b) {
        const auto at = a.optional_time("scheduled_at");
        const auto bt = b.optional_time("scheduled_at");
        if (at != bt)
            return at > bt;
        return a.integer("id") > b.integer("id");
    });
    Json out = Json::array();
    for (const Record& competition : competitions) {
        // A competition whose event cannot be found is dropped from the list, and therefore cannot
        // be linked to a championship category later either.
        const auto event = find(session, tables::EVENTS, Value{competition.text("event_id")});
        if (!event)
            continue;
        Json item = Json::object();
        item["competition_id"] = competition.integer("id");
        // The normalized name is what championship_sunday_control searches for a category's base
        // name, so changing this value changes which rounds are linked.
        item["competition_name"] = live::normalized_competition_name(competition.text("name"));
        item["competition_external_id"] = competition.text("external_id");
        const auto scheduled = competition.optional_time("scheduled_at");
        item["scheduled_at"] = scheduled ? Json(iso_time(*scheduled)) : Json(nullptr);
        item["event_id"] = event->text("id");
        item["event_name"] = event->text("name");
        item["event_venue"] = event->text("venue");
        item["event_public"] = event->boolean("is_public");
        item["round"] = round_view(session, competition);
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<Record> championships_by_update(Session& session)
{
    // Most recently updated first; the id keeps the order stable when update times are equal.
    return select(session, tables::CHAMPIONSHIPS, {}, {{"updated_at", true}, {"id"}});
}

// Chooses the course to show and hands back the tie-break record through the last parameter. The
// record's course wins once a record exists, even if it is empty; otherwise the rule's
// "tie_break_course" is used, and an empty object if that is absent or not an object.
Json rule_course(Session& session, const Record& championship, const CategoryRule& rule,
                 std::optional<Record>& record)
{
    record = tie_break_record(session, championship.text("id"), rule.name);
    if (record)
        return object_from_text(record->text("course_json"));
    const Json* course = member(rule.rule, "tie_break_course");
    return course && course->is_object() ? *course : Json::object();
}

// Builds the admin page in one pass over the championships, giving two lists of different scope.
// Tie-break categories come from every championship that is not archived, but only for jump-off
// rules. Championship categories come only from those whose name contains the configured fragment,
// but for every named rule.
Json championship_sunday_control(App& app, Session& session)
{
    // Built first because the category loop below keeps pointers into this array. It must not be
    // changed or moved until that loop has ended.
    Json second_rounds = control_second_rounds(session);

    Json tie_breaks = Json::array();
    for (const Record& row :
         select(session, tables::CHAMPIONSHIP_TIE_BREAKS, {}, {{"updated_at", true}, {"id", true}})) {
        TieBreakSession tie_break;
        tie_break.session = row;
        tie_break.entries = tie_break_entries(session, row.integer("id"));
        Json payload = tie_break_payload(tie_break, true);
        const auto championship = find(session, tables::CHAMPIONSHIPS, Value{row.text("championship_id")});
        // Shows the raw championship id when the championship itself cannot be found, so the
        // tie-break still appears with some label.
        payload["championship_name"] =
            championship ? championship->text("name") : row.text("championship_id");
        tie_breaks.push_back(std::move(payload));
    }

    Json categories = Json::array();
    Json finals = Json::array();
    // Folded in the same way as the championship names it is searched in. If the folded fragment
    // is empty, find returns 0 and every championship that is not archived qualifies.
    const auto fragment = live::normalized_rider_name(app.settings().final_day_championship_name_fragment);
    for (const Record& championship : championships_by_update(session)) {
        if (championship.text("status") == "archived")
            continue;
        const auto rules = category_rules(object_from_text(championship.text("config_json")));
        for (const CategoryRule& rule : rules) {
            if (rule.name.empty() || !jump_off_rule(rule.rule))
                continue;
            // Filled by rule_course below. The course must be set before the session id and status
            // are read, or both would look as if no tie-break existed.
            std::optional<Record> record;
            Json item = Json::object();
            item["championship_id"] = championship.text("id");
            item["championship_name"] = championship.text("name");
            item["championship_status"] = championship.text("status");
            item["category"] = rule.name;
            item["tie_break"] = text_or(rule.rule, "tie_break");
            item["course"] = rule_course(session, championship, rule, record);
            item["session_id"] = record ? Json(record->integer("id")) : Json(nullptr);
            item["session_status"] = record ? record->text("status") : std::string();
            categories.push_back(std::move(item));
        }
        // Placed after the tie-break loop so that those categories are listed for other
        // championships too, and before the standings so that these are not computed for
        // championships that will not show them.
        if (live::normalized_rider_name(championship.text("name")).find(fragment) == std::string::npos)
            continue;
        // Computed once per championship and shared by all its rules, since the table does not
        // depend on the rule being handled.
        const auto overrides = championship_live_result_overrides(app, session, championship);
        const Json table = standings(session, championship, &overrides);
        for (const CategoryRule& rule : rules) {
            if (rule.name.empty())
                continue;
            // Default for a rule that the standings do not contain: its name with an empty row
            // list. The category is thus still listed and its rows are still an array.
            Json category = Json::object();
            category["name"] = rule.name;
            category["rows"] = Json::array();
            for (const Json& candidate : table["categories"]) {
                if (fold_case(text_or(candidate, "name")) == fold_case(rule.name)) {
                    category = candidate;
                    break;
                }
            }
            const Json* round = nullptr;
            const auto folded = live::normalized_rider_name(rule.name);
            const auto base = control_category_base(rule.name);
            // The size test comes first because size() - 6 would wrap around for a shorter name
            // and compare would then throw. "ifi csapat" has 10 characters, so the comparison
            // starts at 4 and finds "csapat". Team categories are not linked to a second round.
            const bool team_name = folded.size() >= 6 && folded.compare(folded.size() - 6, 6, "csapat") == 0;
            // An empty base must be kept out: searching for an empty string succeeds at position
            // 0, so the first round in the list would be linked to it.
            if (!team_name && !base.empty()) {
                for (const Json& item : second_rounds) {
                    // A substring test, so base "ifi" finds a round named "ifi ob 2. fordulo". The
                    // first hit in the sorted list is kept.
                    if (live::normalized_rider_name(item["competition_name"].get<std::string>()).find(base) !=
                        std::string::npos) {
                        round = &item;
                        break;
                    }
                }
            }
            // The time planned in the rule is only a fallback; a start time in the linked round
            // replaces it.
            auto planned = text_or(rule.rule, "second_round_start_time");
            if (round) {
                const auto start = text_or((*round)["round"], "start_time");
                // Keeps the last five characters. A ten-character date followed by "T14:30" has 16
                // characters, so substr(11) gives "14:30"; a value of five characters or fewer is
                // used as it is.
                if (!start.empty())
                    planned = start.size() > 5 ? start.substr(start.size() - 5) : start;
            }
            std::optional<Record> record;
            const auto scoring = text_or(rule.rule, "scoring");
            Json item = Json::object();
            item["championship_id"] = championship.text("id");
            item["championship_name"] = championship.text("name");
            item["championship_status"] = championship.text("status");
            item["category"] = rule.name;
            item["team"] = truthy(rule.rule.value("team_competition", Json(false)));
            // A rule without a scoring text is reported with the faults-sum scoring, so the client
            // receives a concrete value.
            item["scoring"] = scoring.empty() ? std::string(SCORING_FAULTS_SUM) : scoring;
            item["tie_break"] = text_or(rule.rule, "tie_break");
            // Also fills record, which the next two fields read, so this line has to stay ahead of
            // them.
            item["tie_break_course"] = rule_course(session, championship, rule, record);
            item["tie_break_session_id"] = record ? Json(record->integer("id")) : Json(nullptr);
            item["tie_break_session_status"] = record ? record->text("status") : std::string();
            item["second_round_competition_id"] = round ? (*round)["competition_id"] : Json(nullptr);
            item["second_round_start_time"] = planned;
            item["second_round"] = round ? (*round)["round"] : Json(nullptr);
            item["standings"] = std::move(category);
            finals.push_back(std::move(item));
        }
    }
    Json out = Json::object();
    // Safe to move only here, because the round pointers into this array are no longer used after
    // the loop.
    out["second_rounds"] = std::move(second_rounds);
    out["tie_break_categories"] = std::move(categories);
    out["tie_breaks"] = std::move(tie_breaks);
    out["championship_categories"] = std::move(finals);
    return out;
}

// Writes the whole configuration back as text and does not commit. The caller must have edited the
// full object it loaded, since anything missing from it is lost, and must commit afterwards.
void store_config(Session& session, Record& championship, const Json& config)
{
    championship.set("config_json", json_text(config));
    update(session, championship);
}

// The rule object inside the stored configuration, found as category_rules finds it (last of a name).
Json* stored_rule(Json& config, const std::string& category)
{
    // The returned pointer refers into the given config, so edits through it reach storage only
    // when that same object is passed to store_config. It is null when no rule has the name.
    const auto wanted = fold_case(common::trim(category));
    Json* found = nullptr;
    // The contains test also keeps the lookup from adding an empty "categories" entry to a
    // configuration that is about to be saved.
    if (config.contains("categories") && config["categories"].is_array()) {
        for (Json& rule : config["categories"]) {
            if (rule.is_object() && fold_case(common::trim(text_or(rule, "name"))) == wanted)
                found = &rule;
        }
    }
    return found;
}

// Changes the course of a jump-off category in the rule and, if there is one, in its tie-break
// record. All refusals come before the first write.
Json save_tie_break_course(Session& session, const std::string& id, const ChampionshipTieBreakCourseIn& body)
{
    Record championship = championship_or_404(session, id);
    Json config = object_from_text(championship.text("config_json"));
    Json* rule = stored_rule(config, body.category);
    if (rule == nullptr || !jump_off_rule(*rule))
        throw HttpError(400, "Ez nem összevetéses bajnoki kategória");
    auto record = tie_break_record(session, championship.text("id"), body.category);
    // No record gives an empty status, which passes the test below, so a course can be prepared
    // before the tie-break exists.
    const auto status = record ? record->text("status") : std::string();
    // Refuses even an unchanged course here, unlike save_sunday_category, because the course is
    // the only thing this call can change.
    if (status == "finished" || status == "official")
        throw HttpError(409, "A lezárt vagy hivatalos összevetés pályája már nem módosítható");
    // Goes through text because the request body and the stored configuration use different JSON
    // types.
    const Json course = Json::parse(body.course.dump());
    (*rule)["tie_break_course"] = course;
    store_config(session, championship, config);
    // The record has to follow the rule, because rule_course prefers the record and would go on
    // showing the old course. Its version rises by one, for example from 3 to 4, and the new
    // number is returned as session_version.
    if (record) {
        record->set("course_json", json_text(course)).set("version", record->integer("version") + 1);
        update(session, *record);
    }
    common::Json detail = {
        {"category", common::trim(body.category)},
        {"course", body.course},
        {"session_id", record ? common::Json(record->integer("id")) : common::Json(nullptr)}};
    // Recorded through the same session before the commit, so that the audit entry belongs to the
    // change it describes.
    audit_event(session, "championship.tie_break_course_updated", "championship", championship.text("id"),
                detail);
    session.commit();
    Json out = Json::object();
    out["championship_id"] = championship.text("id");
    out["category"] = common::trim(body.category);
    out["course"] = course;
    out["session_id"] = record ? Json(record->integer("id")) : Json(nullptr);
    out["session_version"] = record ? Json(record->integer("version")) : Json(nullptr);
    return out;
}

// Saves the second-round start time and the jump-off course of one category in up to three places:
// the championship rule, the open tie-break record and the state of the matching round. The first
// two follow the pattern of save_tie_break_course; the round is changed only if one fits.
Json save_sunday_category(Session& session, const std::string& id, const ChampionshipSundayCategoryIn& body)
{
    // Taken before the first write: the round lock is never waited for while holding a row lock.
    RoundLock lock(session);
    Record championship = championship_or_404(session, id);
    // The whole text must be two digits, a colon and two digits: "14:30" passes, "9:30" does not.
    // An empty time skips the check and clears the stored one.
    static const std::regex clock(R"(\d{2}:\d{2})");
    if (!body.start_time.empty() && !std::regex_match(body.start_time, clock))
        throw HttpError(400, "A kezdési időt óra:perc formában add meg");
    Json config = object_from_text(championship.text("config_json"));
    Json* rule = stored_rule(config, body.category);
    if (rule == nullptr)
        throw HttpError(404, "A bajnoki kategória nem található");
    if (!jump_off_rule(*rule))
        throw HttpError(400, "Ez nem összevetéses bajnoki kategória");
    const Json course = Json::parse(body.tie_break_course.dump());
    auto record = tie_break_record(session, championship.text("id"), body.category);
    const auto status = record ? record->text("status") : std::string();
    // A closed tie-break blocks only a different course. Sending the same course back is accepted,
    // so the start time can still be changed after the tie-break has ended.
    if ((status == "finished" || status == "official") &&
        object_from_text(record->text("course_json")) != course)
        throw HttpError(409, "A lezárt vagy hivatalos összevetés pályája már nem módosítható");
    (*rule)["second_round_start_time"] = body.start_time;
    (*rule)["tie_break_course"] = course;
    store_config(session, championship, config);
    // A closed record is left alone: its course already equals the new one, and its version should
    // not rise without a change.
    if (record && (status == "live" || status == "draft" || status == "ready")) {
        record->set("course_json", json_text(course)).set("version", record->integer("version") + 1);
        update(session, *record);
    }
    // Stays null in the answer when no round state was changed.
    Json second_round = nullptr;
    const auto base = control_category_base(body.category);
    const auto configured = configured_second_rounds(session);
    // Goes through the competitions by id and stops at the first that is a second round, belongs
    // to an event the championship refers to and contains the category's base name.
    for (const Record& competition : select(session, tables::COMPETITIONS, {}, {{"id"}})) {
        if (!is_second_round(competition, configured) ||
            !references_event(championship, competition.text("event_id")))
            continue;
        if (live::normalized_rider_name(live::normalized_competition_name(competition.text("name")))
                .find(base) == std::string::npos)
            continue;
        auto state = round_state(session, competition);
        if (state) {
            const Json view = public_round(state);
            std::string name;
            // Finds the exact category name the round uses, because that name is the key of its
            // settings and may differ from the one sent. With base "ifi", a category folded as
            // "ifi ob" fits both tests. If none fits, the round is left unchanged.
            for (const Json& category : view["categories"]) {
                const auto category_name = category["name"].get<std::string>();
                if (control_category_base(category_name) == base ||
                    live::normalized_rider_name(category_name).find(base) != std::string::npos) {
                    name = category_name;
                    break;
                }
            }
            if (!name.empty()) {
                std::string date;
                // The round stores a full date and time while the request has only the time. The
                // day comes from the competition's schedule, or from the current UTC day if it has
                // none; the first ten characters of the ISO text are the date.
                if (const auto scheduled = competition.optional_time("scheduled_at")) {
                    date = iso_time(*scheduled).substr(0, 10);
                } else {
                    date = iso_time(session.clock().now_utc()).substr(0, 10);
                }
                // Creates the settings entry if the category has none yet; other settings already
                // in it are kept.
                Json& settings = (*state)["category_settings"][name];
                // An empty time is stored as empty text, not as a date with nothing after the "T".
                settings["start_time"] =
                    body.start_time.empty() ? std::string() : date + "T" + body.start_time;
                settings["jump_off_course"] = course;
                (*state)["manual_authoritative"] = true;
                (*state)["version"] = state->value("version", std::int64_t{1}) + 1;
                // A state without a version counts as 1 and is saved as 2. The number must rise
                // with each change, because update_second_round relies on it to refuse an edit
                // based on an older list.
                save_state(session, competition, *state);
                second_round = public_round(state);
            }
        }
        // Ends the search at the first fitting competition even if it had no state or no fitting
        // category, so at most one round is changed.
        break;
    }
    common::Json detail = {{"category", common::trim(body.category)},
                           {"start_time", body.start_time},
                           {"tie_break_course", body.tie_break_course}};
    audit_event(session, "championship.sunday_category_updated", "championship", championship.text("id"),
                detail);
    session.commit();
    Json out = Json::object();
    out["championship_id"] = championship.text("id");
    out["category"] = common::trim(body.category);
    out["start_time"] = body.start_time;
    out["tie_break_course"] = course;
    out["second_round"] = std::move(second_round);
    return out;
}

// Computes the standings anew on each call and returns one category, compared without regard to
// case, or null if it is not there. save_sunday_status calls it before the change to check the
// entrant and again afterwards for the answer.
Json live_category(App& app, Session& session, const Record& championship, const std::string& category)
{
    const auto overrides = championship_live_result_overrides(app, session, championship);
    const Json table = standings(session, championship, &overrides);
    for (const Json& candidate : table["categories"]) {
        if (fold_case(text_or(candidate, "name")) == fold_case(category))
            return candidate;
    }
    return nullptr;
}

// Sets or clears an entrant's withdrawal for the final day. Withdrawals are kept in one settings
// text per championship, as an object of categories that each map entrant keys to "wd".
Json save_sunday_status(App& app, Session& session, const std::string& id,
                        const ChampionshipSundayStatusIn& body)
{
    const Record championship = championship_or_404(session, id);
    const Json category = live_category(app, session, championship, body.category);
    // Points into category, which must therefore stay alive and unchanged while row is used.
    const Json* row = nullptr;
    if (category.is_object()) {
        for (const Json& candidate : category["rows"]) {
            if (text_or(candidate, "key") == body.entrant_key)
                row = &candidate;
        }
    }
    if (row == nullptr)
        throw HttpError(404, "A bajnoki résztvevő nem található");
    const auto key = "championship_sunday_status:" + championship.text("id");
    Json withdrawals = object_from_text(setting_text(session, key, "{}"));
    // Tests with contains before indexing, since indexing a missing key would add it. The category
    // key is the text exactly as sent.
    const bool already = withdrawals.contains(body.category) && withdrawals[body.category].is_object() &&
                         withdrawals[body.category].contains(body.entrant_key);
    // Only a new withdrawal is checked against results; repeating one that is already stored
    // succeeds without the check.
    if (body.status == "wd" && !already) {
        const Json* last = nullptr;
        // Picks the day that decides: the last one flagged final, or simply the last day if none
        // is flagged. With three days of which only the second is final, the second is used.
        // Without days there is nothing to check and the withdrawal is accepted.
        if (const Json* days = member(*row, "days"); days && days->is_array()) {
            for (const Json& day : *days) {
                if (flag(day, "final", false))
                    last = &day;
            }
            if (last == nullptr && !days->empty())
                last = &days->back();
        }
        if (last != nullptr) {
            // A result exists if the day has a value that is not null, or one of these statuses
            // even without a value. Either one refuses the withdrawal.
            const auto status = fold_case(common::trim(text_or(*last, "status")));
            const Json* value = member(*last, "value");
            if ((value && !value->is_null()) || status == "el" || status == "vk" || status == "ret" ||
                status == "finished")
                throw HttpError(409, "Visszalépés csak nem létező eredménynél adható meg");
        }
    }
    if (body.status == "wd") {
        // Indexing a missing category yields null, which is replaced by an object here so that the
        // entrant can be added.
        if (!withdrawals[body.category].is_object())
            withdrawals[body.category] = Json::object();
        withdrawals[body.category][body.entrant_key] = "wd";
    } else if (withdrawals.contains(body.category) && withdrawals[body.category].is_object()) {
        // Any status other than "wd" clears the withdrawal. Erasing an absent entrant does
        // nothing, and a category left empty is removed so the settings text does not collect
        // empty objects.
        withdrawals[body.category].erase(body.entrant_key);
        if (withdrawals[body.category].empty())
            withdrawals.erase(body.category);
    }
    set_setting_text(session, key, json_text(withdrawals));
    common::Json detail = {{"category", body.category},
                           {"entrant_key", body.entrant_key},
                           {"status", body.status.empty() ? std::string("cleared") : body.status}};
    audit_event(session, "championship.sunday_status_updated", "championship", championship.text("id"),
                detail);
    session.commit();
    // Read again after the save, so the answer reflects the standings with the new withdrawals
    // rather than the ones used for the check.
    return live_category(app, session, championship, body.category);
}

// Applies an operator's edit of one round category: order, statuses, start time and both courses.
// The rules of the edit are checked in update_manual_state; this function supplies the lock, the
// HTTP errors, the audit entry and the commit.
Json update_second_round(Session& session, const Record& competition,
                         const ChampionshipSecondRoundUpdateIn& body)
{
    if (!has_second_round(session, competition))
        throw HttpError(400, "Ez nem kétfordulós bajnoki versenyszám");
    std::vector<ManualEntry> entries;
    for (const auto& entry : body.entries)
        entries.push_back({entry.id, entry.second_round_order, entry.status});
    // Taken before the state is updated and kept in scope past the commit, so that the version
    // comparison and the write are not interleaved with another holder's change.
    RoundLock lock(session);
    Json state;
    try {
        state = update_manual_state(session, competition, body.version, common::trim(body.category),
                                    common::trim(body.start_time), Json::parse(body.course.dump()),
                                    Json::parse(body.jump_off_course.dump()), entries);
    } catch (const RoundVersionConflict& conflict) {
        // The client's version no longer fits, so nothing is committed and the current number is
        // sent back to let the operator reload and try again.
        throw HttpError(409, "A lista időközben megváltozott (aktuális verzió: " +
                                 std::to_string(conflict.current()) + ")");
    } catch (const RoundValidationError& error) {
        throw HttpError(400, error.what());
    }
    const auto category = common::trim(body.category);
    common::Json rows = common::Json::array();
    // The audit entry keeps only the id, order and status of each row. It covers all rows of the
    // state, not just the entries sent.
    for (const Json& row : state["rows"])
        rows.push_back({{"id", row.value("id", std::int64_t{0})},
                        {"second_round_order", row.value("second_round_order", std::int64_t{0})},
                        {"status", text_or(row, "status")}});
    // The name has to be trimmed just as in the update call above, because it is the key of the
    // settings.
    const Json& settings = state["category_settings"][category];
    common::Json detail = {{"version", state["version"].get<std::int64_t>()},
                           {"category", category},
                           {"start_time", text_or(state, "start_time")},
                           {"course", common::Json::parse(json_text(state.value("course", Json::object())))},
                           {"jump_off_course", common::Json::parse(json_text(
                                                   settings.value("jump_off_course", Json::object())))},
                           {"entries", rows}};
    audit_event(session, "championship.second_round_operator_override", "competition",
                std::to_string(competition.integer("id")), detail);
    session.commit();
    return public_round(state);
}

} // namespace

// Binds the routes to the helpers. The handlers hold app by reference, so it must outlive the
// registered routes.
void register_final_day_routes(App& app)
{
    app.get("/api/competitions/{competition_id}/championship-entrants",
            [&app](const http::Request& request) {
                const auto id = path_integer(request, "competition_id");
                auto session = app.database().request_session();
                const auto competition = live::competition_or_404(session, id);
                Json out = Json::array();
                for (Json& marker : competition_entrant_markers(session, competition))
                    out.push_back(std::move(marker));
                return json_answer(out);
            })
        .summary("Championship Entrants Of Competition");

    app.get("/api/competitions/{competition_id}/second-round-startlist",
            [&app](const http::Request& request) {
                const auto id = path_integer(request, "competition_id");
                auto session = app.database().request_session();
                const auto competition = live::competition_or_404(session, id);
                return json_answer(round_view(session, competition));
            })
        .summary("Second Round Start List");

    app.get("/api/admin/championship-sunday-control",
            [&app](const http::Request& request) {
                // Checked before a session is opened, so a refused request does no database work.
                // This route only reads and therefore leaves the response cache alone.
                championship_admin(app, request);
                auto session = app.database().request_session();
                return json_answer(championship_sunday_control(app, session));
            })
        .summary("Championship Final Day Control");

    app.put("/api/admin/championships/{championship_id}/tie-break-course",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                const auto body = parse_body<ChampionshipTieBreakCourseIn>(request.body_text());
                auto session = app.database().request_session();
                auto answer = save_tie_break_course(session, request.param("championship_id"), body);
                // Runs only after the helper has committed. Dropping the cache earlier would let a
                // request in between store the old data again; if the helper throws, nothing was
                // committed by it and the cache is kept.
                app.invalidate_public_response_cache();
                return json_answer(answer);
            })
        .summary("Save Championship Tie Break Course")
        .body(ChampionshipTieBreakCourseIn::model());

    app.put("/api/admin/championships/{championship_id}/sunday-category-control",
            [&app](const http::Request& request) {
                // The admin check comes before the body is parsed, so a caller without rights is
                // refused whatever the body contains.
                championship_admin(app, request);
                const auto body = parse_body<ChampionshipSundayCategoryIn>(request.body_text());
                auto session = app.database().request_session();
                auto answer = save_sunday_category(session, request.param("championship_id"), body);
                app.invalidate_public_response_cache();
                return json_answer(answer);
            })
        .summary("Save Championship Final Day Category")
        .body(ChampionshipSundayCategoryIn::model());

    app.put("/api/admin/championships/{championship_id}/sunday-status",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                const auto body = parse_body<ChampionshipSundayStatusIn>(request.body_text());
                auto session = app.database().request_session();
                auto answer = save_sunday_status(app, session, request.param("championship_id"), body);
                app.invalidate_public_response_cache();
                return json_answer(answer);
            })
        .summary("Save Championship Final Day Status")
        .body(ChampionshipSundayStatusIn::model());

    app.put("/api/admin/competitions/{competition_id}/second-round-control",
            [&app](const http::Request& request) {
                championship_admin(app, request);
                const auto id = path_integer(request, "competition_id");
                const auto body = parse_body<ChampionshipSecondRoundUpdateIn>(request.body_text());
                auto session = app.database().request_session();
                // Loaded before the update so that an unknown id ends the request before the round
                // lock is taken.
                const auto competition = live::competition_or_404(session, id);
                auto answer = update_second_round(session, competition, body);
                app.invalidate_public_response_cache();
                return json_answer(answer);
            })
        .summary("Override Second Round")
        .body(ChampionshipSecondRoundUpdateIn::model());
}

} // namespace vyx::web::championship
