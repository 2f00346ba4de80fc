#pragma once

#include <mutex>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vyx::net::venue
{

// A failure reported by SQLite; what() is SQLite's own message ("database is locked").
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

using Blob = std::vector<std::uint8_t>;

class SqliteConnection;

// One prepared statement. Values only ever reach SQL through bind(); column values are read by name.
class Statement
{
public:
    Statement(SqliteConnection& connection, std::string_view sql);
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
    Statement prepare(std::string_view sql) { return Statement(*this, sql); }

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

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_data_version = nullptr;
    std::uint64_t m_serial;
    std::shared_ptr<std::timed_mutex> m_write_gate;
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
