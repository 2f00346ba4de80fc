/*
 * Counts the CPUs in the calling thread's affinity mask, else takes the hardware count, raised to
 * 1 because that may be 0.
 */
#include "common/cpus.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace vyx::common
{

std::size_t usable_cpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace vyx::common
