#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vyx::net::venue
{

// The text of an SQLite failure as the venue's users read it: a full, read-only or failing disk in
// Hungarian (the server's folders never named); any other failure as SQLite words it.
std::string sqlite_error_text(int code, const std::string& message);
// Whether the code is one of those disk failures.
bool is_disk_failure(int code);

// A failure reported by SQLite; what() is SQLite's own message ("database is locked"), but for the disk
// failures above.
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const std::string& message)
        : std::runtime_error(sqlite_error_text(code, message)), m_code(code)
    {}
    int code() const { return m_code; }

private:
    int m_code;
};

using Blob = std::vector<std::uint8_t>;

class SqliteConnection;
class StatementCache;

// One prepared statement. Values only ever reach SQL through bind(); column values are read by name.
class Statement
{
public:
    // Prepared afresh and finalized when it goes.
    Statement(SqliteConnection& connection, std::string_view sql);
    // Taken from the connection's cache, and given back to it (reset, bindings cleared) when it goes.
    Statement(SqliteConnection& connection, std::string_view sql, std::shared_ptr<StatementCache> cache);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;

    // Parameters are numbered from 1.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, long long value);
    Statement& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const Blob& value);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<Blob>& value);

    template <typename... Values>
    Statement& bind_all(const Values&... values)
    {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Advances to the next row; false when the statement has finished.
    bool step();
    // Runs a statement that returns no rows we need.
    void run();
    void reset();

    bool is_null(std::string_view column) const;
    std::string text(std::string_view column) const; // NULL reads as empty text
    std::optional<std::string> text_or_null(std::string_view column) const;
    long long integer(std::string_view column) const;
    double real(std::string_view column) const;
    std::optional<Blob> blob(std::string_view column) const;

private:
    int column_index(std::string_view column) const;
    void check(int code) const;

    SqliteConnection* m_connection;
    sqlite3_stmt* m_statement = nullptr;
    // Where the statement goes back when done; null: it is finalized.
    std::shared_ptr<StatementCache> m_cache;
    std::uint64_t m_generation = 0;
};

// Told after each commit that queued replication operations, so the replication worker can wake for
// them instead of waiting out its pause; connections of one database share one.
class OutboxSignal
{
public:
    void set_listener(std::function<void()> listener);
    void notify();

private:
    std::mutex m_mutex;
    std::function<void()> m_listener;
};

// One open database connection (closed with the object).
class SqliteConnection
{
public:
    // Opens or creates the file; usable from any thread (SQLite's serialized mode).
    explicit SqliteConnection(const std::filesystem::path& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs fixed SQL text, possibly several statements; never for values from outside.
    void exec(const std::string& sql);
    // The connection keeps the statements it prepared, by their SQL text, for the next prepare of the
    // same text: the hot paths run the same few statements on every request. A statement in use is
    // never handed out twice; a schema change made on this connection or its closing drops them all.
    Statement prepare(std::string_view sql) { return Statement(*this, sql, m_statements); }

    // Closes now; errors are ignored. Later use fails with an SqliteError.
    void close() noexcept;
    bool is_open() const { return m_db != nullptr; }

    long long changes() const;
    bool in_transaction() const;
    // SQLite's data_version: it moves whenever another connection (of this process or another) has
    // committed since this connection last looked; this connection's own commits leave it.
    std::uint64_t data_version();
    // Unique in the process, never reused, so a reopened connection is never taken for an older one.
    std::uint64_t serial() const { return m_serial; }
    sqlite3* handle() const;
    [[noreturn]] void raise(int code) const;

    // Connections of one process to one file share a gate, so their writers queue on it in turn instead
    // of polling SQLite's lock through the busy handler, whose back-off sleeps make the latency tail.
    void set_write_gate(std::shared_ptr<std::timed_mutex> gate) { m_write_gate = std::move(gate); }
    std::timed_mutex* write_gate() const { return m_write_gate.get(); }
    const std::shared_ptr<std::timed_mutex>& shared_write_gate() const { return m_write_gate; }
    // Keeps what a hook installed on this connection points at alive as long as the connection.
    void keep_alive(std::shared_ptr<void> owner) { m_kept_alive.push_back(std::move(owner)); }

    void set_outbox_signal(std::shared_ptr<OutboxSignal> signal) { m_outbox_signal = std::move(signal); }
    // Called when the open transaction queues an operation; its commit then notifies the signal.
    void note_outbox_write() { m_outbox_written = true; }
    // Whether the transaction just ended had queued one (and forgets it).
    bool take_outbox_write() { return std::exchange(m_outbox_written, false); }
    OutboxSignal* outbox_signal() const { return m_outbox_signal.get(); }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_data_version = nullptr;
    std::shared_ptr<StatementCache> m_statements;
    std::uint64_t m_serial;
    std::shared_ptr<std::timed_mutex> m_write_gate;
    std::vector<std::shared_ptr<void>> m_kept_alive;
    std::shared_ptr<OutboxSignal> m_outbox_signal;
    bool m_outbox_written = false;
};

// Where a database file stands as to commits: two equal marks of one file, looked at one after the
// other, mean nothing was committed in between.
struct CommitMark
{
    // The connection whose data_version the mark is; 0 when it is the file's own, true for every
    // connection.
    std::uint64_t connection = 0;
    // The write-ahead log index header is twelve words.
    static constexpr std::size_t HEADER_WORDS = 12;
    std::array<std::uint32_t, HEADER_WORDS> words{};
    bool operator==(const CommitMark&) const = default;
};

// Tells, without a transaction, whether anything was committed to a database file since an earlier
// look, by any connection of any process. Every commit rewrites the header at the start of the file's
// write-ahead log index (the "-shm" file, which SQLite maps into every process that uses it), kept
// there in two copies; a look reads them from the same mapping, where PRAGMA data_version opens a read
// transaction and takes and drops file locks. A connection of its own stays open until close, so the
// file stays the one mapped and at its length: SQLite removes or shortens it only when no connection
// has it open.
class CommitWatch
{
public:
    // Throws SqliteError when the database can't be opened.
    explicit CommitWatch(const std::filesystem::path& database);
    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // The file's mark. While the header can't be read whole (not in WAL mode, a commit writing it right
    // now), and after close, the connection's data_version stands in, marked as that connection's.
    CommitMark mark(SqliteConnection& connection) const;
    // Closes the watch's connection, so the database can close whole; marks are data_versions from now.
    // Waits for the looks under way.
    void close();

private:
    std::unique_ptr<SqliteConnection> m_holder;
    const std::uint32_t* m_header = nullptr;
    std::atomic<bool> m_armed{false};
    mutable std::atomic<int> m_looking{0};
    std::mutex m_mutex;
};

struct WalCheckpointLimits
{
    // Log pages after a commit that wake the checkpoint thread (SQLite's own threshold), and again
    // each time the log grows by as many more while readers keep it from starting over ...
    int wake_pages = 1000;
    // ... past which the thread, between two writers, also waits for the readers still on the log so the
    // next commit starts it again from the beginning: with readers always on it, copying alone never lets
    // the log start over and its file would only grow ...
    int restart_pages = 4000;
    // ... and past which the committer copies the log itself.
    int hard_limit_pages = 16000;
    // How long the restart waits for the readers before it tries again later.
    std::chrono::milliseconds reader_wait{200};
};

// Copies the write-ahead log back into the database file on a thread of its own. SQLite does that
// copy inside the commit that takes the log past 1,000 pages, so every so often one writer (and every
// writer queued behind it) waited for a copy and a sync of the database file; here the commit only
// wakes the thread. A log that grows past a hard limit all the same (a burst of writes outrunning the
// thread) is copied by the committer itself, as SQLite would, so it stays bounded. A failed copy is
// reported (the next commit asks again); it never fails a write.
class WalCheckpointer
{
public:
    using Limits = WalCheckpointLimits;
    using Report = std::function<void(const std::string&)>;

    // Without a report, failures go to standard error.
    explicit WalCheckpointer(std::filesystem::path path, Limits limits = {}, Report report = {});
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Commits on this connection wake the thread instead of copying the log themselves; the restart
    // queues on the connection's write gate like a writer.
    void attach(SqliteConnection& connection) const;
    // Ends the thread (and its connection); later commits copy the log themselves past the hard limit.
    void stop();

private:
    struct State
    {
        Limits limits;
        Report report;
        std::mutex mutex;
        std::condition_variable wake;
        bool wanted = false;
        bool stopping = false;
        // The log's length after the last commit; two commits racing here only move a wake by a commit.
        std::atomic<int> last_pages{0};
        std::shared_ptr<std::timed_mutex> write_gate;
    };
    static int on_commit(void* state, sqlite3* db, const char* name, int pages);
    static void run(const std::filesystem::path& path, const std::shared_ptr<State>& state);
    static void checkpoint(SqliteConnection& connection, State& state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

// BEGIN IMMEDIATE ... COMMIT; anything else rolls back when the object goes, so an error passes on
// unchanged and leaves nothing behind. Inside a transaction that is already open it becomes a savepoint,
// so one store operation can run as a step of a larger one: its commit releases the savepoint and its
// rollback undoes only its own writes, and nothing is durable before the outer transaction commits.
class WriteTransaction
{
public:
    explicit WriteTransaction(SqliteConnection& connection);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit();
    void rollback();

private:
    SqliteConnection& m_connection;
    std::unique_lock<std::timed_mutex> m_gate;
    bool m_open = true;
    bool m_nested = false;
};

} // namespace vyx::net::venue
