#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/platform/record.h"

namespace vyx::web
{
class Session;
struct Settings;
} // namespace vyx::web

namespace vyx::web::replication
{

// What the office desktop takes over with its invoice synchronisation besides the payment states.

// Settlement records of the event's finished online payments (over the rider invoices as they were
// stored before this publication, rows_before) and of its incoming prize invoices (over the rows as
// stored now); a prize invoice without an event that company-linked rows identify is bound to the event.
nlohmann::json online_settlements(const Settings& settings, Session& session, const std::string& event_id,
                                  const std::vector<Record>& rows_before,
                                  const std::optional<common::UtcTime>& reset_at);

// {outgoing, incoming}: the issued receipts and invoices of the event's online payments after the
// reset, and the event's prize invoices with a stored document, with their download addresses.
nlohmann::json billing_documents(Session& session, const std::string& event_id,
                                 const std::optional<common::UtcTime>& reset_at);

} // namespace vyx::web::replication
