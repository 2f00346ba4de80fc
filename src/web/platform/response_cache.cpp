/*
 * Keeps built public answers in a bounded map and serves them until they age out. A read checks
 * the map under m_mutex, then queues on the mutex of its own key, checks once more and runs the
 * builder with m_mutex free, so a slow build holds up callers of that key alone. Key mutexes are
 * made on demand and pruned when entries are dropped.
 */
#include "web/platform/response_cache.h"

#include "common/json.h"

namespace vyx::web
{

CacheKey CacheKey::live(const std::string& event_id, bool with_championship)
{
    return CacheKey{"live", event_id, with_championship ? "True" : "False"};
}

CacheKey CacheKey::championship(const std::string& championship_id)
{
    return CacheKey{"championship", championship_id, {}};
}

PublicResponseCache::PublicResponseCache(const common::Clock& clock) : m_clock(clock) {}

bool PublicResponseCache::fresh(const Entry& entry, common::MonotonicTime now, double ttl_seconds) const
{
    // Strictly less: with a limit of 5 seconds, an entry aged 4.9 is served and one aged exactly 5
    // is not.
    return common::seconds_between(entry.stored, now) < ttl_seconds;
}

CachedValuePtr PublicResponseCache::peek(const CacheKey& key, double ttl_seconds) const
{
    const auto now = m_clock.monotonic();
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found != m_entries.end() && fresh(found->second, now, ttl_seconds))
        return found->second.value;
    return nullptr;
}

CachedValuePtr PublicResponseCache::get(const CacheKey& key, double ttl_seconds,
                                        const std::function<nlohmann::json()>& build)
{
    std::shared_ptr<std::mutex> key_lock;
    {
        const auto now = m_clock.monotonic();
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(key);
        if (found != m_entries.end() && fresh(found->second, now, ttl_seconds))
            return found->second.value;
        auto& slot = m_key_locks[key];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        // The copied pointer keeps the mutex alive and marks it as in use, so pruning passes over
        // it.
        key_lock = slot;
    }
    std::lock_guard building(*key_lock);
    {
        // The previous holder of the key lock may just have stored the value; the clock is read
        // again because the wait can be long.
        const auto now = m_clock.monotonic();
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(key);
        if (found != m_entries.end() && fresh(found->second, now, ttl_seconds))
            return found->second.value;
    }
    // A throw leaves before anything is stored, and the next waiter builds in its turn. The
    // builder must not ask for its own key: the key lock is not recursive.
    auto document = build();
    auto value = std::make_shared<CachedValue>();
    // The text is made first, as the document is moved away right after.
    value->json_text = common::dumps(document);
    value->document = std::move(document);
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.size() >= MAX_ENTRIES) {
            m_entries.clear();
            prune_key_locks();
        }
        // The age counts from the end of the build, not from its start.
        m_entries[key] = Entry{m_clock.monotonic(), value};
    }
    return value;
}

void PublicResponseCache::invalidate(const std::optional<std::string>& event_id)
{
    std::lock_guard lock(m_mutex);
    if (!event_id) {
        m_entries.clear();
    } else {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const auto& key = it->first;
            const bool drop =
                key.kind == "championship" || (key.kind == "live" && (key.id == *event_id || key.id.empty()));
            it = drop ? m_entries.erase(it) : std::next(it);
        }
    }
    prune_key_locks();
}

void PublicResponseCache::prune_key_locks()
{
    // A lock somebody holds or waits for has another owner; keeping it keeps one builder per key.
    for (auto it = m_key_locks.begin(); it != m_key_locks.end();) {
        // Copies are made only under m_mutex, held here, so a count of 1 cannot rise during the
        // check.
        const bool idle = it->second.use_count() == 1 && m_entries.find(it->first) == m_entries.end();
        it = idle ? m_key_locks.erase(it) : std::next(it);
    }
}

std::size_t PublicResponseCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::size_t PublicResponseCache::key_lock_count() const
{
    std::lock_guard lock(m_mutex);
    return m_key_locks.size();
}

bool PublicResponseCache::contains(const CacheKey& key) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.count(key) > 0;
}

} // namespace vyx::web
