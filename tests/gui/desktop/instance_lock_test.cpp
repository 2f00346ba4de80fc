/*
 * Checks that the instance lock admits one holder per folder, and when a lock left behind may be
 * taken over. FakeOwners answers for the process lookup and keeps the PID it was asked about.
 */
#include "gui/desktop/instance_lock.h"

#include <fstream>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"

namespace vyx::gui::desktop
{
namespace
{

class FakeOwners final : public LockOwnerQuery
{
public:
    explicit FakeOwners(bool alive) : m_alive(alive) {}
    bool process_alive(qint64 pid) override
    {
        asked = pid;
        return m_alive;
    }
    // Stays 0 until a PID is asked about, so 0 also shows that no lookup took place.
    qint64 asked = 0;

private:
    bool m_alive;
};

// A lock left by a process on another host: Qt itself can't tell whether it still runs.
void leave_foreign_lock(const std::filesystem::path& folder, qint64 pid)
{
    // The lines are the PID, the application name and the host name, the layout QLockFile reads.
    std::ofstream file(folder / INSTANCE_LOCK_NAME);
    file << pid << "\nVYX Kavro Manager\nmasik-gep\n";
}

TEST(InstanceLock, OneHolderAtATime)
{
    test::TempDir folder;
    InstanceLock first = acquire_instance_lock(folder.path(), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.path, folder.path() / INSTANCE_LOCK_NAME);
    EXPECT_FALSE(acquire_instance_lock(folder.path(), false));
    // Unlocked by hand, since "first" stays in scope to the end of the test.
    first.lock->unlock();
    EXPECT_TRUE(acquire_instance_lock(folder.path(), false));
}

TEST(InstanceLock, ALockWhoseOwnerEndedIsTakenOverOnlyOnWindows)
{
    struct Case
    {
        const char* label;
        bool windows;
        bool owner_alive;
        bool taken;
    };
    const Case cases[] = {
        {"windows, owner ended", true, false, true},
        {"windows, owner runs", true, true, false},
        {"elsewhere", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir folder;
        leave_foreign_lock(folder.path(), 424242);
        FakeOwners owners(c.owner_alive);
        const InstanceLock lock = acquire_instance_lock(folder.path(), c.windows, owners);
        EXPECT_EQ(static_cast<bool>(lock), c.taken);
        // Off Windows the owner is not even asked, although this one has ended.
        EXPECT_EQ(owners.asked, c.windows ? 424242 : 0);
        if (c.taken) {
            EXPECT_EQ(lock.path, folder.path() / INSTANCE_LOCK_NAME);
        }
    }
}

} // namespace
} // namespace vyx::gui::desktop
