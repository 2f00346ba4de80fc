/*
 * Records the device and inode of the SQLite file at construction and compares them later with
 * whatever the path names, and separately keeps the last failed write under a mutex, with an
 * atomic flag as the quick test.
 */
#include "web/platform/write_health.h"

#include <sys/stat.h>

#include "web/platform/database.h"

namespace vyx::web
{

WriteHealth::WriteHealth(const Database& database)
{
    if (database.url().kind != DatabaseUrl::Kind::sqlite_file)
        return;
    m_path = database.url().sqlite_path;
    struct stat opened
    {};
    // When this stat fails no identity is kept, and file_replaced() then has nothing to compare
    // and reports nothing.
    if (::stat(m_path.c_str(), &opened) == 0)
        m_identity.emplace(opened.st_dev, opened.st_ino);
}

std::optional<std::string> WriteHealth::file_replaced() const
{
    if (!m_identity)
        return std::nullopt;
    struct stat now
    {};
    if (::stat(m_path.c_str(), &now) != 0)
        return "Az adatbázisfájl eltűnt a helyéről.";
    if (std::pair<unsigned long long, unsigned long long>(now.st_dev, now.st_ino) != *m_identity)
        return "Az adatbázisfájl helyén egy másik fájl van.";
    return std::nullopt;
}

void WriteHealth::note_failure(const std::string& error, const std::string& at)
{
    std::lock_guard lock(m_mutex);
    m_failure.emplace(error, at);
    m_failed = true;
}

void WriteHealth::note_success()
{
    // Asked after every replicated write: the lock only while a failure is kept.
    if (!m_failed)
        return;
    std::lock_guard lock(m_mutex);
    m_failure.reset();
    m_failed = false;
}

std::optional<std::pair<std::string, std::string>> WriteHealth::last_failure() const
{
    if (!m_failed)
        return std::nullopt;
    // A success may clear the failure between the flag test and this lock; the copy is then empty.
    std::lock_guard lock(m_mutex);
    return m_failure;
}

} // namespace vyx::web
