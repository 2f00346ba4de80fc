#pragma once

#include <functional>

#include "models/rider.h"
#include "rules/result_keys.h"
#include "rules/rule_engine.h"

namespace vyx::competition
{

using models::Rider;
using models::RiderList;

using TieKeyFunction = std::function<rules::ResultRankKey(const Rider&)>;
using SortKeyFunction = std::function<rules::ResultSortKey(const Rider&)>;

// Places within each category for riders given in result order (as a rule only complete
// results). Riders without a finished or out-of-competition result, riders out of competition and
// second starts get no rank; a REV practical exam rider gets rank 1 when passed and moves no
// counter. With a tie key, riders tied with the previous rider of their category share its place
// (1, 1, 3). When a rankable rider's category keeps the place of the whole field, all rankable
// riders are numbered together in `overall_sort_key` order (stable; the given order without one)
// and the riders of such categories take that place. Writes only `rank`.
void assign_category_ranks(const RiderList& sorted_riders, const TieKeyFunction& tie_key = {},
                           const SortKeyFunction& overall_sort_key = {});

// The engine's keys bound to the jump-off flag, for assign_category_ranks. The functions refer to
// the engine, which must outlive them.
TieKeyFunction tie_key_of(const rules::RuleEngine& engine, bool jump_off_active = false);
SortKeyFunction sort_key_of(const rules::RuleEngine& engine, bool jump_off_active = false);

// The riders in result order (a stable sort: equal keys keep the given order).
RiderList sort_by_result(const RiderList& riders, const rules::RuleEngine& engine,
                         bool jump_off_active = false);

// The riders in category block order first and result order second (stable).
RiderList sort_by_category_and_result(const RiderList& riders, const rules::RuleEngine& engine,
                                      bool jump_off_active = false);

} // namespace vyx::competition
