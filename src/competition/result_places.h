#pragma once

#include "models/rider.h"
#include "rules/rule_engine.h"

namespace vyx::competition
{

using models::Rider;
using models::RiderList;

// The statuses that put a rider on the results list: FINISHED, EL, RET, WD, DNS and VK.
bool is_listed_result(const Rider& rider);

// Sort value of a missing place or start order (start order 0 is none).
inline constexpr double MISSING_PLACE_OR_ORDER = 1'000'000'000.0;

struct PlacedResults
{
    // The listed riders in category block order, then result order (stable).
    RiderList riders;
    // Some listed rider carries a compact published result: its places were kept, none computed.
    bool published_compact = false;
    // Every given rider (and there is one) is a REV practical-exam rider.
    bool rev_only = false;
};

// The places of the main screen. Lists the riders with a result and orders them by category
// block and the engine's result order (REV exam riders by start order). Unless a listed rider
// carries a compact published result, clears `rank` on every given rider and places the listed
// riders whose result the engine calls complete, per category with shared places. Writes only
// `rank`.
PlacedResults place_results(const RiderList& riders, const rules::RuleEngine& engine,
                            bool jump_off_active = false);

} // namespace vyx::competition
