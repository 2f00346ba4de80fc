#pragma once

#include <string>
#include <string_view>

#include "competition/protocol_fields.h"
#include "models/rider.h"

namespace vyx::competition
{

// Runs of white space made one blank, trimmed, Unicode full case folding ("Straße" -> "strasse").
std::string fold_key_part(std::string_view text);

// "online:<key>" for an official row; else licence, horse number, folded category and
// "second" or "normal", joined by "|".
std::string rider_key(const models::Rider& rider);

// Keys of older documents: licence, horse number and folded category; licence and horse number.
std::string legacy_rider_key(const models::Rider& rider);
std::string legacy_two_part_key(const models::Rider& rider);

// rider_key of a rider or of a roster record (a record with the roster field names); the same
// text for the same data.
std::string roster_key(const models::Rider& rider);
std::string roster_key(const OrderedJson& record);

// Folded licence (the folded rider name without one), "|", folded horse number (the folded horse
// name without one).
std::string source_roster_base_key(const models::Rider& rider);
std::string source_roster_base_key(const OrderedJson& record);

} // namespace vyx::competition
