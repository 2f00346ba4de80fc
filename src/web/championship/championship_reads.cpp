#include "web/championship/championship_reads.h"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.h"
#include "web/tables.h"

namespace vyx::web::championship
{
namespace
{

thread_local std::size_t t_queries = 0;

std::string placeholder(std::size_t index)
{
    return ":p" + std::to_string(index);
}

std::vector<std::vector<Value>> counted_query(Session& session, const std::string& sql,
                                              const std::vector<Value>& params,
                                              const std::vector<ColumnKind>& kinds)
{
    ++t_queries;
    return session.query(sql, params, kinds);
}

std::string column_list(const TableDef& table, const std::string& alias = {})
{
    std::vector<std::string> names;
    for (const ColumnDef& column : table.columns) {
        names.push_back((alias.empty() ? std::string() : alias + ".") + quote_identifier(column.name));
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

Record to_record(const TableDef& table, std::vector<Value>::iterator begin)
{
    Record record(table);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        record.assign_at(i, std::move(*(begin + static_cast<std::ptrdiff_t>(i))));
    }
    return record;
}

std::string in_list(std::size_t first, std::size_t count)
{
    std::vector<std::string> marks;
    for (std::size_t i = 0; i < count; ++i) {
        marks.push_back(placeholder(first + i));
    }
    return fmt::format("({})", fmt::join(marks, ", "));
}

} // namespace

CompetitionRow CompetitionRow::from_record(const Record& record)
{
    CompetitionRow row;
    row.id = record.integer("id");
    row.event_id = record.text("event_id");
    row.external_id = record.text("external_id");
    row.name = record.text("name");
    row.status = record.optional_text("status").value_or("");
    row.result_mode = record.optional_text("result_mode").value_or("");
    row.scheduled_at = record.optional_time("scheduled_at");
    return row;
}

Start Start::from_record(const Record& record, TextFolder& folder)
{
    Start s;
    s.id = record.integer("id");
    s.competition_id = record.integer("competition_id");
    s.start_order = record.integer("start_order");
    s.license_no = record.optional_text("license_no").value_or("");
    s.rider_name = record.optional_text("rider_name").value_or("");
    s.horse_no = record.optional_text("horse_no").value_or("");
    s.horse_name = record.optional_text("horse_name").value_or("");
    s.club = record.optional_text("club").value_or("");
    s.category = record.optional_text("category").value_or("");
    s.status = record.optional_text("status").value_or("");
    s.result_source = record.optional_text("result_source").value_or("");
    s.time_seconds = record.optional_real("time_seconds");
    s.faults = record.optional_real("faults");
    s.jump_off_faults = record.optional_real("jump_off_faults");
    s.jump_off_time = record.optional_real("jump_off_time");
    s.adjusted_time = record.optional_real("adjusted_time");
    s.style_score = record.optional_real("style_score");
    s.style_deduction = record.optional_real("style_deduction");
    s.style_total = record.optional_real("style_total");
    s.ideal_delta = record.optional_real("ideal_delta");
    s.qualification_points = record.optional_real("qualification_points");
    s.rank = record.optional_integer("rank");
    s.fill_keys(folder);
    return s;
}

void Start::fill_keys(TextFolder& folder)
{
    status_key = common::to_lower(common::trim(status));
    keys.license = folder.cased(license_no);
    keys.horse_no = folder.cased(horse_no);
    keys.rider = folder.name(rider_name);
    keys.horse = folder.name(horse_name);
    folded_category = folder.name(category);
}

std::size_t query_count()
{
    return t_queries;
}

std::vector<Record> select_rows(Session& session, std::string_view table_name, const std::string& where,
                                const std::vector<Value>& params, const std::string& order_by)
{
    const TableDef& table = tables::get(table_name);
    std::string sql = fmt::format("SELECT {} FROM {} WHERE {}", column_list(table),
                                  quote_identifier(table.name), where.empty() ? std::string("1 = 1") : where);
    if (!order_by.empty()) {
        sql += " ORDER BY " + order_by;
    }
    auto rows = counted_query(session, sql, params, column_kinds(table));
    std::vector<Record> records;
    records.reserve(rows.size());
    for (auto& row : rows) {
        records.push_back(to_record(table, row.begin()));
    }
    return records;
}

std::vector<CompetitionRow> load_competitions(Session& session,
                                              const std::vector<std::pair<std::string, std::string>>& refs)
{
    std::set<std::string> events;
    std::set<std::string> externals;
    std::set<std::pair<std::string, std::string>> wanted;
    for (const auto& ref : refs) {
        events.insert(ref.first);
        externals.insert(ref.second);
        wanted.insert(ref);
    }
    if (wanted.empty()) {
        return {};
    }
    std::vector<Value> params;
    for (const auto& e : events) {
        params.emplace_back(e);
    }
    for (const auto& x : externals) {
        params.emplace_back(x);
    }
    const std::string where =
        fmt::format("{} IN {} AND {} IN {}", quote_identifier("event_id"), in_list(0, events.size()),
                    quote_identifier("external_id"), in_list(events.size(), externals.size()));
    std::vector<CompetitionRow> found;
    for (const Record& record : select_rows(session, tables::COMPETITIONS, where, params, "\"id\"")) {
        CompetitionRow row = CompetitionRow::from_record(record);
        // The two IN lists also let through crossed pairs; only exact pairs are references.
        if (wanted.count({row.event_id, row.external_id}) != 0) {
            found.push_back(std::move(row));
        }
    }
    return found;
}

std::map<std::int64_t, std::vector<Record>>
load_start_records(Session& session, const std::vector<std::int64_t>& competition_ids)
{
    std::map<std::int64_t, std::vector<Record>> grouped;
    if (competition_ids.empty()) {
        return grouped;
    }
    std::vector<Value> params;
    for (const std::int64_t id : competition_ids) {
        params.emplace_back(id);
    }
    const std::string where =
        fmt::format("{} IN {}", quote_identifier("competition_id"), in_list(0, params.size()));
    for (Record& record : select_rows(session, tables::ENTRIES, where, params,
                                      "\"competition_id\", \"start_order\", \"id\"")) {
        const std::int64_t competition = record.integer("competition_id");
        grouped[competition].push_back(std::move(record));
    }
    return grouped;
}

std::map<std::int64_t, std::vector<Start>>
load_starts(Session& session, const std::vector<std::int64_t>& competition_ids, TextFolder& folder)
{
    std::map<std::int64_t, std::vector<Start>> grouped;
    if (competition_ids.empty()) {
        return grouped;
    }
    static const std::vector<std::string> TEXTS = {"license_no", "rider_name", "horse_no", "horse_name",
                                                   "club",       "category",   "status"};
    static const std::vector<std::string> REALS = {"time_seconds",  "faults",        "jump_off_faults",
                                                   "jump_off_time", "adjusted_time", "style_score",
                                                   "style_total"};
    std::vector<std::string> columns = {"id", "competition_id", "start_order", "rank"};
    std::vector<ColumnKind> kinds(4, ColumnKind::integer);
    for (const auto& name : TEXTS) {
        columns.push_back(name);
        kinds.push_back(ColumnKind::text);
    }
    for (const auto& name : REALS) {
        columns.push_back(name);
        kinds.push_back(ColumnKind::real);
    }
    std::vector<std::string> quoted;
    for (const auto& name : columns) {
        quoted.push_back(quote_identifier(name));
    }
    std::vector<Value> params;
    for (const std::int64_t id : competition_ids) {
        params.emplace_back(id);
    }
    const std::string sql = fmt::format(
        "SELECT {} FROM {} WHERE {} IN {} ORDER BY {}, {}, {}", fmt::join(quoted, ", "),
        quote_identifier(tables::ENTRIES), quote_identifier("competition_id"), in_list(0, params.size()),
        quote_identifier("competition_id"), quote_identifier("start_order"), quote_identifier("id"));
    auto integer = [](const Value& v) {
        return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
    };
    auto text = [](Value& v) {
        auto* s = std::get_if<std::string>(&v);
        return s != nullptr ? std::move(*s) : std::string();
    };
    auto real = [](const Value& v) -> std::optional<double> {
        if (const auto* d = std::get_if<double>(&v)) {
            return *d;
        }
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            return static_cast<double>(*i);
        }
        return std::nullopt;
    };
    for (auto& row : counted_query(session, sql, params, kinds)) {
        Start s;
        s.id = integer(row[0]);
        s.competition_id = integer(row[1]);
        s.start_order = integer(row[2]);
        if (std::holds_alternative<std::int64_t>(row[3])) {
            s.rank = std::get<std::int64_t>(row[3]);
        }
        s.license_no = text(row[4]);
        s.rider_name = text(row[5]);
        s.horse_no = text(row[6]);
        s.horse_name = text(row[7]);
        s.club = text(row[8]);
        s.category = text(row[9]);
        s.status = text(row[10]);
        s.time_seconds = real(row[11]);
        s.faults = real(row[12]);
        s.jump_off_faults = real(row[13]);
        s.jump_off_time = real(row[14]);
        s.adjusted_time = real(row[15]);
        s.style_score = real(row[16]);
        s.style_total = real(row[17]);
        s.fill_keys(folder);
        grouped[s.competition_id].push_back(std::move(s));
    }
    return grouped;
}

std::vector<TieBreakSession> load_tie_breaks(Session& session, const std::string& championship_id)
{
    const TableDef& sessions = tables::get(tables::CHAMPIONSHIP_TIE_BREAKS);
    const TableDef& entries = tables::get(tables::CHAMPIONSHIP_TIE_BREAK_ENTRIES);
    std::vector<ColumnKind> kinds = column_kinds(sessions);
    for (ColumnKind kind : column_kinds(entries)) {
        kinds.push_back(kind);
    }
    const std::string sql = fmt::format(
        "SELECT {}, {} FROM {} s LEFT JOIN {} e ON e.{} = s.{} WHERE s.{} = :p0 ORDER BY s.{}, e.{}, e.{}",
        column_list(sessions, "s"), column_list(entries, "e"), quote_identifier(sessions.name),
        quote_identifier(entries.name), quote_identifier("session_id"), quote_identifier("id"),
        quote_identifier("championship_id"), quote_identifier("id"), quote_identifier("start_order"),
        quote_identifier("id"));
    auto rows = counted_query(session, sql, {Value{championship_id}}, kinds);
    std::vector<TieBreakSession> found;
    for (auto& row : rows) {
        const std::int64_t id = std::get<std::int64_t>(row[0]);
        if (found.empty() || found.back().session.integer("id") != id) {
            TieBreakSession tie_break;
            tie_break.session = to_record(sessions, row.begin());
            found.push_back(std::move(tie_break));
        }
        const auto entry_begin = row.begin() + static_cast<std::ptrdiff_t>(sessions.columns.size());
        if (!is_null(*entry_begin)) {
            found.back().entries.push_back(to_record(entries, entry_begin));
        }
    }
    return found;
}

std::map<std::string, std::string> load_settings(Session& session, const std::vector<std::string>& keys,
                                                 const std::string& prefix)
{
    std::map<std::string, std::string> found;
    std::vector<std::string> parts;
    std::vector<Value> params;
    if (!keys.empty()) {
        parts.push_back(fmt::format("{} IN {}", quote_identifier("key"), in_list(0, keys.size())));
        for (const auto& key : keys) {
            params.emplace_back(key);
        }
    }
    if (!prefix.empty()) {
        parts.push_back(fmt::format("substr({}, 1, {}) = {}", quote_identifier("key"), prefix.size(),
                                    placeholder(params.size())));
        params.emplace_back(prefix);
    }
    if (parts.empty()) {
        return found;
    }
    const std::string sql =
        fmt::format("SELECT {}, {} FROM {} WHERE {}", quote_identifier("key"), quote_identifier("value"),
                    quote_identifier(tables::SYSTEM_SETTINGS), fmt::join(parts, " OR "));
    for (auto& row : counted_query(session, sql, params, {ColumnKind::text, ColumnKind::text})) {
        const auto* key = std::get_if<std::string>(&row[0]);
        const auto* value = std::get_if<std::string>(&row[1]);
        if (key != nullptr) {
            found[*key] = value != nullptr ? *value : std::string();
        }
    }
    return found;
}

std::vector<Record> public_championships(Session& session)
{
    return select_rows(session, tables::CHAMPIONSHIPS, "\"is_public\" = :p0", {Value{true}},
                       "\"updated_at\" DESC, \"id\"");
}

} // namespace vyx::web::championship
