#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"

namespace vyx::web
{

struct RateLimit
{
    // Failures of one key within the window that lock it.
    std::size_t max_failures = 5;
    std::chrono::seconds window{600};
    // How long a key stays locked once it reached the limit.
    std::chrono::seconds lock{300};
    // When set, a key that reached the limit is not locked but paced: one try per pace, until lock has
    // passed since its last failure.
    std::chrono::seconds pace{0};
};

// Failed attempts (sign-ins, access codes) counted per key ("email:...", "peer:...") on a clock the
// caller injects. A locked key is refused before the attempt is even checked, so guessing costs the
// guesser time and the service no scrypt work. Safe across threads; entries age out on their own.
class RateLimiter
{
public:
    explicit RateLimiter(const common::Clock& clock);

    // The limit of keys starting with prefix (the longest matching prefix wins; "" is the default).
    void set_limit(const std::string& prefix, RateLimit limit);

    bool locked(const std::string& key);
    void record_failure(const std::string& key);
    // A success forgets the key's failures.
    void reset(const std::string& key);
    // For a paced key: how long its caller waits before its next try; zero when it may try now, and
    // then the try is taken.
    std::chrono::seconds take_try(const std::string& key);

private:
    struct Entry
    {
        std::size_t failures = 0;
        common::MonotonicTime first{};
        common::MonotonicTime locked_until{};
        common::MonotonicTime paced_until{};
        std::optional<common::MonotonicTime> last_try;
    };

    const RateLimit& limit_of(const std::string& key) const;
    void prune(common::MonotonicTime now);

    const common::Clock& m_clock;
    std::mutex m_mutex;
    std::map<std::string, RateLimit> m_limits;
    std::map<std::string, Entry> m_entries;
    common::MonotonicTime m_last_prune{};
};

} // namespace vyx::web
