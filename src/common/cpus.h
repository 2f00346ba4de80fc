#pragma once

#include <cstddef>

namespace vyx::common
{

// How many CPUs the calling thread may run on: the size of its affinity mask (taskset, a container's
// cpuset), which std::thread::hardware_concurrency does not see. At least 1; the machine's count when
// the mask cannot be read.
std::size_t usable_cpus();

} // namespace vyx::common
