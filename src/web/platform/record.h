#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "web/platform/schema.h"
#include "web/platform/value.h"

namespace vyx::web
{

// A misuse of a record: unknown column, a value of the wrong kind, a null where a value was read.
class RecordError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A NOT NULL column without a default that the writer left unset.
class MissingColumnValue : public RecordError
{
public:
    using RecordError::RecordError;
};

// A text longer than its column takes. Request models refuse such values with a 422 first; this
// keeps both databases refusing them alike (SQLite would store them).
class ColumnTooLong : public RecordError
{
public:
    ColumnTooLong(std::string table, std::string column, std::size_t limit);
    const std::string& table() const { return m_table; }
    const std::string& column() const { return m_column; }
    std::size_t limit() const { return m_limit; }

private:
    std::string m_table;
    std::string m_column;
    std::size_t m_limit;
};

// One row of one web table: the columns of its definition, each set or unset. A column left unset
// takes its default on insert.
class Record
{
public:
    explicit Record(const TableDef& table);
    explicit Record(std::string_view table_name);

    const TableDef& table() const { return *m_table; }

    bool is_set(std::string_view column) const;
    const Value& value(std::string_view column) const; // std::monostate when unset or null

    Record& set(std::string_view column, Value value);
    Record& set(std::string_view column, const char* text) { return set(column, Value{std::string(text)}); }
    Record& set(std::string_view column, const std::string& text) { return set(column, Value{text}); }
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Record& set(std::string_view column, I number)
    {
        return set(column, Value{static_cast<std::int64_t>(number)});
    }
    Record& set_null(std::string_view column) { return set(column, Value{}); }
    // Compact JSON with non-ASCII kept, the form the tables store documents in.
    Record& set_json(std::string_view column, const common::Json& document);
    Record& unset(std::string_view column);

    std::string text(std::string_view column) const;
    std::optional<std::string> optional_text(std::string_view column) const;
    std::int64_t integer(std::string_view column) const;
    std::optional<std::int64_t> optional_integer(std::string_view column) const;
    double real(std::string_view column) const;
    std::optional<double> optional_real(std::string_view column) const;
    bool boolean(std::string_view column) const;
    common::UtcTime time(std::string_view column) const;
    std::optional<common::UtcTime> optional_time(std::string_view column) const;
    Date date(std::string_view column) const;
    std::optional<Date> optional_date(std::string_view column) const;
    common::Bytes bytes(std::string_view column) const;
    std::optional<common::Bytes> optional_bytes(std::string_view column) const;
    // The parsed document of a JSON column; throws RecordError when it is not JSON.
    common::Json json(std::string_view column) const;

    // The set columns, in table order.
    std::vector<std::size_t> set_columns() const;
    const Value& value_at(std::size_t index) const { return m_values[index]; }
    void assign_at(std::size_t index, Value value);

private:
    template <typename T>
    const T& required(std::string_view column) const;
    template <typename T>
    std::optional<T> optional(std::string_view column) const;

    const TableDef* m_table;
    std::vector<Value> m_values;
    std::vector<bool> m_set;
};

} // namespace vyx::web
