#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "web/championship/championship_config.h"
#include "web/championship/championship_reads.h"

namespace vyx::web::championship
{

// A championship entrant as the standings read it: the configured object's values and their
// comparison keys, read once (the object itself is not copied).
struct Entrant
{
    bool is_object = false;
    std::string id;
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string club;
    std::string category;
    bool active = true;
    std::optional<std::int64_t> start_order;
    IdentityKeys keys;
    // Marks of the final start list (set here, never on the configuration).
    bool withdrawn = false;
    bool disqualified = false;
    std::string mark_day_id;

    static Entrant from_json(const Json& object, TextFolder& folder);
    // Sets a final-start-list mark on this entrant.
    void mark(bool disqualify, const std::string& day_id);
};

// Everything a championship computation loaded: the configuration, its days and rules, the
// referenced competitions and their starts.
struct ChampionshipData
{
    Json config = Json::object();
    std::vector<Day> days;
    std::vector<CategoryRule> rules;
    std::map<std::pair<std::string, std::string>, CompetitionRow> by_ref;
    std::map<std::int64_t, std::vector<Start>> entries_by_competition;

    const CompetitionRow* competition(const CompetitionRef& ref) const;
    const std::vector<Start>& starts(std::int64_t competition_id) const;
    const CategoryRule* rule(const std::string& name) const;
};

struct TeamMemberResult
{
    std::string entrant_id;
    std::string rider;
    std::string horse;
    std::optional<double> value;
    std::string status;
};

struct StandingDay
{
    std::string id;
    std::string label;
    std::string round;
    std::string date;
    bool counts = true;
    bool required = true;
    bool final = false;
    bool visible = true;
    std::optional<double> value;
    std::string status;
    std::optional<double> faults;
    std::optional<double> time;
    std::optional<double> second_round_faults;
    std::optional<double> second_round_time;
    std::vector<std::optional<double>> round_values;
    std::optional<double> ranking_time;
    std::optional<double> style;
    std::optional<std::int64_t> result_rank;
    std::string round_id;
    std::string scoring;
    bool used_for_total = false;

    // Team days.
    bool team = false;
    std::vector<TeamMemberResult> member_results;
    std::vector<std::string> counted_members;
    bool complete = false;

    // Kept for the computation only.
    std::optional<std::int64_t> competition_id;
    std::optional<common::Decimal> penalty;
};

struct TeamMember
{
    std::string entrant_id;
    std::string rider;
    std::string horse;
};

struct StandingRow
{
    std::string key;
    std::int64_t start_order = 0;
    std::string license_no;
    std::string rider;
    std::string horse;
    std::string club;
    std::string category;
    std::string scoring;
    std::string profile_event_id;
    std::optional<double> total;
    std::optional<double> final_value;
    std::int64_t required_days = 0;
    std::int64_t counted_days = 0;
    std::int64_t participation_days = 0;
    bool eligible = false;
    std::vector<std::string> missing_required;
    std::vector<std::string> pending_required;
    std::vector<std::string> order_violation;
    std::vector<std::string> invalid_result;
    std::vector<StandingDay> days;
    std::string championship_status;
    std::vector<std::pair<std::string, double>> round_totals;
    std::optional<double> jump_off_faults;
    std::optional<double> jump_off_time;
    std::string jump_off_status;
    std::optional<std::int64_t> jump_off_start_order;
    std::optional<std::int64_t> tie_break_id;
    std::string tie_break_state;
    std::int64_t horse_count = 1;
    bool multiple_horses = false;
    std::optional<std::int64_t> rank;
    bool tie = false;

    // Team rows.
    bool team = false;
    std::string team_name;
    std::string team_leader;
    std::vector<TeamMember> members;
    bool roster_valid = false;
    std::int64_t completed_days = 0;
    std::int64_t counting_days = 0;

    // Kept for the computation only.
    IdentityKeys keys;
    std::string folded_rider;
};

// The texts are moved into the answer: a row is made into its answer once, as its category's last step.
Json to_json(StandingDay&& day);
Json to_json(StandingRow&& row);

// --- identity

// The start is the entrant's rider on the entrant's horse: licence and horse numbers where the
// entrant has them (a start without one then fails), folded names otherwise.
bool same_pair(const IdentityKeys& start, const IdentityKeys& entrant);
// Two records of one rider: licence numbers when both have one, else folded names.
bool same_rider(const IdentityKeys& a, const IdentityKeys& b);
// "license:<licence>" or "name:<folded name>"; "number:<horse number>" or "name:<folded name>".
std::string rider_key(const IdentityKeys& keys);
std::string horse_key(const IdentityKeys& keys);

// --- builders

// Entrants seeded from each category's first counting start list, with stable "auto-" ids.
std::vector<Entrant> automatic_entrants(const ChampionshipData& data, TextFolder& folder);
// The field after the last counting day's start list: other horses drop out, withdrawn and
// disqualified riders are marked on copies.
std::vector<Entrant> final_startlist_entrants(std::vector<Entrant> entrants, const ChampionshipData& data,
                                              TextFolder& folder);
// Team rows of one category from the individual rows of every category.
std::vector<StandingRow> team_rows(const std::vector<StandingRow>& calculated, const Json& config,
                                   const std::string& category_name, TextFolder& folder);
// Ranked ties put in final start order (the later starter first); sets `tie` on ranked rows.
void order_rank_ties_by_final_startlist(std::vector<StandingRow>& rows,
                                        const std::vector<const Start*>& final_entries, TextFolder& folder);
// Live timing rows laid over copies of the stored starts, one row per start of the pair in order.
std::vector<Start> entries_with_live_results(const std::vector<Start>& entries,
                                             const std::vector<common::Json>& live_results,
                                             TextFolder& folder);

// A team category: by rule, by the word "csapat" in its name, or named by a team.
bool is_team_category_for_final_list(const ChampionshipData& data, const std::string& category_name,
                                     TextFolder& folder);

} // namespace vyx::web::championship
