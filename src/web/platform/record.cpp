/*
 * Holds one row as two arrays parallel to the table's columns: the values and whether each was
 * set. Writes by name or index meet in assign_at, which checks the value's kind, while typed reads
 * go through required or optional. Length and null rules are not checked here but when the row is
 * written to the database.
 */
#include "web/platform/record.h"

#include <fmt/format.h>

#include "web/platform/tables.h"

namespace vyx::web
{

// The base class is built first, so the message is formatted while table and column still hold
// their text; only then are they moved into the members.
ColumnTooLong::ColumnTooLong(std::string table, std::string column, std::size_t limit)
    : RecordError(fmt::format("{}.{} takes at most {} characters", table, column, limit)),
      m_table(std::move(table)), m_column(std::move(column)), m_limit(limit)
{}

// Only a pointer to the definition is kept, so the definition must outlive the record and its
// copies.
Record::Record(const TableDef& table)
    : m_table(&table), m_values(table.columns.size()), m_set(table.columns.size(), false)
{}

Record::Record(std::string_view table_name) : Record(tables::get(table_name)) {}

bool Record::is_set(std::string_view column) const
{
    return m_set[m_table->index_of(column)];
}

const Value& Record::value(std::string_view column) const
{
    return m_values[m_table->index_of(column)];
}

Record& Record::set(std::string_view column, Value value)
{
    assign_at(m_table->index_of(column), std::move(value));
    return *this;
}

void Record::assign_at(std::size_t index, Value value)
{
    const ColumnDef& def = m_table->columns[index];
    // Whole numbers are accepted for double columns; anything else must match the column's kind.
    if (def.kind == ColumnKind::real && std::holds_alternative<std::int64_t>(value)) {
        // A whole 3 is stored as 3.0, so real() finds a double later. Integer columns get no such
        // conversion from a double.
        value = static_cast<double>(std::get<std::int64_t>(value));
    }
    // Null fits every kind, even in a column that is not nullable; prepared in the record store
    // refuses it there.
    bool matches = is_null(value);
    switch (def.kind) {
    case ColumnKind::text:
        matches = matches || std::holds_alternative<std::string>(value);
        break;
    case ColumnKind::integer:
        matches = matches || std::holds_alternative<std::int64_t>(value);
        break;
    case ColumnKind::real:
        matches = matches || std::holds_alternative<double>(value);
        break;
    case ColumnKind::boolean:
        matches = matches || std::holds_alternative<bool>(value);
        break;
    case ColumnKind::date:
        matches = matches || std::holds_alternative<Date>(value);
        break;
    case ColumnKind::timestamp:
        matches = matches || std::holds_alternative<common::UtcTime>(value);
        break;
    case ColumnKind::binary:
        matches = matches || std::holds_alternative<common::Bytes>(value);
        break;
    }
    if (!matches) {
        throw RecordError(fmt::format("{}.{}: value of another kind", m_table->name, def.name));
    }
    // Reached only after the check, so a refused value leaves the record as it was. A null also
    // marks the column as set, which is how insert tells a wanted null from a column that should
    // take its default.
    m_values[index] = std::move(value);
    m_set[index] = true;
}

Record& Record::set_json(std::string_view column, const common::Json& document)
{
    return set(column, Value{common::dumps(document)});
}

Record& Record::unset(std::string_view column)
{
    const auto index = m_table->index_of(column);
    // The value goes back to null as well, so value() reads the same for unset and null columns
    // and only is_set tells them apart.
    m_values[index] = std::monostate{};
    m_set[index] = false;
    return *this;
}

// Null is held as std::monostate, so an unset or null column fails the type test like a wrong kind
// and throws. The reference points into the record; the public getters return copies.
template <typename T>
const T& Record::required(std::string_view column) const
{
    const Value& stored = value(column);
    if (const T* typed = std::get_if<T>(&stored)) {
        return *typed;
    }
    throw RecordError(fmt::format("{}.{} holds no value of that kind", m_table->name, column));
}

// Only null or unset gives nullopt. A value of another kind still throws through required, so
// asking for a date in a text column is an error and not an absence.
template <typename T>
std::optional<T> Record::optional(std::string_view column) const
{
    const Value& stored = value(column);
    if (is_null(stored)) {
        return std::nullopt;
    }
    return required<T>(column);
}

std::string Record::text(std::string_view column) const
{
    return required<std::string>(column);
}
std::optional<std::string> Record::optional_text(std::string_view column) const
{
    return optional<std::string>(column);
}
std::int64_t Record::integer(std::string_view column) const
{
    return required<std::int64_t>(column);
}
std::optional<std::int64_t> Record::optional_integer(std::string_view column) const
{
    return optional<std::int64_t>(column);
}
double Record::real(std::string_view column) const
{
    return required<double>(column);
}
std::optional<double> Record::optional_real(std::string_view column) const
{
    return optional<double>(column);
}
bool Record::boolean(std::string_view column) const
{
    return required<bool>(column);
}
common::UtcTime Record::time(std::string_view column) const
{
    return required<common::UtcTime>(column);
}
std::optional<common::UtcTime> Record::optional_time(std::string_view column) const
{
    return optional<common::UtcTime>(column);
}
Date Record::date(std::string_view column) const
{
    return required<Date>(column);
}
std::optional<Date> Record::optional_date(std::string_view column) const
{
    return optional<Date>(column);
}
common::Bytes Record::bytes(std::string_view column) const
{
    return required<common::Bytes>(column);
}
std::optional<common::Bytes> Record::optional_bytes(std::string_view column) const
{
    return optional<common::Bytes>(column);
}

common::Json Record::json(std::string_view column) const
{
    // A null or unset column throws already in text(), before any parsing.
    auto parsed = common::parse_json(text(column));
    if (!parsed) {
        throw RecordError(fmt::format("{}.{} holds no JSON document", m_table->name, column));
    }
    return *parsed;
}

std::vector<std::size_t> Record::set_columns() const
{
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < m_set.size(); ++i) {
        if (m_set[i]) {
            indexes.push_back(i);
        }
    }
    return indexes;
}

} // namespace vyx::web
