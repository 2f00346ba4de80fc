#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace vyx::web
{

// A cached public answer: the built document and its compact JSON text, shared by every reader
// without copying. Nobody modifies it once built.
struct CachedValue
{
    nlohmann::json document;
    std::string json_text;
};
using CachedValuePtr = std::shared_ptr<const CachedValue>;

// ("live", event id or "", with-championship flag) or ("championship", championship id); compared as text.
struct CacheKey
{
    std::string kind;
    std::string id;
    std::string flag;

    static CacheKey live(const std::string& event_id, bool with_championship);
    static CacheKey championship(const std::string& championship_id);
    auto operator<=>(const CacheKey&) const = default;
};

// The short in-process cache that coalesces expensive public reads: a value younger than its
// time-to-live is served as is; one key is built by one thread at a time while others wait for it.
class PublicResponseCache
{
public:
    static constexpr std::size_t MAX_ENTRIES = 64;

    explicit PublicResponseCache(const common::Clock& clock = common::SystemClock::instance());

    // A value for key younger than ttl_seconds, calling build only when there is none. A failing build
    // passes its error on and stores nothing.
    CachedValuePtr get(const CacheKey& key, double ttl_seconds, const std::function<nlohmann::json()>& build);

    // Without an event id: forget everything. With one: forget every "championship" entry and the
    // "live" entries of that event and of no event. Builds in progress still store their value.
    void invalidate(const std::optional<std::string>& event_id = std::nullopt);

    // The value for key when it is younger than ttl_seconds, else nothing; never builds or waits for
    // a build, so it may be asked where no blocking is allowed.
    CachedValuePtr peek(const CacheKey& key, double ttl_seconds) const;

    std::size_t size() const;
    std::size_t key_lock_count() const;
    bool contains(const CacheKey& key) const;

private:
    struct Entry
    {
        common::MonotonicTime stored;
        CachedValuePtr value;
    };

    bool fresh(const Entry& entry, common::MonotonicTime now, double ttl_seconds) const;
    // Drops the locks of keys that are neither cached nor held by a caller; under m_mutex.
    void prune_key_locks();

    const common::Clock& m_clock;
    mutable std::recursive_mutex m_mutex;
    std::map<CacheKey, Entry> m_entries;
    std::map<CacheKey, std::shared_ptr<std::mutex>> m_key_locks;
};

} // namespace vyx::web
