/*
 * Counts failures per key and then either locks the key or slows its tries, depending on the limit
 * for the key's prefix. Callers report failures, ask whether a key is locked or may try now, and
 * reset it when they choose. One mutex guards limits and entries; the private helpers expect it to
 * be held.
 */
#include "web/platform/rate_limiter.h"

namespace vyx::web
{

RateLimiter::RateLimiter(const common::Clock& clock) : m_clock(clock)
{
    // The empty prefix is the fallback limit_of() relies on, so it must stay in the map.
    m_limits[""] = RateLimit{};
}

void RateLimiter::set_limit(const std::string& prefix, RateLimit limit)
{
    std::lock_guard lock(m_mutex);
    m_limits[prefix] = limit;
}

const RateLimit& RateLimiter::limit_of(const std::string& key) const
{
    // The longest matching prefix wins: with "a:" and "a:b:", the key "a:b:7" takes the second.
    const RateLimit* best = &m_limits.at("");
    std::size_t best_length = 0;
    for (const auto& [prefix, limit] : m_limits) {
        if (prefix.size() > best_length && key.compare(0, prefix.size(), prefix) == 0) {
            best = &limit;
            best_length = prefix.size();
        }
    }
    return *best;
}

void RateLimiter::prune(common::MonotonicTime now)
{
    // Runs at most once a minute, and drops entries whose lock, pacing and window have all ended.
    if (now - m_last_prune < std::chrono::seconds(60))
        return;
    m_last_prune = now;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const auto& limit = limit_of(it->first);
        if (now >= it->second.locked_until && now >= it->second.paced_until &&
            now - it->second.first >= limit.window) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

bool RateLimiter::locked(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.monotonic();
    prune(now);
    const auto it = m_entries.find(key);
    return it != m_entries.end() && now < it->second.locked_until;
}

void RateLimiter::record_failure(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.monotonic();
    const auto& limit = limit_of(key);
    auto& entry = m_entries[key];
    // The window is fixed from its first failure, not sliding.
    if (entry.failures == 0 || now - entry.first >= limit.window) {
        entry.failures = 0;
        entry.first = now;
    }
    ++entry.failures;
    // With a pace set, reaching the maximum slows the key instead of locking it, and each failure
    // while paced restarts that period.
    if (limit.pace.count() > 0 && now < entry.paced_until) {
        entry.paced_until = now + limit.lock;
        entry.failures = 0;
    } else if (entry.failures >= limit.max_failures) {
        (limit.pace.count() > 0 ? entry.paced_until : entry.locked_until) = now + limit.lock;
        entry.failures = 0;
    }
}

std::chrono::seconds RateLimiter::take_try(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.monotonic();
    const auto it = m_entries.find(key);
    const auto& limit = limit_of(key);
    if (it == m_entries.end() || limit.pace.count() == 0 || now >= it->second.paced_until)
        return std::chrono::seconds(0);
    auto& entry = it->second;
    // Rounded up: with a pace of 5 s and 1.2 s gone, 3.8 s becomes 4. A refused try leaves
    // last_try alone, so asking early doesn't lengthen the wait.
    if (entry.last_try && now - *entry.last_try < limit.pace)
        return std::chrono::ceil<std::chrono::seconds>(limit.pace - (now - *entry.last_try));
    entry.last_try = now;
    return std::chrono::seconds(0);
}

void RateLimiter::reset(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(key);
}

} // namespace vyx::web
