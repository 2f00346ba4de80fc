#include "common/cpus.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

namespace vyx::common
{
namespace
{

// The CPUs the test process may use, lowest first.
std::vector<int> allowed_cpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    EXPECT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask))
            cpus.push_back(cpu);
    }
    return cpus;
}

// usable_cpus on a thread pinned to the first `count` allowed CPUs (as taskset pins a process).
std::size_t usable_cpus_pinned_to(const std::vector<int>& cpus, std::size_t count)
{
    std::size_t seen = 0;
    std::thread pinned([&] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(cpus[i], &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
        seen = usable_cpus();
    });
    pinned.join();
    return seen;
}

TEST(UsableCpus, FollowTheAffinityMaskNotTheMachine)
{
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(usable_cpus(), cpus.size());
    for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
        if (count > cpus.size())
            continue;
        SCOPED_TRACE(count);
        EXPECT_EQ(usable_cpus_pinned_to(cpus, count), count);
    }
}

} // namespace
} // namespace vyx::common
