/*
 * Gives the payment code its write locking and an insert of commands that tolerates a concurrent
 * duplicate, resolved through the unique command_id.
 */
#include "web/payments/write_lock.h"

#include <string>

#include "web/platform/record_store.h"

namespace vyx::web::payments
{

void lock_for_write(Session& session, std::string_view table, std::optional<std::int64_t> id)
{
    const std::string name(table);
    if (session.dialect() == Dialect::postgresql) {
        if (id)
            session.query("SELECT id FROM " + name + " WHERE id = :p0 FOR UPDATE", {Value{*id}},
                          {ColumnKind::integer});
        return;
    }
    session.take_sqlite_write_lock();
}

std::optional<Record> command_by_command_id(Session& session, const std::string& command_id)
{
    auto found = select(session, "local_first_commands", {{"command_id", Value{command_id}}}, {}, 1);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

Record insert_command_or_existing(Session& session, Record command)
{
    // Copied first, because command is moved into insert and the id is needed again in the
    // handler.
    const auto command_id = command.text("command_id");
    try {
        return insert(session, std::move(command));
    } catch (const DatabaseError& failure) {
        if (!failure.constraint_violation())
            throw;
        // PostgreSQL refuses further statements in a failed transaction, so the rollback must
        // precede the lookup.
        session.rollback();
        if (auto existing = command_by_command_id(session, command_id))
            return *existing;
        // No such command exists, so another constraint failed and the original error goes on.
        throw;
    }
}

} // namespace vyx::web::payments
