#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::gui::protocol
{

// A rider and horse pair as the championship standings name it: each name with white-space runs
// collapsed to one blank, trimmed and case folded.
std::pair<std::string, std::string> championship_pair_key(std::string_view rider_name,
                                                          std::string_view horse_name);

// The standings row (`rider`, `horse`, `rank`, ...) of the rider's pair in the context's
// `standings.categories[].rows[]`, the first in stored order; nullptr without one.
const nlohmann::json* championship_row_for(const nlohmann::json& context, const models::Rider& rider);

// The rank of a standings row as an integer; none when it has none.
std::optional<int> standing_rank(const nlohmann::json& row);

// The championship rank after the tie-break jump-off: the tied standing rank until every tied rider
// of this protocol finished the jump-off, then the tied rank plus the rider's place among them
// (jump-off faults ascending, or style points descending for "jump_off_style"; then jump-off time).
std::optional<int> championship_final_rank_for(const nlohmann::json& context, const models::RiderList& riders,
                                               const models::Rider& rider);

// The rank the grid shows: the rider's own, except the qualified quarter of a style jump-off,
// which shows as tied first until the first jump-off result is in.
std::optional<int> protocol_display_rank(const models::Rider& rider, std::string_view mode,
                                         double qualification_percent, bool base_round_complete,
                                         const models::RiderList& jump_off_candidates);

} // namespace vyx::gui::protocol
