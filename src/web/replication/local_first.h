#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/accounts/admin_access.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::replication
{

inline constexpr const char* AUTHORITY = "tower-local";

// What the acknowledgement of a command hands on: an online commit is finalised in the acknowledgement's
// transaction (giving the id of the payment it closed, if any), and an applied one gets its receipt
// scheduled after the commit. Left empty, the acknowledgement only records the outcome.
struct LocalFirstHooks
{
    std::function<std::optional<std::int64_t>(Session&, const Record& command)> finalize_online_commit;
    std::function<void(std::int64_t payment_id)> schedule_receipt_issue;
};
LocalFirstHooks& local_first_hooks(App& app);

// The venue-server id of a machine code: SHA-256 hex of "vyx-local-first:" and the code.
std::string venue_server_id(const std::string& machine_code);

// Refuses (HttpError 403) a caller that may not act for the source; with register, creates or
// refreshes the venue server's node and its owner in the session's transaction.
void require_local_first_source_access(Session& session, const std::string& source_id,
                                       const SyncIdentity& identity, bool register_source = false);

// The event's payment reset instant (payment_factory_reset_at:{event}), or nothing.
std::optional<common::UtcTime> event_payment_reset_at(Session& session, const std::string& event_id);
// True without a cut-off; else only for a readable time strictly later than it.
bool happened_after(const nlohmann::json& value, const std::optional<common::UtcTime>& cutoff);
bool local_first_operation_after_payment_reset(Session& session, const std::string& event_id,
                                               const std::string& entity_type, const nlohmann::json& payload);
bool local_first_command_after_payment_reset(Session& session, const std::string& event_id,
                                             const std::string& kind, const nlohmann::json& payload);

// The six replication and command routes.
void register_local_first_routes(App& app);

} // namespace vyx::web::replication
