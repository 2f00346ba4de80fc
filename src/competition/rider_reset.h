#pragma once

#include "models/rider.h"

namespace vyx::competition
{

// Clears one rider's result and statuses; decisions, notes, identity and the official row stay.
void reset_rider_result(models::Rider& rider);

} // namespace vyx::competition
