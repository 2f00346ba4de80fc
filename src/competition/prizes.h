#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::competition
{

// Place ("1", "2", ... as JSON object keys) to an amount in forints, or category name to such a
// map (a per-category schedule). An amount is a number, a number written as text, empty text or
// null (the last two count as 0).
using PrizeSchedule = nlohmann::json;

// The rider's prize in forints: 0 out of competition or without a rank; tied riders of one
// category share the amounts of the places they cover. Not rounded. Without a list of ranked
// riders the rider is taken to be alone on its place.
double prize_amount(const PrizeSchedule& prize_schedule, const models::Rider& rider);
double prize_amount(const PrizeSchedule& prize_schedule, const models::Rider& rider,
                    const models::RiderList& ranked_riders);

// The name of a prize line: "<title> (<rank>. hely)", the title without a trailing class id in
// brackets and led by "<competition id>.) " unless it begins with a class number of its own.
std::string prize_detail_name(std::string_view competition_id, std::string_view title, int rank);

} // namespace vyx::competition
