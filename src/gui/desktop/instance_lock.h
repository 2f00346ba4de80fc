#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QLockFile>

namespace vyx::gui::desktop
{

inline constexpr const char* INSTANCE_LOCK_NAME = "application-v3.lock";
inline constexpr const char* INSTANCE_RECOVERY_LOCK_NAME = "application-v3-recovery.lock";
inline constexpr int INSTANCE_LOCK_STALE_MS = 30000;
inline constexpr int INSTANCE_LOCK_WAIT_MS = 150;

// Whether the process that owns a lock file still runs. Only Windows needs it: there a lock left by a
// process that has ended is taken over at once (the query opens the process, reads its exit code).
class LockOwnerQuery
{
public:
    virtual ~LockOwnerQuery() = default;
    virtual bool process_alive(qint64 pid) = 0;
};

// The running system's: on Windows the process query; elsewhere nothing to ask (Qt's stale-lock rules).
LockOwnerQuery& system_lock_owner_query();
bool running_on_windows();

// The single-instance lock held by this process; empty when another instance holds it.
struct InstanceLock
{
    std::unique_ptr<QLockFile> lock;
    std::filesystem::path path;
    explicit operator bool() const { return lock != nullptr; }
};

// Takes the lock in `folder` (30 s stale time, 150 ms to acquire). With `windows`, a lock whose owner has
// ended is removed and taken again, on the recovery lock when the file can't be deleted.
InstanceLock acquire_instance_lock(const std::filesystem::path& folder, bool windows = running_on_windows(),
                                   LockOwnerQuery& owners = system_lock_owner_query());

} // namespace vyx::gui::desktop
