/*
 * Loads competitions, starts, tie-break sessions, settings and public championships, with caller
 * data bound as parameters instead of written into the SQL. Most loaders go through select_rows or
 * counted_query, which raise a per-thread statement counter; the two start readers use the
 * connection directly and raise it themselves. load_starts picks the raw SQLite interface or a
 * SOCI batch fetch by the session's dialect, and both sort by competition, start order and id and
 * finish each start with fill_keys. Column lists, column kinds and record building all walk a
 * table definition in the same order, which is what ties a result cell to its column.
 */
#include "web/championship/championship_reads.h"

#include <charconv>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "common/text.h"
#include "web/platform/tables.h"

namespace vyx::web::championship
{
namespace
{

// One counter per thread needs no lock. Nothing here resets it, so the cost of a call is the
// difference between two readings of query_count on the same thread.
thread_local std::size_t t_queries = 0;

// The number in the name is the position of the value in the params vector, so text and values
// have to be built in the same order.
std::string placeholder(std::size_t index)
{
    return ":p" + std::to_string(index);
}

// The counter rises before the statement is sent, so a statement that throws is counted too.
std::vector<std::vector<Value>> counted_query(Session& session, const std::string& sql,
                                              const std::vector<Value>& params,
                                              const std::vector<ColumnKind>& kinds)
{
    ++t_queries;
    return session.query(sql, params, kinds);
}

// Lists the columns in definition order, the order column_kinds and to_record rely on. With alias
// "s" each quoted name gets "s." in front, outside the quotes, which keeps columns of the same
// name apart in a join.
std::string column_list(const TableDef& table, const std::string& alias = {})
{
    std::vector<std::string> names;
    for (const ColumnDef& column : table.columns) {
        names.push_back((alias.empty() ? std::string() : alias + ".") + quote_identifier(column.name));
    }
    return fmt::format("{}", fmt::join(names, ", "));
}

// One kind for each selected column, in the order of column_list; a query over two tables has to
// append the second table's kinds after the first's.
std::vector<ColumnKind> column_kinds(const TableDef& table)
{
    std::vector<ColumnKind> kinds;
    for (const ColumnDef& column : table.columns) {
        kinds.push_back(column.kind);
    }
    return kinds;
}

// Moves the values out of the row, so the cells it covers must not be read afterwards. The
// iterator needs at least as many values after it as the table has columns; load_tie_breaks uses
// it to cut two records from one row.
Record to_record(const TableDef& table, std::vector<Value>::iterator begin)
{
    Record record(table);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        record.assign_at(i, std::move(*(begin + static_cast<std::ptrdiff_t>(i))));
    }
    return record;
}

// in_list(2, 3) gives "(:p2, :p3, :p4)". A count of 0 would give "()", so the callers leave early,
// or omit the condition, when they have no values.
std::string in_list(std::size_t first, std::size_t count)
{
    std::vector<std::string> marks;
    for (std::size_t i = 0; i < count; ++i) {
        marks.push_back(placeholder(first + i));
    }
    return fmt::format("({})", fmt::join(marks, ", "));
}

// The starts' columns in the order both readers select them.
const std::vector<std::string>& start_columns()
{
    // load_sqlite_starts reads these by number: 1 is competition_id, 4 to 10 are the texts and 11
    // to 17 the reals. Adding or moving a name here shifts those numbers, so both have to change
    // together.
    static const std::vector<std::string> COLUMNS = {
        "id",       "competition_id",  "start_order",   "rank",          "license_no",  "rider_name",
        "horse_no", "horse_name",      "club",          "category",      "status",      "time_seconds",
        "faults",   "jump_off_faults", "jump_off_time", "adjusted_time", "style_score", "style_total"};
    return COLUMNS;
}

// Sorting by competition first is what lets the reader switch lists only when the id changes. The
// id column comes last to settle the order of starts with equal start_order.
std::string start_query(std::size_t competitions)
{
    std::vector<std::string> quoted;
    for (const auto& name : start_columns()) {
        quoted.push_back(quote_identifier(name));
    }
    return fmt::format("SELECT {} FROM {} WHERE {} IN {} ORDER BY {}, {}, {}", fmt::join(quoted, ", "),
                       quote_identifier(tables::ENTRIES), quote_identifier("competition_id"),
                       in_list(0, competitions), quote_identifier("competition_id"),
                       quote_identifier("start_order"), quote_identifier("id"));
}

// SQLite: the connection's own statement API, without the text round trip of the general path.
void load_sqlite_starts(Session& session, const std::vector<std::int64_t>& competition_ids,
                        TextFolder& folder, std::map<std::int64_t, std::vector<Start>>& grouped)
{
    namespace api = ::sqlite_api;
    soci::session& connection = session.sql();
    // The library exports no type information for its back ends: the name tells them apart.
    auto* backend = connection.get_backend_name() == "sqlite3"
                        ? static_cast<soci::sqlite3_session_backend*>(connection.get_backend())
                        : nullptr;
    // The raw statement calls below need the SQLite handle of this back end, so any other back end
    // ends here with the general read error.
    if (backend == nullptr) {
        throw DatabaseError("Az indulók olvasása nem sikerült.", false);
    }
    const std::string sql = start_query(competition_ids.size());
    api::sqlite3_stmt* statement = nullptr;
    // This path bypasses counted_query, so the statement is counted by hand.
    ++t_queries;
    if (api::sqlite3_prepare_v2(backend->conn_, sql.c_str(), static_cast<int>(sql.size()), &statement,
                                nullptr) != SQLITE_OK) {
        // The guard below does not exist yet at this point. After a failed prepare the statement
        // is normally null, which sqlite3_finalize accepts.
        api::sqlite3_finalize(statement);
        throw DatabaseError("Az indulók olvasása nem sikerült.", false);
    }
    // From here the statement is finalized on every way out, including an exception thrown while a
    // row is being built.
    std::unique_ptr<api::sqlite3_stmt, int (*)(api::sqlite3_stmt*)> guard(statement, api::sqlite3_finalize);
    for (std::size_t i = 0; i < competition_ids.size(); ++i) {
        // SQLite numbers bind parameters from 1, and named ones in order of first appearance, so
        // :p0 is parameter 1 and takes competition_ids[0].
        api::sqlite3_bind_int64(statement, static_cast<int>(i + 1), competition_ids[i]);
    }
    // Each sqlite3_column_* call takes the connection's lock: a column is fetched once, with one
    // call, and its value read through the sqlite3_value_* calls, which take none. Those are safe
    // here because the connection serves one thread at a time.
    auto column = [statement](int column) { return api::sqlite3_column_value(statement, column); };
    // Null stays distinct from 0. A value stored as a real is cut toward zero, so 3.0 gives 3;
    // other storage types are left to SQLite's own integer conversion.
    auto integer = [&column](int index) -> std::optional<std::int64_t> {
        api::sqlite3_value* value = column(index);
        switch (api::sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_FLOAT:
            return static_cast<std::int64_t>(api::sqlite3_value_double(value));
        default:
            return api::sqlite3_value_int64(value);
        }
    };
    auto real = [&column](int index) -> std::optional<double> {
        api::sqlite3_value* value = column(index);
        if (api::sqlite3_value_type(value) == SQLITE_NULL) {
            return std::nullopt;
        }
        return api::sqlite3_value_double(value);
    };
    // The text is requested before its length because that call may convert the value, and the
    // length has to be that of the converted text. Null becomes an empty string.
    auto text = [&column](int index) {
        api::sqlite3_value* value = column(index);
        const auto* bytes = api::sqlite3_value_text(value);
        const int size = api::sqlite3_value_bytes(value);
        return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), size);
    };
    int step = SQLITE_ROW;
    // The rows come grouped by competition: one list lookup per competition, and each new list
    // sized like the one before (the competitions of a championship are of a size).
    std::vector<Start>* group = nullptr;
    // Holds a meaningful id only once group is set; the null test on group covers the first row,
    // even when its competition id is 0.
    std::int64_t group_id = 0;
    std::size_t group_size = 0;
    while ((step = api::sqlite3_step(statement)) == SQLITE_ROW) {
        // Built in its competition's list rather than moved there: a start holds many strings.
        const std::int64_t competition_id = integer(1).value_or(0);
        if (group == nullptr || competition_id != group_id) {
            if (group != nullptr) {
                group_size = group->size();
            }
            // The pointer survives later insertions because std::map does not move its elements.
            // For a competition seen for the first time this creates the empty list.
            group = &grouped[competition_id];
            group_id = competition_id;
            // After a competition with 40 starts the next list gets room for 40 at once. The first
            // list reserves nothing, since group_size is still 0.
            group->reserve(group->size() + group_size);
        }
        // The reference is good only until the next emplace_back on this list, so it is used
        // within this turn of the loop alone.
        Start& s = group->emplace_back();
        s.id = integer(0).value_or(0);
        s.competition_id = competition_id;
        s.start_order = integer(2).value_or(0);
        s.rank = integer(3);
        s.license_no = text(4);
        s.rider_name = text(5);
        s.horse_no = text(6);
        s.horse_name = text(7);
        s.club = text(8);
        s.category = text(9);
        s.status = text(10);
        s.time_seconds = real(11);
        s.faults = real(12);
        s.jump_off_faults = real(13);
        s.jump_off_time = real(14);
        s.adjusted_time = real(15);
        s.style_score = real(16);
        s.style_total = real(17);
        // Has to follow the text assignments, because the keys are computed from them.
        s.fill_keys(folder);
    }
    // The loop stops on any code other than a row. Only SQLITE_DONE means the result was read to
    // its end; without this test an error halfway would pass for a shorter start list.
    if (step != SQLITE_DONE) {
        throw DatabaseError("Az indulók olvasása nem sikerült.", false);
    }
}

// What comparisons read of a status: trimmed and in lower case. Statuses are ASCII words, which
// lower-case alike in every locale; anything else goes through the full Unicode rules.
std::string status_key_of(const std::string& status)
{
    // " WD " becomes "wd". Inner spaces stay.
    std::string key = common::trim(status);
    for (char& c : key) {
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters, which cannot be lowered one
        // byte at a time. The cast matters because char may be signed and such bytes would then
        // compare as negative.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return common::to_lower(key);
        }
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

} // namespace

// An absent status or result mode becomes an empty string, while an absent schedule time stays
// empty as an optional.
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

// Absent texts become empty strings, but absent numbers stay unset, so a start with 0 faults
// differs from one without a result. This also fills the result source, style deduction, ideal
// delta and qualification points, which load_starts does not select.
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

// The keys are copies, not views: after a change to the status, licence, names, horse number or
// category they are stale until this runs again. Licence and horse number use the folder's cased
// form, names and category its name form.
void Start::fill_keys(TextFolder& folder)
{
    status_key = status_key_of(status);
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

// The where and order_by texts go into the SQL as they stand, so identifiers in them must already
// be quoted and values belong in params. An empty where becomes "1 = 1", which keeps the statement
// valid and selects all rows.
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

// Results come in id order, not in the order of refs, and a reference without a row is simply
// absent. Repeated references add neither parameters nor results.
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
    // Events are bound first and external ids after them, matching the offsets of the two lists:
    // with 2 events and 3 external ids the lists are :p0 to :p1 and :p2 to :p4.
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

// A competition without starts gets no entry in the map, so callers have to expect a missing key.
// With no ids no statement is sent.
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
        // Read before the push_back, because the record is moved away there.
        const std::int64_t competition = record.integer("competition_id");
        grouped[competition].push_back(std::move(record));
    }
    return grouped;
}

// Both branches give the same grouping and order, and a competition without starts has no key in
// either. An empty id list returns before any SQL, as the IN list would have nothing in it.
std::map<std::int64_t, std::vector<Start>>
load_starts(Session& session, const std::vector<std::int64_t>& competition_ids, TextFolder& folder)
{
    std::map<std::int64_t, std::vector<Start>> grouped;
    if (competition_ids.empty()) {
        return grouped;
    }
    if (session.dialect() == Dialect::sqlite) {
        load_sqlite_starts(session, competition_ids, folder, grouped);
        return grouped;
    }
    // The hot read of every call: fetched in batches straight from the connection, so that a few
    // thousand starts cost little more than the database's own work.
    static const std::vector<std::string> TEXTS = {
        "id",       "competition_id", "start_order", "rank",     "license_no", "rider_name",
        "horse_no", "horse_name",     "club",        "category", "status"};
    static const std::vector<std::string> REALS = {"time_seconds",  "faults",        "jump_off_faults",
                                                   "jump_off_time", "adjusted_time", "style_score",
                                                   "style_total"};
    std::vector<std::string> quoted;
    for (const auto& name : TEXTS) {
        quoted.push_back(quote_identifier(name));
    }
    for (const auto& name : REALS) {
        quoted.push_back(quote_identifier(name));
    }
    const std::string sql =
        fmt::format("SELECT {} FROM {} WHERE {} IN {} ORDER BY {}, {}, {}", fmt::join(quoted, ", "),
                    quote_identifier(tables::ENTRIES), quote_identifier("competition_id"),
                    in_list(0, competition_ids.size()), quote_identifier("competition_id"),
                    quote_identifier("start_order"), quote_identifier("id"));
    // The most rows one fetch returns, and the length of each column buffer below: 1000 starts
    // arrive as 512 and then 488.
    constexpr std::size_t BATCH = 512;
    std::vector<std::vector<std::string>> texts(TEXTS.size(), std::vector<std::string>(BATCH));
    std::vector<std::vector<double>> reals(REALS.size(), std::vector<double>(BATCH));
    std::vector<std::vector<soci::indicator>> text_null(TEXTS.size(), std::vector<soci::indicator>(BATCH));
    std::vector<std::vector<soci::indicator>> real_null(REALS.size(), std::vector<soci::indicator>(BATCH));
    // SOCI keeps references to the bound elements until execution, so this vector has to outlive
    // the statement and must not grow after the use calls.
    std::vector<long long> ids(competition_ids.begin(), competition_ids.end());
    // Integer columns are fetched as text and parsed here. The whole text must be consumed: "12"
    // passes the first attempt, "3.0" stops at the point and goes on to the real parse, giving 3,
    // and "abc" fails both and throws.
    auto integer = [](const std::string& text, soci::indicator null) -> std::optional<std::int64_t> {
        if (null == soci::i_null) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) {
            return value;
        }
        // An integer column that SQLite kept as a real (3.0).
        double real = 0.0;
        const auto [end2, error2] = std::from_chars(text.data(), text.data() + text.size(), real);
        if (error2 != std::errc() || end2 != text.data() + text.size()) {
            throw DatabaseError("Hibás egész érték az adatbázisban.", false);
        }
        return static_cast<std::int64_t>(real);
    };
    ++t_queries;
    try {
        soci::statement statement(session.sql());
        statement.alloc();
        statement.prepare(sql);
        // The into calls are matched to the select list by position, texts first and reals after,
        // just as the names were quoted above. Each buffer is bound by reference, so the outer
        // vectors must keep their size.
        for (std::size_t i = 0; i < TEXTS.size(); ++i) {
            statement.exchange(soci::into(texts[i], text_null[i]));
        }
        for (std::size_t i = 0; i < REALS.size(); ++i) {
            statement.exchange(soci::into(reals[i], real_null[i]));
        }
        for (long long& id : ids) {
            statement.exchange(soci::use(id));
        }
        statement.define_and_bind();
        // Executing with false runs the statement without fetching, which leaves the first batch
        // to the fetch loop.
        statement.execute(false);
        while (statement.fetch()) {
            // A fetch shrinks the bound vectors to the number of rows it read, so any of them
            // gives the row count.
            const std::size_t count = texts[0].size();
            for (std::size_t r = 0; r < count; ++r) {
                Start s;
                s.id = integer(texts[0][r], text_null[0][r]).value_or(0);
                s.competition_id = integer(texts[1][r], text_null[1][r]).value_or(0);
                s.start_order = integer(texts[2][r], text_null[2][r]).value_or(0);
                s.rank = integer(texts[3][r], text_null[3][r]);
                // Entry i belongs to TEXTS[4 + i], after the four integer columns: i = 2 is the
                // horse number, TEXTS[6]. The order here has to follow that list.
                std::string* fields[] = {&s.license_no, &s.rider_name, &s.horse_no, &s.horse_name,
                                         &s.club,       &s.category,   &s.status};
                for (std::size_t i = 0; i < 7; ++i) {
                    if (text_null[4 + i][r] != soci::i_null) {
                        *fields[i] = std::move(texts[4 + i][r]);
                    }
                }
                // In the order of REALS; a null leaves the optional unset instead of storing
                // whatever the buffer holds.
                std::optional<double>* numbers[] = {&s.time_seconds,  &s.faults,        &s.jump_off_faults,
                                                    &s.jump_off_time, &s.adjusted_time, &s.style_score,
                                                    &s.style_total};
                for (std::size_t i = 0; i < REALS.size(); ++i) {
                    if (real_null[i][r] != soci::i_null) {
                        *numbers[i] = reals[i][r];
                    }
                }
                s.fill_keys(folder);
                grouped[s.competition_id].push_back(std::move(s));
            }
            // The length of the bound vectors is the number of rows the next fetch asks for, so
            // all of them go back to the full batch size together.
            for (std::size_t i = 0; i < TEXTS.size(); ++i) {
                texts[i].resize(BATCH);
                text_null[i].resize(BATCH);
            }
            for (std::size_t i = 0; i < REALS.size(); ++i) {
                reals[i].resize(BATCH);
                real_null[i].resize(BATCH);
            }
        }
    } catch (const soci::soci_error&) {
        // The driver's text may hold the statement; the caller only needs to know the read failed.
        throw DatabaseError("Az indulók olvasása nem sikerült.", false);
    }
    return grouped;
}

// Each joined row holds the session's columns followed by one entry's. Session 7 with two entries
// and session 8 with none give three rows, and from them two sessions with 2 and 0 entries. The
// left join is what keeps session 8.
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
        // Relies on the integer id being the first column of the session table; std::get throws if
        // the cell holds another type. It is read before to_record moves the cells out.
        const std::int64_t id = std::get<std::int64_t>(row[0]);
        // Comparing with the last session alone is enough because the rows are sorted by session
        // id.
        if (found.empty() || found.back().session.integer("id") != id) {
            TieBreakSession tie_break;
            tie_break.session = to_record(sessions, row.begin());
            found.push_back(std::move(tie_break));
        }
        const auto entry_begin = row.begin() + static_cast<std::ptrdiff_t>(sessions.columns.size());
        // A session without entries has nulls in all entry columns, so the first of them tells
        // whether there is an entry to add.
        if (!is_null(*entry_begin)) {
            found.back().entries.push_back(to_record(entries, entry_begin));
        }
    }
    return found;
}

// Keys and prefix are joined by OR. A key with no row has no entry in the result, and with neither
// keys nor prefix nothing is sent.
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
        // Comparing the start of the key, unlike LIKE, gives "%" and "_" in the prefix no special
        // meaning. Its parameter follows the keys: after three keys it is :p3.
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
        // A row with a null key is skipped; a null value is stored as an empty string, so the key
        // still shows as present.
        if (key != nullptr) {
            found[*key] = value != nullptr ? *value : std::string();
        }
    }
    return found;
}

// The id settles the order of championships updated at the same moment, so repeated reads list
// them alike.
std::vector<Record> public_championships(Session& session)
{
    return select_rows(session, tables::CHAMPIONSHIPS, "\"is_public\" = :p0", {Value{true}},
                       "\"updated_at\" DESC, \"id\"");
}

} // namespace vyx::web::championship
