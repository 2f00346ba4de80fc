#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::web
{

enum class Dialect
{
    sqlite,
    postgresql,
};

enum class ColumnKind
{
    text, // text(n) when max_length is set, long text otherwise
    integer,
    real, // double precision
    boolean,
    date,
    timestamp, // with time zone; UTC
    binary,
};

enum class OnDelete
{
    cascade,
    set_null,
};

struct ForeignKey
{
    std::string table;
    std::string column;
    OnDelete on_delete = OnDelete::cascade;
};

// What the application fills in on insert when the writer leaves a column unset.
struct ColumnDefault
{
    enum class Kind
    {
        none,
        text,
        integer,
        real,
        boolean,
        now,
    } kind = Kind::none;
    std::string text;
    std::int64_t integer = 0;
    double real = 0.0;
    bool boolean = false;
};

struct ColumnDef
{
    std::string name;
    ColumnKind kind = ColumnKind::text;
    std::optional<std::size_t> max_length;
    bool nullable = false;
    bool primary_key = false;
    bool assigned_id = false; // integer key given by the database in ascending order
    bool index = false;
    bool unique = false;
    bool now_on_update = false;
    bool lower_case = false; // stored in lower case (e-mail addresses)
    ColumnDefault default_value;
    std::optional<ForeignKey> foreign_key;

    // Chained setters keep the table definitions close to their written form.
    ColumnDef& null()
    {
        nullable = true;
        return *this;
    }
    ColumnDef& pk()
    {
        primary_key = true;
        return *this;
    }
    ColumnDef& indexed()
    {
        index = true;
        return *this;
    }
    ColumnDef& uniq()
    {
        unique = true;
        return *this;
    }
    ColumnDef& empty()
    {
        default_value.kind = ColumnDefault::Kind::text;
        default_value.text.clear();
        return *this;
    }
    ColumnDef& def(std::string text)
    {
        default_value.kind = ColumnDefault::Kind::text;
        default_value.text = std::move(text);
        return *this;
    }
    ColumnDef& def(const char* text) { return def(std::string(text)); }
    ColumnDef& def(std::int64_t value)
    {
        default_value.kind = ColumnDefault::Kind::integer;
        default_value.integer = value;
        return *this;
    }
    ColumnDef& def(int value) { return def(static_cast<std::int64_t>(value)); }
    ColumnDef& def(double value)
    {
        default_value.kind = ColumnDefault::Kind::real;
        default_value.real = value;
        return *this;
    }
    ColumnDef& def(bool value)
    {
        default_value.kind = ColumnDefault::Kind::boolean;
        default_value.boolean = value;
        return *this;
    }
    ColumnDef& now()
    {
        default_value.kind = ColumnDefault::Kind::now;
        return *this;
    }
    ColumnDef& on_update()
    {
        now_on_update = true;
        return *this;
    }
    ColumnDef& fk(std::string table, OnDelete on_delete, std::string column = "id")
    {
        foreign_key = ForeignKey{std::move(table), std::move(column), on_delete};
        index = true;
        return *this;
    }
    // A foreign key that the tables list without an index.
    ColumnDef& no_index()
    {
        index = false;
        return *this;
    }
    ColumnDef& lower()
    {
        lower_case = true;
        return *this;
    }
};

ColumnDef text_column(std::string name, std::size_t max_length);
ColumnDef long_text_column(std::string name);
ColumnDef integer_column(std::string name);
ColumnDef real_column(std::string name);
ColumnDef boolean_column(std::string name);
ColumnDef date_column(std::string name);
ColumnDef timestamp_column(std::string name);
ColumnDef binary_column(std::string name);
// An integer key assigned by the database.
ColumnDef id_column(std::string name = "id");

struct UniqueConstraint
{
    std::string name;
    std::vector<std::string> columns;
};

struct TableDef
{
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<UniqueConstraint> unique_constraints;

    const ColumnDef* find(std::string_view column) const;
    const ColumnDef& column(std::string_view column) const; // throws std::out_of_range
    std::size_t index_of(std::string_view column) const;    // throws std::out_of_range
    const ColumnDef& primary_key() const;
    bool has_updated_at() const;
};

// SQL for one table, the same layout on both databases.
std::string quote_identifier(std::string_view name);
std::string column_sql_type(const ColumnDef& column, Dialect dialect);
std::string create_table_sql(const TableDef& table, Dialect dialect);
std::vector<std::string> create_index_sql(const TableDef& table);

// Length of a text in characters (UTF-8 code points), as VARCHAR(n) counts it.
std::size_t character_count(std::string_view text);

} // namespace vyx::web
