#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gui/event_session/jump_off.h"
#include "models/rider.h"

namespace vyx::gui::event_session
{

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

} // namespace vyx::gui::event_session
