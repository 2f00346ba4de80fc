#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// The people of an event: the rider list of the payment lookup and the weekend statistics.

// Dense ranks by the metric (1, 1, 2), ordered by the metric, wins, starts and the name.
void weekend_rank(std::vector<nlohmann::json>& rows, const std::string& metric);
// "male", "female", "other" or "unknown", from the stored value or else the given names.
std::string weekend_gender(std::string_view stored, std::string_view rider_name);
std::vector<std::string> weekend_trainer_names(std::string_view trainer);
struct HorseDemographics
{
    std::optional<int> birth_year;
    std::string sex; // "mare", "stallion", "gelding" or "unknown"
};
HorseDemographics weekend_horse_demographics(std::string_view details, int reference_year);

nlohmann::json event_riders(Session& session, const std::string& event_id);
nlohmann::json weekend_statistics(Session& session, const std::string& event_id);

// GET /api/events/{event_id}/riders and /weekend-statistics.
void register_weekend_routes(App& app);

} // namespace vyx::web
