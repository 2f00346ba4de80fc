#pragma once

#include <optional>
#include <vector>

#include "web/platform/record.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// An event's programme, a competition's start list and current start, and the two older
// administrative routes that add a competition and replace a start list wholesale.
void register_competition_routes(App& app);

// The ideal time in whole seconds that the ranks of the finished starts imply (every candidate from
// 1 to 600 s is tried per category), or nothing when none or several fit.
std::optional<double> infer_ideal_time_from_ranked_entries(const std::vector<Record>& rows);

} // namespace vyx::web
