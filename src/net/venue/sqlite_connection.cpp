#include "net/venue/sqlite_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <unordered_map>

#include <sqlite3.h>

#include "common/timed_lock.h"
#include "net/venue/gathered_log_vfs.h"

namespace vyx::net::venue
{

// The idle prepared statements of one connection, most recently used first. Shared with the statements
// handed out, so one that outlives its connection's close is finalized instead of kept.
class StatementCache
{
public:
    // Enough for every statement of the hot paths; past it the least recently used goes.
    static constexpr std::size_t CAPACITY = 64;

    struct Taken
    {
        sqlite3_stmt* statement = nullptr;
        std::uint64_t generation = 0;
    };

    Taken take(std::string_view sql)
    {
        std::vector<sqlite3_stmt*> dropped;
        Taken taken;
        {
            std::lock_guard lock(m_mutex);
            drop_if_schema_changed(dropped);
            taken.generation = m_generation;
            const auto found = m_by_sql.find(sql);
            if (found != m_by_sql.end()) {
                taken.statement = found->second->statement;
                m_idle.erase(found->second);
                m_by_sql.erase(found);
            }
        }
        finalize(dropped);
        return taken;
    }

    void give_back(sqlite3_stmt* statement, std::uint64_t generation)
    {
        // A statement left between steps would hold its read snapshot (and the log's checkpoint) open.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        std::vector<sqlite3_stmt*> dropped;
        {
            std::lock_guard lock(m_mutex);
            drop_if_schema_changed(dropped);
            const char* text = sqlite3_sql(statement);
            if (!m_open || generation != m_generation || !text || m_by_sql.count(text)) {
                dropped.push_back(statement);
            } else {
                m_idle.push_front(Idle{text, statement});
                m_by_sql.emplace(m_idle.front().sql, m_idle.begin());
                if (m_idle.size() > CAPACITY) {
                    dropped.push_back(m_idle.back().statement);
                    m_by_sql.erase(m_idle.back().sql);
                    m_idle.pop_back();
                }
            }
        }
        finalize(dropped);
    }

    // Before the connection closes: the idle ones go now, those in use when they come back.
    void close()
    {
        std::vector<sqlite3_stmt*> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_open = false;
            drop_all(dropped);
        }
        finalize(dropped);
    }

    // SQLite asks this while it prepares; every action that changes the schema marks the cache stale.
    static int authorize(void* raw, int action, const char*, const char*, const char*, const char*)
    {
        switch (action) {
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
        case SQLITE_ALTER_TABLE:
        case SQLITE_REINDEX:
        case SQLITE_ANALYZE:
        case SQLITE_CREATE_VTABLE:
        case SQLITE_DROP_VTABLE:
            static_cast<StatementCache*>(raw)->m_schema_changed.store(true, std::memory_order_relaxed);
            break;
        default:
            break;
        }
        return SQLITE_OK;
    }

private:
    struct Idle
    {
        std::string sql;
        sqlite3_stmt* statement;
    };

    void drop_if_schema_changed(std::vector<sqlite3_stmt*>& dropped)
    {
        if (!m_schema_changed.exchange(false, std::memory_order_relaxed))
            return;
        // Statements in use now were prepared against the old schema too: they are not taken back.
        ++m_generation;
        drop_all(dropped);
    }

    void drop_all(std::vector<sqlite3_stmt*>& dropped)
    {
        for (const auto& idle : m_idle)
            dropped.push_back(idle.statement);
        m_by_sql.clear();
        m_idle.clear();
    }

    static void finalize(const std::vector<sqlite3_stmt*>& statements)
    {
        for (auto* statement : statements)
            sqlite3_finalize(statement);
    }

    std::mutex m_mutex;
    std::list<Idle> m_idle;
    // Keys point into the list's texts, which stay where they are while the entry lives.
    std::unordered_map<std::string_view, std::list<Idle>::iterator> m_by_sql;
    std::uint64_t m_generation = 0;
    bool m_open = true;
    std::atomic<bool> m_schema_changed{false};
};

Statement::Statement(SqliteConnection& connection, std::string_view sql) : m_connection(&connection)
{
    int code = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &m_statement,
                                  nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        connection.raise(code);
    }
}

Statement::Statement(SqliteConnection& connection, std::string_view sql,
                     std::shared_ptr<StatementCache> cache)
    : m_connection(&connection)
{
    sqlite3* db = connection.handle();
    auto taken = cache->take(sql);
    m_generation = taken.generation;
    if (taken.statement) {
        m_statement = taken.statement;
        m_cache = std::move(cache);
        return;
    }
    const char* tail = nullptr;
    int code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                  &m_statement, &tail);
    if (code != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        connection.raise(code);
    }
    // Kept only when its stored text is the whole key: text after the first statement is ignored, as
    // an uncached prepare ignores it, but would not find this statement again.
    if (m_statement && tail == sql.data() + sql.size())
        m_cache = std::move(cache);
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    if (m_cache)
        m_cache->give_back(m_statement, m_generation);
    else
        sqlite3_finalize(m_statement);
}

Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection), m_statement(other.m_statement), m_cache(std::move(other.m_cache)),
      m_generation(other.m_generation)
{
    other.m_statement = nullptr;
}

void Statement::check(int code) const
{
    if (code != SQLITE_OK)
        m_connection->raise(code);
}

Statement& Statement::bind(int index, std::string_view text)
{
    check(
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, long long value)
{
    check(sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t)
{
    check(sqlite3_bind_null(m_statement, index));
    return *this;
}

Statement& Statement::bind(int index, const Blob& value)
{
    // A null data pointer would bind NULL; an empty blob stays an empty blob.
    if (value.empty())
        check(sqlite3_bind_zeroblob(m_statement, index, 0));
    else
        check(sqlite3_bind_blob(m_statement, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, const std::optional<Blob>& value)
{
    return value ? bind(index, *value) : bind(index, nullptr);
}

bool Statement::step()
{
    int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    m_connection->raise(code);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int Statement::column_index(std::string_view column) const
{
    int count = sqlite3_column_count(m_statement);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(m_statement, i);
        if (name && column == name)
            return i;
    }
    throw std::logic_error("no result column named " + std::string(column));
}

bool Statement::is_null(std::string_view column) const
{
    return sqlite3_column_type(m_statement, column_index(column)) == SQLITE_NULL;
}

std::string Statement::text(std::string_view column) const
{
    return text_or_null(column).value_or(std::string());
}

std::optional<std::string> Statement::text_or_null(std::string_view column) const
{
    int index = column_index(column);
    if (sqlite3_column_type(m_statement, index) == SQLITE_NULL)
        return std::nullopt;
    const auto* data = sqlite3_column_text(m_statement, index);
    int size = sqlite3_column_bytes(m_statement, index);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

long long Statement::integer(std::string_view column) const
{
    return sqlite3_column_int64(m_statement, column_index(column));
}

double Statement::real(std::string_view column) const
{
    return sqlite3_column_double(m_statement, column_index(column));
}

std::optional<Blob> Statement::blob(std::string_view column) const
{
    int index = column_index(column);
    if (sqlite3_column_type(m_statement, index) == SQLITE_NULL)
        return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, index));
    int size = sqlite3_column_bytes(m_statement, index);
    if (!data || size <= 0)
        return Blob{};
    return Blob(data, data + size);
}

namespace
{
std::atomic<std::uint64_t> g_next_connection_serial{1};
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path)
    : m_statements(std::make_shared<StatementCache>()),
      m_serial(g_next_connection_serial.fetch_add(1, std::memory_order_relaxed))
{
    // SQLite's process-wide memory statistics take one global mutex around every allocation of
    // every connection; nothing here reads them. Only possible before SQLite's first use.
    static std::once_flag statistics_off;
    std::call_once(statistics_off, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    int code = sqlite3_open_v2(path.string().c_str(), &m_db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               gathered_log_vfs());
    if (code != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqliteError(code, message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_set_authorizer(m_db, &StatementCache::authorize, m_statements.get());
}

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::close() noexcept
{
    m_statements->close();
    if (m_data_version) {
        sqlite3_finalize(m_data_version);
        m_data_version = nullptr;
    }
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

std::string sqlite_error_text(int code, const std::string& message)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return "Megtelt a szerver lemeze, a valtozas nem lett mentve.";
    case SQLITE_READONLY:
        return "A szerver adatbazisa csak olvashato, a valtozas nem lett mentve.";
    case SQLITE_IOERR:
        return "A szerver lemeze irasi hibat jelzett, a valtozas nem lett mentve.";
    default:
        return message;
    }
}

bool is_disk_failure(int code)
{
    const int kind = code & 0xff;
    return kind == SQLITE_FULL || kind == SQLITE_READONLY || kind == SQLITE_IOERR;
}

sqlite3* SqliteConnection::handle() const
{
    if (!m_db)
        throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    return m_db;
}

void SqliteConnection::raise(int code) const
{
    throw SqliteError(code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
}

void SqliteConnection::exec(const std::string& sql)
{
    char* error = nullptr;
    int code = sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw SqliteError(code, message);
    }
}

long long SqliteConnection::changes() const
{
    return sqlite3_changes64(handle());
}

std::uint64_t SqliteConnection::data_version()
{
    // Kept prepared: the live polls ask it on every request.
    if (!m_data_version) {
        const int code = sqlite3_prepare_v2(handle(), "PRAGMA data_version", -1, &m_data_version, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_finalize(m_data_version);
            m_data_version = nullptr;
            raise(code);
        }
    }
    const int code = sqlite3_step(m_data_version);
    if (code != SQLITE_ROW) {
        sqlite3_reset(m_data_version);
        raise(code);
    }
    const auto value = static_cast<std::uint64_t>(sqlite3_column_int64(m_data_version, 0));
    sqlite3_reset(m_data_version);
    return value;
}

bool SqliteConnection::in_transaction() const
{
    return sqlite3_get_autocommit(handle()) == 0;
}

void OutboxSignal::set_listener(std::function<void()> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void OutboxSignal::notify()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener)
        listener();
}

WriteTransaction::WriteTransaction(SqliteConnection& connection)
    : m_connection(connection), m_nested(connection.in_transaction())
{
    if (!m_nested) {
        if (auto* gate = m_connection.write_gate()) {
            // Bounded like the busy time-out: past it SQLite's own lock decides, so a writer that somehow
            // holds the gate for long can delay the others but never block them for ever.
            std::unique_lock<std::timed_mutex> lock(*gate, std::defer_lock);
            if (common::try_lock_within(lock, std::chrono::seconds(10)))
                m_gate = std::move(lock);
        }
    }
    m_connection.exec(m_nested ? "SAVEPOINT vyx_step" : "BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction()
{
    if (m_open) {
        try {
            rollback();
        } catch (...) {
            // The original error is the one that matters.
        }
    }
}

void WriteTransaction::commit()
{
    m_connection.exec(m_nested ? "RELEASE SAVEPOINT vyx_step" : "COMMIT");
    m_open = false;
    if (m_gate.owns_lock())
        m_gate.unlock();
    // Only now can another connection read what was queued.
    if (!m_nested && m_connection.take_outbox_write()) {
        if (auto* signal = m_connection.outbox_signal())
            signal->notify();
    }
}

void WriteTransaction::rollback()
{
    m_open = false;
    if (!m_connection.is_open() || !m_connection.in_transaction())
        return;
    // Savepoints of one name nest; ROLLBACK TO and RELEASE act on the innermost, which is ours.
    m_connection.exec(m_nested ? "ROLLBACK TO SAVEPOINT vyx_step; RELEASE SAVEPOINT vyx_step" : "ROLLBACK");
    if (!m_nested)
        m_connection.take_outbox_write();
    if (m_gate.owns_lock())
        m_gate.unlock();
}

namespace
{

// The write-ahead log index header as SQLite lays it out: twelve words in the machine's byte order, in
// two copies at the start of the index file. The first word is the index version; byte 12 says whether
// the header was written.
constexpr std::uint32_t WAL_INDEX_VERSION = 3007000;
constexpr std::size_t WAL_INDEX_HEADER_WORDS = CommitMark::HEADER_WORDS;
constexpr std::size_t WAL_INDEX_INITIALISED_BYTE = 12;
// SQLite maps the index in regions of this size.
constexpr int WAL_INDEX_REGION_BYTES = 32768;

} // namespace

CommitWatch::CommitWatch(const std::filesystem::path& database)
    : m_holder(std::make_unique<SqliteConnection>(database))
{
    // A read opens the index file (and, on a new database, writes its header) before it is looked at;
    // it waits out another process's recovery of the log as the data connections would.
    m_holder->exec("PRAGMA busy_timeout=10000;");
    m_holder->data_version();
    {
        auto mode = m_holder->prepare("PRAGMA journal_mode");
        if (!mode.step() || mode.text("journal_mode") != "wal")
            return;
    }
    // The index is looked at through the holder's own mapping. Opening the index file here and closing
    // it again would drop every lock this process holds on it (POSIX locks go with any close), among
    // them the one that tells another process the database is in use: that process would then rebuild
    // the index and cut the file short under this one's mappings, which ends it with SIGBUS.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_holder->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, WAL_INDEX_REGION_BYTES, 0, &region) == SQLITE_OK && region)
        m_header = static_cast<const std::uint32_t*>(const_cast<void*>(region));
    m_armed.store(m_header != nullptr);
}

CommitWatch::~CommitWatch()
{
    // The mapping is SQLite's: it goes with the holder.
    close();
}

void CommitWatch::close()
{
    std::lock_guard lock(m_mutex);
    // Without the connection SQLite may cut the file short under the mapping: no look may be reading
    // it by then.
    m_armed.store(false);
    while (m_looking.load() > 0)
        std::this_thread::yield();
    if (m_holder)
        m_holder->close();
}

CommitMark CommitWatch::mark(SqliteConnection& connection) const
{
    CommitMark mark;
    m_looking.fetch_add(1);
    if (m_armed.load()) {
        // SQLite writes the second copy, then the first: equal copies are a header written whole.
        std::array<std::uint32_t, 2 * WAL_INDEX_HEADER_WORDS> copies{};
        for (std::size_t i = 0; i < copies.size(); ++i)
            copies[i] = __atomic_load_n(m_header + i, __ATOMIC_ACQUIRE);
        const bool whole =
            copies[0] == WAL_INDEX_VERSION &&
            reinterpret_cast<const unsigned char*>(copies.data())[WAL_INDEX_INITIALISED_BYTE] == 1 &&
            std::equal(copies.begin(), copies.begin() + WAL_INDEX_HEADER_WORDS,
                       copies.begin() + WAL_INDEX_HEADER_WORDS);
        if (whole) {
            std::copy(copies.begin(), copies.begin() + WAL_INDEX_HEADER_WORDS, mark.words.begin());
            m_looking.fetch_sub(1);
            return mark;
        }
    }
    m_looking.fetch_sub(1);
    mark.connection = connection.serial();
    const std::uint64_t version = connection.data_version();
    mark.words[0] = static_cast<std::uint32_t>(version);
    mark.words[1] = static_cast<std::uint32_t>(version >> 32);
    return mark;
}

WalCheckpointer::WalCheckpointer(std::filesystem::path path, Limits limits, Report report)
{
    m_state->limits = limits;
    m_state->report = report ? std::move(report) : Report([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
    m_thread = std::thread([path = std::move(path), state = m_state] { run(path, state); });
}

WalCheckpointer::~WalCheckpointer()
{
    stop();
}

void WalCheckpointer::stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void WalCheckpointer::attach(SqliteConnection& connection) const
{
    // The connection may outlive this object (a statement still running while the database closes):
    // the hook's state lives as long as the connection does.
    connection.keep_alive(m_state);
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->write_gate)
            m_state->write_gate = connection.shared_write_gate();
    }
    // The hook below takes the place of SQLite's own copy at 1,000 pages; said first, as setting it
    // afterwards would remove the hook.
    sqlite3_wal_autocheckpoint(connection.handle(), 0);
    sqlite3_wal_hook(connection.handle(), &WalCheckpointer::on_commit, m_state.get());
}

int WalCheckpointer::on_commit(void* raw, sqlite3* db, const char* name, int pages)
{
    auto* state = static_cast<State*>(raw);
    const int before = state->last_pages.exchange(pages, std::memory_order_relaxed);
    if (pages >= state->limits.hard_limit_pages) {
        // Busy (the thread copying right now) is fine: the log is being copied either way.
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    // Once per wake_pages of growth: readers can keep the log from starting over, so it stays past the
    // mark, and a thread woken by every commit there copied a few pages and synced the database file
    // over and over, its syncs queuing on the disk beside every commit's own.
    const int wake = state->limits.wake_pages;
    if (pages >= wake && (pages < before || pages / wake > before / wake)) {
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping)
                return SQLITE_OK;
            state->wanted = true;
        }
        state->wake.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::checkpoint(SqliteConnection& connection, State& state)
{
    // Passive: copies what no reader still needs and never waits for readers or writers.
    int log_pages = 0;
    int code = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages,
                                         nullptr);
    if (code != SQLITE_OK && code != SQLITE_BUSY)
        connection.raise(code);
    if (log_pages < state.limits.restart_pages)
        return;
    // Between two writers, so the copy has the rest of the log to itself and no committer waits on
    // SQLite's lock with the busy handler's sleeps; readers are short, and a restart that still finds
    // one after the wait is tried again at the next wake.
    std::unique_lock<std::timed_mutex> gate;
    if (state.write_gate) {
        gate = std::unique_lock<std::timed_mutex>(*state.write_gate, std::defer_lock);
        if (!common::try_lock_within(gate, state.limits.reader_wait))
            return;
    }
    code =
        sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    if (code != SQLITE_OK && code != SQLITE_BUSY)
        connection.raise(code);
}

void WalCheckpointer::run(const std::filesystem::path& path, const std::shared_ptr<State>& state)
{
    std::unique_ptr<SqliteConnection> connection;
    std::unique_lock lock(state->mutex);
    while (true) {
        state->wake.wait(lock, [&] { return state->wanted || state->stopping; });
        if (state->stopping)
            break;
        state->wanted = false;
        lock.unlock();
        try {
            if (!connection) {
                connection = std::make_unique<SqliteConnection>(path);
                connection->exec("PRAGMA synchronous=FULL; PRAGMA busy_timeout=" +
                                 std::to_string(state->limits.reader_wait.count()) + ";");
            }
            checkpoint(*connection, *state);
        } catch (const std::exception& failure) {
            // The next commit asks again; past the hard limit the committer copies the log itself.
            state->report(std::string("write-ahead log copy failed: ") + failure.what());
            connection.reset();
        }
        lock.lock();
    }
    lock.unlock();
    connection.reset();
}

} // namespace vyx::net::venue
