#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vyx::web
{

class App;
class Database;

// Whether the web's database takes writes, as its health and the replication routes see it: the SQLite
// file opened at start must still be the file its path names (else writes go to a removed file and are
// lost with it), and the last write that failed on the database is kept with its time until a later one
// commits. One per application.
class WriteHealth
{
public:
    // Notes the identity of an SQLite file; other databases have none to lose.
    explicit WriteHealth(const Database& database);

    // Why the path no longer names the opened file (removed, or another file in its place), in
    // Hungarian; nothing while it does.
    std::optional<std::string> file_replaced() const;

    void note_failure(const std::string& error, const std::string& at);
    void note_success();
    // The last failed write's text and its time, while no write has committed since.
    std::optional<std::pair<std::string, std::string>> last_failure() const;

private:
    std::filesystem::path m_path;
    std::optional<std::pair<unsigned long long, unsigned long long>> m_identity;
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_mutex;
    std::optional<std::pair<std::string, std::string>> m_failure;
};

// The application's one WriteHealth, made on the first call (the application makes it at its start).
WriteHealth& write_health(App& app);

} // namespace vyx::web
