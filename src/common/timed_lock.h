#pragma once

#include <chrono>

namespace vyx::common
{

// A bounded wait for a timed mutex (or a unique_lock over one). libstdc++ waits for a steady deadline
// with pthread_mutex_clocklock, which ThreadSanitizer does not intercept: it would miss the lock and
// report its unlock as a misuse, and miss the order the lock gives. Its builds wait for a wall-clock
// deadline, whose lock call it sees; every other build keeps the steady one.
template <class Lockable, class Rep, class Period>
bool try_lock_within(Lockable& lockable, std::chrono::duration<Rep, Period> wait)
{
#if defined(__SANITIZE_THREAD__)
    return lockable.try_lock_until(std::chrono::system_clock::now() + wait);
#else
    return lockable.try_lock_for(wait);
#endif
}

} // namespace vyx::common
