#pragma once

#include <string>

#include "http/headers.h"

namespace vyx::http
{

// The desktop-synchronisation credentials of the public web: the organiser credential and the machine
// that acts for it.
inline constexpr const char* SYNC_TOKEN_HEADER = "X-Sync-Token";
inline constexpr const char* MACHINE_HEADER = "X-Kavro-Machine";

// This machine's code as the public web knows it (read once per process).
const std::string& own_machine_code();

// Sets X-Kavro-Machine, and X-Sync-Token when a token is given.
void set_sync_credentials(Headers& headers, const std::string& token);

} // namespace vyx::http
