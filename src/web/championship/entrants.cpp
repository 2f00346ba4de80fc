// Who takes part: seeding, the final start list, team rows, tie presentation and the live overlay.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/crypto.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/championship/standing_rows.h"

namespace vyx::web::championship
{
namespace
{

// Takes the trimmed, lower-case key, not the raw status: "WD" would not match.
bool is_dropped_status(const std::string& status_key)
{
    return status_key == "wd" || status_key == "dns";
}

// Compares whole words between single spaces, so "csapat" is found in "junior csapat" but not in
// "csapatok". The loop also runs with begin equal to the size, which gives an empty last word, and
// ends one step later.
bool word_in(const std::string& folded, const std::string& word)
{
    std::size_t begin = 0;
    while (begin <= folded.size()) {
        std::size_t end = folded.find(' ', begin);
        if (end == std::string::npos) {
            end = folded.size();
        }
        if (folded.compare(begin, end - begin, word) == 0 && end - begin == word.size()) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// The starts of a day for a category: each matching reference's starts, narrowed to its source
// category unless none of them has it.
std::vector<const Start*> day_starts(const ChampionshipData& data, const Day& day,
                                     const std::string& category, TextFolder& folder)
{
    // The pointers lead into the start lists held by data, so data has to outlive the result and
    // its lists must stay unchanged.
    std::vector<const Start*> out;
    for (const CompetitionRef& ref : day.refs) {
        if (!ref_matches_folded(ref, folder.cased(category))) {
            continue;
        }
        const CompetitionRow* competition = data.competition(ref);
        // A reference whose competition was not loaded adds nothing; the day's other references
        // still count.
        if (competition == nullptr) {
            continue;
        }
        const auto& starts = data.starts(competition->id);
        std::vector<const Start*> narrowed;
        if (!ref.category.empty()) {
            const std::string& wanted = folder.name(ref.category);
            for (const Start& start : starts) {
                if (start.folded_category == wanted) {
                    narrowed.push_back(&start);
                }
            }
        }
        // Reached both when the reference names no source category and when no start carries it.
        // With starts in A, A and B, a reference to A gives two starts, while a reference to C
        // gives all three.
        if (narrowed.empty()) {
            for (const Start& start : starts) {
                narrowed.push_back(&start);
            }
        }
        out.insert(out.end(), narrowed.begin(), narrowed.end());
    }
    return out;
}

// Folds the category once and tests it against each reference of the day; a day without references
// never matches.
bool has_matching_ref(const Day& day, const std::string& category, TextFolder& folder)
{
    const std::string& folded = folder.cased(category);
    return std::any_of(day.refs.begin(), day.refs.end(),
                       [&](const CompetitionRef& ref) { return ref_matches_folded(ref, folded); });
}

// Tries the keys in order and passes over one that is missing, null or blank, so an empty
// "rider_name" still lets "rider" answer. Values that are not strings come back as their JSON
// text, 12 as "12". The text is returned untrimmed.
std::string live_text(const common::Json& row, const char* key, const char* other = nullptr)
{
    for (const char* name : {key, other}) {
        if (name == nullptr) {
            continue;
        }
        const auto found = row.find(name);
        if (found == row.end() || found->is_null()) {
            continue;
        }
        std::string text = found->is_string() ? found->get<std::string>() : found->dump();
        if (!common::trim(text).empty()) {
            return text;
        }
    }
    return {};
}

// Unlike live_text, the first key that is present and not null decides: its converted value is
// returned without a look at the other key.
std::optional<double> live_number(const common::Json& row, const char* key, const char* other = nullptr)
{
    for (const char* name : {key, other}) {
        if (name == nullptr) {
            continue;
        }
        const auto found = row.find(name);
        if (found != row.end() && !found->is_null()) {
            return common::lenient_number(*found);
        }
    }
    return std::nullopt;
}

} // namespace

// Three signs are tried in turn, and one is enough: the rule's own flag, the word "csapat" in the
// folded name, or a configured team in this category. final_startlist_entrants leaves such
// categories untouched.
bool is_team_category_for_final_list(const ChampionshipData& data, const std::string& category_name,
                                     TextFolder& folder)
{
    const CategoryRule* rule = data.rule(category_name);
    if (rule != nullptr && flag(rule->rule, "team_competition", false)) {
        return true;
    }
    if (word_in(folder.name(category_name), "csapat")) {
        return true;
    }
    const Json* teams = member(data.config, "teams");
    if (teams != nullptr && teams->is_array()) {
        for (const Json& team : *teams) {
            if (team.is_object() && fold_case(text_or(team, "category")) == fold_case(category_name)) {
                return true;
            }
        }
    }
    return false;
}

// For each category rule, seeds the field from the first counting day that has a matching
// reference; later days add nobody. A category without such a day gets no entrants. The result
// follows the order of the rules, and start numbers begin at 1 again in each category.
std::vector<Entrant> automatic_entrants(const ChampionshipData& data, TextFolder& folder)
{
    std::vector<Entrant> out;
    for (const CategoryRule& rule : data.rules) {
        const auto first = std::find_if(data.days.begin(), data.days.end(), [&](const Day& day) {
            return day.counts && has_matching_ref(day, rule.name, folder);
        });
        if (first == data.days.end()) {
            continue;
        }
        struct Seed
        {
            std::size_t ref_position;
            const Start* start;
            std::string rider;
            std::string horse;
        };
        std::vector<Seed> seeds;
        std::set<std::pair<std::string, std::string>> seen;
        // The position is kept with each seed because it is the first sort key: starts of an
        // earlier reference come before those of a later one, whatever their start order.
        for (std::size_t position = 0; position < first->refs.size(); ++position) {
            const CompetitionRef& ref = first->refs[position];
            if (!ref_matches_folded(ref, folder.cased(rule.name))) {
                continue;
            }
            const CompetitionRow* competition = data.competition(ref);
            if (competition == nullptr) {
                continue;
            }
            const std::string wanted = ref.category.empty() ? std::string() : folder.name(ref.category);
            for (const Start& start : data.starts(competition->id)) {
                // A start is skipped only if both sides name a category and they differ. A start
                // with an empty category is accepted, unlike in day_starts, where the fallback
                // applies to the reference's whole list.
                if (!wanted.empty() && !start.folded_category.empty() && start.folded_category != wanted) {
                    continue;
                }
                if (is_dropped_status(start.status_key)) {
                    continue;
                }
                // A seed needs a rider, known by licence or name, and a horse, known by number or
                // name. Without both, the pair could not be told apart from others.
                const bool rider_empty = start.keys.license.empty() && start.keys.rider.empty();
                const bool horse_empty = start.keys.horse_no.empty() && start.keys.horse.empty();
                if (rider_empty || horse_empty) {
                    continue;
                }
                std::pair<std::string, std::string> pair{rider_key(start.keys), horse_key(start.keys)};
                // The set spans all references of the day, so a pair listed under two of them is
                // seeded once, from the one read first.
                if (!seen.insert(pair).second) {
                    continue;
                }
                seeds.push_back(Seed{position, &start, std::move(pair.first), std::move(pair.second)});
            }
        }
        // Start lists with orders 1 and 3 in the first reference and 1 in the second are numbered
        // 1, 2 and 3 in that sequence. The start's id settles equal start orders.
        std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
            return std::tie(a.ref_position, a.start->start_order, a.start->id) <
                   std::tie(b.ref_position, b.start->start_order, b.start->id);
        });
        std::int64_t number = 0;
        for (const Seed& seed : seeds) {
            ++number;
            // The id depends on the category name and the two keys alone, so the same pair in the
            // same category gets the same id on every call, whatever its place in the list. A
            // change to how the keys are built would change the ids.
            const std::string digest = common::sha256_hex(rule.name + "|" + seed.rider + "|" + seed.horse);
            Json entrant = Json::object();
            entrant["id"] = "auto-" + digest.substr(0, 24);
            entrant["license_no"] = seed.start->license_no;
            entrant["rider_name"] = seed.start->rider_name;
            entrant["horse_no"] = seed.start->horse_no;
            entrant["horse_name"] = seed.start->horse_name;
            entrant["club"] = seed.start->club;
            entrant["category"] = rule.name;
            entrant["start_order"] = number;
            entrant["active"] = true;
            // Goes through the JSON form so that these entrants are built by the same from_json
            // call as any other entrant object.
            out.push_back(Entrant::from_json(std::move(entrant), folder));
        }
    }
    return out;
}

// Narrows the entrants of each individual category to those its final start list supports. Riders
// are handled one at a time: horses ridden in the final are kept, else an earlier eliminated pair,
// else one entry marked as withdrawn. No rider therefore vanishes from the field. Team categories,
// and categories without final starts, pass through unchanged.
std::vector<Entrant> final_startlist_entrants(std::vector<Entrant> entrants, const ChampionshipData& data,
                                              TextFolder& folder)
{
    // Each entrant's category compared in folded form, folded once for every rule.
    std::vector<std::string> folded_categories;
    // Runs parallel to entrants by index, so each move or erase in one has to be repeated in the
    // other. Entries that are not objects get an empty string and are also excluded by is_object
    // below.
    folded_categories.reserve(entrants.size());
    for (const Entrant& entrant : entrants) {
        folded_categories.push_back(entrant.is_object ? fold_case(common::trim(entrant.category))
                                                      : std::string());
    }
    for (const CategoryRule& rule : data.rules) {
        const std::string& name = rule.name;
        if (is_team_category_for_final_list(data, name, folder)) {
            continue;
        }
        std::vector<const Day*> counting;
        for (const Day& day : data.days) {
            if (day.counts && has_matching_ref(day, name, folder)) {
                counting.push_back(&day);
            }
        }
        if (counting.empty()) {
            continue;
        }
        // The loop does not stop at a match, so the last counting day marked final wins.
        const Day* final_day = nullptr;
        for (const Day* day : counting) {
            if (day->final) {
                final_day = day;
            }
        }
        // Kept apart from the choice of day: without a day marked final, the last counting day
        // supplies the start list, but earlier eliminations are then ignored.
        const bool explicit_final = final_day != nullptr;
        if (final_day == nullptr) {
            final_day = counting.back();
        }
        const std::vector<const Start*> final_starts = day_starts(data, *final_day, name, folder);
        if (final_starts.empty()) {
            continue; // the final start list is not published yet
        }
        std::vector<const Start*> prior_eliminations;
        for (const Day* day : counting) {
            if (day != final_day) {
                for (const Start* start : day_starts(data, *day, name, folder)) {
                    // Only eliminations on the earlier days count below.
                    if (start->status_key == "el") {
                        prior_eliminations.push_back(start);
                    }
                }
            }
        }

        const std::string folded_name = fold_case(name);
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < entrants.size(); ++i) {
            if (entrants[i].is_object && folded_categories[i] == folded_name) {
                members.push_back(i);
            }
        }
        // Sized again for each rule because an earlier rule may have shortened entrants. Both
        // vectors are indexed by position in entrants, not in members.
        std::vector<bool> grouped(entrants.size(), false);
        std::vector<bool> keep(entrants.size(), false);
        for (const std::size_t first : members) {
            if (grouped[first]) {
                continue;
            }
            // Collects the rider's entries, usually one for each horse. Every candidate is
            // compared with the first entry's keys, and members run in ascending order, so
            // group.front() is the rider's earliest entry.
            std::vector<std::size_t> group;
            for (const std::size_t other : members) {
                if (!grouped[other] &&
                    (other == first ||
                     (other > first && same_rider(entrants[first].keys, entrants[other].keys)))) {
                    grouped[other] = true;
                    group.push_back(other);
                }
            }
            // The rider's starts in the final on any horse, including dropped ones; those are
            // needed further down to choose which horse stands for a withdrawn rider.
            std::vector<const Start*> rider_final;
            for (const Start* start : final_starts) {
                if (same_rider(start->keys, entrants[first].keys)) {
                    rider_final.push_back(start);
                }
            }
            auto prior_el = [&](const Entrant& entrant) {
                return std::any_of(prior_eliminations.begin(), prior_eliminations.end(),
                                   [&](const Start* start) { return same_pair(start->keys, entrant.keys); });
            };
            bool any_kept = false;
            // Every horse the rider starts in the final is kept, so a rider with three entries and
            // two final starts keeps two.
            for (const std::size_t index : group) {
                const bool riding =
                    std::any_of(rider_final.begin(), rider_final.end(), [&](const Start* start) {
                        return !is_dropped_status(start->status_key) &&
                               same_pair(start->keys, entrants[index].keys);
                    });
                if (riding) {
                    any_kept = true;
                    keep[index] = true;
                    // The pair rides the final although it was eliminated on an earlier day; it
                    // stays and carries the mark. This applies only with a day marked final.
                    if (explicit_final && prior_el(entrants[index])) {
                        entrants[index].mark(true, final_day->id);
                    }
                }
            }
            if (any_kept) {
                continue;
            }
            // The rider is not riding the final, but one of the pairs was eliminated earlier. The
            // first such pair, in the order of the earlier days and their starts, keeps its place;
            // one is enough, so both loops stop there.
            if (explicit_final) {
                std::optional<std::size_t> eliminated;
                for (const Start* start : prior_eliminations) {
                    for (const std::size_t index : group) {
                        if (same_pair(start->keys, entrants[index].keys)) {
                            eliminated = index;
                            break;
                        }
                    }
                    if (eliminated) {
                        break;
                    }
                }
                if (eliminated) {
                    keep[*eliminated] = true;
                    entrants[*eliminated].mark(true, final_day->id);
                    continue;
                }
            }
            // Withdrawn: the rider stays in the field once.
            const Start* listed = nullptr;
            // Picks the rider's first final start by start order and then id. Since nobody in the
            // group is riding, the starts that match the group's pairs here have a dropped status.
            for (const Start* start : rider_final) {
                if (listed == nullptr ||
                    std::tie(start->start_order, start->id) < std::tie(listed->start_order, listed->id)) {
                    listed = start;
                }
            }
            // The rider's earliest entry stands in when the final does not list the rider, or
            // lists a horse that is not among the entries.
            std::size_t chosen = group.front();
            if (listed != nullptr) {
                for (const std::size_t index : group) {
                    if (same_pair(listed->keys, entrants[index].keys)) {
                        chosen = index;
                        break;
                    }
                }
            }
            keep[chosen] = true;
            // The mark gets false here, against true for the two elimination cases above.
            entrants[chosen].mark(false, final_day->id);
        }
        // Dropped members close up in place; a category that drops nobody moves nothing.
        std::vector<bool> dropped(entrants.size(), false);
        bool any_dropped = false;
        for (const std::size_t index : members) {
            // Only members of this category can be dropped; all other positions stay false and are
            // carried over.
            dropped[index] = !keep[index];
            any_dropped = any_dropped || dropped[index];
        }
        if (!any_dropped) {
            continue;
        }
        // With five entrants and position 1 dropped, those at 2, 3 and 4 move to 1, 2 and 3, and
        // the last slot is erased. The order is kept, and the test against i avoids moving an
        // element onto itself.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entrants.size(); ++i) {
            if (!dropped[i]) {
                if (kept != i) {
                    entrants[kept] = std::move(entrants[i]);
                    folded_categories[kept] = std::move(folded_categories[i]);
                }
                ++kept;
            }
        }
        entrants.erase(entrants.begin() + static_cast<std::ptrdiff_t>(kept), entrants.end());
        folded_categories.erase(folded_categories.begin() + static_cast<std::ptrdiff_t>(kept),
                                folded_categories.end());
    }
    return entrants;
}

// Builds one row for each configured team of the category from the individual rows already
// calculated. Each day takes the three lowest member values, and the counting days add up to the
// total. Rows come in the order of the configuration and are not ranked here.
std::vector<StandingRow> team_rows(const std::vector<StandingRow>& calculated, const Json& config,
                                   const std::string& category_name, TextFolder& folder)
{
    std::vector<StandingRow> out;
    const Json* teams = member(config, "teams");
    if (teams == nullptr || !teams->is_array()) {
        return out;
    }
    const std::string folded_category = fold_case(category_name);
    std::int64_t position = 0;
    for (const Json& team : *teams) {
        // Counts every element of the list, even those skipped below, so a team's number is its
        // place in the configuration. If the second element is the category's first team, its
        // fallback id is "team-2" and its start order 2.
        ++position;
        if (!team.is_object() || fold_case(text_or(team, "category")) != folded_category) {
            continue;
        }
        // Points into the configuration and into the calculated rows, which both outlive the call.
        // A null row means the member was not found among the results.
        struct Member
        {
            const Json* object;
            const StandingRow* row;
        };
        std::vector<Member> roster;
        if (const Json* list = member(team, "members"); list != nullptr && list->is_array()) {
            for (const Json& m : *list) {
                if (!m.is_object()) {
                    continue;
                }
                const std::string id = text_or(m, "entrant_id", text_or(m, "id"));
                const StandingRow* resolved = nullptr;
                if (!id.empty()) {
                    for (const StandingRow& row : calculated) {
                        if (row.key == id) {
                            resolved = &row;
                            break;
                        }
                    }
                }
                // Names are tried when there is no id and also when the id matches no row. Here
                // the row has to be of the team's category; the lookup by id does not ask for
                // that.
                if (resolved == nullptr) {
                    const std::string& rider = folder.name(text_or(m, "rider_name"));
                    const std::string& horse = folder.name(text_or(m, "horse_name"));
                    for (const StandingRow& row : calculated) {
                        if (fold_case(row.category) == folded_category && row.keys.rider == rider &&
                            row.keys.horse == horse) {
                            resolved = &row;
                            break;
                        }
                    }
                }
                roster.push_back(Member{&m, resolved});
            }
        }

        StandingRow row;
        row.team = true;
        row.key = text_or(team, "id", fmt::format("team-{}", position));
        row.start_order = position;
        row.category = category_name;
        row.scoring = SCORING_FAULTS_SUM;
        row.team_name = text_or(team, "name", fmt::format("{}. csapat", position));
        row.team_leader = text_or(team, "leader_name", text_or(team, "team_leader"));
        // Without a named leader, the first roster member flagged as leader supplies the name.
        if (row.team_leader.empty()) {
            for (const Member& m : roster) {
                if (flag(*m.object, "leader", false)) {
                    row.team_leader = text_or(*m.object, "rider_name");
                    break;
                }
            }
        }
        bool all_resolved = true;
        for (const Member& m : roster) {
            if (m.row != nullptr) {
                row.members.push_back(TeamMember{m.row->key, m.row->rider, m.row->horse});
            } else {
                // An unresolved member still shows in the team with the configured names, but
                // makes the roster invalid and adds no results.
                all_resolved = false;
                row.members.push_back(TeamMember{text_or(*m.object, "entrant_id", text_or(*m.object, "id")),
                                                 text_or(*m.object, "rider_name"),
                                                 text_or(*m.object, "horse_name")});
            }
        }
        // Three or four members, each found among the calculated rows; anything else makes the
        // team ineligible at the end, though its values are still worked out.
        row.roster_valid = (roster.size() == 3 || roster.size() == 4) && all_resolved;

        // Days in the order in which the members' rows first show them, each once, so a day that
        // only one member has is included.
        std::vector<std::string> day_ids;
        for (const Member& m : roster) {
            if (m.row == nullptr) {
                continue;
            }
            for (const StandingDay& day : m.row->days) {
                if (std::find(day_ids.begin(), day_ids.end(), day.id) == day_ids.end()) {
                    day_ids.push_back(day.id);
                }
            }
        }
        // The full roster size, unresolved members included; the test for enough usable results on
        // a day starts from it.
        const auto configured = static_cast<std::int64_t>(roster.size());
        std::optional<double> total;
        for (const std::string& day_id : day_ids) {
            const StandingDay* template_day = nullptr;
            std::int64_t terminal_invalid = 0;
            std::vector<TeamMemberResult> results;
            for (const Member& m : roster) {
                if (m.row == nullptr) {
                    continue;
                }
                const auto found = std::find_if(m.row->days.begin(), m.row->days.end(),
                                                [&](const StandingDay& d) { return d.id == day_id; });
                if (found == m.row->days.end()) {
                    continue;
                }
                // The first member who has the day lends its description, such as round and final
                // flag, to the team's day.
                if (template_day == nullptr) {
                    template_day = &*found;
                }
                const bool invalid = INVALID_CHAMPIONSHIP_STATUSES.count(found->status) != 0;
                if (found->counts && invalid) {
                    ++terminal_invalid;
                }
                // An invalid status is listed even without a value, so the team's day shows why a
                // member did not count. A member with neither is left out.
                if (found->counts && (found->value || invalid)) {
                    results.push_back(TeamMemberResult{m.row->key, m.row->rider, m.row->horse, found->value,
                                                       found->status});
                }
            }
            std::vector<const TeamMemberResult*> selected;
            for (const TeamMemberResult& r : results) {
                if (r.value) {
                    selected.push_back(&r);
                }
            }
            // Lower is better: with 8, 0, 12 and 4 the team counts 0, 4 and 8, giving 12. Equal
            // values keep the roster order.
            std::stable_sort(
                selected.begin(), selected.end(),
                [](const TeamMemberResult* a, const TeamMemberResult* b) { return *a->value < *b->value; });
            if (selected.size() > 3) {
                selected.resize(3);
            }
            StandingDay day;
            if (template_day != nullptr) {
                day = *template_day;
            } else {
                day.id = day_id;
                day.counts = true;
            }
            day.team = true;
            // The copied day belongs to one member; its competition and penalty say nothing about
            // the team and are cleared.
            day.competition_id.reset();
            day.penalty.reset();
            if (!selected.empty()) {
                double sum = 0.0;
                for (const TeamMemberResult* r : selected) {
                    sum += *r->value;
                    day.counted_members.push_back(r->entrant_id);
                }
                day.value = common::round_half_even(sum, 3);
            } else {
                // Needed because the copied day may hold the member's own value, which would
                // otherwise pass for a team result.
                day.value.reset();
            }
            // Moved only after the sum, since the selected pointers read from results; from here
            // on selected is asked only for its size.
            day.member_results = std::move(results);
            day.used_for_total = !selected.empty();
            day.complete = selected.size() == 3;
            // A day fails when fewer than three members can still count. Of four members one may
            // have an invalid status, as 4 - 1 = 3; a second makes 2 and records the day. With
            // three members the first one does.
            if (day.counts && configured - terminal_invalid < 3) {
                row.invalid_result.push_back(day.id);
            }
            if (day.counts) {
                ++row.counting_days;
                if (day.value) {
                    // The total stays unset until a counting day has a value, so a team without
                    // results differs from one with 0. A day with one or two values adds to the
                    // total but is not a completed day.
                    total = total.value_or(0.0) + *day.value;
                    if (day.complete) {
                        ++row.completed_days;
                    }
                    const auto round =
                        std::find_if(row.round_totals.begin(), row.round_totals.end(),
                                     [&](const auto& item) { return item.first == day.round_id; });
                    if (round == row.round_totals.end()) {
                        row.round_totals.emplace_back(day.round_id, *day.value);
                    } else {
                        round->second = *day.value;
                    }
                }
            }
            row.days.push_back(std::move(day));
        }
        if (total) {
            row.total = common::round_half_even(*total, 3);
        }
        // Takes the value of the first day marked final, which stays unset if that day has no
        // value.
        for (const StandingDay& day : row.days) {
            if (day.final) {
                row.final_value = day.value;
                break;
            }
        }
        row.required_days = row.counting_days;
        row.counted_days = row.counting_days;
        row.participation_days = row.completed_days;
        // Every failed day is recorded in invalid_result, so one of them is enough to make the
        // team ineligible.
        row.eligible = row.roster_valid && row.invalid_result.empty();
        out.push_back(std::move(row));
    }
    return out;
}

// Reorders rows of equal rank by the final start list, the latest starter first. Ranks do not
// change, and rows without a rank or a start position stay where they are.
void order_rank_ties_by_final_startlist(std::vector<StandingRow>& rows,
                                        const std::vector<const Start*>& final_entries, TextFolder& folder)
{
    std::vector<std::optional<std::int64_t>> positions(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StandingRow& row = rows[i];
        if (!row.rank) {
            continue;
        }
        const std::string& license = folder.cased(row.license_no);
        for (const Start* start : final_entries) {
            // The licence decides when the row has one, and the rider's name only when it has
            // none. The horse is matched by name in both cases.
            const bool rider =
                license.empty() ? start->keys.rider == row.keys.rider : start->keys.license == license;
            if (rider && start->keys.horse == row.keys.horse) {
                // A start order of 0 counts as no position. The search still ends at this start,
                // the first that matches.
                if (start->start_order != 0) {
                    positions[i] = start->start_order;
                }
                break;
            }
        }
    }
    std::set<std::int64_t> ranks;
    for (const StandingRow& row : rows) {
        if (row.rank) {
            ranks.insert(*row.rank);
        }
    }
    for (const std::int64_t rank : ranks) {
        // The places in rows held by this rank's tied rows with a known position. Only these
        // exchange contents, so indexes of other ranks, and their positions, stay correct.
        std::vector<std::size_t> slots;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].rank == rank && positions[i]) {
                slots.push_back(i);
            }
        }
        if (slots.size() < 2) {
            continue;
        }
        std::vector<std::size_t> order = slots;
        // With places 1 and 2 holding start orders 5 and 9, the order becomes 2, 1: the row that
        // started ninth takes place 1.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return *positions[a] > *positions[b]; });
        // The rows are copied out first because the places written below are the same ones being
        // read.
        std::vector<StandingRow> moved;
        for (const std::size_t index : order) {
            moved.push_back(rows[index]);
        }
        for (std::size_t k = 0; k < slots.size(); ++k) {
            rows[slots[k]] = std::move(moved[k]);
        }
    }
    // Set again after the moves, since the flag depends on the neighbour above: ranks 1, 2, 2, 3
    // give false, false, true, false. Rows without a rank keep their flag.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].rank) {
            rows[i].tie = i > 0 && rows[i - 1].rank == rows[i].rank;
        }
    }
}

// Returns one start for each entry, in the same order. An entry with a matching live row becomes a
// copy with that row's results, and the others are passed on as they are. Live rows that match no
// entry are not added.
std::vector<Start> entries_with_live_results(const std::vector<Start>& entries,
                                             const std::vector<common::Json>& live_results,
                                             TextFolder& folder)
{
    // A queue for each rider and horse, because a pair may appear more than once. The first live
    // row goes to the pair's first entry and the second to its second; a third entry would keep
    // its own results.
    std::map<std::pair<std::string, std::string>, std::deque<const common::Json*>> queued;
    for (const common::Json& row : live_results) {
        if (!row.is_object()) {
            continue;
        }
        const std::string rider = live_text(row, "rider_name", "rider");
        const std::string horse = live_text(row, "horse_name", "horse");
        // Both names are needed, as they form the only key matched against the entries.
        if (rider.empty() || horse.empty()) {
            continue;
        }
        queued[{folder.name(rider), folder.name(horse)}].push_back(&row);
    }
    std::vector<Start> out;
    out.reserve(entries.size());
    for (const Start& start : entries) {
        const auto found = queued.find({start.keys.rider, start.keys.horse});
        if (found == queued.end() || found->second.empty()) {
            out.push_back(start);
            continue;
        }
        const common::Json& row = *found->second.front();
        found->second.pop_front();
        Start copy = start;
        std::string status = live_text(row, "status");
        if (status.empty()) {
            status = start.status.empty() ? std::string("not_started") : start.status;
        }
        copy.status = common::to_lower(status);
        // The status is already in lower case, so trimming completes the key. The other keys come
        // over with the copy, since the texts they are built from do not change.
        copy.status_key = common::trim(copy.status);
        // From here each result field is replaced, also by an empty value when the live row lacks
        // it, so stored and live results never mix within one start.
        copy.faults = live_number(row, "faults");
        copy.time_seconds = live_number(row, "time_seconds", "time");
        copy.jump_off_faults = live_number(row, "jump_off_faults");
        copy.jump_off_time = live_number(row, "jump_off_time");
        copy.style_score = live_number(row, "style_score");
        copy.style_deduction = live_number(row, "style_deduction");
        copy.style_total = live_number(row, "style_total");
        copy.adjusted_time = live_number(row, "adjusted_time");
        copy.ideal_delta = live_number(row, "ideal_delta");
        copy.qualification_points = live_number(row, "qualification_points");
        const std::optional<double> rank = live_number(row, "rank");
        // Converting a double outside the range of the integer type is undefined, so the size is
        // checked first. The comparison is also false for NaN, which leaves the rank empty.
        copy.rank = rank && std::abs(*rank) < 9.0e15
                        ? std::optional<std::int64_t>(static_cast<std::int64_t>(*rank))
                        : std::nullopt;
        const std::string source = live_text(row, "result_source");
        copy.result_source = source.empty() ? std::string("live") : source;
        out.push_back(std::move(copy));
    }
    return out;
}

} // namespace vyx::web::championship
