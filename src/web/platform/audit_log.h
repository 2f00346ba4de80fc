#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "web/platform/session.h"

namespace vyx::web
{

// Adds one entry to admin_audit_log in the caller's transaction: it is kept or discarded with the
// change it records. The detail is stored compactly with sorted keys and non-ASCII kept; values
// without a JSON form are given as text (timestamp_text for a time stamp). Gives the entry's id.
std::int64_t audit_event(Session& session, const std::string& action, const std::string& entity_type,
                         const std::optional<std::string>& entity_id = std::nullopt,
                         const std::optional<common::Json>& detail = std::nullopt);

} // namespace vyx::web
