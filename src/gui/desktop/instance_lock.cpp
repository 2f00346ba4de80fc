/*
 * Lets one process at a time hold the application lock of a folder, through a QLockFile.
 * acquire_instance_lock first makes a plain attempt. If that fails on Windows, it reads the
 * owner's process id from the lock file, and when that process has ended it removes the file and
 * tries again, under the recovery name if the file may not be deleted.
 */
#include "gui/desktop/instance_lock.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QString>

namespace vyx::gui::desktop
{
namespace
{

std::unique_ptr<QLockFile> try_lock(const std::filesystem::path& path)
{
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(path.string()));
    lock->setStaleLockTime(INSTANCE_LOCK_STALE_MS);
    if (!lock->tryLock(INSTANCE_LOCK_WAIT_MS))
        return nullptr;
    return lock;
}

class SystemLockOwnerQuery final : public LockOwnerQuery
{
public:
    bool process_alive(qint64 pid) override
    {
#ifdef _WIN32
        constexpr DWORD STILL_ACTIVE_CODE = 259;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (process == nullptr)
            return false;
        DWORD code = 0;
        const BOOL read = ::GetExitCodeProcess(process, &code);
        ::CloseHandle(process);
        // Windows reports this code for a process that has not ended yet.
        return read != 0 && code == STILL_ACTIVE_CODE;
#else
        (void)pid;
        // Never asked off Windows; "alive" keeps the lock of whoever holds it.
        return true;
#endif
    }
};

} // namespace

LockOwnerQuery& system_lock_owner_query()
{
    static SystemLockOwnerQuery query;
    return query;
}

bool running_on_windows()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

InstanceLock acquire_instance_lock(const std::filesystem::path& folder, bool windows, LockOwnerQuery& owners)
{
    const auto path = folder / INSTANCE_LOCK_NAME;
    auto lock = try_lock(path);
    if (lock)
        return {std::move(lock), path};
    if (!windows)
        return {};

    QLockFile probe(QString::fromStdString(path.string()));
    qint64 pid = 0;
    QString host;
    QString application;
    // In doubt the lock is respected: unreadable owner data or a process id of 0 or less counts as
    // held.
    if (!probe.getLockInfo(&pid, &host, &application) || pid <= 0 || owners.process_alive(pid))
        return {};

    // The owner has ended: its lock is left over, whatever host name it names.
    auto target = path;
    std::error_code error;
    // This overload reports through `error` and doesn't throw; a file already gone is no error.
    std::filesystem::remove(path, error);
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        target = folder / INSTANCE_RECOVERY_LOCK_NAME;
    lock = try_lock(target);
    // Another instance may have taken the lock since the removal, so this attempt decides.
    if (!lock)
        return {};
    return {std::move(lock), target};
}

} // namespace vyx::gui::desktop
