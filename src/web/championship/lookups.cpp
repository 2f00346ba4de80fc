/*
 * Answers questions that link competitions and events to championships: which rows are tied on the
 * podium, how a competition's categories map to championship ones, which starts belong to
 * championship entrants, and which public championship uses an event. The links come from the days
 * and competition references in the championship's JSON config, while ranks and totals come from
 * standings. The entrant markers join the two, matching starts to entrants and then, for a final,
 * adding the results carried into it. Nothing here writes to the database.
 */
#include "web/championship/lookups.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "common/clock.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/championship/championship_reads.h"
#include "web/championship/standing_rows.h"
#include "web/championship/standings.h"
#include "web/platform/tables.h"

namespace vyx::web::championship
{
namespace
{

Json config_of(const Record& championship)
{
    return object_from_text(championship.optional_text("config_json").value_or(""));
}

// A key that is absent or holds something other than a number gives no value; a number stored as a
// string counts as absent too.
std::optional<double> json_number(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_number() ? std::optional<double>(value->get<double>())
                                                  : std::nullopt;
}

// Returns the first day in the row's own order whose id is in the set, so with several final days
// only one is reported. The pointer leads into row and is valid only as long as row is.
const Json* row_day(const Json& row, const std::set<std::string>& ids)
{
    const Json* row_days = member(row, "days");
    if (row_days == nullptr || !row_days->is_array()) {
        return nullptr;
    }
    for (const Json& day : *row_days) {
        if (ids.count(text_or(day, "id")) != 0) {
            return &day;
        }
    }
    return nullptr;
}

// The best earlier results that can still count beside the final's own.
Json carried_final_day_values(const Json& row, const std::vector<std::string>& final_day_ids,
                              const std::string& scoring, const std::vector<Day>& config_days)
{
    const std::set<std::string> finals(final_day_ids.begin(), final_day_ids.end());
    std::vector<const Json*> prior;
    if (const Json* row_days = member(row, "days"); row_days != nullptr && row_days->is_array()) {
        for (const Json& day : *row_days) {
            // Days that do not count, the final's own days and days without a numeric value are
            // left out. The sort below dereferences json_number without a check and relies on this
            // filter.
            if (flag(day, "counts", true) && finals.count(text_or(day, "id")) == 0 &&
                json_number(day, "value")) {
                prior.push_back(&day);
            }
        }
    }
    // Without counted_days in the row, all the earlier days may count: the number becomes earlier
    // days plus final days, and the subtraction below leaves a slot for each earlier one.
    const std::optional<std::int64_t> configured = whole_number(row, "counted_days");
    const std::int64_t counted = configured ? std::max<std::int64_t>(0, *configured)
                                            : static_cast<std::int64_t>(prior.size() + final_day_ids.size());
    // The final days take their places first and the earlier days share the rest. With 3 counted
    // days and 1 final day there are 2 slots; with 1 counted day and 2 final days the result would
    // be -1 and is raised to 0, so nothing is carried.
    const std::int64_t slots =
        std::max<std::int64_t>(0, counted - static_cast<std::int64_t>(final_day_ids.size()));
    std::vector<std::size_t> order(prior.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const bool style = scoring == SCORING_STYLE_SUM;
    // Style sums rank high values first, other scoring ranks low values first. With 2 slots and
    // earlier values 4, 0 and 8, fault scoring keeps 0 and 4, and style keeps 8 and 4. The stable
    // sort lets the earlier day win between equal values.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double va = *json_number(*prior[a], "value");
        const double vb = *json_number(*prior[b], "value");
        return style ? va > vb : va < vb;
    });
    if (static_cast<std::int64_t>(order.size()) > slots) {
        order.resize(static_cast<std::size_t>(slots));
    }
    // Sorting the surviving indexes puts the days back in the row's order, so the 0 and 4 above
    // come out as 4, 0.
    std::sort(order.begin(), order.end());
    Json out = Json::array();
    const std::string row_scoring = text_or(row, "scoring", SCORING_FAULTS_SUM);
    for (const std::size_t i : order) {
        const Json& day = *prior[i];
        const std::string id = text_or(day, "id");
        const auto configured_day =
            std::find_if(config_days.begin(), config_days.end(), [&](const Day& d) { return d.id == id; });
        Json carried = Json::object();
        carried["id"] = id;
        // The label falls back to the day's date, and to an empty text when the config no longer
        // has a day with this id.
        carried["label"] = configured_day == config_days.end() ? std::string()
                           : !configured_day->label.empty()    ? configured_day->label
                                                               : configured_day->date;
        carried["value"] = *json_number(day, "value");
        // A day may carry its own scoring; without one it takes that of the row.
        carried["scoring"] = text_or(day, "scoring", row_scoring);
        out.push_back(std::move(carried));
    }
    return out;
}

// Both ids have to agree. Code that needs only the event, such as the relevant-day test and
// for_event, compares event_id itself.
bool same_competition(const CompetitionRef& ref, const std::string& event_id, const std::string& external_id)
{
    return ref.event_id == event_id && ref.external_id == external_id;
}

} // namespace

Json to_json(const ChampionshipCategoryMapping& mapping)
{
    Json out = Json::object();
    out["source_category"] = mapping.source_category;
    out["championship_category"] = mapping.championship_category;
    out["day_id"] = mapping.day_id;
    out["final"] = mapping.final;
    return out;
}

// Returns copies of the eligible standing rows that share both rank and total within the first
// three ranks, one tied group after another. The result is empty when no category matches the name
// or nobody is tied. Copies are needed because the standings they come from live only inside this
// call.
std::vector<Json> tie_break_candidates(Session& session, const Record& championship,
                                       const std::string& category_name)
{
    const Json result = standings(session, championship, nullptr, false);
    const std::string wanted = fold_case(common::trim(category_name));
    const Json* category = nullptr;
    for (const Json& item : result["categories"]) {
        if (fold_case(item["name"].get<std::string>()) == wanted) {
            category = &item;
            break;
        }
    }
    if (category == nullptr) {
        return {};
    }
    const bool team = (*category)["team_competition"].get<bool>();
    // Rank and total together form the key, so rows are grouped only if both are exactly equal.
    // For ranks 1, 1, 3 with totals 4, 4, 8 the first group has two rows and is kept, while the
    // last has one and is dropped.
    std::map<std::pair<std::int64_t, double>, std::vector<const Json*>> groups;
    for (const Json& row : (*category)["rows"]) {
        const auto rank = whole_number(row, "rank");
        const auto total = json_number(row, "total");
        if (!row["eligible"].get<bool>() || !rank || !total || *rank < 1 || *rank > 3) {
            continue;
        }
        groups[{*rank, *total}].push_back(&row);
    }
    std::vector<std::pair<std::pair<std::int64_t, double>, std::vector<const Json*>>> tied;
    for (auto& [key, rows] : groups) {
        if (rows.size() >= 2) {
            tied.emplace_back(key, rows);
        }
    }
    // The map already yields ascending ranks; for a team competition the order is turned round, so
    // a tie for third comes before a tie for first. Being stable, the sort leaves groups of equal
    // rank in order of their totals.
    std::stable_sort(tied.begin(), tied.end(), [team](const auto& a, const auto& b) {
        return team ? a.first.first > b.first.first : a.first.first < b.first.first;
    });
    std::vector<Json> out;
    for (const auto& group : tied) {
        for (const Json* row : group.second) {
            out.push_back(*row);
        }
    }
    return out;
}

// Collects the mappings in config order. A reference that names no championship category stands
// for its own category, so source and target are then the same text.
std::vector<ChampionshipCategoryMapping> competition_category_map(const Record& championship,
                                                                  const std::string& event_id,
                                                                  const std::string& external_id)
{
    std::vector<ChampionshipCategoryMapping> out;
    for (const Day& day : parse_days(config_of(championship))) {
        for (const CompetitionRef& ref : day.refs) {
            if (!same_competition(ref, event_id, external_id)) {
                continue;
            }
            ChampionshipCategoryMapping mapping{
                ref.category, ref.championship_category.empty() ? ref.category : ref.championship_category,
                day.id, day.final};
            // A mapping that equals one already collected is skipped, which keeps the first
            // occurrence in its place.
            if (std::find(out.begin(), out.end(), mapping) == out.end()) {
                out.push_back(std::move(mapping));
            }
        }
    }
    return out;
}

// Gives one marker per start, championship and category where the start's rider and horse pair
// matches an active entrant and a relevant day refers to this competition. Markers for a final
// also get the carried results and the current standing. The work narrows step by step: starts,
// then the championship's relevant days, then entrants, then matching days.
std::vector<Json> competition_entrant_markers(Session& session, const Record& competition_record)
{
    const CompetitionRow competition = CompetitionRow::from_record(competition_record);
    TextFolder folder;
    std::vector<Start> starts;
    for (const Record& record : select_rows(session, tables::ENTRIES, "\"competition_id\" = :p0",
                                            {Value{competition.id}}, "\"start_order\", \"id\"")) {
        starts.push_back(Start::from_record(record, folder));
    }
    // With no starts there is nothing to mark, so the championships are not even read.
    if (starts.empty()) {
        return {};
    }
    bool final_event = false;
    for (const Record& event :
         select_rows(session, tables::EVENTS, "\"id\" = :p0", {Value{competition.event_id}}, {})) {
        // The null test has to come before the value is read as a boolean; an event without the
        // flag is not a final.
        final_event = !is_null(event.value("championship_final")) && event.boolean("championship_final");
    }
    // Config days hold calendar dates, so the start instant is turned into its Budapest date
    // first: 22:30 UTC in July already belongs to the next day there. An unscheduled competition
    // gets an empty date and can match only days that have no date.
    const std::string date =
        competition.scheduled_at ? common::budapest_date(*competition.scheduled_at) : std::string();

    std::vector<Json> markers;
    // Remembers what has been marked across the whole run, so an entrant listed twice in the same
    // category does not give a start two markers.
    std::set<std::tuple<std::int64_t, std::string, std::string>> marked;
    for (const Record& championship : public_championships(session)) {
        const Json config = config_of(championship);
        const std::vector<Day> config_days = parse_days(config);
        const bool automatic = flag(config, "automatic_qualification", false);
        const bool has_final =
            std::any_of(config_days.begin(), config_days.end(), [](const Day& d) { return d.final; });
        bool configured_final = false;
        for (const Day& day : config_days) {
            if (day.final) {
                for (const CompetitionRef& ref : day.refs) {
                    configured_final = configured_final ||
                                       same_competition(ref, competition.event_id, competition.external_id);
                }
            }
        }
        // These pointers lead into config_days, which must not change while they are in use.
        std::vector<const Day*> relevant;
        for (const Day& day : config_days) {
            if (!day.counts) {
                continue;
            }
            // The day belongs to the event either directly or through one of its references. An
            // undated day then matches whatever the competition's date is.
            const bool of_event =
                day.event_id == competition.event_id ||
                std::any_of(day.refs.begin(), day.refs.end(),
                            [&](const CompetitionRef& ref) { return ref.event_id == competition.event_id; });
            const std::string day_date = common::trim(day.date);
            if (of_event && (day_date.empty() || day_date == date)) {
                relevant.push_back(&day);
            }
        }
        // A championship with no counting day of this event on the competition's date marks
        // nothing, so its standings (the costly part) are not computed for it.
        if (relevant.empty()) {
            continue;
        }
        std::optional<Json> computed;
        // Standings are needed for the values of a final, or as the source of the entrants. The
        // first two conditions cover both ways a competition can be treated as a final further
        // down, so computed is filled in whenever that happens.
        if (final_event || configured_final || automatic) {
            computed = standings(session, championship);
        }

        std::vector<Json> entrant_objects;
        // With automatic qualification the entrants are the non-team rows of the standings, and
        // the row key becomes the entrant id, which lets the final block find the same row again.
        // Otherwise the configured list is used as it stands.
        if (automatic && computed) {
            for (const Json& category : (*computed)["categories"]) {
                for (const Json& row : category["rows"]) {
                    if (flag(row, "team", false)) {
                        continue;
                    }
                    Json entrant = Json::object();
                    entrant["id"] = row["key"];
                    entrant["license_no"] = row["license_no"];
                    entrant["rider_name"] = row["rider"];
                    entrant["horse_name"] = row["horse"];
                    entrant["category"] = row["category"];
                    // Entrants that are not active are skipped below, so the ones built from
                    // standings have to be set active.
                    entrant["active"] = true;
                    entrant_objects.push_back(std::move(entrant));
                }
            }
        } else if (const Json* configured = member(config, "entrants");
                   configured != nullptr && configured->is_array()) {
            entrant_objects.assign(configured->begin(), configured->end());
        }

        const Json display_switches = display(championship);
        const bool badge_off = !flag(display_switches, "show_entrant_badge", true);
        const std::string championship_id = championship.text("id");

        // The index matters beyond the loop: it stands in for a missing entrant id when the
        // standing row is looked up. Skipped entrants must therefore keep their position, and
        // filtering the list beforehand would shift the later ones.
        for (std::size_t position = 0; position < entrant_objects.size(); ++position) {
            const Entrant entrant = Entrant::from_json(entrant_objects[position], folder);
            if (!entrant.is_object || !entrant.active) {
                continue;
            }
            const std::string category = common::trim(entrant.category);
            const std::string folded_category = fold_case(category);
            for (const Start& start : starts) {
                if (!same_pair(start.keys, entrant.keys)) {
                    continue;
                }
                const auto mark_key = std::make_tuple(start.id, championship_id, folded_category);
                if (marked.count(mark_key) != 0) {
                    continue;
                }
                std::vector<const Day*> matching;
                for (const Day* day : relevant) {
                    const bool hit =
                        std::any_of(day->refs.begin(), day->refs.end(), [&](const CompetitionRef& ref) {
                            if (!same_competition(ref, competition.event_id, competition.external_id)) {
                                return false;
                            }
                            // A reference with a championship category is compared with the
                            // entrant's category and ignores the category of the start. Without
                            // one, the reference's own category has to equal the start's, and an
                            // empty category accepts any start.
                            if (!ref.championship_category.empty()) {
                                return folder.name(ref.championship_category) == folder.name(category);
                            }
                            return ref.category.empty() || folder.name(ref.category) == start.folded_category;
                        });
                    if (hit) {
                        matching.push_back(day);
                    }
                }
                if (matching.empty()) {
                    continue;
                }
                // The key is recorded only after a day has matched, so a failed attempt does not
                // block a later entrant with the same pair and category.
                marked.insert(mark_key);
                Json marker = Json::object();
                marker["entry_id"] = start.id;
                marker["championship_id"] = championship_id;
                marker["championship_name"] = championship.text("name");
                marker["category"] = category;
                if (badge_off) {
                    marker["show_entrant_badge"] = false;
                }
                // A competition is a final if a matching day is marked final. The event's own flag
                // decides only for a championship that has no final day configured at all.
                const bool final_competition =
                    std::any_of(matching.begin(), matching.end(), [](const Day* d) { return d->final; }) ||
                    (final_event && !has_final);
                if (final_competition && computed) {
                    std::vector<std::string> final_ids;
                    for (const Day* day : matching) {
                        if (day->final) {
                            final_ids.push_back(day->id);
                        }
                    }
                    // This is the case where the event's flag made it a final: no day is marked
                    // final, so the matching days take that role and are kept out of the carried
                    // results.
                    if (final_ids.empty()) {
                        for (const Day* day : matching) {
                            final_ids.push_back(day->id);
                        }
                    }
                    // An entrant without an id is looked up by its position in the list, so the
                    // third one has the key 2.
                    const std::string key = entrant.id.empty() ? std::to_string(position) : entrant.id;
                    const Json* found_row = nullptr;
                    const Json* rule = nullptr;
                    for (const Json& standing_category : (*computed)["categories"]) {
                        if (folder.name(standing_category["name"].get<std::string>()) !=
                            folder.name(category)) {
                            continue;
                        }
                        rule = &standing_category["rule"];
                        for (const Json& row : standing_category["rows"]) {
                            if (text_or(row, "key") == key) {
                                found_row = &row;
                                break;
                            }
                        }
                        // Only the first category with this name is searched, even if the entrant
                        // has no row in it.
                        break;
                    }
                    // Without a standing row the marker is still returned, just without the final
                    // fields.
                    if (found_row != nullptr) {
                        const Json& row = *found_row;
                        // The scoring comes from the row, then from the category's rule, and at
                        // last defaults to the fault sum.
                        const std::string scoring =
                            text_or(row, "scoring",
                                    rule != nullptr ? text_or(*rule, "scoring", SCORING_FAULTS_SUM)
                                                    : std::string(SCORING_FAULTS_SUM));
                        Json carried = carried_final_day_values(row, final_ids, scoring, config_days);
                        double points = 0.0;
                        // The sum has to be taken before carried is moved into the marker. Values
                        // 4 and 8.25 give 12.25 carried points, and rounding to three decimals
                        // removes floating-point residue.
                        for (const Json& item : carried) {
                            points += item["value"].get<double>();
                        }
                        const Json* final_day = row_day(row, {final_ids.begin(), final_ids.end()});
                        marker["championship_final"] = true;
                        marker["carried_points"] = common::round_half_even(points, 3);
                        marker["carried_day_values"] = std::move(carried);
                        // If the entrant has no result on the final day yet, the value and the
                        // time are null and the round values an empty array, so the keys are
                        // present either way.
                        marker["final_day_value"] =
                            final_day != nullptr ? (*final_day)["value"] : Json(nullptr);
                        marker["final_day_values"] =
                            final_day != nullptr ? (*final_day)["round_values"] : Json::array();
                        marker["championship_total"] = row["total"];
                        marker["championship_final_time"] =
                            final_day != nullptr ? (*final_day)["ranking_time"] : Json(nullptr);
                        marker["championship_jump_off_status"] = row["jump_off_status"];
                        marker["championship_jump_off_faults"] = row["jump_off_faults"];
                        marker["championship_jump_off_time"] = row["jump_off_time"];
                        marker["championship_rank"] = row["rank"];
                        marker["scoring"] = scoring;
                    }
                }
                markers.push_back(std::move(marker));
            }
        }
    }
    return markers;
}

// The first public championship with a matching reference wins, in the order public_championships
// gives them. Without a competition id any reference to the event is enough. Neither the day's
// date nor whether it counts plays a part here.
std::optional<Record> for_event(Session& session, const std::string& event_id,
                                const std::optional<std::string>& competition_external_id)
{
    for (Record& championship : public_championships(session)) {
        for (const Day& day : parse_days(config_of(championship))) {
            for (const CompetitionRef& ref : day.refs) {
                if (ref.event_id == event_id &&
                    (!competition_external_id || ref.external_id == *competition_external_id)) {
                    // The loop takes a non-const reference so that the record can be moved out;
                    // returning at once means the emptied element is not read again.
                    return std::move(championship);
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace vyx::web::championship
