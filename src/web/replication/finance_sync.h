#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vyx::web
{
class App;
}

namespace vyx::web::replication
{

// The central copy's merge of a finance record's stored payload with an incoming one.
nlohmann::json merge_finance_payload(const std::string& collection, const nlohmann::json& previous,
                                     const nlohmann::json& incoming);

// POST /api/admin/sync/events/{event_id}/finance: the office desktops' finance queue.
void register_finance_sync_routes(App& app);

} // namespace vyx::web::replication
