/*
 * Reads entrants from Json, looks up championship data, compares riders and horses, and writes
 * standing rows back to Json. Entrant::from_json folds licence, horse number and names into keys
 * once, so the identity functions can compare plain strings. The lookups return pointers and
 * references into ChampionshipData instead of copies, so that data must outlive whatever a caller
 * keeps. On the way out, the row version of to_json calls the day version for its days; both
 * consume their argument, so a row can be written only once.
 */
#include "web/championship/standing_rows.h"

#include "common/text.h"

namespace vyx::web::championship
{
namespace
{

// An empty optional becomes null, so the key still appears in the output.
template <typename T>
Json optional_json(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// An empty array with room for that many items.
Json array_of(std::size_t capacity)
{
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(capacity);
    return out;
}

Json text_list(const std::vector<std::string>& items)
{
    Json out = array_of(items.size());
    for (const auto& item : items) {
        out.push_back(item);
    }
    return out;
}

} // namespace

// Input that is not an object gives a default entrant with is_object false, so callers can tell it
// from an object with empty fields. The keys are derived from the text fields here, and a later
// change to a name or licence would not update them.
Entrant Entrant::from_json(const Json& object, TextFolder& folder)
{
    Entrant e;
    e.is_object = object.is_object();
    if (e.is_object) {
        e.id = text_or(object, "id");
        e.license_no = text_or(object, "license_no");
        e.rider_name = text_or(object, "rider_name");
        e.horse_no = text_or(object, "horse_no");
        e.horse_name = text_or(object, "horse_name");
        e.club = text_or(object, "club");
        e.category = text_or(object, "category");
        // An entrant without this field counts as active.
        e.active = flag(object, "active", true);
        e.start_order = whole_number(object, "start_order");
        e.keys.license = folder.cased(e.license_no);
        e.keys.horse_no = folder.cased(e.horse_no);
        e.keys.rider = folder.name(e.rider_name);
        e.keys.horse = folder.name(e.horse_name);
        e.withdrawn = flag(object, "_final_startlist_withdrawn", false);
        e.disqualified = flag(object, "_final_startlist_disqualified", false);
        e.mark_day_id = text_or(object, "_final_startlist_day_id");
    }
    return e;
}

// Marks add up: withdrawing and later disqualifying leaves both flags set, while mark_day_id keeps
// only the day of the latest call.
void Entrant::mark(bool disqualify, const std::string& day_id)
{
    if (disqualify) {
        disqualified = true;
    } else {
        withdrawn = true;
    }
    mark_day_id = day_id;
}

// Both ids must match exactly. Null means that the competition is not loaded; otherwise the
// pointer refers to the entry inside by_ref.
const CompetitionRow* ChampionshipData::competition(const CompetitionRef& ref) const
{
    const auto found = by_ref.find({ref.event_id, ref.external_id});
    return found == by_ref.end() ? nullptr : &found->second;
}

const std::vector<Start>& ChampionshipData::starts(std::int64_t competition_id) const
{
    // Static, so that the reference returned for an unknown competition stays valid and callers
    // can loop over it without a check.
    static const std::vector<Start> NONE;
    const auto found = entries_by_competition.find(competition_id);
    return found == entries_by_competition.end() ? NONE : found->second;
}

// Compares the name exactly, including case, and returns the first match or null.
const CategoryRule* ChampionshipData::rule(const std::string& name) const
{
    for (const CategoryRule& rule : rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// The entrant decides what is compared, so the arguments cannot be swapped. An entrant with a
// licence does not match a start that lacks it, even under the same name; an entrant without one
// is matched by name whatever licence the start has. The horse number works the same way.
bool same_pair(const IdentityKeys& start, const IdentityKeys& entrant)
{
    const bool rider =
        entrant.license.empty() ? start.rider == entrant.rider : start.license == entrant.license;
    if (!rider) {
        return false;
    }
    return entrant.horse_no.empty() ? start.horse == entrant.horse : start.horse_no == entrant.horse_no;
}

// Gives the same answer in either order, but does not chain: an unlicensed row matches licences L
// and M under the same name, while L and M do not match each other. It therefore cannot serve as a
// grouping key.
bool same_rider(const IdentityKeys& a, const IdentityKeys& b)
{
    if (!a.license.empty() && !b.license.empty()) {
        return a.license == b.license;
    }
    return a.rider == b.rider;
}

// The prefix keeps a name from colliding with a licence of the same text. A licensed and an
// unlicensed row of one rider get different keys, although same_rider may match them.
std::string rider_key(const IdentityKeys& keys)
{
    return keys.license.empty() ? "name:" + keys.rider : "license:" + keys.license;
}

// Prefers the number over the name, with prefixes that keep the two apart.
std::string horse_key(const IdentityKeys& keys)
{
    return keys.horse_no.empty() ? "name:" + keys.horse : "number:" + keys.horse_no;
}

// Moves the strings out of the day, which must not be read afterwards.
Json to_json(StandingDay&& day)
{
    Json out = object_of(25);
    append(out, "id", std::move(day.id));
    append(out, "label", std::move(day.label));
    append(out, "round", std::move(day.round));
    append(out, "date", std::move(day.date));
    append(out, "counts", day.counts);
    append(out, "required", day.required);
    append(out, "final", day.final);
    append(out, "visible", day.visible);
    append(out, "value", optional_json(day.value));
    append(out, "status", std::move(day.status));
    append(out, "faults", optional_json(day.faults));
    append(out, "time", optional_json(day.time));
    append(out, "second_round_faults", optional_json(day.second_round_faults));
    append(out, "second_round_time", optional_json(day.second_round_time));
    Json round_values = array_of(day.round_values.size());
    // Missing rounds are written as null so that later ones keep their position: 4, none, 0
    // becomes 4, null, 0.
    for (const auto& value : day.round_values) {
        round_values.push_back(optional_json(value));
    }
    append(out, "round_values", std::move(round_values));
    append(out, "ranking_time", optional_json(day.ranking_time));
    append(out, "style", optional_json(day.style));
    append(out, "result_rank", optional_json(day.result_rank));
    append(out, "round_id", std::move(day.round_id));
    append(out, "scoring", std::move(day.scoring));
    append(out, "used_for_total", day.used_for_total);
    // Individual days leave these keys out altogether instead of writing them empty.
    if (day.team) {
        Json results = Json::array();
        for (const TeamMemberResult& result : day.member_results) {
            Json r = Json::object();
            append(r, "entrant_id", result.entrant_id);
            append(r, "rider", result.rider);
            append(r, "horse", result.horse);
            append(r, "value", optional_json(result.value));
            append(r, "status", result.status);
            results.push_back(std::move(r));
        }
        append(out, "member_results", std::move(results));
        append(out, "counted_members", text_list(day.counted_members));
        append(out, "complete", day.complete);
    }
    return out;
}

// Consumes the row together with its days. Team rows and individual rows produce different sets of
// keys, so a reader has to check for team before relying on the keys written under these
// conditions.
Json to_json(StandingRow&& row)
{
    Json out = object_of(40);
    append(out, "key", std::move(row.key));
    append(out, "start_order", row.start_order);
    append(out, "license_no", std::move(row.license_no));
    append(out, "rider", std::move(row.rider));
    append(out, "horse", std::move(row.horse));
    append(out, "club", std::move(row.club));
    append(out, "category", std::move(row.category));
    append(out, "scoring", std::move(row.scoring));
    if (row.team) {
        append(out, "team", true);
        append(out, "team_name", std::move(row.team_name));
        append(out, "team_leader", std::move(row.team_leader));
        Json members = Json::array();
        for (const TeamMember& m : row.members) {
            Json member = Json::object();
            append(member, "entrant_id", m.entrant_id);
            append(member, "rider", m.rider);
            append(member, "horse", m.horse);
            members.push_back(std::move(member));
        }
        append(out, "members", std::move(members));
    }
    append(out, "profile_event_id", std::move(row.profile_event_id));
    append(out, "total", optional_json(row.total));
    append(out, "final_value", optional_json(row.final_value));
    append(out, "required_days", row.required_days);
    append(out, "counted_days", row.counted_days);
    append(out, "participation_days", row.participation_days);
    append(out, "eligible", row.eligible);
    append(out, "missing_required", text_list(row.missing_required));
    append(out, "pending_required", text_list(row.pending_required));
    append(out, "order_violation", text_list(row.order_violation));
    append(out, "invalid_result", text_list(row.invalid_result));
    Json days = array_of(row.days.size());
    for (StandingDay& day : row.days) {
        days.push_back(to_json(std::move(day)));
    }
    append(out, "days", std::move(days));
    // The championship status and, further down, the horse counts are written for individual rows
    // only.
    if (!row.team) {
        append(out, "championship_status", std::move(row.championship_status));
    }
    Json totals = Json::object();
    for (const auto& [round, value] : row.round_totals) {
        totals[round] = value;
    }
    append(out, "round_totals", std::move(totals));
    append(out, "jump_off_faults", optional_json(row.jump_off_faults));
    append(out, "jump_off_time", optional_json(row.jump_off_time));
    append(out, "jump_off_status", std::move(row.jump_off_status));
    append(out, "jump_off_start_order", optional_json(row.jump_off_start_order));
    append(out, "tie_break_id", optional_json(row.tie_break_id));
    append(out, "tie_break_state", std::move(row.tie_break_state));
    if (!row.team) {
        append(out, "horse_count", row.horse_count);
        append(out, "multiple_horses", row.multiple_horses);
    }
    // Null for a row that category_answer left unranked.
    append(out, "rank", optional_json(row.rank));
    append(out, "tie", row.tie);
    return out;
}

} // namespace vyx::web::championship
