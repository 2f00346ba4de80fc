#pragma once

#include <nlohmann/json.hpp>

#include "web/platform/record.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::replication
{

// An operator extra as the office desktop books it.
nlohmann::json pending_extra_operation_payload(const Record& operation);

// GET /api/admin/events/{event_id}/extra-operations and POST .../extra-operations/ack.
void register_extra_operation_routes(App& app);

} // namespace vyx::web::replication
