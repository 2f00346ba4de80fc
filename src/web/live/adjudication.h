#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::live
{

// The judging-rule text of a competition, kept as one system setting per competition.

// "competition:{id}:adjudication".
std::string competition_adjudication_key(std::int64_t competition_id);

// Trimmed, every leading "Elbírálás:" label (accents optional, any case) removed.
std::string normalized_adjudication(std::string_view value);

// Stores the normalised text in the caller's transaction; an empty text leaves a stored one alone.
void save_competition_adjudication(Session& session, std::int64_t competition_id, std::string_view value);

// The stored text, else the adjudication of the competition's last live payload, else "".
std::string competition_adjudication(Session& session, const Record& competition);

} // namespace vyx::web::live
