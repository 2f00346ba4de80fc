/*
 * Opens the configured SQLite or PostgreSQL database, hands out sessions on it and brings its
 * stored schema up to SCHEMA_VERSION. An in-memory database has one connection that sessions share
 * under a recursive mutex, while the other forms lease a connection from a pool that calls back
 * into connect(). Request sessions on the in-memory form take a request lock first and the shared
 * lock second, and that order has to stay the same everywhere. create_schema does its work in one
 * session: missing tables, then old SQLite columns, then the numbered migrations, with the commit
 * last.
 */
#include "web/platform/database.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <soci/soci.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

// SQLite files made before these columns existed get them at start, with the default for old rows.
struct LegacyColumn
{
    const char* table;
    const char* column;
    // Raw SQL pasted after the column name. SQLite refuses to add a NOT NULL column without a
    // non-null default, so each entry carries one.
    const char* definition;
};

const LegacyColumn LEGACY_SQLITE_COLUMNS[] = {
    {"entries", "result_source", "VARCHAR(24) NOT NULL DEFAULT ''"},
    {"entries", "prize_huf", "INTEGER NOT NULL DEFAULT 0"},
    {"events", "live_source", "VARCHAR(24) NOT NULL DEFAULT 'desktop'"},
    {"events", "event_source", "VARCHAR(24) NOT NULL DEFAULT 'dijugratas'"},
    {"events", "championship_final", "BOOLEAN NOT NULL DEFAULT 0"},
    {"operator_extra_operations", "vat_rate", "VARCHAR(24) NOT NULL DEFAULT ''"},
};

// Steps that bring a stored database from the previous version to theirs. A new database is
// created in the newest form and skips them.
struct Migration
{
    int version;
    // Runs inside create_schema's session and leaves both the commit and the version row to it.
    void (*apply)(Session& session);
};

// Organiser administrator logins and the desktop credentials issued to them.
void create_organiser_tables(Session& session)
{
    // create_schema runs the same statements for the tables it knows before any migration, so they
    // have to tolerate a table that is already there.
    for (const std::string_view name : {tables::ORGANISER_ACCOUNTS, tables::ORGANISER_DESKTOP_CREDENTIALS}) {
        const TableDef& table = tables::get(name);
        session.execute(create_table_sql(table, session.dialect()));
        for (const std::string& statement : create_index_sql(table)) {
            session.execute(statement);
        }
    }
}

// Declared ahead because the migration steps call them before their definitions.
std::set<std::string> table_columns(Session& session, const std::string& table);
std::set<std::string> existing_tables(Session& session);
std::set<std::string> sqlite_columns(Session& session, const std::string& table);

// The organiser's session epoch: moving it ends every administration cookie issued before.
void add_organiser_session_epoch(Session& session)
{
    const std::string table(tables::ORGANISER_ACCOUNTS);
    // A table created from the current definition may already have the column, and adding it twice
    // would fail.
    if (table_columns(session, table).count("session_epoch"))
        return;
    // The default fills the rows already stored. SQLite's INTEGER holds 64 bits, but PostgreSQL's
    // holds only 32, hence BIGINT there.
    session.execute(fmt::format("ALTER TABLE {} ADD COLUMN \"session_epoch\" {} NOT NULL DEFAULT 0",
                                quote_identifier(table),
                                session.dialect() == Dialect::sqlite ? "INTEGER" : "BIGINT"));
}

// The money of an event outlives the event: these tables lose their foreign key to it, which deleted
// (or emptied) their rows along with the event.
constexpr std::string_view EVENT_MONEY_TABLES[] = {tables::SIMPLEPAY_TRANSACTIONS,
                                                   tables::OPERATOR_EXTRA_OPERATIONS, tables::PRIZE_INVOICES,
                                                   tables::FINANCE_RECORDS, tables::FINANCE_OPERATIONS};

// Works from what the database holds: a table without a foreign key to events is left as it is, so
// running the step on a table already in the new form changes nothing.
void drop_event_money_foreign_keys(Session& session)
{
    const auto present = existing_tables(session);
    for (const std::string_view name : EVENT_MONEY_TABLES) {
        const std::string table(name);
        if (!present.count(table))
            continue;
        if (session.dialect() == Dialect::postgresql) {
            // Constraint names can differ between databases, so they are looked up in the
            // catalogue. Only foreign keys that point at events are selected; a table's other
            // foreign keys stay.
            const auto keys = session.query(
                "SELECT c.conname FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid "
                "JOIN pg_namespace n ON n.oid = t.relnamespace JOIN pg_class r ON r.oid = c.confrelid "
                "WHERE c.contype = 'f' AND n.nspname = current_schema() AND t.relname = :p0 "
                "AND r.relname = 'events'",
                {Value{table}}, {ColumnKind::text});
            for (const auto& key : keys)
                session.execute(fmt::format("ALTER TABLE {} DROP CONSTRAINT {}", quote_identifier(table),
                                            quote_identifier(std::get<std::string>(key[0]))));
            continue;
        }
        // SQLite keeps a table's foreign keys in its definition: the table is made again without them.
        const auto definition =
            session.query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = :p0", {Value{table}},
                          {ColumnKind::text});
        // The match is on the exact quoted text in the stored definition, so a key written without
        // the quotes would not be found.
        if (definition.empty() ||
            std::get<std::string>(definition.front()[0]).find("REFERENCES \"events\"") == std::string::npos)
            continue;
        // A copy, so the temporary name does not reach the shared table definition.
        TableDef rebuilt = tables::get(table);
        rebuilt.name = table + "_rebuilt";
        const auto old_columns = sqlite_columns(session, table);
        std::vector<std::string> copied;
        // Only columns found in both forms are copied. If the old table has a, b, c and the
        // current definition a, b, d, then a and b are copied, c is lost with the old table and d
        // takes its default.
        for (const ColumnDef& column : rebuilt.columns)
            if (old_columns.count(column.name))
                copied.push_back(quote_identifier(column.name));
        session.execute(create_table_sql(rebuilt, Dialect::sqlite));
        session.execute(fmt::format("INSERT INTO {} ({}) SELECT {} FROM {}", quote_identifier(rebuilt.name),
                                    fmt::join(copied, ", "), fmt::join(copied, ", "),
                                    quote_identifier(table)));
        // The old table goes only after its rows are copied, and its name must be free before the
        // rename.
        session.execute(fmt::format("DROP TABLE {}", quote_identifier(table)));
        session.execute(fmt::format("ALTER TABLE {} RENAME TO {}", quote_identifier(rebuilt.name),
                                    quote_identifier(table)));
        // Dropping the old table dropped its indexes too. They are made after the rename because
        // their statements name the final table.
        for (const std::string& statement : create_index_sql(tables::get(table)))
            session.execute(statement);
    }
}

const std::vector<Migration>& migrations()
{
    // Applied in list order, so versions must ascend: step 3 alters a table that step 2 creates.
    static const std::vector<Migration> steps = {
        {2, &create_organiser_tables},
        {3, &add_organiser_session_epoch},
        {4, &drop_event_money_foreign_keys},
    };
    return steps;
}

std::set<std::string> existing_tables(Session& session)
{
    const std::string query = session.dialect() == Dialect::sqlite
                                  ? "SELECT name FROM sqlite_master WHERE type = 'table'"
                                  : "SELECT table_name FROM information_schema.tables "
                                    "WHERE table_schema = current_schema()";
    std::set<std::string> names;
    for (const auto& row : session.query(query, {}, {ColumnKind::text})) {
        names.insert(std::get<std::string>(row[0]));
    }
    return names;
}

std::set<std::string> sqlite_columns(Session& session, const std::string& table)
{
    std::set<std::string> names;
    const auto rows = session.query("PRAGMA table_info(" + quote_identifier(table) + ")", {},
                                    {ColumnKind::integer, ColumnKind::text});
    for (const auto& row : rows) {
        // table_info returns the column's position first and its name second.
        names.insert(std::get<std::string>(row[1]));
    }
    return names;
}

std::set<std::string> table_columns(Session& session, const std::string& table)
{
    if (session.dialect() == Dialect::sqlite)
        return sqlite_columns(session, table);
    std::set<std::string> names;
    for (const auto& row : session.query("SELECT column_name FROM information_schema.columns "
                                         "WHERE table_schema = current_schema() AND table_name = :p0",
                                         {Value{table}}, {ColumnKind::text}))
        names.insert(std::get<std::string>(row[0]));
    return names;
}

} // namespace

Database::Database(DatabaseUrl url, const DatabaseOptions& options)
    : m_url(std::move(url)),
      m_clock(options.clock != nullptr ? options.clock : &common::SystemClock::instance())
{
    // SQLite's process-wide memory statistics take one global mutex around every allocation of
    // every connection; nothing here reads them. Only possible before SQLite's first use.
    static std::once_flag statistics_off;
    std::call_once(statistics_off, [] { sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    if (m_url.kind == DatabaseUrl::Kind::sqlite_file) {
        const auto parent = m_url.sqlite_path.parent_path();
        // SQLite creates a missing file but not its folder. A bare file name has no parent, and
        // there is then nothing to create.
        if (!parent.empty()) {
            std::filesystem::create_directories(parent);
        }
    }
    // Each connection to ":memory:" would get an empty database of its own, so a single one is
    // opened here and kept as long as this object lives.
    if (is_memory()) {
        m_shared = std::make_unique<PooledConnection>();
        m_shared->sql = connect();
        m_shared->opened = m_clock->monotonic();
    } else {
        const PoolOptions& pool_options = m_url.is_sqlite() ? options.sqlite_pool : options.server_pool;
        ConnectionPool::Check check;
        if (m_url.is_sqlite()) {
            // Opened while the file could not be written (made read-only for a while), SQLite keeps the
            // connection read-only after the file is writable again.
            check = [](soci::session& sql) {
                auto* backend = static_cast<soci::sqlite3_session_backend*>(sql.get_backend());
                // The call returns 1 for read-only, 0 for writable and -1 for an unknown database
                // name; only 1 makes the pool replace the connection.
                return backend == nullptr || sqlite_api::sqlite3_db_readonly(backend->conn_, "main") != 1;
            };
        }
        // The factory keeps a pointer to this object and reads m_url, so the pool must not outlive
        // it; m_pool is declared after m_url and is therefore destroyed first.
        m_pool = std::make_unique<ConnectionPool>([this] { return connect(); }, pool_options, *m_clock,
                                                  std::move(check));
        // Fail at start, not at the first request, when the database cannot be reached. An SQLite
        // file opens its whole pool here: requests then never open one.
        if (m_url.is_sqlite()) {
            m_pool->warm();
        } else {
            // The connection opened for this test stays idle in the pool for the first session.
            m_pool->release(m_pool->acquire(), true);
        }
    }
}

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& url, const DatabaseOptions& options)
{
    // std::make_unique cannot reach the private constructor.
    return std::unique_ptr<Database>(new Database(parse_database_url(url), options));
}

std::unique_ptr<soci::session> Database::connect() const
{
    try {
        auto sql = std::make_unique<soci::session>();
        if (m_url.is_sqlite()) {
            std::string target = is_memory() ? std::string(":memory:") : m_url.sqlite_path.string();
            // A file name with "=" or blanks must be quoted for the driver's option parser.
            if (target.find_first_of("= \"") != std::string::npos) {
                // For example, a file named my data.db is passed on as db="my data.db"; unquoted,
                // the name would end at the blank.
                target = "db=\"" + target + "\"";
            }
            sql->open(soci::sqlite3, target);
            *sql << "PRAGMA busy_timeout=10000";
            if (!is_memory()) {
                std::string mode;
                *sql << "PRAGMA journal_mode=WAL", soci::into(mode);
            }
        } else {
            // The two settings that follow fix the time zone and the date text for this
            // connection, whatever the server's defaults are.
            sql->open(soci::postgresql, m_url.postgres_conninfo);
            *sql << "SET TIME ZONE 'UTC'";
            *sql << "SET DateStyle TO 'ISO, YMD'";
        }
        return sql;
    } catch (const soci::soci_error& error) {
        throw DatabaseError(error.get_error_message(), false);
    }
}

Session Database::session()
{
    Session session(dialect(), *m_clock);
    if (is_memory()) {
        // Taken before holders is touched, since this lock is what guards the count. The mutex is
        // recursive, so a thread can open a second session while its first is open; other threads
        // wait here.
        session.m_shared_lock = std::unique_lock(m_shared_mutex);
        session.m_shared = m_shared.get();
        ++m_shared->holders;
    } else {
        session.m_pool = m_pool.get();
        // Waits when all connections are lent out, and throws PoolTimeout once the pool's wait is
        // over.
        session.m_leased = m_pool->acquire();
    }
    return session;
}

bool Database::holds_shared_session()
{
    // The try succeeds both when the mutex is free and when this thread owns it; a holder count
    // above zero tells the second case from the first. If another thread owns it, the try fails
    // and the count is not read. Call it only for the in-memory forms, as m_shared is null
    // otherwise.
    std::unique_lock probe(m_shared_mutex, std::try_to_lock);
    return probe.owns_lock() && m_shared->holders > 0;
}

Session Database::request_session()
{
    // A local first, so the lock is released if opening the session throws. A nested call on a
    // thread that already has a session skips it: m_request_lock is not recursive, and the thread
    // would wait for itself.
    std::unique_lock<std::mutex> request_lock;
    if (has_request_lock() && !holds_shared_session()) {
        request_lock = std::unique_lock(m_request_lock);
    }
    Session session = this->session();
    session.m_request_lock = std::move(request_lock);
    return session;
}

std::string Database::sqlite_journal_mode()
{
    Session session = this->session();
    const auto rows = session.query("PRAGMA journal_mode", {}, {ColumnKind::text});
    return rows.empty() ? std::string() : std::get<std::string>(rows.front()[0]);
}

void Database::create_schema()
{
    Session session = this->session();
    // Read before anything is created; afterwards a new database could not be told from an old
    // one.
    const std::set<std::string> before = existing_tables(session);
    bool any_table = false;
    for (const TableDef& table : tables::all()) {
        any_table = any_table || before.count(table.name) > 0;
    }

    session.execute(fmt::format("CREATE TABLE IF NOT EXISTS {} (\"version\" INTEGER NOT NULL PRIMARY KEY, "
                                "\"applied_at\" {} NOT NULL)",
                                quote_identifier(SCHEMA_VERSION_TABLE),
                                dialect() == Dialect::sqlite ? "DATETIME" : "TIMESTAMP WITH TIME ZONE"));
    for (const TableDef& table : tables::all()) {
        session.execute(create_table_sql(table, dialect()));
        for (const std::string& statement : create_index_sql(table)) {
            session.execute(statement);
        }
    }

    // Creating tables leaves existing ones unchanged, so only an SQLite file that had tables
    // before can lack these columns.
    if (dialect() == Dialect::sqlite && any_table) {
        std::map<std::string, std::set<std::string>> columns;
        for (const LegacyColumn& legacy : LEGACY_SQLITE_COLUMNS) {
            // The columns of each table are read once: the three entries for events share one
            // query.
            auto it = columns.find(legacy.table);
            if (it == columns.end()) {
                it = columns.emplace(legacy.table, sqlite_columns(session, legacy.table)).first;
            }
            if (it->second.count(legacy.column) == 0) {
                session.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quote_identifier(legacy.table),
                                            quote_identifier(legacy.column), legacy.definition));
                it->second.insert(legacy.column);
            }
        }
    }

    const auto rows =
        session.query(fmt::format("SELECT MAX(\"version\") FROM {}", quote_identifier(SCHEMA_VERSION_TABLE)),
                      {}, {ColumnKind::integer});
    // MAX over an empty table still returns one row, holding null, which here means that no
    // version was ever recorded.
    const Value stored = rows.empty() ? Value{} : rows.front()[0];
    const common::UtcTime now = m_clock->now_utc();
    const std::string insert_version =
        fmt::format("INSERT INTO {} (\"version\", \"applied_at\") VALUES (:p0, :p1)",
                    quote_identifier(SCHEMA_VERSION_TABLE));
    if (is_null(stored)) {
        // A new database already has the newest form; one made before versioning is version 1.
        const int version = any_table ? 1 : SCHEMA_VERSION;
        session.execute(insert_version, {std::int64_t{version}, now});
        // Tables made just now are already in the newest form, so no step has to run.
        if (version == SCHEMA_VERSION) {
            session.commit();
            return;
        }
    }
    // A database from before versioning counts as version 1, the row inserted just above, and goes
    // through every later step.
    const std::int64_t current = is_null(stored) ? 1 : std::get<std::int64_t>(stored);
    // Thrown before the commit, so a database from a newer program is refused before any step runs
    // on it.
    if (current > SCHEMA_VERSION) {
        throw std::runtime_error(fmt::format(
            "Az adatbázis sémája ({}) újabb, mint amit a program ismer ({}).", current, SCHEMA_VERSION));
    }
    for (const Migration& step : migrations()) {
        // With version 2 stored, steps 3 and 4 run and each adds its own row; at the next start
        // the maximum is 4 and none runs.
        if (step.version > current && step.version <= SCHEMA_VERSION) {
            step.apply(session);
            session.execute(insert_version, {std::int64_t{step.version}, now});
        }
    }
    // The steps and their version rows are committed together, so a version is not recorded ahead
    // of its changes.
    session.commit();
}

} // namespace vyx::web
