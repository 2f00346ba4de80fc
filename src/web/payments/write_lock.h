#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::payments
{

// Serialises read-modify-write of a row between requests. SQLite: the session's pending work is
// committed and a write transaction begins, so what is read next is current and no other writer
// can slip in. PostgreSQL: the row (when given) is locked FOR UPDATE in the session's transaction.
void lock_for_write(Session& session, std::string_view table, std::optional<std::int64_t> id = std::nullopt);

// Inserts a command; when another request inserted the same command_id first, the session is
// rolled back and that stored command is answered instead of the failure.
Record insert_command_or_existing(Session& session, Record command);

// The stored command with that command_id, or nothing.
std::optional<Record> command_by_command_id(Session& session, const std::string& command_id);

} // namespace vyx::web::payments
