#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/competition.h"
#include "models/rider.h"

// Championship rules the desktop needs of its own: the public web defines and ranks championships,
// these only recognise pairs, find the class's championship and read its standings. No state; any
// thread. Missing parts of the web's documents count as empty.
namespace vyx::competition
{

// The folded text of a value (a text, a number as its text, anything else empty) used for every
// championship name comparison.
std::string championship_identity(std::string_view text);
std::string championship_value_identity(const nlohmann::json& value);

// One class reference of a championship day.
struct ChampionshipCompetitionRef
{
    std::string event_id;
    std::string external_id;
    std::string category;              // empty when the reference names none
    std::string championship_category; // its own, else its category, else empty
};

// Every day of every round in order: the day's `competitions` (texts are external ids, objects carry
// their own event id or the day's), then its `competition_external_ids` without categories.
std::vector<ChampionshipCompetitionRef> championship_competition_refs(const nlohmann::json& config);

// A start-list pair as the championship rules read it.
struct ChampionshipPair
{
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string category;
};

// Same rider and horse. The entrant's side decides: its licence number when it has one, else its
// folded rider name; its horse number when it has one, else the folded horse name.
bool championship_entrant_matches(const nlohmann::json& entrant, const ChampionshipPair& rider);

struct ChampionshipParticipation
{
    bool available = false;
    std::string championship_id;
    std::string championship_name;
    std::string championship_category;
};

// Whether the class counts for a public championship, and for which entrant category: the first
// championship (list order) and rider (start-list order) that give an active matching entrant.
ChampionshipParticipation
championship_participation_for_competition(const nlohmann::json& championships, std::string_view event_id,
                                           std::string_view competition_id,
                                           const std::vector<ChampionshipPair>& riders);

// A copy of the standings holding only the category of that (folded) name; without a name, the only
// category when there is exactly one. Nothing when no category remains.
std::optional<nlohmann::json> championship_standings_for_category(const nlohmann::json& standings,
                                                                  std::string_view category_name);

// On a results-only final day, the championship total the rider's live faults would give: the best
// counted days of the prior days and the live figure, summed to three decimals. Nothing without a
// context, a rider, a `faults_sum` row of the pair, or when the live figure is not a number (null
// counts as 0).
std::optional<double> championship_final_live_faults(const nlohmann::json* context,
                                                     const models::Rider* rider,
                                                     const nlohmann::json& live_faults);

struct ChampionshipSecondRoundRow
{
    models::RiderPtr rider;
    nlohmann::json standing_row; // a copy
};

// The second round's order: `VK` and `FINISHED` riders with a ranked standings row in the context's
// championship categories (all when it names none), category by category, and within one from the
// last row up to the leader.
std::vector<ChampionshipSecondRoundRow> championship_second_round_rows(const nlohmann::json& context,
                                                                       const models::RiderList& startlist);

// The rows the spotlight shows: up to six from the returned first index, the target with two rows
// above it where possible, sliding to stay full at the bottom of the table.
inline constexpr std::size_t CHAMPIONSHIP_SPOTLIGHT_ROWS = 6;
std::size_t championship_spotlight_first_row(std::size_t target, std::size_t ranked_count);

// Where the spotlight reads championships from. Both throw when the read fails; an empty answer is
// an empty document.
class ChampionshipSource
{
public:
    virtual ~ChampionshipSource() = default;
    // The championship list (an array of `id`, `name`, `is_public`, `config`, ...).
    virtual nlohmann::json championships() = 0;
    // One championship's standings (`name`, `categories`).
    virtual nlohmann::json championship_standings(const std::string& championship_id) = 0;
};

// The spotlight of a finished ranked result: `event_key`, `championship_id`, `title`, `category`,
// `scoring`, `target_key` and `rows` (the stored keys are the window's to add). Nothing when no
// public championship of the class ranks the rider; a failing read propagates.
std::optional<nlohmann::json> championship_spotlight_for_result(ChampionshipSource& source,
                                                                std::string_view event_id,
                                                                std::string_view competition_id,
                                                                const ChampionshipPair& rider,
                                                                std::string_view result_key);

// Every result of the class is complete, including the mode's second phase, jump-off or second
// round. jump_off_candidates: the riders a jump-off would take, as the window computes them.
bool all_led_riders_finished(const models::Competition& competition, std::string_view mode,
                             const models::RiderList& jump_off_candidates);

} // namespace vyx::competition
