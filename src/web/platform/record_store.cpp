/*
 * Turns table definitions, records and filters into SQL and runs it on the caller's Session. Names
 * are quoted from the definitions and values travel as numbered parameters, whose order must match
 * the placeholders in the text. Insert and update pass what they write through prepared, reads and
 * deletes share where_clause, and deletes first deal with the rows that refer to the doomed ones.
 * No transaction is opened here, so a delete made of several statements is one unit only if the
 * caller's session makes it so.
 */
#include "web/platform/record_store.h"

#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

// The number is the value's index in the parameter list: :p0 is params[0]. Callers therefore make
// the placeholder before they push the value.
std::string placeholder(std::size_t index)
{
    return ":p" + std::to_string(index);
}

// Values as stored: lower-cased e-mail columns, checked lengths.
Value prepared(const TableDef& table, const ColumnDef& column, Value value)
{
    if (auto* text = std::get_if<std::string>(&value)) {
        if (column.lower_case) {
            *text = common::to_lower(*text);
        }
        // Measured after lower-casing, on the text as it will be stored.
        if (column.max_length && character_count(*text) > *column.max_length) {
            throw ColumnTooLong(table.name, column.name, *column.max_length);
        }
    }
    // Catches a null the caller set on purpose; insert reports a column that was never given
    // before it gets here.
    if (is_null(value) && !column.nullable) {
        throw MissingColumnValue(fmt::format("{}.{} must not be null", table.name, column.name));
    }
    return value;
}

// Names come in definition order. column_kinds lists the kinds in the same order and to_record
// assigns by index, so the three must stay in step.
std::string column_list(const TableDef& table)
{
    std::vector<std::string> names;
    for (const ColumnDef& column : table.columns) {
        names.push_back(quote_identifier(column.name));
    }
    return fmt::format("{}", fmt::join(names, ", "));
}

std::vector<ColumnKind> column_kinds(const TableDef& table)
{
    std::vector<ColumnKind> kinds;
    for (const ColumnDef& column : table.columns) {
        kinds.push_back(column.kind);
    }
    return kinds;
}

// Every column of the row becomes set, nulls included. An update of a loaded record therefore
// writes all its columns except the key, not just the changed ones.
Record to_record(const TableDef& table, std::vector<Value> row)
{
    Record record(table);
    for (std::size_t i = 0; i < row.size(); ++i) {
        record.assign_at(i, std::move(row[i]));
    }
    return record;
}

// WHERE text for the filters; the column names come from the table definition only.
std::string where_clause(const TableDef& table, const std::vector<Filter>& filters,
                         std::vector<Value>& params)
{
    std::vector<std::string> parts;
    for (const Filter& filter : filters) {
        const ColumnDef& column = table.column(filter.column);
        // In SQL a comparison with NULL is never true, so a null filter needs IS NULL and takes no
        // parameter. Placeholders are numbered by params and not by filter: a = null and b = 5
        // give a IS NULL AND b = :p0.
        if (is_null(filter.value)) {
            parts.push_back(quote_identifier(column.name) + " IS NULL");
            continue;
        }
        Value value = filter.value;
        // The same widening as in Record::assign_at, so a whole number can filter a double column.
        if (column.kind == ColumnKind::real && std::holds_alternative<std::int64_t>(value)) {
            value = static_cast<double>(std::get<std::int64_t>(value));
        }
        // Such columns are stored lower-cased by prepared, so a filter for "ABC" has to look for
        // "abc" to find its row.
        if (column.lower_case) {
            if (auto* text = std::get_if<std::string>(&value)) {
                *text = common::to_lower(*text);
            }
        }
        parts.push_back(quote_identifier(column.name) + " = " + placeholder(params.size()));
        params.push_back(std::move(value));
    }
    // No filters means every row: remove_where with an empty list empties the table.
    return parts.empty() ? std::string("1 = 1") : fmt::format("{}", fmt::join(parts, " AND "));
}

// The UPDATE text of a table for one list of written columns (table order), made once per thread: the
// same rows are written again and again with the same columns, a start list on every live intake.
// The reference holds until the next call on the thread.
const std::string& update_text(const TableDef& table, const std::vector<std::size_t>& written)
{
    static constexpr std::size_t CAP = 512;
    thread_local std::unordered_map<std::string, std::string> texts;
    // The cache key is the table name, a zero byte to end it, then two bytes per column index, low
    // byte first: index 258 becomes 2, 1. The fixed width keeps different column lists apart for
    // indexes up to 65535.
    std::string shape = table.name;
    shape.push_back('\0');
    for (const std::size_t index : written) {
        shape.push_back(static_cast<char>(index & 0xFF));
        shape.push_back(static_cast<char>(index >> 8));
    }
    if (const auto found = texts.find(shape); found != texts.end()) {
        return found->second;
    }
    // A full cache is emptied whole, which bounds the memory of each thread; the texts in use are
    // simply built again.
    if (texts.size() >= CAP) {
        texts.clear();
    }
    std::vector<std::string> assignments;
    // Placeholders follow the position in written, not the column index: columns 2 and 5 get :p0
    // and :p1, and the key gets :p2. The caller must push its values in that order, with the key
    // last.
    for (std::size_t i = 0; i < written.size(); ++i) {
        assignments.push_back(quote_identifier(table.columns[written[i]].name) + " = " + placeholder(i));
    }
    std::string text = fmt::format("UPDATE {} SET {} WHERE {} = {}", quote_identifier(table.name),
                                   fmt::join(assignments, ", "), quote_identifier(table.primary_key().name),
                                   placeholder(written.size()));
    return texts.emplace(std::move(shape), std::move(text)).first->second;
}

// A column whose foreign key points at a given parent table. The pointers lead into the
// definitions from tables::all(), which must stay in place while they are used.
struct Referrer
{
    const TableDef* table;
    const ColumnDef* column;
};

std::vector<Referrer> referrers_of(const TableDef& parent)
{
    std::vector<Referrer> found;
    for (const TableDef& table : tables::all()) {
        for (const ColumnDef& column : table.columns) {
            // A table that refers to the parent through two columns is listed twice, once for
            // each.
            if (column.foreign_key && column.foreign_key->table == parent.name) {
                found.push_back({&table, &column});
            }
        }
    }
    return found;
}

// Works from the farthest referring rows inwards, because each child predicate finds its rows
// through parent rows that must still exist. The recursion ends where no cascading key refers to
// the table, so cascading keys must not form a cycle.
long long delete_matching(Session& session, const TableDef& table, const std::string& predicate,
                          const std::vector<Value>& params)
{
    for (const Referrer& ref : referrers_of(table)) {
        // For id = :p0 on the parent, the child gets parent_id IN (SELECT id FROM parent WHERE id
        // = :p0). The predicate is nested unchanged, so the same params serve at every depth.
        const std::string child_predicate = fmt::format(
            "{} IN (SELECT {} FROM {} WHERE {})", quote_identifier(ref.column->name),
            quote_identifier(ref.column->foreign_key->column), quote_identifier(table.name), predicate);
        if (ref.column->foreign_key->on_delete == OnDelete::cascade) {
            delete_matching(session, *ref.table, child_predicate, params);
        } else {
            // Any rule other than cascade ends here: the child row stays and loses its reference.
            session.execute(fmt::format("UPDATE {} SET {} = NULL WHERE {}", quote_identifier(ref.table->name),
                                        quote_identifier(ref.column->name), child_predicate),
                            params);
        }
    }
    // Only the result for this table is returned; those of the child statements are dropped.
    return session.execute(fmt::format("DELETE FROM {} WHERE {}", quote_identifier(table.name), predicate),
                           params);
}

} // namespace

Record insert(Session& session, Record record)
{
    const TableDef& table = record.table();
    // Read once, so all columns of the row that default to now carry the same time.
    const common::UtcTime now = session.clock().now_utc();
    std::vector<std::string> names;
    std::vector<std::string> marks;
    std::vector<Value> params;
    const ColumnDef* returned = nullptr;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDef& column = table.columns[i];
        Value value;
        if (!record.is_set(column.name)) {
            if (column.assigned_id) {
                // An id the database assigns is left out of the statement and read back through
                // RETURNING.
                returned = &column;
                continue;
            }
            switch (column.default_value.kind) {
            // A nullable column without a default goes into the statement as an explicit null.
            case ColumnDefault::Kind::none:
                if (!column.nullable) {
                    throw MissingColumnValue(fmt::format("{}.{} must be given", table.name, column.name));
                }
                break;
            case ColumnDefault::Kind::text:
                value = column.default_value.text;
                break;
            case ColumnDefault::Kind::integer:
                value = column.default_value.integer;
                break;
            case ColumnDefault::Kind::real:
                value = column.default_value.real;
                break;
            case ColumnDefault::Kind::boolean:
                value = column.default_value.boolean;
                break;
            case ColumnDefault::Kind::now:
                value = now;
                break;
            }
        } else {
            value = record.value(column.name);
            // A null id counts as not given, so the database assigns one here too.
            if (column.assigned_id && is_null(value)) {
                returned = &column;
                continue;
            }
        }
        value = prepared(table, column, std::move(value));
        // Written back so that the returned record shows the row as stored, with defaults filled
        // in and text lower-cased.
        record.assign_at(i, value);
        names.push_back(quote_identifier(column.name));
        // Numbered by params.size() and not by i, since a skipped id would leave a gap: with id
        // skipped, the next two columns get :p0 and :p1.
        marks.push_back(placeholder(params.size()));
        params.push_back(std::move(value));
    }
    std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_identifier(table.name),
                                  fmt::join(names, ", "), fmt::join(marks, ", "));
    // Happens when the assigned id is the table's only column and was not given; an empty column
    // list needs this other form.
    if (names.empty()) {
        sql = fmt::format("INSERT INTO {} DEFAULT VALUES", quote_identifier(table.name));
    }
    if (returned != nullptr) {
        sql += " RETURNING " + quote_identifier(returned->name);
        const auto rows = session.query(sql, params, {ColumnKind::integer});
        if (rows.empty()) {
            throw DatabaseError("Az új sor kulcsa nem érkezett meg.", false);
        }
        record.set(returned->name, rows.front()[0]);
    } else {
        session.execute(sql, params);
    }
    return record;
}

std::optional<Record> find(Session& session, std::string_view table_name, const Value& key)
{
    const TableDef& table = tables::get(table_name);
    // A null key becomes IS NULL in where_clause and is not refused here.
    auto rows = select(session, table_name, {{table.primary_key().name, key}}, {}, 1);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

std::vector<Record> select(Session& session, std::string_view table_name, const std::vector<Filter>& filters,
                           const std::vector<Order>& order, std::optional<std::size_t> limit)
{
    const TableDef& table = tables::get(table_name);
    std::vector<Value> params;
    std::string sql = fmt::format("SELECT {} FROM {} WHERE {}", column_list(table),
                                  quote_identifier(table.name), where_clause(table, filters, params));
    // Without an order the database may return the rows in any sequence.
    if (!order.empty()) {
        std::vector<std::string> parts;
        for (const Order& item : order) {
            parts.push_back(quote_identifier(table.column(item.column).name) +
                            (item.descending ? " DESC" : " ASC"));
        }
        sql += fmt::format(" ORDER BY {}", fmt::join(parts, ", "));
    }
    // A limit of 0 is still a limit and gives no rows; only an absent one reads them all.
    if (limit) {
        sql += fmt::format(" LIMIT {}", *limit);
    }
    std::vector<Record> records;
    for (auto& row : session.query(sql, params, column_kinds(table))) {
        records.push_back(to_record(table, std::move(row)));
    }
    return records;
}

std::int64_t count(Session& session, std::string_view table_name, const std::vector<Filter>& filters)
{
    const TableDef& table = tables::get(table_name);
    std::vector<Value> params;
    const auto rows =
        session.query(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", quote_identifier(table.name),
                                  where_clause(table, filters, params)),
                      params, {ColumnKind::integer});
    return rows.empty() ? 0 : std::get<std::int64_t>(rows.front()[0]);
}

long long update(Session& session, Record& record)
{
    const TableDef& table = record.table();
    const ColumnDef& key = table.primary_key();
    // Checked first, because the key is the only condition in the WHERE of update_text.
    if (!record.is_set(key.name) || is_null(record.value(key.name))) {
        throw RecordError(fmt::format("{}: update needs the key", table.name));
    }
    const common::UtcTime now = session.clock().now_utc();
    std::vector<std::size_t> written;
    std::vector<Value> params;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDef& column = table.columns[i];
        if (column.primary_key) {
            continue;
        }
        // The current time replaces whatever the caller set. It also counts as a written column,
        // so a record with nothing but its key set still updates its row in a table that has such
        // a column.
        if (column.now_on_update) {
            record.assign_at(i, now);
        } else if (!record.is_set(column.name)) {
            continue;
        }
        Value value = prepared(table, column, record.value_at(i));
        // The caller's record takes the stored form before the statement runs, so it stays changed
        // even if execute throws.
        record.assign_at(i, value);
        written.push_back(i);
        params.push_back(std::move(value));
    }
    if (written.empty()) {
        return 0;
    }
    // Last, to match the placeholder numbered written.size() in update_text.
    params.push_back(record.value(key.name));
    return session.execute(update_text(table, written), params);
}

long long remove(Session& session, std::string_view table_name, const Value& key)
{
    const TableDef& table = tables::get(table_name);
    // Goes through remove_where, so a delete by key handles the referring rows in the same way.
    return remove_where(session, table_name, {{table.primary_key().name, key}});
}

long long remove_where(Session& session, std::string_view table_name, const std::vector<Filter>& filters)
{
    const TableDef& table = tables::get(table_name);
    std::vector<Value> params;
    const std::string predicate = where_clause(table, filters, params);
    return delete_matching(session, table, predicate, params);
}

std::vector<Record> event_competitions(Session& session, const std::string& event_id)
{
    // Ordered by id so that repeated reads list the rows in the same sequence.
    return select(session, tables::COMPETITIONS, {{"event_id", event_id}}, {{"id"}});
}

std::vector<Record> competition_entries(Session& session, std::int64_t competition_id)
{
    return select(session, tables::ENTRIES, {{"competition_id", competition_id}}, {{"id"}});
}

std::vector<Record> tie_break_entries(Session& session, std::int64_t session_id)
{
    // Entries that share a start_order follow each other by id, which keeps their sequence fixed.
    return select(session, tables::CHAMPIONSHIP_TIE_BREAK_ENTRIES, {{"session_id", session_id}},
                  {{"start_order"}, {"id"}});
}

} // namespace vyx::web
