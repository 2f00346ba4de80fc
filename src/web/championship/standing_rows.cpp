#include "web/championship/standing_rows.h"

#include "common/text.h"

namespace vyx::web::championship
{
namespace
{

template <typename T>
Json optional_json(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json text_list(const std::vector<std::string>& items)
{
    Json out = Json::array();
    for (const auto& item : items) {
        out.push_back(item);
    }
    return out;
}

} // namespace

Entrant Entrant::from_json(Json object, TextFolder& folder)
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
        e.active = flag(object, "active", true);
        e.keys.license = folder.cased(e.license_no);
        e.keys.horse_no = folder.cased(e.horse_no);
        e.keys.rider = folder.name(e.rider_name);
        e.keys.horse = folder.name(e.horse_name);
        e.withdrawn = flag(object, "_final_startlist_withdrawn", false);
        e.disqualified = flag(object, "_final_startlist_disqualified", false);
        e.mark_day_id = text_or(object, "_final_startlist_day_id");
    }
    e.object = std::move(object);
    return e;
}

void Entrant::mark(bool disqualify, const std::string& day_id)
{
    if (disqualify) {
        disqualified = true;
        object["_final_startlist_disqualified"] = true;
    } else {
        withdrawn = true;
        object["_final_startlist_withdrawn"] = true;
    }
    mark_day_id = day_id;
    object["_final_startlist_day_id"] = day_id;
}

const CompetitionRow* ChampionshipData::competition(const CompetitionRef& ref) const
{
    const auto found = by_ref.find({ref.event_id, ref.external_id});
    return found == by_ref.end() ? nullptr : &found->second;
}

const std::vector<Start>& ChampionshipData::starts(std::int64_t competition_id) const
{
    static const std::vector<Start> NONE;
    const auto found = entries_by_competition.find(competition_id);
    return found == entries_by_competition.end() ? NONE : found->second;
}

const CategoryRule* ChampionshipData::rule(const std::string& name) const
{
    for (const CategoryRule& rule : rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

bool same_pair(const IdentityKeys& start, const IdentityKeys& entrant)
{
    const bool rider =
        entrant.license.empty() ? start.rider == entrant.rider : start.license == entrant.license;
    if (!rider) {
        return false;
    }
    return entrant.horse_no.empty() ? start.horse == entrant.horse : start.horse_no == entrant.horse_no;
}

bool same_rider(const IdentityKeys& a, const IdentityKeys& b)
{
    if (!a.license.empty() && !b.license.empty()) {
        return a.license == b.license;
    }
    return a.rider == b.rider;
}

std::string rider_key(const IdentityKeys& keys)
{
    return keys.license.empty() ? "name:" + keys.rider : "license:" + keys.license;
}

std::string horse_key(const IdentityKeys& keys)
{
    return keys.horse_no.empty() ? "name:" + keys.horse : "number:" + keys.horse_no;
}

Json to_json(const StandingDay& day)
{
    Json out = Json::object();
    out["id"] = day.id;
    out["label"] = day.label;
    out["round"] = day.round;
    out["date"] = day.date;
    out["counts"] = day.counts;
    out["required"] = day.required;
    out["final"] = day.final;
    out["visible"] = day.visible;
    out["value"] = optional_json(day.value);
    out["status"] = day.status;
    out["faults"] = optional_json(day.faults);
    out["time"] = optional_json(day.time);
    out["second_round_faults"] = optional_json(day.second_round_faults);
    out["second_round_time"] = optional_json(day.second_round_time);
    Json round_values = Json::array();
    for (const auto& value : day.round_values) {
        round_values.push_back(optional_json(value));
    }
    out["round_values"] = std::move(round_values);
    out["ranking_time"] = optional_json(day.ranking_time);
    out["style"] = optional_json(day.style);
    out["result_rank"] = optional_json(day.result_rank);
    out["round_id"] = day.round_id;
    out["scoring"] = day.scoring;
    out["used_for_total"] = day.used_for_total;
    if (day.team) {
        Json results = Json::array();
        for (const TeamMemberResult& result : day.member_results) {
            Json r = Json::object();
            r["entrant_id"] = result.entrant_id;
            r["rider"] = result.rider;
            r["horse"] = result.horse;
            r["value"] = optional_json(result.value);
            r["status"] = result.status;
            results.push_back(std::move(r));
        }
        out["member_results"] = std::move(results);
        out["counted_members"] = text_list(day.counted_members);
        out["complete"] = day.complete;
    }
    return out;
}

Json to_json(const StandingRow& row)
{
    Json out = Json::object();
    out["key"] = row.key;
    out["start_order"] = row.start_order;
    out["license_no"] = row.license_no;
    out["rider"] = row.rider;
    out["horse"] = row.horse;
    out["club"] = row.club;
    out["category"] = row.category;
    out["scoring"] = row.scoring;
    if (row.team) {
        out["team"] = true;
        out["team_name"] = row.team_name;
        out["team_leader"] = row.team_leader;
        Json members = Json::array();
        for (const TeamMember& m : row.members) {
            Json member = Json::object();
            member["entrant_id"] = m.entrant_id;
            member["rider"] = m.rider;
            member["horse"] = m.horse;
            members.push_back(std::move(member));
        }
        out["members"] = std::move(members);
    }
    out["profile_event_id"] = row.profile_event_id;
    out["total"] = optional_json(row.total);
    out["final_value"] = optional_json(row.final_value);
    out["required_days"] = row.required_days;
    out["counted_days"] = row.counted_days;
    out["participation_days"] = row.participation_days;
    out["eligible"] = row.eligible;
    out["missing_required"] = text_list(row.missing_required);
    out["pending_required"] = text_list(row.pending_required);
    out["order_violation"] = text_list(row.order_violation);
    out["invalid_result"] = text_list(row.invalid_result);
    Json days = Json::array();
    for (const StandingDay& day : row.days) {
        days.push_back(to_json(day));
    }
    out["days"] = std::move(days);
    if (!row.team) {
        out["championship_status"] = row.championship_status;
    }
    Json totals = Json::object();
    for (const auto& [round, value] : row.round_totals) {
        totals[round] = value;
    }
    out["round_totals"] = std::move(totals);
    out["jump_off_faults"] = optional_json(row.jump_off_faults);
    out["jump_off_time"] = optional_json(row.jump_off_time);
    out["jump_off_status"] = row.jump_off_status;
    out["jump_off_start_order"] = optional_json(row.jump_off_start_order);
    out["tie_break_id"] = optional_json(row.tie_break_id);
    out["tie_break_state"] = row.tie_break_state;
    if (!row.team) {
        out["horse_count"] = row.horse_count;
        out["multiple_horses"] = row.multiple_horses;
    }
    out["rank"] = optional_json(row.rank);
    out["tie"] = row.tie;
    return out;
}

} // namespace vyx::web::championship
