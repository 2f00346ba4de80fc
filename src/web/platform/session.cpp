/*
 * Runs parameterised SQL for a session on a connection that is either leased from a pool or shared
 * with other sessions. Each call opens a transaction where one is needed, turns the values into
 * bindable form, finds or prepares the statement in the connection's cache, and converts fetched
 * columns back by their declared kind. The transaction flag and the statement cache belong to the
 * connection, not to the session. Driver errors leave as DatabaseError and, unless a constraint
 * caused them, mark the session broken, which close passes on to the pool. Work that is not
 * committed before close is rolled back.
 */
#include "web/platform/session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_map>

#include <soci/soci.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "common/crypto.h"
#include "web/platform/connection_pool.h"

namespace vyx::web
{
namespace
{

constexpr int SQLITE_CONSTRAINT_CODE = 19;

// broken: set unless a constraint refused the write. The connection then never serves another session:
// one that failed (a read-only or full file, a lost server) may fail on long after its cause has gone.
[[noreturn]] void rethrow_database_error(const soci::soci_error& error, bool& broken)
{
    bool constraint = error.get_error_category() == soci::soci_error::constraint_violation;
    if (const auto* lite = dynamic_cast<const soci::sqlite3_soci_error*>(&error)) {
        // Extended SQLite codes keep the primary code in their low byte: a unique violation is
        // 2067, and 2067 & 0xff is 19.
        constraint = constraint || (lite->result() & 0xff) == SQLITE_CONSTRAINT_CODE;
    }
    if (const auto* pg = dynamic_cast<const soci::postgresql_soci_error*>(&error)) {
        // SQLSTATE class 23 holds the integrity violations, such as 23505 for a duplicate key.
        constraint = constraint || pg->sqlstate().rfind("23", 0) == 0;
    }
    if (!constraint)
        broken = true;
    throw DatabaseError(error.get_error_message(), constraint);
}

} // namespace

// Picks a user-facing phrase by searching the driver's message for known words. The tests run in
// order and the first hit wins; a message that matches none gets the general phrase.
std::string database_failure_text(const std::string& driver_text)
{
    std::string text = driver_text;
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // above 127 can have as char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto says = [&](const char* words) { return text.find(words) != std::string::npos; };
    if (says("readonly") || says("read-only"))
        return "az adatbázis fájlja csak olvasható.";
    if (says("full"))
        return "megtelt az adatbázis lemeze.";
    if (says("disk i/o") || says("i/o error"))
        return "az adatbázis lemeze írási hibát jelzett.";
    // The cut-off stem matches both "terminating" and "terminated".
    if (says("connection") || says("server closed") || says("terminat"))
        return "megszakadt a kapcsolat az adatbázis-kiszolgálóval.";
    if (says("locked") || says("busy"))
        return "az adatbázis foglalt volt.";
    return "az adatbázis hibát jelzett.";
}

namespace
{

// One parameter in a form that SOCI can bind. SOCI keeps references to these fields, so once bound
// an element must stay at its address and only its contents may change.
struct Bound
{
    enum class Type
    {
        text,
        integer,
        real,
    } type = Type::text;
    std::string text;
    long long integer = 0;
    double real = 0.0;
    soci::indicator indicator = soci::i_ok;
};

// Gives the shortest text that reads back as the same double, 0.1 as "0.1", and spells the special
// values the way PostgreSQL does.
std::string shortest_double(double value)
{
    char buffer[64];
    // The longest such text has 24 characters, so the buffer cannot run out and the error code
    // needs no test.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    std::string text(buffer, end);
    if (text == "inf") {
        return "Infinity";
    }
    if (text == "-inf") {
        return "-Infinity";
    }
    if (text == "nan" || text == "-nan") {
        return "NaN";
    }
    return text;
}

// Gives one Bound per value, in the same order. The alternative held by the value and the dialect
// together decide the type, and that type later becomes part of the statement's cache key.
std::vector<Bound> bind_values(const std::vector<Value>& params, Dialect dialect)
{
    const bool pg = dialect == Dialect::postgresql;
    std::vector<Bound> bound(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        Bound& b = bound[i];
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) {
                    // The type stays text, so a null shares its prepared statement with a text in
                    // that place but not with an integer.
                    b.indicator = soci::i_null;
                } else if constexpr (std::is_same_v<V, std::int64_t>) {
                    b.type = Bound::Type::integer;
                    b.integer = v;
                } else if constexpr (std::is_same_v<V, double>) {
                    // PostgreSQL receives text parameters; the shortest exact form keeps every bit.
                    if (pg) {
                        b.text = shortest_double(v);
                    } else {
                        b.type = Bound::Type::real;
                        b.real = v;
                    }
                } else if constexpr (std::is_same_v<V, bool>) {
                    if (pg) {
                        b.text = v ? "true" : "false";
                    } else {
                        // SQLite has no boolean type of its own; truth travels as 1 or 0, and
                        // convert reads "1" back as true.
                        b.type = Bound::Type::integer;
                        b.integer = v ? 1 : 0;
                    }
                } else if constexpr (std::is_same_v<V, std::string>) {
                    b.text = v;
                } else if constexpr (std::is_same_v<V, common::Bytes>) {
                    if (pg) {
                        // The hex input form of bytea: a backslash and an x, then two digits per
                        // byte.
                        b.text = "\\x" + common::to_hex(v);
                    } else {
                        // A string may hold zero bytes, so the binary data keeps its full length.
                        b.text.assign(v.begin(), v.end());
                    }
                } else if constexpr (std::is_same_v<V, common::UtcTime>) {
                    b.text = format_db_time(v, dialect);
                } else {
                    b.text = format_date(v);
                }
            },
            params[i]);
    }
    return bound;
}

// Binds by position, so the order of the vector has to match the placeholders in the query. Each
// use element refers to the Bound it was given.
void exchange_params(soci::statement& statement, std::vector<Bound>& bound)
{
    for (Bound& b : bound) {
        switch (b.type) {
        case Bound::Type::text:
            statement.exchange(soci::use(b.text, b.indicator));
            break;
        case Bound::Type::integer:
            statement.exchange(soci::use(b.integer, b.indicator));
            break;
        case Bound::Type::real:
            statement.exchange(soci::use(b.real, b.indicator));
            break;
        }
    }
}

// Receives one column of the current row and is refilled by each fetch. Only real columns use the
// double; the other kinds arrive as text and are parsed by convert.
struct Output
{
    ColumnKind kind;
    std::string text;
    double real = 0.0;
    soci::indicator indicator = soci::i_ok;
};

Value convert(const Output& out, Dialect dialect)
{
    // Tested before the kind, because text and real carry no meaning for a null.
    if (out.indicator == soci::i_null) {
        return std::monostate{};
    }
    switch (out.kind) {
    case ColumnKind::text:
        return out.text;
    case ColumnKind::real:
        return out.real;
    case ColumnKind::integer: {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(out.text.data(), out.text.data() + out.text.size(), value);
        // The whole text must be consumed. For "3.0" the integer parse stops at the point, so the
        // text is read again as a double and cast to 3; "abc" fails both times and throws.
        if (error != std::errc() || end != out.text.data() + out.text.size()) {
            // An integer column that SQLite kept as a real (e.g. 3.0).
            double real = 0.0;
            auto [end2, error2] = std::from_chars(out.text.data(), out.text.data() + out.text.size(), real);
            if (error2 != std::errc() || end2 != out.text.data() + out.text.size()) {
                throw DatabaseError("Hibás egész érték az adatbázisban.", false);
            }
            value = static_cast<std::int64_t>(real);
        }
        return value;
    }
    case ColumnKind::boolean:
        // SQLite delivers 1 and PostgreSQL t; a text outside this list counts as false.
        return out.text == "1" || out.text == "t" || out.text == "true" || out.text == "TRUE";
    case ColumnKind::date: {
        auto date = parse_date(out.text);
        if (!date) {
            throw DatabaseError("Hibás dátum az adatbázisban.", false);
        }
        return *date;
    }
    case ColumnKind::timestamp: {
        auto time = parse_db_time(out.text);
        if (!time) {
            throw DatabaseError("Hibás időbélyeg az adatbázisban.", false);
        }
        return *time;
    }
    case ColumnKind::binary: {
        // After the two-character mark each pair of digits makes a byte: "0aff" gives 0 * 16 + 10
        // = 10 and 15 * 16 + 15 = 255. SQLite delivers the raw bytes, which are copied below.
        if (dialect == Dialect::postgresql && out.text.rfind("\\x", 0) == 0) {
            common::Bytes bytes;
            bytes.reserve((out.text.size() - 2) / 2);
            for (std::size_t i = 2; i + 1 < out.text.size(); i += 2) {
                bytes.push_back(static_cast<std::uint8_t>(common::hex_digit_value(out.text[i]) * 16 +
                                                          common::hex_digit_value(out.text[i + 1])));
            }
            return bytes;
        }
        return common::Bytes(out.text.begin(), out.text.end());
    }
    }
    return out.text;
}

// A prepared statement with the storage its parameters and columns are bound to; a later use
// with the same text and the same kinds of values only refills that storage.
struct CachedStatement
{
    explicit CachedStatement(soci::session& sql) : statement(sql) {}
    soci::statement statement;
    std::vector<Bound> bound;
    std::vector<Output> outputs;
};

// The text and the bound kinds: one statement is bound to one shape of values.
std::string statement_key(const std::string& query, const std::vector<Bound>& bound,
                          const std::vector<ColumnKind>& kinds)
{
    // A query with one integer parameter and one text column gets the suffix NUL, b, NUL, a. The
    // zero bytes keep the query, the parameter types and the column kinds from running into each
    // other.
    std::string key = query;
    key.push_back('\0');
    for (const Bound& b : bound)
        key.push_back(static_cast<char>('a' + static_cast<int>(b.type)));
    key.push_back('\0');
    for (ColumnKind kind : kinds)
        key.push_back(static_cast<char>('a' + static_cast<int>(kind)));
    return key;
}

} // namespace

// Texts are built from the table definitions, so they are few; a list past the cap (IN lists of
// many lengths) starts afresh rather than growing.
struct StatementCache
{
    static constexpr std::size_t CAP = 256;
    std::unordered_map<std::string, std::unique_ptr<CachedStatement>> entries;
};

namespace
{

// The connection's statement for the text and kinds, prepared and bound on first use; the caller
// fills its storage. A statement that failed is dropped (forget), so its state never carries over.
CachedStatement& cached_statement(PooledConnection& connection, const std::string& query,
                                  std::vector<Bound>& bound, const std::vector<ColumnKind>& kinds,
                                  std::string& key)
{
    if (!connection.statements)
        connection.statements = std::make_shared<StatementCache>();
    auto& entries = connection.statements->entries;
    // Built before bound is moved from, and handed back through the parameter so that the caller
    // can forget the statement if anything later fails.
    key = statement_key(query, bound, kinds);
    if (auto found = entries.find(key); found != entries.end()) {
        // The elements are refilled one by one, because the statement is bound to their addresses
        // and replacing the vector would leave it reading freed memory. Equal keys guarantee equal
        // counts and types.
        for (std::size_t i = 0; i < bound.size(); ++i)
            found->second->bound[i] = std::move(bound[i]);
        return *found->second;
    }
    // Destroys all the connection's statements, so a reference returned by an earlier call must
    // not be used after the next one.
    if (entries.size() >= StatementCache::CAP)
        entries.clear();
    auto entry = std::make_unique<CachedStatement>(*connection.sql);
    entry->bound = std::move(bound);
    // Sized once, before the columns are bound: growing the vector later would move the elements
    // away from the addresses SOCI holds.
    entry->outputs.resize(kinds.size());
    soci::statement& statement = entry->statement;
    statement.alloc();
    statement.prepare(query);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        Output& out = entry->outputs[i];
        out.kind = kinds[i];
        if (kinds[i] == ColumnKind::real) {
            statement.exchange(soci::into(out.real, out.indicator));
        } else {
            statement.exchange(soci::into(out.text, out.indicator));
        }
    }
    exchange_params(statement, entry->bound);
    // Fixes the bindings, so all columns and parameters have to be exchanged before this call.
    statement.define_and_bind();
    // Stored only when fully bound, so a failed prepare leaves no half-made entry. The map holds
    // pointers, which keeps the statement and its storage in place when the table rehashes.
    return *entries.emplace(key, std::move(entry)).first->second;
}

void forget_statement(PooledConnection& connection, const std::string& key)
{
    // The key is still empty when the failure came before it was built; then there is nothing to
    // drop.
    if (connection.statements && !key.empty())
        connection.statements->entries.erase(key);
}

} // namespace

Session::Session(Dialect dialect, const common::Clock& clock) : m_dialect(dialect), m_clock(&clock) {}

Session::Session(Session&& other) noexcept
    : m_dialect(other.m_dialect), m_clock(other.m_clock), m_pool(other.m_pool),
      m_leased(std::move(other.m_leased)), m_shared(other.m_shared),
      m_shared_lock(std::move(other.m_shared_lock)), m_request_lock(std::move(other.m_request_lock)),
      m_broken(other.m_broken)
{
    // The raw pointers have to be cleared by hand; otherwise closing the emptied session would
    // count down holders a second time. The moved lease and locks empty themselves.
    other.m_pool = nullptr;
    other.m_shared = nullptr;
}

Session& Session::operator=(Session&& other) noexcept
{
    if (this != &other) {
        // Ends this session's own work first, rolling back what is uncommitted and returning the
        // connection while its members still describe it.
        close();
        m_dialect = other.m_dialect;
        m_clock = other.m_clock;
        m_pool = other.m_pool;
        m_leased = std::move(other.m_leased);
        m_shared = other.m_shared;
        m_shared_lock = std::move(other.m_shared_lock);
        m_request_lock = std::move(other.m_request_lock);
        m_broken = other.m_broken;
        other.m_pool = nullptr;
        other.m_shared = nullptr;
    }
    return *this;
}

Session::~Session()
{
    close();
}

// The shared connection takes precedence; null means the session holds neither, as after close.
static PooledConnection* connection_of(PooledConnection* shared,
                                       const std::unique_ptr<PooledConnection>& leased)
{
    return shared != nullptr ? shared : leased.get();
}

// Raw access starts a transaction even for a plain read, since the statement is not known here;
// execute and query go through begin_for, which can tell.
soci::session& Session::sql()
{
    begin_if_needed();
    return *connection_of(m_shared, m_leased)->sql;
}

void Session::begin_if_needed()
{
    PooledConnection* connection = connection_of(m_shared, m_leased);
    if (connection == nullptr) {
        throw std::logic_error("database session used after close");
    }
    if (!connection->in_transaction) {
        try {
            connection->sql->begin();
        } catch (const soci::soci_error& error) {
            m_broken = true;
            rethrow_database_error(error, m_broken);
        }
        // Set only after the begin succeeded, so finish does not try to end a transaction that
        // never started.
        connection->in_transaction = true;
    }
}

namespace
{

// Whether a statement only reads. On SQLite such a statement runs on its own until the session's first
// write, so that it never pins a snapshot that a later write could not build on.
bool reads_only(std::string_view statement)
{
    // Skips leading blanks and comments to reach the first keyword: a comment line followed by
    // "select 1" is judged by "select".
    std::size_t at = 0;
    while (at < statement.size()) {
        if (std::isspace(static_cast<unsigned char>(statement[at]))) {
            ++at;
        } else if (statement.compare(at, 2, "--") == 0) {
            at = statement.find('\n', at);
            // A comment that does not end leaves no keyword to judge, so the statement counts as a
            // write, the answer that merely takes the lock.
            if (at == std::string_view::npos)
                return false;
        } else if (statement.compare(at, 2, "/*") == 0) {
            at = statement.find("*/", at);
            if (at == std::string_view::npos)
                return false;
            at += 2;
        } else {
            break;
        }
    }
    std::string word;
    while (at < statement.size() && std::isalpha(static_cast<unsigned char>(statement[at])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[at++])));
    if (word == "SELECT" || word == "VALUES" || word == "EXPLAIN" ||
        (word == "PRAGMA" && statement.find('=') == std::string_view::npos))
        return true;
    if (word != "WITH")
        return false;
    // A common table expression may feed a write.
    std::string upper;
    upper.reserve(statement.size());
    // Turning everything but letters into blanks isolates whole words: "updated_at" becomes
    // "UPDATED AT", which does not contain " UPDATE ". A verb inside a quoted text does match, at
    // the cost of a write lock that was not needed.
    for (const char c : statement)
        upper += std::isalpha(static_cast<unsigned char>(c))
                     ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                     : ' ';
    // The padding lets a verb at the very start or end of the text match as well.
    upper = " " + upper + " ";
    for (const char* verb : {" INSERT ", " UPDATE ", " DELETE ", " REPLACE "}) {
        if (upper.find(verb) != std::string::npos)
            return false;
    }
    return true;
}

} // namespace

void Session::begin_for(std::string_view statement)
{
    PooledConnection* connection = connection_of(m_shared, m_leased);
    if (connection == nullptr) {
        throw std::logic_error("database session used after close");
    }
    // A pooled SQLite connection reads outside a transaction until the first write, which then takes
    // the write lock at once (waiting out the busy time-out). A transaction that read first and wrote
    // later would fail outright whenever another connection had committed in between. This gives
    // SQLite the read-committed reads PostgreSQL has; work that must read what it then writes takes
    // the write lock first, as on PostgreSQL it locks the rows.
    if (m_dialect == Dialect::sqlite && m_shared == nullptr && !connection->in_transaction) {
        // No transaction is opened, so in_transaction stays false and a later commit or rollback
        // does nothing.
        if (reads_only(statement))
            return;
        try {
            *connection->sql << "BEGIN IMMEDIATE";
        } catch (const soci::soci_error& error) {
            // A lock still busy after the time-out is not a constraint failure, so it marks the
            // session broken too.
            rethrow_database_error(error, m_broken);
        }
        connection->in_transaction = true;
        return;
    }
    // Reached on PostgreSQL, on a shared connection and inside an open transaction; in the last
    // case it changes nothing.
    begin_if_needed();
}

// Lets a caller read and then write with no other writer in between. On PostgreSQL it does
// nothing.
void Session::take_sqlite_write_lock()
{
    if (m_dialect != Dialect::sqlite)
        return;
    // Earlier work of the session is committed here, not rolled back, so call this before making
    // changes that should stay undoable.
    if (in_transaction())
        commit();
    // The text is not run, only classified: BEGIN is no reading keyword, so a pooled connection
    // takes the write lock and a shared one starts an ordinary transaction.
    begin_for("BEGIN IMMEDIATE");
}

bool Session::in_transaction() const
{
    const PooledConnection* connection = connection_of(m_shared, m_leased);
    return connection != nullptr && connection->in_transaction;
}

// Common end for commit and rollback; without an open transaction both return quietly, so calling
// them twice does no harm.
void Session::finish(bool commit)
{
    PooledConnection* connection = connection_of(m_shared, m_leased);
    if (connection == nullptr || !connection->in_transaction) {
        return;
    }
    // Cleared before the attempt, so that close does not try to roll back again after a failed
    // commit; the broken mark tells the pool instead.
    connection->in_transaction = false;
    try {
        if (commit) {
            connection->sql->commit();
        } else {
            connection->sql->rollback();
        }
    } catch (const soci::soci_error& error) {
        m_broken = true;
        rethrow_database_error(error, m_broken);
    }
}

void Session::commit()
{
    finish(true);
}

void Session::rollback()
{
    finish(false);
}

// Can be called again, as each part runs only while its resource is held. Failed rollbacks are
// swallowed because the destructor and the noexcept move assignment come through here.
void Session::close()
{
    if (m_shared != nullptr) {
        // Only the outermost session on the shared connection ends its transaction.
        if (--m_shared->holders == 0) {
            try {
                // Must run while m_shared is still set, since finish finds the connection through
                // it.
                finish(false);
            } catch (const std::exception&) {
            }
        }
        m_shared = nullptr;
        // Released only after the rollback, so the next session to take this lock does not find
        // the old transaction still open.
        if (m_shared_lock.owns_lock()) {
            m_shared_lock.unlock();
        }
    }
    if (m_leased) {
        try {
            finish(false);
        } catch (const std::exception&) {
        }
        // Comes after finish, whose failure sets m_broken; the flag tells the pool whether the
        // connection may be used again.
        m_pool->release(std::move(m_leased), !m_broken);
        m_pool = nullptr;
    }
    if (m_request_lock.owns_lock()) {
        m_request_lock.unlock();
    }
}

// Runs a statement without result columns and gives the number of rows it affected. The empty list
// of kinds means that no outputs are bound.
long long Session::execute(const std::string& query, const std::vector<Value>& params)
{
    begin_for(query);
    PooledConnection& connection = *connection_of(m_shared, m_leased);
    std::vector<Bound> bound = bind_values(params, m_dialect);
    std::string key;
    try {
        CachedStatement& cached = cached_statement(connection, query, bound, {}, key);
        cached.statement.execute(true);
        return cached.statement.get_affected_rows();
    } catch (const soci::soci_error& error) {
        forget_statement(connection, key);
        // Does not return, which is why no value follows the catch blocks.
        rethrow_database_error(error, m_broken);
    } catch (...) {
        // Errors from outside the driver pass on unchanged and do not mark the session broken.
        forget_statement(connection, key);
        throw;
    }
}

// Gives the rows in the order fetched, or an empty list. The kinds must follow the select list in
// number and order, as they decide how each column is bound and parsed.
std::vector<std::vector<Value>> Session::query(const std::string& query, const std::vector<Value>& params,
                                               const std::vector<ColumnKind>& kinds)
{
    begin_for(query);
    PooledConnection& connection = *connection_of(m_shared, m_leased);
    std::vector<Bound> bound = bind_values(params, m_dialect);
    std::vector<std::vector<Value>> rows;
    std::string key;
    try {
        CachedStatement& cached = cached_statement(connection, query, bound, kinds, key);
        std::vector<Output>& outputs = cached.outputs;
        // A cached statement still holds the column values of its last use.
        for (Output& out : outputs) {
            out.text.clear();
            out.indicator = soci::i_ok;
        }
        // Executes without fetching, so the first row arrives through the first fetch below and is
        // not skipped.
        cached.statement.execute();
        while (cached.statement.fetch()) {
            std::vector<Value> row;
            row.reserve(outputs.size());
            for (Output& out : outputs) {
                row.push_back(convert(out, m_dialect));
                // Emptied after each row, so that nothing from this row shows through in the next.
                out.text.clear();
                out.indicator = soci::i_ok;
            }
            rows.push_back(std::move(row));
        }
    } catch (const soci::soci_error& error) {
        forget_statement(connection, key);
        rethrow_database_error(error, m_broken);
    } catch (...) {
        // A stored value that convert refuses ends up here with rows still unread; dropping the
        // statement discards the open result with it.
        forget_statement(connection, key);
        throw;
    }
    return rows;
}

} // namespace vyx::web
