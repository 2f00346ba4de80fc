#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/rider.h"

namespace vyx::rules
{
class RuleEngine;
}

namespace vyx::gui::main_window
{

// A terminal status (EL, VK, WD, DNS, RET, FINISHED), a missing one counting as NOT_STARTED.
bool rider_has_result(const models::Rider& rider);

// The official row standing for a local one: the row at the same position with the same licence and
// horse numbers, else the same occurrence of that pair within its category, else the first of the pair.
models::RiderPtr published_rider_for(const models::RiderPtr& rider, const models::RiderList& startlist,
                                     const std::optional<models::RiderList>& published);

// What the dashboard, the results view and the live state show: the local list, the complete official
// list, or the local list with official results in place and the remaining official results after it.
models::RiderList dashboard_rows(const models::RiderList& startlist,
                                 const std::optional<models::RiderList>& published, bool published_complete);

// The heading of the results panel for a result mode.
std::string result_mode_description(std::string_view mode);

// How many style riders qualify: max(1, ceil(n * percent / 100)), none without riders.
int style_jump_off_quota(int scored_riders, double qualification_percent);

// The riders who go into the jump-off in the two jump-off modes: in faults-and-time the finished riders
// tied on the fewest faults (at least two), in style the quota by result with ties at the cut.
models::RiderList jump_off_candidates(const models::RiderList& startlist, const rules::RuleEngine& engine,
                                      std::string_view mode, double qualification_percent);

// The small scoreboard's text between the rounds: the jump-off course and the numbered candidates.
std::string jump_off_preview_text(const std::vector<std::string>& jump_off_labels,
                                  const models::RiderList& candidates, bool show_course, bool show_riders);

} // namespace vyx::gui::main_window
