#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "web/championship/championship_config.h"
#include "web/championship/standing_rows.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::championship
{

// Live timing rows per competition id, laid over that competition's stored starts.
using LiveResults = std::map<std::int64_t, std::vector<common::Json>>;

// The complete standings of one championship (a ChampionshipStandings document), computed afresh
// on every call through the caller's session. Reads only: the competitions, their starts, the
// jump-offs and the settings in four statements, whatever the number of entrants and days.
// display_tie_order false leaves ranked ties in computed order (the jump-off candidates use that).
Json standings(Session& session, const Record& championship,
               const LiveResults* live_results_by_competition = nullptr, bool display_tie_order = true);

// The order of an ineligible row, after every eligible one: more valid days first, a later last
// invalid day first, a final-day withdrawal first, then start order and rider name.
std::tuple<std::int64_t, std::int64_t, int, std::int64_t, std::string>
ineligible_order(const StandingRow& row);

} // namespace vyx::web::championship
