/*
 * Builds one audit row from the caller's arguments and the session's clock, then inserts it
 * through that same session.
 */
#include "web/platform/audit_log.h"

#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{

std::int64_t audit_event(Session& session, const std::string& action, const std::string& entity_type,
                         const std::optional<std::string>& entity_id,
                         const std::optional<common::Json>& detail)
{
    common::DumpOptions options;
    // A fixed key order gives equal details equal text, whatever order their keys were added in.
    options.sort_keys = true;
    options.ensure_ascii = false;
    Record record(tables::ADMIN_AUDIT_LOG);
    // A missing detail and a JSON null both become "{}", so detail_json always holds parseable
    // JSON.
    record.set("action", action)
        .set("entity_type", entity_type)
        .set("entity_id", entity_id.value_or(""))
        .set("detail_json",
             detail && !detail->is_null() ? common::dumps(*detail, options) : std::string("{}"))
        .set("created_at", session.clock().now_utc());
    return insert(session, std::move(record)).integer("id");
}

} // namespace vyx::web
