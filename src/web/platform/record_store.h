#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{

// column = value; a null value matches NULL.
struct Filter
{
    std::string column;
    Value value;
};

struct Order
{
    std::string column;
    bool descending = false;
};

// Inserts the record: unset columns take their defaults (now from the session's clock), assigned
// keys come back in the result, e-mail columns are stored in lower case. Throws MissingColumnValue,
// ColumnTooLong or DatabaseError (constraint_violation() for a refused unique key).
Record insert(Session& session, Record record);

// The row with that primary key.
std::optional<Record> find(Session& session, std::string_view table, const Value& key);

std::vector<Record> select(Session& session, std::string_view table, const std::vector<Filter>& filters = {},
                           const std::vector<Order>& order = {},
                           std::optional<std::size_t> limit = std::nullopt);

std::int64_t count(Session& session, std::string_view table, const std::vector<Filter>& filters = {});

// Writes every set column of the record by its primary key and moves its "now on update" columns to
// now (also in the record). Gives the number of rows written (0 when the key is gone).
long long update(Session& session, Record& record);

// Deleting rows removes every row that refers to them through a CASCADE key and clears every
// SET NULL key that names them, depth first, before the rows themselves. The application does
// this on every database, so SQLite (which enforces no foreign keys here) and PostgreSQL end in the
// same state. Gives the number of rows of `table` deleted.
long long remove(Session& session, std::string_view table, const Value& key);
long long remove_where(Session& session, std::string_view table, const std::vector<Filter>& filters);

// The relationships: an event's competitions, a competition's entries (both by id), a jump-off
// session's entries by start_order.
std::vector<Record> event_competitions(Session& session, const std::string& event_id);
std::vector<Record> competition_entries(Session& session, std::int64_t competition_id);
std::vector<Record> tie_break_entries(Session& session, std::int64_t session_id);

} // namespace vyx::web
