#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web/championship/championship_config.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::championship
{

// Which championship category one competition feeds, and on which day.
struct ChampionshipCategoryMapping
{
    std::string source_category;
    std::string championship_category; // empty: every category
    std::string day_id;
    bool final = false;

    bool operator==(const ChampionshipCategoryMapping&) const = default;
};
Json to_json(const ChampionshipCategoryMapping& mapping);

// The tied podium rows of one category that may ride a championship jump-off, group after group
// (lowest place first in a team category), each group in standings order.
std::vector<Json> tie_break_candidates(Session& session, const Record& championship,
                                       const std::string& category_name);

std::vector<ChampionshipCategoryMapping> competition_category_map(const Record& championship,
                                                                  const std::string& event_id,
                                                                  const std::string& external_id);

// The championship entrants among a competition's starts (ChampionshipEntrantMarker documents), with
// the points they carry into a final.
std::vector<Json> competition_entrant_markers(Session& session, const Record& competition);

// The newest public championship that references the event (and the competition, when given).
std::optional<Record> for_event(Session& session, const std::string& event_id,
                                const std::optional<std::string>& competition_external_id = std::nullopt);

} // namespace vyx::web::championship
